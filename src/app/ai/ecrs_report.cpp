/*
 * Writes the chat request for an improvement report, reads the JSON reply and renders it as an
 * HTML page. build_messages and render_html take the same summary and context; parse_response
 * stands between them and turns the raw reply into an object. Both ends read JSON through
 * forgiving helpers, so a missing or mistyped field becomes empty text or 0 instead of an error.
 * The label set chosen by language decides both the language asked of the model and the wording of
 * the page. Text is escaped on its way into the markup, so the building blocks differ in whether
 * they take plain text or finished markup.
 */
#include "app/ai/ecrs_report.h"

#include "app/json_io.h"
#include "app/pyvalues.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <vector>

namespace qor::ai {

namespace {

// ---- reading loose JSON ----------------------------------------------------

const ojson *member(const ojson &obj, const char *key) {
    // The pointer leads into obj and is good only as long as obj lives unchanged. A key that holds
    // null gives a pointer to a null value, not nullptr; excluded_text and is_truthy therefore
    // test for both.
    if (!obj.is_object()) return nullptr;
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// A value as the text it stands for: texts as they are, numbers and truth
// values the way Python prints them; anything else (absent, null, lists,
// objects) is empty text.
QString text_of(const ojson *v) {
    if (!v) return {};
    switch (v->type()) {
    case ojson::value_t::string: return QString::fromStdString(v->get_ref<const std::string &>());
    case ojson::value_t::number_integer: return QString::number(v->get<long long>());
    case ojson::value_t::number_unsigned: return QString::number(v->get<unsigned long long>());
    case ojson::value_t::number_float: return py::float_repr(v->get<double>());
    case ojson::value_t::boolean: return v->get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    default: return {};
    }
}

// A missing key and a value without a text form both give empty text, so callers need no check of
// their own.
QString text_field(const ojson &obj, const char *key) { return text_of(member(obj, key)); }

// Keeps "cannot be read" apart from 0. avg_cycle_of needs that to move on to total_s, and
// cycle_count_of to fall back to 1; number_field gives the difference up and returns 0.
std::optional<double> number_of(const ojson *v) {
    if (!v) return std::nullopt;
    return json::as_finite_number(*v, true);
}

// A number the model or the caller may have left out or written as anything:
// whatever is not a number or numeric text reads as 0.
double number_field(const ojson &obj, const char *key) { return number_of(member(obj, key)).value_or(0.0); }

// int(x) of a count; 1 when it is 0 or cannot be read.
long long cycle_count_of(const ojson &summary) {
    // The fraction is cut before the test for 0: 2.9 counts as 2 cycles, while 0.4 becomes 0 and
    // so counts as 1.
    const auto n = number_of(member(summary, "cycle_count"));
    const auto i = n ? py::trunc_int(*n) : std::nullopt;
    return (!i || *i == 0) ? 1 : *i;
}

// The average cycle time: avg_cycle_s, else total_s, else 0.
double avg_cycle_of(const ojson &summary) {
    // A readable 0 is returned as it is. total_s is consulted only when avg_cycle_s is missing or
    // not numeric.
    if (const auto a = number_of(member(summary, "avg_cycle_s"))) return *a;
    return number_of(member(summary, "total_s")).value_or(0.0);
}

// Returns a reference either into obj or to the static empty list, so callers can loop over it
// without a check and without a copy. The static is needed because a local list would be gone once
// the function returns.
const ojson &list_field(const ojson &obj, const char *key) {
    static const ojson empty = ojson::array();
    const ojson *v = member(obj, key);
    return (v && v->is_array()) ? *v : empty;
}

// Turns a null context, the default of a unit without an analysis, into an empty object that the
// field readers can take.
const ojson &context_of(const ojson &context) {
    static const ojson empty = ojson::object();
    return context.is_object() ? context : empty;
}

// Decides which safety note the page shows. build_messages tests the same list when it picks the
// safety rules of the prompt, so for one context the page and the prompt agree; change the two
// together.
bool has_vision_safety(const ojson &context) { return !list_field(context_of(context), "safety_observations").empty(); }

// Python truth of a cycle number: 0, empty text and null are false.
bool is_truthy(const ojson *v) {
    // Lists and objects, which reach the last line, count as true when they hold something.
    if (!v || v->is_null()) return false;
    if (v->is_number()) return v->get<double>() != 0.0;
    if (v->is_string()) return !v->get_ref<const std::string &>().empty();
    if (v->is_boolean()) return v->get<bool>();
    return !v->empty();
}

// Cycle times and savings show two decimals, the compact cells and shares one. The prompt and the
// page share these helpers, so a given value is rounded alike in both.
QString f2(double x) { return py::fixed(x, 2); }
QString f1(double x) { return py::fixed(x, 1); }

// ---- labels ----------------------------------------------------------------

EcrsLabels english_labels() {
    // A label added to EcrsLabels needs a line in each of the three builders, because no language
    // borrows a text from another.
    EcrsLabels l;
    l.title = QStringLiteral("ECRS Process Improvement Report");
    l.generated = QStringLiteral("Generated");
    l.sec_metrics = QStringLiteral("Key Metrics");
    l.metric_cycles = QStringLiteral("Valid cycles");
    l.metric_avg = QStringLiteral("Avg cycle time");
    l.metric_target = QStringLiteral("Target cycle (after)");
    l.metric_ratio = QStringLiteral("Improvement potential");
    l.excluded = QStringLiteral("Excluded segments");
    l.va = QStringLiteral("VA (Value-added)");
    l.bva = QStringLiteral("BVA (Business VA)");
    l.nva = QStringLiteral("NVA (Waste)");
    l.sec_summary = QStringLiteral("Executive Summary");
    l.sec_value = QStringLiteral("Cycle Composition (per avg cycle)");
    l.sec_ecrs = QStringLiteral("ECRS Improvement Proposals");
    // The legend promises an order by saving, which proposal_table produces; the two have to
    // change together.
    l.ecrs_legend = QStringLiteral("E Eliminate · C Combine · R Rearrange · S Simplify — sorted by expected saving, per cycle");
    l.col_no = QStringLiteral("#");
    l.col_cat = QStringLiteral("Type");
    l.col_target = QStringLiteral("Work Element");
    l.col_problem = QStringLiteral("Problem → Improvement");
    l.col_now_target = QStringLiteral("Now → Target");
    l.col_saving = QStringLiteral("Saving");
    l.col_difficulty = QStringLiteral("Difficulty");
    l.sec_safety = QStringLiteral("Safety Check");
    l.safety_vision = QStringLiteral("Based on video observation");
    l.safety_text = QStringLiteral("Estimated from motion descriptions — verify on site");
    l.col_observation = QStringLiteral("Observation");
    l.col_risk = QStringLiteral("Potential Risk");
    l.col_severity = QStringLiteral("Severity");
    l.col_recommendation = QStringLiteral("Recommendation");
    l.safety_none = QStringLiteral("No safety risks were identified.");
    l.sec_conclusion = QStringLiteral("Conclusion & Next Steps");
    // The texts fill the level fields by position, so their order must be low, medium, high as
    // level_badge reads them.
    l.difficulty = {QStringLiteral("Low"), QStringLiteral("Mid"), QStringLiteral("High")};
    l.severity = l.difficulty;
    // Not shown on the page: system_text puts it into the output rule as the language the model
    // must write in.
    l.lang_name = QStringLiteral("English");
    return l;
}

// Fills the same fields as english_labels. The level texts are single characters, again in the
// order low, medium, high.
EcrsLabels korean_labels() {
    EcrsLabels l;
    l.title = QStringLiteral("ECRS 공정개선 리포트");
    l.generated = QStringLiteral("생성");
    l.sec_metrics = QStringLiteral("핵심 지표");
    l.metric_cycles = QStringLiteral("유효 사이클 수");
    l.metric_avg = QStringLiteral("평균 사이클 타임");
    l.metric_target = QStringLiteral("개선 후 목표 사이클");
    l.metric_ratio = QStringLiteral("개선 가능 비율");
    l.excluded = QStringLiteral("제외된 구간");
    l.va = QStringLiteral("VA 가치작업");
    l.bva = QStringLiteral("BVA 부수작업");
    l.nva = QStringLiteral("NVA 낭비");
    l.sec_summary = QStringLiteral("종합 진단");
    l.sec_value = QStringLiteral("사이클 구성 (평균 사이클 기준)");
    l.sec_ecrs = QStringLiteral("ECRS 개선 제안");
    l.ecrs_legend = QStringLiteral("E 제거(없앤다) · C 결합(합친다) · R 재배열(순서/배치를 바꾼다) · S 단순화(쉽게 만든다) — 사이클당 기대절감 큰 순");
    l.col_no = QStringLiteral("#");
    l.col_cat = QStringLiteral("분류");
    l.col_target = QStringLiteral("대상 작업요소");
    l.col_problem = QStringLiteral("문제점 → 개선안");
    l.col_now_target = QStringLiteral("현재 → 목표");
    l.col_saving = QStringLiteral("절감");
    l.col_difficulty = QStringLiteral("난이도");
    l.sec_safety = QStringLiteral("안전 점검");
    l.safety_vision = QStringLiteral("영상 관찰 기반");
    l.safety_text = QStringLiteral("동작 설명 기반 추정 — 현장 확인 필요");
    l.col_observation = QStringLiteral("관찰 내용");
    l.col_risk = QStringLiteral("잠재 위험");
    l.col_severity = QStringLiteral("심각도");
    l.col_recommendation = QStringLiteral("권고 조치");
    l.safety_none = QStringLiteral("식별된 안전 위험이 없습니다.");
    l.sec_conclusion = QStringLiteral("결론 및 다음 단계");
    l.difficulty = {QStringLiteral("하"), QStringLiteral("중"), QStringLiteral("상")};
    l.severity = l.difficulty;
    l.lang_name = QStringLiteral("Korean (한국어)");
    return l;
}

// Fills the same fields as the two sets above; difficulty and severity share their level texts
// here as well.
EcrsLabels chinese_labels() {
    EcrsLabels l;
    l.title = QStringLiteral("ECRS 工序改善报告");
    l.generated = QStringLiteral("生成");
    l.sec_metrics = QStringLiteral("关键指标");
    l.metric_cycles = QStringLiteral("有效节拍数");
    l.metric_avg = QStringLiteral("平均节拍时间");
    l.metric_target = QStringLiteral("改善后目标节拍");
    l.metric_ratio = QStringLiteral("可改善比例");
    l.excluded = QStringLiteral("排除区间");
    l.va = QStringLiteral("VA 增值作业");
    l.bva = QStringLiteral("BVA 附随作业");
    l.nva = QStringLiteral("NVA 浪费");
    l.sec_summary = QStringLiteral("综合诊断");
    l.sec_value = QStringLiteral("节拍构成（按平均节拍）");
    l.sec_ecrs = QStringLiteral("ECRS 改善建议");
    l.ecrs_legend = QStringLiteral("E 取消 · C 合并 · R 重排 · S 简化 — 按每节拍预计节省排序");
    l.col_no = QStringLiteral("#");
    l.col_cat = QStringLiteral("类别");
    l.col_target = QStringLiteral("作业要素");
    l.col_problem = QStringLiteral("问题 → 改善方案");
    l.col_now_target = QStringLiteral("现状 → 目标");
    l.col_saving = QStringLiteral("节省");
    l.col_difficulty = QStringLiteral("难度");
    l.sec_safety = QStringLiteral("安全检查");
    l.safety_vision = QStringLiteral("基于视频观察");
    l.safety_text = QStringLiteral("基于动作描述推测 — 需现场确认");
    l.col_observation = QStringLiteral("观察内容");
    l.col_risk = QStringLiteral("潜在风险");
    l.col_severity = QStringLiteral("严重度");
    l.col_recommendation = QStringLiteral("建议措施");
    l.safety_none = QStringLiteral("未发现安全风险。");
    l.sec_conclusion = QStringLiteral("结论与后续步骤");
    l.difficulty = {QStringLiteral("低"), QStringLiteral("中"), QStringLiteral("高")};
    l.severity = l.difficulty;
    l.lang_name = QStringLiteral("Chinese (中文)");
    return l;
}

// ---- the request -----------------------------------------------------------

const char *const kRoleText =
    "You are a senior process-analysis consultant: an industrial engineer with more than 20 years of "
    "time-and-motion study, line balancing and shop-floor kaizen. You write reports that a line supervisor "
    "can act on the next morning and that a plant manager reads in two minutes.";

// The four category words appear again in kSchemaText, and category_badge compares the reply with
// ECRS_CATEGORIES. All three places have to use the same words, since a word that is not in the
// array ends up as a grey question mark on the page.
const char *const kFrameworkText =
    "ECRS framework (exactly one category per proposal):\n"
    "- eliminate: remove the work itself (waiting, double handling, needless checks).\n"
    "- combine: merge two operations or motions so that they happen together.\n"
    "- rearrange: change the sequence, the layout or the placement of material.\n"
    "- simplify: make the remaining work easier (jig, guide pin, pre-orientation, tool change).\n"
    "Apply the principles of motion economy. Attack NVA first, then shrink BVA, while protecting and "
    "expanding VA.";

// avg_per_cycle is the name element_lines prints in front of an element's time, so renaming it
// there would leave these rules pointing at nothing. The page does not depend on the order asked
// for here, as proposal_table sorts the proposals again.
const char *const kQualityText =
    "Quality rules:\n"
    "- All input times are per-cycle averages over the observed cycles; together they form one average "
    "cycle profile. Reason and report everything per average cycle and never sum times across cycles.\n"
    "- No generic advice. Every proposal quotes the exact work-element name from the input, states the "
    "concrete problem seen in the data (for example its average duration against the average cycle time) "
    "and names a specific means (jig, fixture, tray relocation, sequence change, work combination, "
    "standard-work update and the like).\n"
    "- expected_saving_s is the saving per cycle: conservative, and never above the targeted element's "
    "avg_per_cycle.\n"
    "- current_s is the targeted element's avg_per_cycle, copied from the input.\n"
    "- 3 to 6 proposals, each with exactly one category, sorted by expected_saving_s in descending order.\n"
    "- 1 to 4 safety items.";

// Names the block by its heading, which build_messages writes in exactly this spelling. This text
// is chosen only when that block is present.
const char *const kVisionSafetyText =
    "Safety: the [Video safety observations] block holds findings of an AI vision pass over the actual work "
    "video. Base the safety section on them: refine the wording, merge duplicates, keep each severity unless "
    "it is clearly wrong, and add a practical recommendation to each item.";

// The counterpart for a context without observations. The page then shows the safety_text label,
// which also calls the findings an estimate.
const char *const kTextSafetyText =
    "Safety: no video observations exist. Infer plausible safety and ergonomic risks from the work-element "
    "and motion descriptions alone (repetitive motion, awkward posture, reaching, pressing force, heavy "
    "parts, pinch points near equipment). Mark every item as an estimate, keep it conservative, and include "
    "on-site verification in every recommendation.";

// The formula for expected_cycle_time_s is the one page_numbers applies itself when the reply
// leaves the value out.
const char *const kFieldRulesText =
    "executive_summary: 3 to 4 sentences for a non-engineer: the current state, the one or two biggest "
    "problems with their work-element names quoted, and the total improvement potential.\n"
    "next_steps: 2 to 5 short imperative items, immediate actions first, then mid-term ones.\n"
    "expected_cycle_time_s: the current average cycle time minus total_expected_saving_s, both per cycle.";

// The field names are those the page sections look up in the reply. A name changed only here
// raises no error: its texts would come out empty and its numbers as 0. The level words matter
// too, because level_badge shows anything other than low or high as medium.
const char *const kSchemaText =
    "{\n"
    "  \"executive_summary\": \"string\",\n"
    "  \"ecrs\": [\n"
    "    {\n"
    "      \"category\": \"eliminate|combine|rearrange|simplify\",\n"
    "      \"target\": \"string\",\n"
    "      \"problem\": \"string\",\n"
    "      \"action\": \"string\",\n"
    "      \"current_s\": 0.0,\n"
    "      \"expected_saving_s\": 0.0,\n"
    "      \"difficulty\": \"low|medium|high\"\n"
    "    }\n"
    "  ],\n"
    "  \"safety\": [\n"
    "    {\n"
    "      \"observation\": \"string\",\n"
    "      \"risk\": \"string\",\n"
    "      \"severity\": \"low|medium|high\",\n"
    "      \"recommendation\": \"string\"\n"
    "    }\n"
    "  ],\n"
    "  \"total_expected_saving_s\": 0.0,\n"
    "  \"expected_cycle_time_s\": 0.0,\n"
    "  \"conclusion\": \"string\",\n"
    "  \"next_steps\": [\"string\"]\n"
    "}";

// Joins the fixed rule texts, with two parts that vary: the safety rules and the language of the
// reply.
QString system_text(bool vision_safety, const QString &lang_name) {
    QStringList parts;
    // The schema is added after the arg call, so it belongs to the same block as the output rule,
    // with no blank line between, and its text is not searched for place markers.
    parts << QString::fromUtf8(kRoleText) << QString::fromUtf8(kFrameworkText) << QString::fromUtf8(kQualityText)
          << QString::fromUtf8(vision_safety ? kVisionSafetyText : kTextSafetyText)
          << QString::fromUtf8(kFieldRulesText)
          << QStringLiteral("Output: a pure JSON object only, with no markdown, no HTML and no code fences. Write "
                            "every natural-language string in %1. The JSON schema:\n")
                     .arg(lang_name) +
                 QString::fromUtf8(kSchemaText);
    return parts.join(QStringLiteral("\n\n"));
}

// Writes one numbered line per element for the prompt. An entry that is not an object still gets
// its number and line, with empty names, type "?" and 0.00 s.
QString element_lines(const ojson &elements, long long cycles) {
    QStringList lines;
    if (elements.is_array()) {
        int idx = 0;
        for (const ojson &el : elements) {
            ++idx;
            QString type = py::strip(text_field(el, "type"));
            if (type.isEmpty()) type = QStringLiteral("?");
            // All values go in through a single arg call, which replaces the markers in one pass.
            // With chained calls a name containing "%3" would be taken for a marker and filled
            // with the next value.
            QString line = QStringLiteral("%1. element='%2' | motion='%3' | type=%4 | avg_per_cycle=%5s")
                               .arg(QString::number(idx), py::strip(text_field(el, "element")),
                                    py::strip(text_field(el, "motion")), type, f2(number_field(el, "duration")));
            // With one observed cycle the note would say nothing. With five, an element found in
            // three reads "seen_in=3/5 cycles"; a missing cycles_seen prints as 0.
            if (cycles > 1) {
                const auto seen = py::trunc_int(number_field(el, "cycles_seen")).value_or(0);
                line += QStringLiteral(" | seen_in=%1/%2 cycles").arg(QString::number(seen), QString::number(cycles));
            }
            lines << line;
        }
    }
    // The placeholder keeps the work element block from standing as a bare heading.
    return lines.isEmpty() ? QStringLiteral("(no work elements)") : lines.join(QLatin1Char('\n'));
}

// Takes the count already settled by cycle_count_of, so the prompt never states 0 cycles. A
// percent sign without a digit after it is plain text to arg, so a share of 62.4 prints as "VA
// 62%".
QString summary_line(const ojson &summary, long long cycles) {
    return QStringLiteral("cycles_observed=%1, avg_cycle=%2s (per cycle: VA=%3s, BVA=%4s, NVA=%5s; "
                          "VA %6% / BVA %7% / NVA %8%)")
        .arg(QString::number(cycles), f2(avg_cycle_of(summary)), f2(number_field(summary, "va_s")),
             f2(number_field(summary, "bva_s")), f2(number_field(summary, "nva_s")),
             py::fixed(number_field(summary, "va_pct"), 0), py::fixed(number_field(summary, "bva_pct"), 0),
             py::fixed(number_field(summary, "nva_pct"), 0));
}

// The trimmed, non-empty texts of a list.
QStringList name_list(const ojson &list) {
    // Numbers are kept as text, while null and nested lists or objects turn into empty text and
    // drop out: the list " A ", "", null, 3 gives "A" and "3".
    QStringList out;
    for (const ojson &item : list) {
        const QString s = py::strip(text_of(&item));
        if (!s.isEmpty()) out << s;
    }
    return out;
}

// Gives for example "C3: part dropped (2.5s); C4: waiting (1.0s)", or empty text when nothing was
// excluded, in which case build_messages drops the block.
QString excluded_text(const ojson &summary) {
    QStringList parts;
    for (const ojson &ex : list_field(summary, "excluded_cycles")) {
        if (!ex.is_object()) continue;
        const ojson *c = member(ex, "cycle");
        // Only a missing or null cycle becomes "?"; a cycle of 0 prints as "C0". excluded_box
        // differs here, as it leaves the number out for 0.
        const QString cycle = (!c || c->is_null()) ? QStringLiteral("?") : text_of(c);
        parts << QStringLiteral("C%1: %2 (%3s)").arg(cycle, py::strip(text_field(ex, "reason")),
                                                      f1(number_field(ex, "duration")));
    }
    return parts.join(QStringLiteral("; "));
}

// ---- page building blocks --------------------------------------------------

const QString kMaroon = QStringLiteral("#7a1637");
const QString kHeaderRed = QStringLiteral("#b40a46");
const QString kPanelBorder = QStringLiteral("#efd7df");
const QString kMuted = QStringLiteral("#64748b");
const QString kInk = QStringLiteral("#374151");

// The dark shade is the ground of the badges with white text, the fill shade colours the share
// bars.
struct LevelColours {
    QString dark, fill;
};
// The three pairs serve twice: for the value classes in value_body, and as low, medium and high in
// level_badge, where green stands for low and red for high.
const LevelColours kVa{QStringLiteral("#16a34a"), QStringLiteral("#22c55e")};
const LevelColours kBva{QStringLiteral("#d97706"), QStringLiteral("#f59e0b")};
const LevelColours kNva{QStringLiteral("#dc2626"), QStringLiteral("#ef4444")};

// html.escape of a text, each line break shown as a break.
QString esc(const QString &s) { return py::html_escape(s).replace(QLatin1Char('\n'), QStringLiteral("<br>")); }

// Frames one part of the page. Title and subtitle are plain text and are escaped here; body must
// be finished markup, because it goes in as it stands.
QString section(const QString &title, const QString &body, const QString &subtitle = {}) {
    QString head = esc(title);
    if (!subtitle.isEmpty())
        head += QStringLiteral("&nbsp;&nbsp;<span style='font-size:12px; font-weight:600; color:%1;'>%2</span>")
                    .arg(kMuted, esc(subtitle));
    // The body carries text from the reply, so it has to go in by the same single arg call as the
    // colours; a later arg call would search that text for markers.
    return QStringLiteral("<table width='100%' cellpadding='0' cellspacing='0' style='margin:0 0 18px 0; "
                          "background:#ffffff; border-width:1px; border-style:solid; border-color:%1; border-radius:16px;'>"
                          "<tr><td style='background:#fff5f8; border-bottom:1px solid %1; padding:12px 18px; "
                          "color:%2; font-size:19px; font-weight:900;'>%3</td></tr>"
                          "<tr><td style='padding:16px 18px;'>%4</td></tr></table>")
        .arg(kPanelBorder, kMaroon, head, body);
}

// Returns a bare table cell, so it has to stand inside a row; the four cards of metrics_body fill
// that row at a quarter of the width each. The value is placed above its title.
QString metric_card(const QString &title, const QString &value, const QString &accent) {
    return QStringLiteral("<td width='25%' valign='top' style='padding:6px;'>"
                          "<table width='100%' cellpadding='0' cellspacing='0' style='background:#fff8fa; "
                          "border-width:1px; border-style:solid; border-color:#efcfd9; border-top:4px solid %1; border-radius:14px;'>"
                          "<tr><td align='center' style='font-size:26px; font-weight:800; color:%2; "
                          "padding:16px 12px 6px 12px;'>%3</td></tr>"
                          "<tr><td align='center' style='font-size:13px; color:#6f6070; "
                          "padding:0 12px 14px 12px;'>%4</td></tr></table></td>")
        .arg(accent, kMaroon, esc(value), esc(title));
}

// Takes plain text and escapes it, so callers must not pass markup or text that has been escaped
// before.
QString pill(const QString &text, const QString &bg, const QString &border, const QString &fg) {
    return QStringLiteral("<span style='display:inline-block; margin:4px 6px 0 0; padding:5px 10px; "
                          "border-radius:999px; background:%1; border:1px solid %2; color:%3; font-size:12px; "
                          "font-weight:700;'>%4</span>")
        .arg(bg, border, fg, esc(text));
}

// Qt's rich text ignores the margin of an inline block, so pills set side by
// side would run together: a non-breaking blank and a breaking one sit between
// them, which keeps them apart in every renderer and still lets a long row wrap.
QString pill_row(const QStringList &pills) { return pills.join(QStringLiteral("&nbsp; ")); }

// Takes both colours from the caller, for coloured text on a pale ground; badge fixes the text to
// white for the strong colours.
QString soft_badge(const QString &text, const QString &bg, const QString &fg) {
    return QStringLiteral("<span style='display:inline-block; padding:3px 9px; border-radius:999px; "
                          "background:%1; color:%2; font-size:12px; font-weight:800;'>%3</span>")
        .arg(bg, fg, esc(text));
}

QString badge(const QString &text, const QString &bg) { return soft_badge(text, bg, QStringLiteral("#ffffff")); }

// Case and surrounding blanks do not matter, so " High " is high. Anything else, a missing value
// or an invented word included, shows as medium. The caller passes the difficulty or the severity
// texts.
QString level_badge(const ojson *value, const EcrsLevelTexts &texts) {
    const QString level = py::lower(py::strip(text_of(value)));
    if (level == QLatin1String("low")) return badge(texts.low, kVa.dark);
    if (level == QLatin1String("high")) return badge(texts.high, kNva.dark);
    return badge(texts.medium, kBva.dark);
}

QString progress_row(const QString &label, double seconds, double pct, const QString &fill) {
    // The limit applies to the printed share as well as to the bar, so 130 prints as 100.0%. The
    // bar alone has a lower limit of 1: a share of 0.4 prints as 0.4% but is drawn 1.0% wide,
    // which leaves a visible sliver even for 0. The seconds are printed as they come.
    const double p = std::clamp(pct, 0.0, 100.0);
    return QStringLiteral("<tr><td style='font-size:14px; font-weight:700; color:%1; padding:8px 0 4px 0;'>%2 "
                          "<span style='color:%3; font-weight:600;'>%4s / %5%</span></td></tr>"
                          "<tr><td style='padding:0 0 12px 0;'><table width='100%' cellpadding='0' "
                          "cellspacing='0' style='background:#f6eaee; border-width:1px; border-style:solid; border-color:%6; "
                          "border-radius:999px; height:16px;'><tr><td width='%7%' style='background:%8; border-radius:999px; "
                          "height:16px;'></td><td></td></tr></table></td></tr>")
        .arg(kInk, esc(label), kMuted, f1(seconds), f1(p), kPanelBorder, f1(std::max(1.0, p)), fill);
}

// An empty width leaves the attribute out, and that column takes the room the others leave.
QString hth(const QString &text, const QString &width, const QString &align) {
    const QString w = width.isEmpty() ? QString() : QStringLiteral(" width='%1'").arg(width);
    return QStringLiteral("<th%1 align='%2' style='background:%3; padding:11px 12px; color:#ffffff; "
                          "font-size:13px; font-weight:800;'>%4</th>")
        .arg(w, align, kHeaderRed, esc(text));
}

// A body cell; content is markup already.
QString htd(const QString &content, qsizetype row, const QString &align) {
    // The shade alternates with the parity of row, so the cells of one table row must be given the
    // same value.
    return QStringLiteral("<td align='%1' valign='top' style='padding:11px 12px; border-top:1px solid #f3dce3; "
                          "background:%2; color:%3; font-size:13px; line-height:1.6;'>%4</td>")
        .arg(align, row % 2 == 0 ? QStringLiteral("#fffafb") : QStringLiteral("#fff5f8"), kInk, content);
}

QString empty_note(const QString &text) {
    return QStringLiteral("<div style='font-size:14px; color:#94a3b8;'>%1</div>").arg(esc(text));
}

// For free text from the reply. Missing text gives an empty block rather than a placeholder.
QString prose(const QString &text) {
    return QStringLiteral("<div style='font-size:14px; line-height:1.9; color:%1;'>%2</div>").arg(kInk, esc(text));
}

// Built from the numeric parts with leading zeros, so 9:07 prints as 09:07 whatever the locale.
// The time is shown in the zone that now carries, and the seconds are dropped.
QString stamp(const QDateTime &now) {
    const QDate d = now.date();
    const QTime t = now.time();
    return QString::asprintf("%04d-%02d-%02d %02d:%02d", d.year(), d.month(), d.day(), t.hour(), t.minute());
}

// ---- page sections ---------------------------------------------------------

struct PageNumbers {
    // The figures that appear in more than one place. render_html works them out once, so the
    // metric cards and the last row of the proposal table cannot disagree.
    double avg_cycle = 0, total_saving = 0, target_cycle = 0, ratio = 0;
    long long cycles = 1;
};

// Takes the observed figures from the summary and the saving and target from the reply.
PageNumbers page_numbers(const ojson &data, const ojson &summary) {
    PageNumbers n;
    n.avg_cycle = avg_cycle_of(summary);
    n.cycles = cycle_count_of(summary);
    // The total is the reply's own figure, not the sum of its proposals.
    n.total_saving = number_field(data, "total_expected_saving_s");
    n.target_cycle = number_field(data, "expected_cycle_time_s");
    // Fills in a target that is missing, 0 or negative: an average of 12 s and a saving of 3 s
    // give 9 s, and a saving of 15 s gives 0 rather than -3. A positive target from the reply is
    // kept without recalculation.
    if (n.target_cycle <= 0 && n.avg_cycle > 0) n.target_cycle = std::max(0.0, n.avg_cycle - n.total_saving);
    // The saving as a share of the average cycle, 3 of 12 s being 25%. The test avoids dividing by
    // 0 when the summary has no cycle time.
    n.ratio = n.avg_cycle > 0 ? n.total_saving / n.avg_cycle * 100.0 : 0.0;
    return n;
}

QString head_card(const QString &unit_name, const EcrsLabels &l, bool vision, const QDateTime &now) {
    QStringList pills;
    pills << pill(QStringLiteral("Unit: ") + unit_name, QStringLiteral("#fff1f5"), QStringLiteral("#f3dce3"),
                  kMaroon);
    pills << pill(l.generated + QStringLiteral(": ") + stamp(now), QStringLiteral("#f8fafc"),
                  QStringLiteral("#e2e8f0"), kMuted);
    // Tells the reader where the safety findings come from: green for video observations, amber
    // for an estimate from the motion texts.
    pills << (vision ? pill(l.safety_vision, QStringLiteral("#f0fdf4"), QStringLiteral("#bbf7d0"),
                           QStringLiteral("#15803d"))
                     : pill(l.safety_text, QStringLiteral("#fffbeb"), QStringLiteral("#fde68a"),
                            QStringLiteral("#b45309")));
    return QStringLiteral("<table width='100%' cellpadding='0' cellspacing='0' style='margin:0 0 18px 0; "
                          "background:#ffffff; border-width:1px; border-style:solid; border-color:%1; border-radius:18px;'>"
                          "<tr><td style='font-size:27px; font-weight:900; color:%2; padding:16px 22px 8px 22px;'>"
                          "%3</td></tr><tr><td style='padding:0 22px 16px 22px;'>%4</td></tr></table>")
        .arg(kPanelBorder, kMaroon, esc(l.title), pill_row(pills));
}

// Shows the same excluded rows the prompt lists, here as pills. Entries that are not objects are
// passed over.
QString excluded_box(const ojson &summary, const EcrsLabels &l) {
    QStringList pills;
    for (const ojson &ex : list_field(summary, "excluded_cycles")) {
        if (!ex.is_object()) continue;
        const ojson *c = member(ex, "cycle");
        // A cycle of 0, null or empty text leaves the prefix out: cycle 3 gives "C3 waiting ·
        // 2.5s", cycle 0 just "waiting · 2.5s".
        QString text = is_truthy(c) ? QStringLiteral("C") + text_of(c) + QLatin1Char(' ') : QString();
        text += py::strip(text_field(ex, "reason")) + QStringLiteral(" · ") + f1(number_field(ex, "duration")) +
                QLatin1Char('s');
        pills << pill(text, QStringLiteral("#fff1f2"), QStringLiteral("#fecdd3"), QStringLiteral("#9f1239"));
    }
    // An empty result lets metrics_body append it without a test, and no empty box appears.
    if (pills.isEmpty()) return {};
    return QStringLiteral("<div style='margin-top:12px; padding:12px 14px; background:#fff7f7; "
                          "border:1px solid #fecaca; border-radius:14px;'><div style='color:#991b1b; "
                          "font-size:13px; font-weight:800; margin-bottom:2px;'>%1</div><div>%2</div></div>")
        .arg(esc(l.excluded), pill_row(pills));
}

// Puts the four cards in one row and the excluded rows, if any, below the table.
QString metrics_body(const PageNumbers &n, const ojson &summary, const EcrsLabels &l) {
    return QStringLiteral("<table width='100%' cellpadding='0' cellspacing='0'><tr>") +
           metric_card(l.metric_cycles, QString::number(n.cycles), kHeaderRed) +
           metric_card(l.metric_avg, f2(n.avg_cycle) + QLatin1Char('s'), QStringLiteral("#0ea5a4")) +
           metric_card(l.metric_target, f2(n.target_cycle) + QLatin1Char('s'), QStringLiteral("#f59e0b")) +
           metric_card(l.metric_ratio, f1(n.ratio) + QLatin1Char('%'), QStringLiteral("#7c3aed")) +
           QStringLiteral("</tr></table>") + excluded_box(summary, l);
}

// Seconds and shares are read separately from the summary and are not derived from each other
// here. The three shares may stay below 100 together, since build_ecrs_report_inputs counts the
// time of other types in their base.
QString value_body(const ojson &summary, const EcrsLabels &l) {
    return QStringLiteral("<table width='100%' cellpadding='0' cellspacing='0'>") +
           progress_row(l.va, number_field(summary, "va_s"), number_field(summary, "va_pct"), kVa.fill) +
           progress_row(l.bva, number_field(summary, "bva_s"), number_field(summary, "bva_pct"), kBva.fill) +
           progress_row(l.nva, number_field(summary, "nva_s"), number_field(summary, "nva_pct"), kNva.fill) +
           QStringLiteral("</table>");
}

// The pale ground and the text colour of one category's badge.
struct CategoryStyle {
    QString bg, fg;
};

QString category_badge(const ojson *category) {
    // The colours belong to ECRS_CATEGORIES by position. Both must keep the same order, and a
    // category added to that array needs a fifth entry here, or the loop below would read past the
    // end.
    static const CategoryStyle styles[4] = {
        {QStringLiteral("#fff1f2"), QStringLiteral("#be123c")},
        {QStringLiteral("#eff6ff"), QStringLiteral("#1d4ed8")},
        {QStringLiteral("#f0fdf4"), QStringLiteral("#15803d")},
        {QStringLiteral("#fffbeb"), QStringLiteral("#b45309")},
    };
    const QString cat = py::lower(py::strip(text_of(category)));
    // The badge shows the first letter of the matched word, so " Eliminate" becomes "E".
    for (size_t i = 0; i < ECRS_CATEGORIES.size(); ++i)
        if (cat == ECRS_CATEGORIES[i]) return soft_badge(py::upper(cat.left(1)), styles[i].bg, styles[i].fg);
    return soft_badge(QStringLiteral("?"), QStringLiteral("#f1f5f9"), kMuted);
}

// Shows a proposal's time before and after. Without a positive current time there is nothing to
// subtract from, so the cell is a dash. 5.0 s with a saving of 1.5 s ends at 3.5 s, and a saving
// of 7 s ends at 0.0 s instead of below it.
QString now_target_cell(const ojson &item) {
    const double current = number_field(item, "current_s");
    if (current <= 0) return QStringLiteral("-");
    const double after = std::max(0.0, current - number_field(item, "expected_saving_s"));
    return QStringLiteral("%1s &rarr; <span style='color:#065f46; font-weight:700;'>%2s</span>")
        .arg(f1(current), f1(after));
}

QString proposal_table(const ojson &data, const PageNumbers &n, const EcrsLabels &l) {
    // Collects pointers so that the entries can be sorted without copying them or touching the
    // const reply. They lead into data, which has to stay alive and unchanged until the table is
    // written.
    std::vector<const ojson *> items;
    for (const ojson &item : list_field(data, "ecrs"))
        if (item.is_object()) items.push_back(&item);
    if (items.empty()) return empty_note(QStringLiteral("-"));
    // Largest saving first. The sort is stable, so proposals with equal savings keep the order of
    // the reply: 1.0, 2.5, 1.0 becomes 2.5, then the first 1.0, then the second. A saving that
    // cannot be read counts as 0.
    std::stable_sort(items.begin(), items.end(), [](const ojson *a, const ojson *b) {
        return number_field(*a, "expected_saving_s") > number_field(*b, "expected_saving_s");
    });

    const QString center = QStringLiteral("center");
    const QString left = QStringLiteral("left");
    QString html = QStringLiteral("<table width='100%' cellpadding='0' cellspacing='0' style='border-width:1px; "
                                  "border-style:solid; border-color:%1; border-radius:14px;'><tr>")
                       .arg(kPanelBorder);
    // Seven columns, in the order of the cells written below. The fixed widths add up to 53%, and
    // the problem column, which has none, takes the rest.
    html += hth(l.col_no, QStringLiteral("4%"), center) + hth(l.col_cat, QStringLiteral("6%"), center) +
            hth(l.col_target, QStringLiteral("15%"), left) + hth(l.col_problem, {}, left) +
            hth(l.col_now_target, QStringLiteral("12%"), center) + hth(l.col_saving, QStringLiteral("8%"), center) +
            hth(l.col_difficulty, QStringLiteral("8%"), center) + QStringLiteral("</tr>");
    for (size_t k = 0; k < items.size(); ++k) {
        const ojson &item = *items[k];
        // Numbering and shading follow the sorted order, not the position in the reply.
        const auto row = static_cast<qsizetype>(k);
        html += QStringLiteral("<tr>");
        html += htd(QString::number(k + 1), row, center);
        html += htd(category_badge(member(item, "category")), row, center);
        html += htd(QStringLiteral("<b>%1</b>").arg(esc(text_field(item, "target"))), row, left);
        // Problem and action share one cell with an arrow between them. htd does not escape, so
        // both texts are escaped here before the markup is put around them.
        html += htd(esc(text_field(item, "problem")) +
                        QStringLiteral("<br><span style='color:%1; font-weight:700;'>&rarr;</span> ").arg(kMaroon) +
                        esc(text_field(item, "action")),
                    row, left);
        html += htd(now_target_cell(item), row, center);
        html += htd(QStringLiteral("<span style='color:#9a3412; font-weight:700;'>%1s</span>")
                        .arg(f2(number_field(item, "expected_saving_s"))),
                    row, center);
        html += htd(level_badge(member(item, "difficulty"), l.difficulty), row, center);
        html += QStringLiteral("</tr>");
    }
    // The closing row must also cover seven columns: five joined for the figures, one for the
    // total saving under its column, and an empty one under difficulty. The total is the reply's
    // figure held in PageNumbers and may differ from the sum of the rows above.
    html += QStringLiteral("<tr style='background:#fff1f5;'><td colspan='5' align='right' style='padding:11px 12px; "
                           "border-top:1px solid #f3dce3; color:%1; font-weight:800; font-size:13px;'>"
                           "%2 %3%&nbsp;|&nbsp;%4 %5s &rarr; %6s</td>"
                           "<td align='center' style='padding:11px 12px; border-top:1px solid #f3dce3; "
                           "color:#15803d; font-weight:900; font-size:13px;'>%7s</td>"
                           "<td style='border-top:1px solid #f3dce3;'></td></tr></table>")
                .arg(kMaroon, esc(l.metric_ratio), f1(n.ratio), esc(l.metric_avg), f2(n.avg_cycle),
                     f2(n.target_cycle), f2(n.total_saving));
    return html;
}

// Lists the findings in the order of the reply, without sorting by severity.
QString safety_table(const ojson &data, const EcrsLabels &l) {
    const ojson &entries = list_field(data, "safety");
    QString rows;
    qsizetype pos = 0;
    for (const ojson &item : entries) {
        // The position advances before the type check, so a skipped entry still counts for the
        // shading: with entry 1 skipped, entries 0 and 2 get the same shade.
        const qsizetype row = pos++;
        if (!item.is_object()) continue;
        rows += QStringLiteral("<tr>") + htd(esc(text_field(item, "observation")), row, QStringLiteral("left")) +
                htd(esc(text_field(item, "risk")), row, QStringLiteral("left")) +
                htd(level_badge(member(item, "severity"), l.severity), row, QStringLiteral("center")) +
                htd(esc(text_field(item, "recommendation")), row, QStringLiteral("left")) + QStringLiteral("</tr>");
    }
    // Testing the finished rows, not the list, makes the note appear also when the list holds no
    // object at all.
    if (rows.isEmpty()) return empty_note(l.safety_none);
    // The arg call covers only this opening piece. The headings and rows are joined on afterwards,
    // so percent signs in their texts stay untouched.
    return QStringLiteral("<table width='100%' cellpadding='0' cellspacing='0' style='border-width:1px; border-style:solid; "
                          "border-color:%1; border-radius:14px;'><tr>")
               .arg(kPanelBorder) +
           hth(l.col_observation, QStringLiteral("32%"), QStringLiteral("left")) +
           hth(l.col_risk, QStringLiteral("22%"), QStringLiteral("left")) +
           hth(l.col_severity, QStringLiteral("10%"), QStringLiteral("center")) +
           hth(l.col_recommendation, {}, QStringLiteral("left")) + QStringLiteral("</tr>") + rows +
           QStringLiteral("</table>");
}

QString conclusion_body(const ojson &data) {
    // The conclusion is put in even when it is empty; the numbered list follows only if a step
    // remains.
    QString html = prose(text_field(data, "conclusion"));
    QString items;
    // name_list drops blank steps and those without a text form, so the list has no empty numbers.
    // The steps keep the order of the reply.
    for (const QString &step : name_list(list_field(data, "next_steps")))
        items += QStringLiteral("<li style='margin-bottom:6px; font-size:14px; line-height:1.7; color:%1;'>%2</li>")
                     .arg(kInk, esc(step));
    if (!items.isEmpty())
        html += QStringLiteral("<ol style='margin:10px 0 0 0; padding-left:24px;'>%1</ol>").arg(items);
    return html;
}

} // namespace

// The name must match exactly, including case; any other value, empty text too, gets English. The
// sets are built on the first call and live until the program ends, so callers may hold on to the
// reference.
const EcrsLabels &get_labels(const QString &language) {
    static const EcrsLabels en = english_labels();
    static const EcrsLabels ko = korean_labels();
    static const EcrsLabels zh = chinese_labels();
    if (language == QLatin1String("Korean")) return ko;
    if (language == QLatin1String("Chinese")) return zh;
    return en;
}

std::pair<QString, QString> build_messages(const QString &unit_name, const ojson &elements, const ojson &summary,
                                           const QString &language, const ojson &context) {
    // The returned pair holds the system text first and the user text second.
    const EcrsLabels &labels = get_labels(language);
    const ojson &ctx = context_of(context);
    // Refers into context, or to the static empty list when there are no observations. It decides
    // both the block below and the safety rules at the end.
    const ojson &observations = list_field(ctx, "safety_observations");
    const long long cycles = cycle_count_of(summary);

    QStringList blocks;
    blocks << QStringLiteral("[Unit] %1\n[Summary] %2").arg(unit_name, summary_line(summary, cycles));
    // The optional blocks from here on are added only when they have content, so the model never
    // sees a heading with nothing under it.
    const QString process = py::strip(text_field(ctx, "process_desc"));
    if (!process.isEmpty()) blocks << QStringLiteral("[Process description] ") + process;
    const QStringList workers = name_list(list_field(ctx, "worker_names"));
    if (!workers.isEmpty()) blocks << QStringLiteral("[Registered worker/equipment] ") + workers.join(QStringLiteral(", "));
    const QStringList parts = name_list(list_field(ctx, "part_names"));
    if (!parts.isEmpty()) blocks << QStringLiteral("[Registered parts] ") + parts.join(QStringLiteral(", "));
    const QString cycle_def = py::strip(text_field(ctx, "cycle_definition"));
    if (!cycle_def.isEmpty()) blocks << QStringLiteral("[Cycle description (from video analysis)]\n") + cycle_def;
    // The observations are passed on as JSON with all their fields. The heading is the name
    // kVisionSafetyText refers to, so it must keep this spelling.
    if (!observations.empty())
        blocks << QStringLiteral("[Video safety observations]\n") +
                      QString::fromStdString(json::dumps_indented(observations, 1));
    blocks << QStringLiteral("[Work elements]\n") + element_lines(elements, cycles);
    // The heading tells the model that these rows are not part of the averages, which
    // build_ecrs_report_inputs computes without them.
    const QString excluded = excluded_text(summary);
    if (!excluded.isEmpty())
        blocks << QStringLiteral("[Excluded segments (not part of the average cycle)] ") + excluded;
    blocks << QStringLiteral("Produce the ECRS improvement report as the specified JSON.");

    // Uses the same test as the observations block, so the video rules are sent exactly when that
    // block is there to refer to.
    return {system_text(!observations.empty(), labels.lang_name), blocks.join(QStringLiteral("\n\n"))};
}

std::optional<ojson> parse_response(const QString &raw) {
    // Blank text counts as no reply, like text without a JSON object; the caller gets nullopt for
    // both.
    QString text = py::strip(raw);
    if (text.isEmpty()) return std::nullopt;
    // Removes a code fence around the reply, which models often add even when told not to. All
    // backticks at both ends go, however many there are.
    if (text.startsWith(QStringLiteral("```"))) {
        qsizetype b = 0, e = text.size();
        while (b < e && text[b] == QLatin1Char('`')) ++b;
        while (e > b && text[e - 1] == QLatin1Char('`')) --e;
        text = text.mid(b, e - b);
        // The first line is dropped only when it is empty or names json: "json", a line break and
        // the object leave the object. Without a line break the text stays as it is, and the
        // search for braces below passes over the tag.
        const qsizetype nl = text.indexOf(QLatin1Char('\n'));
        if (nl >= 0) {
            const QString tag = py::lower(py::strip(text.left(nl)));
            if (tag.isEmpty() || tag == QLatin1String("json")) text = text.mid(nl + 1);
        }
    }
    // Takes everything from the first opening to the last closing brace, which cuts off any words
    // around the object: 'Here: {"a":1} done' gives '{"a":1}'.
    const qsizetype first = text.indexOf(QLatin1Char('{'));
    const qsizetype last = text.lastIndexOf(QLatin1Char('}'));
    // Covers a missing opening brace, a missing closing one, whose index is -1, and a closing
    // brace that stands before the first opening one.
    if (first < 0 || last <= first) return std::nullopt;
    auto parsed = json::parse(text.mid(first, last - first + 1).toStdString());
    // Only the outer form is checked. Missing or mistyped fields inside the object pass and are
    // dealt with by the field readers when the page is drawn.
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return parsed;
}

QString render_html(const QString &unit_name, const ojson &data_in, const ojson &summary, const QString &language,
                    const ojson &context, const QDateTime &now) {
    // A reply that is not an object is read as an empty one: the page still appears with the
    // figures of the summary, a dash for the proposals and the note that no risks were found. The
    // static gives the reference below something lasting to refer to.
    static const ojson no_reply = ojson::object();
    const ojson &data = data_in.is_object() ? data_in : no_reply;
    const EcrsLabels &l = get_labels(language);
    const bool vision = has_vision_safety(context);
    // Must come before the sections, because the metric cards and the proposal table both read
    // from it.
    const PageNumbers n = page_numbers(data, summary);

    QString html = QStringLiteral("<div style='background:#fffafb; font-family:\"Segoe UI\", \"Malgun Gothic\", "
                                  "\"Noto Sans KR\", sans-serif; color:#1f2937; padding:18px 16px 24px 16px;'>");
    // The sections build on nothing but the values prepared above, so their order here is simply
    // their order on the page. The time is passed in rather than read from the clock, so equal
    // arguments give an equal page.
    html += head_card(unit_name, l, vision, now);
    html += section(l.sec_metrics, metrics_body(n, summary, l));
    html += section(l.sec_summary, prose(text_field(data, "executive_summary")));
    html += section(l.sec_value, value_body(summary, l));
    html += section(l.sec_ecrs, proposal_table(data, n, l), l.ecrs_legend);
    // Repeats as a subtitle the source that head_card shows as a pill; both follow the same flag.
    html += section(l.sec_safety, safety_table(data, l), vision ? l.safety_vision : l.safety_text);
    html += section(l.sec_conclusion, conclusion_body(data));
    html += QStringLiteral("</div>");
    return html;
}

// Shows a message in place of a report, in a frame like that of the page. Only the title comes
// from the label set; the message is not translated here, so it has to arrive in the reader's
// language. It is plain text: markup in it would be shown literally, and its line breaks are kept.
QString fallback_html(const QString &unit_name, const QString &message, const QString &language) {
    const EcrsLabels &l = get_labels(language);
    return QStringLiteral("<div style='background:#fffafb; font-family:\"Segoe UI\", \"Malgun Gothic\", sans-serif; "
                          "padding:18px;'><table width='100%' cellpadding='0' cellspacing='0' "
                          "style='background:#ffffff; border-width:1px; border-style:solid; border-color:%1; border-radius:16px;'>"
                          "<tr><td style='padding:16px 20px; border-bottom:1px solid %1; color:%2; font-size:20px; "
                          "font-weight:900;'>%3</td></tr>"
                          "<tr><td style='padding:16px 20px; color:%4; font-size:14px; line-height:1.8;'>%5</td></tr>"
                          "</table></div>")
        .arg(kPanelBorder, kMaroon, esc(l.title + QStringLiteral(" — ") + unit_name), kMuted, esc(message));
}

} // namespace qor::ai
