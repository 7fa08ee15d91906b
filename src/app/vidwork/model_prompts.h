#pragma once
// Everything the engine says to the vision model: the strict response format
// of the segment pass, the two system prompts, the value-class framework the
// segment prompt carries, and the user texts of both passes. The prompts are
// Korean and ask for Korean answers whatever the interface language, since
// what the model writes reaches the work table as it stands.
#include "app/vidwork/analysis_records.h"
#include "app/vidwork/frame_sampler.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace qor::vidwork {

// The response format of the segment pass: a strict JSON schema named
// "cycle_segments", properties in their fixed order.
ojson cycle_segments_response_format();
// The fallback format when the deployment refuses the schema.
ojson json_object_response_format();

// The value classes with the seven wastes, as the segment prompt lists them.
QString framework_text();
// System prompt of the segment pass (cards -> elements, classes, safety).
QString segment_card_system_prompt();
// System prompt of the description pass (timeline -> a few sentences).
QString describe_system_prompt();

// The names of the registered parts: the given names in order (stripped,
// empty and repeated ones dropped), then the name of every part reference
// that is not listed yet.
QStringList merged_part_names(const QStringList &part_names, const ojson &part_refs);
// The moment of a part reference: time, else timestamp (seconds), else
// position_ms / 1000, when it is a number of at least 0, rounded to a tenth.
std::optional<double> part_reference_moment(const ojson &ref);

// The parts section shared by every segment-pass text; empty without names
// and without sheets. sheet_count is the number of reference sheets sent
// ahead of the cards.
QString parts_section(const QStringList &part_names, const ojson &part_refs, int sheet_count);

// "모션 자기상관 사이클 주기 ≈ {period}초." or nothing for an unknown or zero period.
std::optional<QString> period_line(const std::optional<double> &period);

// The user text of the segment pass. cards: the cards sent (in card order).
QString segment_card_user_text(const std::vector<SegmentCard> &cards, const std::optional<double> &period,
                               const QStringList &part_names, const ojson &part_refs, int sheet_count,
                               const QStringList &worker_names, const QString &process_desc);

// The user text of the description pass. segments: the timeline; cycles: all
// cycles of the video, valid or not.
QString describe_user_text(const std::vector<Segment> &segments, const std::vector<Cycle> &cycles,
                           const std::optional<double> &period, const std::optional<double> &takt,
                           const QStringList &part_names, const QStringList &worker_names,
                           const QString &process_desc);

} // namespace qor::vidwork
