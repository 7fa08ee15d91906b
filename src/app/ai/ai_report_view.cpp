/*
 * Decides what the report view shows and how a stored target type is read. A refresh picks the
 * combo row with report_combo_index and the HTML with report_html_for, which falls back to the
 * empty-state block. Target types pass through normalize_target_type, which shares its labels with
 * target_type_options. The functions keep no state between calls apart from constant alias lists.
 */
#include "app/ai/ai_report_view.h"

#include "app/i18n.h"
#include "app/pyvalues.h"

namespace qor::ai {

QString report_empty_html(const QString &language) {
    return QStringLiteral("<div style=\"padding:24px;color:#7a1637;font-size:14px;font-weight:700;\">") +
           py::html_escape(i18n::tr_ui_in(language, QStringLiteral("msg_ai_report_empty"),
                                          QStringLiteral("Run AI analysis to generate the first report."))) +
           QStringLiteral("</div>");
}

int report_combo_index(const QStringList &order, const QString &wanted) {
    if (order.isEmpty()) return -1;
    if (!wanted.isEmpty()) {
        const qsizetype at = order.indexOf(wanted);
        // A wanted unit that has left the list falls through to row 0.
        if (at >= 0) return static_cast<int>(at);
    }
    return 0;
}

QString report_html_for(const OrderedMap<QString, QString> &reports, const QString &unit, const QString &language) {
    // A stored report that is an empty string is returned as it is; a missing entry is what leads
    // to the empty-state block.
    if (!unit.isEmpty())
        if (const QString *html = reports.find(unit)) return *html;
    return report_empty_html(language);
}

bool is_openable_report_link(const QUrl &url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

std::vector<std::pair<QString, QString>> target_type_options(const QString &language) {
    return {
        {TARGET_WORKER, i18n::tr_ui_in(language, QStringLiteral("opt_ai_target_worker"), QStringLiteral("Worker"))},
        {TARGET_EQUIPMENT,
         i18n::tr_ui_in(language, QStringLiteral("opt_ai_target_equipment"), QStringLiteral("Equipment"))},
        {TARGET_RANGE, i18n::tr_ui_in(language, QStringLiteral("opt_ai_target_range"), QStringLiteral("Range"))},
    };
}

QString normalize_target_type(const QVariant &value, const QString &language) {
    const QString t = py::lower(py::strip(value.isValid() && !value.isNull() ? value.toString() : QString()));
    if (t.isEmpty()) return TARGET_WORKER;
    // Both sides are stripped and lowered, so " Worker " matches the key "worker". Labels of the
    // given language are tried before the fixed aliases.
    for (const auto &[key, label] : target_type_options(language))
        if (t == key || t == py::lower(py::strip(label))) return key;
    // The aliases do not depend on the language, so these words are understood even when the
    // labels are in another one.
    static const QStringList worker = {QStringLiteral("작업자"), QStringLiteral("worker"), QStringLiteral("operator"),
                                       QStringLiteral("human")};
    static const QStringList equipment = {QStringLiteral("설비"), QStringLiteral("equipment"), QStringLiteral("device"),
                                          QStringLiteral("machine"), QStringLiteral("robot")};
    static const QStringList range = {QStringLiteral("범위"),  QStringLiteral("range"),         QStringLiteral("roi"),
                                      QStringLiteral("crop"),  QStringLiteral("협업"),          QStringLiteral("collaboration"),
                                      QStringLiteral("co-work"), QStringLiteral("cowork"), QStringLiteral("hybrid")};
    if (worker.contains(t)) return TARGET_WORKER;
    if (equipment.contains(t)) return TARGET_EQUIPMENT;
    if (range.contains(t)) return TARGET_RANGE;
    return TARGET_WORKER;
}

} // namespace qor::ai
