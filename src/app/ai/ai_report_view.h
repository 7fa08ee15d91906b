#pragma once
// The plain rules behind the AI Report tab and the target type of a range:
// the empty-state block, which combo entry a refresh makes current, which
// stored report a unit shows, which links of a report may leave the program,
// and the normalisation of target types. The controller and the tab call
// these; the tests call them directly.
#include "app/models/ordered_map.h"

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <optional>
#include <utility>
#include <vector>

namespace qor::ai {

// The empty-state block in a language, its text HTML-escaped.
QString report_empty_html(const QString &language);

// The combo row a refresh makes current: the entry equal to `wanted`
// (exact, case-sensitive), else the first one; -1 for an empty list.
int report_combo_index(const QStringList &order, const QString &wanted);

// The HTML a unit shows: its stored report, or the empty-state block when the
// name is empty or has none.
QString report_html_for(const OrderedMap<QString, QString> &reports, const QString &unit, const QString &language);

// Reports come from the model and from other people's project files: only
// http and https links may be handed to the system's browser.
bool is_openable_report_link(const QUrl &url);

inline const QString TARGET_WORKER = QStringLiteral("worker");
inline const QString TARGET_EQUIPMENT = QStringLiteral("equipment");
inline const QString TARGET_RANGE = QStringLiteral("range");

// The three target types with their labels in a language, in their order.
std::vector<std::pair<QString, QString>> target_type_options(const QString &language);

// "worker", "equipment" or "range" for any stored value, translated label
// (of the given language only) or alias; empty and unknown values give "worker".
QString normalize_target_type(const QVariant &value, const QString &language);

} // namespace qor::ai
