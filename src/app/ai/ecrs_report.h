#pragma once
// The ECRS improvement report: the two texts asked of the chat model for one
// unit's average cycle, the reading of its reply, and the report page built
// from that reply. Everything here is a pure function of its arguments (the
// page also of the clock it is given); the request itself, its thread and its
// retry belong to the report worker.
//
// Inputs and the reply stay JSON values: the reply is whatever the model sent,
// and every key of it may be missing or of the wrong kind.
#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QString>
#include <array>
#include <optional>
#include <utility>

namespace qor::ai {

using ojson = nlohmann::ordered_json;

// The four category words, in ECRS order.
inline const std::array<QString, 4> ECRS_CATEGORIES = {
    QStringLiteral("eliminate"), QStringLiteral("combine"), QStringLiteral("rearrange"), QStringLiteral("simplify")};

// Texts of one level scale (difficulty or severity).
struct EcrsLevelTexts {
    QString low, medium, high;
};

// The page's own texts in one language; lang_name names the report language
// in the request and is not shown on the page.
struct EcrsLabels {
    QString title, generated, sec_metrics, metric_cycles, metric_avg, metric_target, metric_ratio, excluded;
    QString va, bva, nva, sec_summary, sec_value, sec_ecrs, ecrs_legend;
    QString col_no, col_cat, col_target, col_problem, col_now_target, col_saving, col_difficulty;
    QString sec_safety, safety_vision, safety_text;
    QString col_observation, col_risk, col_severity, col_recommendation, safety_none;
    QString sec_conclusion;
    EcrsLevelTexts difficulty, severity;
    QString lang_name;
};

// The label set of "English", "Korean" or "Chinese"; English for any other word.
const EcrsLabels &get_labels(const QString &language);

// The system text and the user text of the request. elements is a list of
// {element, motion, type, duration, cycles_seen}; summary holds cycle_count,
// avg_cycle_s (or total_s), the class seconds and shares and excluded_cycles;
// context is the unit's analysis context or null. Missing values count as
// empty text or 0; a context that is not an object counts as empty.
std::pair<QString, QString> build_messages(const QString &unit_name, const ojson &elements, const ojson &summary,
                                           const QString &language = QStringLiteral("English"),
                                           const ojson &context = nullptr);

// The reply object, or nullopt when the reply holds no readable JSON object
// (empty, prose only, truncated, two objects side by side).
std::optional<ojson> parse_response(const QString &raw);

// The report page of one unit. data is the reply object (anything else counts
// as empty); context only decides where the safety findings come from; now is
// the moment of rendering shown in the head card.
QString render_html(const QString &unit_name, const ojson &data, const ojson &summary,
                    const QString &language = QStringLiteral("English"), const ojson &context = nullptr,
                    const QDateTime &now = QDateTime::currentDateTime());

// The small page shown instead when the reply could not be used.
QString fallback_html(const QString &unit_name, const QString &message,
                      const QString &language = QStringLiteral("English"));

} // namespace qor::ai
