/*
 * Builds the words sent to the model: system prompts, user texts and the JSON schema for its
 * answer. User texts are gathered as lines and joined at the end, and sections such as the process
 * description, workers, parts and period drop out when their input is empty. For the card request,
 * part names from the user's list and from the reference pictures are merged into one list, with
 * the times at which each was captured. Nothing here keeps state, but the pieces describe one
 * another: field names, allowed values, frame labels and image order appear both in the prompts
 * and in the code that produces them.
 */
#include "app/vidwork/model_prompts.h"

#include "app/json_io.h"
#include "app/pyvalues.h"
#include "app/vidwork/image_cards.h"

#include <algorithm>

namespace qor::vidwork {

namespace {

// Formats as frame_label does, so a time in the text reads the same as on a card.
QString one_decimal(double x) { return py::fixed(x, 1); }

ojson string_property() { return ojson{{"type", "string"}}; }

ojson enum_property(std::initializer_list<const char *> values) {
    ojson list = ojson::array();
    for (const char *v : values) list.push_back(v);
    return ojson{{"type", "string"}, {"enum", list}};
}

// A closed object: every listed property required, nothing else allowed.
ojson closed_object(const ojson &properties) {
    // Taking the list from the properties keeps the two in step when a field is added. As no field
    // may be left out, a value that can be absent needs a nullable type, as waste_type has.
    ojson required = ojson::array();
    for (const auto &item : properties.items()) required.push_back(item.key());
    ojson o = ojson::object();
    o["type"] = "object";
    o["properties"] = properties;
    o["required"] = required;
    o["additionalProperties"] = false;
    return o;
}

ojson array_of(const ojson &items) { return ojson{{"type", "array"}, {"items", items}}; }

QString stripped(const QString &s) { return py::strip(s); }

bool has_text(const QString &s) { return !stripped(s).isEmpty(); }

// Stripped, non-empty names in order (repeats kept: callers decide).
QStringList non_empty(const QStringList &names) {
    QStringList out;
    for (const QString &n : names) {
        const QString s = stripped(n);
        if (!s.isEmpty()) out.append(s);
    }
    return out;
}

QString joined(const QStringList &names) { return names.join(QStringLiteral(", ")); }

// The moments of every named reference, per name, ascending and distinct.
QList<double> moments_of(const QString &name, const ojson &part_refs) {
    QList<double> out;
    if (!part_refs.is_array()) return out;
    for (const ojson &ref : part_refs) {
        // The name is compared exactly, case included, after part_reference_name has stripped it.
        if (!ref.is_object() || part_reference_name(ref) != name) continue;
        const auto m = part_reference_moment(ref);
        // Moments arrive rounded to a tenth, so captures at 12.31 and 12.33 s both become 12.3 and
        // are listed once.
        if (m && !out.contains(*m)) out.append(*m);
    }
    std::sort(out.begin(), out.end());
    return out;
}

QStringList moment_lines(const QStringList &names, const ojson &part_refs) {
    QStringList lines;
    for (const QString &name : names) {
        const QList<double> moments = moments_of(name, part_refs);
        // A part without a usable time still gets a line, which says only that it is registered.
        if (moments.isEmpty()) {
            lines.append(QStringLiteral("  * '%1': 등록 부품").arg(name));
            continue;
        }
        QStringList texts;
        for (double m : moments) texts.append(one_decimal(m) + QStringLiteral("s"));
        lines.append(QStringLiteral("  * '%1': 영상 %2 지점에서 등록/확인됨").arg(name, joined(texts)));
    }
    // The heading is added last, so an empty list of names gives no lines at all instead of a
    // heading with nothing under it.
    if (!lines.isEmpty()) lines.prepend(QStringLiteral("[등록 부품별 영상 내 포착 시점]:"));
    return lines;
}

// Kept as UTF-8 bytes, hence the QString::fromUtf8 where it is used.
const char *kPartRulesHeading = "[부품 식별·명명 절대 규칙]";

// Closes the rules in both branches of parts_section and carries its own number: each branch must
// have exactly three rules before it.
const char *kNoOverfitRule =
    "4. 과적합 금지: 등록 이름은 그 부품을 다루는 모습이 실제로 보이는 곳에만 쓰세요. 부품이 없는 동작"
    "(설비 버튼 누르기, 공구 사용, 이물 제거, 단순 대기)에 억지로 붙이지 말고, 보이지 않는 동작을 지어내지 마세요.";

} // namespace

ojson cycle_segments_response_format() {
    ojson segment = ojson::object();
    // Ties an answer back to its segment. The schema has no start or end field, as the times are
    // settled before the model is asked.
    segment["segment_index"] = ojson{{"type", "integer"}};
    segment["work_element"] = string_property();
    segment["action"] = string_property();
    segment["classification"] = enum_property({"VA", "BVA", "NVA"});
    // Present in each item, but null unless the class is NVA. The schema accepts any string here;
    // the names of the wastes are given only in the prompt.
    segment["waste_type"] = ojson{{"type", ojson::array({"string", "null"})}};
    segment["note"] = string_property();

    ojson safety = ojson::object();
    safety["observation"] = string_property();
    safety["risk"] = string_property();
    // These values are also spelled out in rule 6 of segment_card_system_prompt; a change here
    // must be made there too.
    safety["severity"] = enum_property({"low", "medium", "high"});
    safety["recommendation"] = string_property();

    ojson top = ojson::object();
    top["work_elements"] = array_of(string_property());
    top["segments"] = array_of(closed_object(segment));
    top["safety_observations"] = array_of(closed_object(safety));

    ojson schema = ojson::object();
    schema["name"] = "cycle_segments";
    // Asks the service to hold the answer to the schema instead of taking it as a hint.
    schema["strict"] = true;
    schema["schema"] = closed_object(top);
    ojson format = ojson::object();
    format["type"] = "json_schema";
    format["json_schema"] = schema;
    return format;
}

// The looser form: it asks for some JSON object without fixing its fields, so their names have to
// come from the prompt.
ojson json_object_response_format() { return ojson{{"type", "json_object"}}; }

// The waste names come from WASTE_TYPES, but the sentence before them speaks of seven, as does
// rule 2 of segment_card_system_prompt. A list of another length needs both texts changed.
QString framework_text() {
    QStringList wastes;
    for (const QString &w : WASTE_TYPES) wastes.append(w);
    return QStringLiteral(
               "[산업공학 가치 분류 기준]\n"
               "- VA (부가가치 작업, Value-Added): 고객이 대가를 지불하는 형태로 제품을 실제로 변형하거나 완성하는 "
               "동작. 예: 테이프가 제품에 실제로 붙는 순간, 부품끼리 결합하는 동작.\n"
               "- BVA (비즈니스 부가가치 작업, 보조 작업): 고객 가치를 직접 더하지는 않지만 사업이나 공정 수행에 "
               "필요한 동작. 예: 검사·확인, 자재·공구 준비, 셋업, 기록.\n"
               "- NVA (비부가가치 작업, 낭비): 제거해야 할 순수한 낭비. 반드시 다음 7대 낭비 중 하나로 표시하세요: ") +
           joined(wastes) + QStringLiteral(".");
}

// Much of this text is a promise about other code: the label form comes from frame_label, the card
// order from build_segment_cards, and the field names and classes from
// cycle_segments_response_format. The last sentence demands the given JSON schema, so the prompt
// belongs with a request that carries that format.
QString segment_card_system_prompt() {
    return QStringLiteral(
               "당신은 제조 현장의 작업을 분석하는 산업공학(IE) 전문가이며, 시간·동작 연구(Time & Motion Study)를 "
               "수행합니다.\n"
               "\n"
               "[입력]\n"
               "- 모션 분석으로 이미 여러 세그먼트(작업 구간)로 나뉜 대표 사이클 1개가 주어집니다.\n"
               "- 세그먼트마다 카드 이미지 1장이 주어집니다. 각 셀 좌상단의 노란 글씨는 \"S{세그먼트 번호} {초}s\" "
               "형식이며, 그 프레임이 어느 세그먼트의 몇 초 시점인지 알려 줍니다.\n"
               "- 카드는 세그먼트 순서대로 주어집니다.\n"
               "- 각 세그먼트의 시작/끝은 확정되어 있으며 사용자 텍스트의 세그먼트 목록에 있습니다. 시간은 당신이 "
               "정하지 않습니다.\n"
               "\n"
               "[과제]\n"
               "카드를 한 장씩 보고 각 구간에서 작업자가 하는 작업을 식별하세요.\n"
               "- work_element(작업요소): 그 세그먼트가 속한 작업 단계의 상위 이름 (예: 자재 준비, 위치 정렬, "
               "테이프 부착, 최종 확인, 사이클 간 대기).\n"
               "- action(단위동작): 그 세그먼트에서 보이는 가장 작은 동작, 서블릭 수준의 설명.\n"
               "\n"
               "[규칙]\n"
               "1. 세그먼트마다 정확히 1개의 항목을 만들고 segment_index 에 그 세그먼트 번호를 적으세요. "
               "start/end 는 출력하지 않습니다.\n"
               "2. 각 항목을 VA, BVA, NVA 중 하나로 분류하세요. NVA 일 때만 waste_type 에 7대 낭비 중 하나를 "
               "한국어로 적고, 그 밖에는 null 로 두세요. note 에는 분류 근거나 관찰한 점을 짧게 적으세요.\n"
               "3. 명칭 일관성: 사용한 표준 작업요소 이름을 실행 순서대로 work_elements 에 나열하고, 사이클 전체에서 "
               "같은 작업에는 같은 이름을 쓰세요. 한 단계를 두 가지 표기로 오가지 마세요.\n"
               "4. 사용자 안내 우선: 사용자 텍스트의 공정 설명을 단계와 동작을 읽는 첫 번째 맥락으로 삼으세요. "
               "등록된 작업자/설비 이름으로 누가(무엇이) 작업하는지 식별하세요. 텍스트나 참조 시트에 등록된 "
               "부품/공구 이름을 \"부품\", \"자재\", \"물체\" 같은 모호한 말 대신 쓰고, 등록 부품을 실제로 다루는 "
               "단계는 모두 나타나야 합니다. 단, 그 부품을 다루지 않는 동작(공구 사용, 설비 조작, 이물 제거, "
               "단순 대기)에 등록 이름을 억지로 붙이지 마세요. 대응은 오직 보이는 것에 근거합니다. 일반 명칭은 "
               "등록되지 않은 부품이나 제품에만 쓸 수 있습니다.\n"
               "5. 실제로 보이는 동작만 기록하고, 아무것도 지어내지 마세요.\n"
               "6. 안전: 분해와 별도로, 카드에서 직접 보이는 안전·인간공학 위험을 0~5개 기록하세요 (예: 반복 "
               "작업의 부담, 허리 굽힘·손목 꺾임·무리한 뻗침 같은 나쁜 자세, 중량물 취급, 끼임·협착 지점, 보호구 "
               "미착용). 각각 observation(보인 근거), risk(위험), severity(low, medium, high 중 하나), "
               "recommendation(권고)을 적고, 텍스트는 모두 한국어로 쓰세요. 확실히 보이는 것만 적고, 없으면 빈 "
               "배열로 두세요.\n"
               "\n") +
           framework_text() + QStringLiteral("\n\n반드시 주어진 JSON 스키마로만 답하세요.");
}

// Asks for plain text, so it does not go with either JSON response format. The cycle boundaries
// and the action timeline it refers to are supplied by describe_user_text.
QString describe_system_prompt() {
    return QStringLiteral(
        "당신은 제조 현장의 작업을 분석하는 산업공학(IE) 전문가입니다.\n"
        "이 라인에는 같은 모양의 제품이 연속으로 흐르므로, 영상만으로는 한 제품에서 다음 제품으로 바뀌는 순간을 "
        "따라갈 수 없습니다. 그래서 사이클 경계는 작업자 동작의 주기성(자기상관)으로 객관적으로 확정했으며, "
        "사용자 텍스트에 주어집니다.\n"
        "행동 타임라인을 근거로, 한 사이클이 어떤 작업요소(동작)들로 이루어지는지 한국어 3~5문장으로 간결하게 "
        "설명하세요. 사이클 구간과 타임라인을 대조하여 한 사이클의 전형적인 흐름을 제시하세요.\n"
        "개선안, 강점, 총평은 쓰지 말고, JSON 없이 일반 텍스트로만 답하세요.");
}

// Reads time, then timestamp, both in seconds, then position_ms, which is divided by 1000: 12340
// gives 12.3. A missing or null member passes on to the next key, but a present value that is no
// usable number ends the search with nullopt.
std::optional<double> part_reference_moment(const ojson &ref) {
    if (!ref.is_object()) return std::nullopt;
    const ojson *v = json_member(ref, "time");
    double scale = 1.0;
    if (!v || v->is_null()) v = json_member(ref, "timestamp");
    if (!v || v->is_null()) {
        v = json_member(ref, "position_ms");
        scale = 1000.0;
    }
    if (!v || v->is_null() || v->is_boolean()) return std::nullopt;
    const auto n = json::as_finite_number(*v);
    if (!n) return std::nullopt;
    const double t = *n / scale;
    // Written as a negation so that a NaN is turned away along with negative times; t < 0.0 would
    // let it through.
    if (!(t >= 0.0)) return std::nullopt;
    return py::round_n(t, 1);
}

// The user's own names come first in their order, then names found only in the references. With A
// and B in the list and B and C in the references, the result is A, B, C.
QStringList merged_part_names(const QStringList &part_names, const ojson &part_refs) {
    QStringList out;
    for (const QString &n : non_empty(part_names))
        if (!out.contains(n)) out.append(n);
    if (part_refs.is_array()) {
        for (const ojson &ref : part_refs) {
            if (!ref.is_object()) continue;
            const QString n = part_reference_name(ref);
            if (!n.isEmpty() && !out.contains(n)) out.append(n);
        }
    }
    return out;
}

QString parts_section(const QStringList &part_names, const ojson &part_refs, int sheet_count) {
    const QStringList names = merged_part_names(part_names, part_refs);
    // Sheets alone are enough for a section, even when no name is known. The empty result tells
    // segment_card_user_text to leave the section out.
    if (names.isEmpty() && sheet_count <= 0) return {};
    QStringList lines;
    const QString names_line = QStringLiteral("등록 부품 목록: ") + joined(names);
    // The text tells the model that the first sheet_count images are reference sheets, so the
    // number must equal the sheets sent and they must come before the cards.
    if (sheet_count > 0) {
        lines << QStringLiteral("★ 부품 참조 시트 및 등록 부품 (최우선, 누락 금지)")
              << QStringLiteral("처음 %1장의 이미지는 이 공정에 등록된 부품 참조 시트입니다. 각 셀 좌상단의 노란 "
                                "라벨이 부품 이름이며, 한 부품이 여러 각도나 시점에서 여러 번 등록되어 있을 수 "
                                "있습니다.")
                     .arg(sheet_count)
              << names_line;
        lines << moment_lines(names, part_refs);
        lines << QString::fromUtf8(kPartRulesHeading)
              << QStringLiteral("1. \"부품\", \"자재\", \"물체\" 같은 모호한 말을 쓰지 마세요. 작업자가 다루는 대상은 "
                                "정확한 등록 이름으로 부르세요 (예: \"부품을 집는다\" ✗ → \"라벨을 집는다\" ✓).")
              << QStringLiteral("2. 참조 시트의 형상과 등록 시점을 작업자의 손 동작과 대조하여, 작은 스트립·스티커·"
                                "라벨을 집거나 붙이는 동작, 커버를 다루는 동작을 올바른 부품 이름에 연결하세요.")
              << QStringLiteral("3. 등록 부품은 공정의 핵심 대상이므로, 사이클 안의 부품 관련 단계(준비, 집기, 정렬, "
                                "부착, 체결)를 하나도 빠짐없이 구체적인 작업요소와 단위동작으로 적으세요.")
              << QString::fromUtf8(kNoOverfitRule);
    } else {
        lines << QStringLiteral("★ 등록 부품 목록 및 포착 시점") << names_line;
        lines << moment_lines(names, part_refs);
        lines << QString::fromUtf8(kPartRulesHeading)
              << QStringLiteral("1. 작업요소와 단위동작에서 모호한 말 대신 등록 이름을 쓰세요.")
              << QStringLiteral("2. 각 부품의 포착 시점을 작업자의 손 동작과 꼼꼼히 대조하여 작업 대상 부품을 "
                                "식별하세요.")
              << QStringLiteral("3. 등록 부품을 다루는 단계를 작업요소와 단위동작에 빠짐없이 적으세요.")
              << QString::fromUtf8(kNoOverfitRule);
    }
    // The empty last entry makes the section end in a line break, which becomes the blank line
    // before the next section once the caller joins its own lines.
    lines << QString();
    return lines.join(QLatin1Char('\n'));
}

// A period of exactly 0 counts as unknown, like a missing one, and gives no line.
std::optional<QString> period_line(const std::optional<double> &period) {
    if (!period || *period == 0.0) return std::nullopt;
    return QStringLiteral("모션 자기상관 사이클 주기 ≈ %1초.").arg(one_decimal(*period));
}

QString segment_card_user_text(const std::vector<SegmentCard> &cards, const std::optional<double> &period,
                               const QStringList &part_names, const ojson &part_refs, int sheet_count,
                               const QStringList &worker_names, const QString &process_desc) {
    QStringList lines;
    if (has_text(process_desc)) {
        lines << QStringLiteral("★ 상세 공정 설명 (최우선 가이드)") << stripped(process_desc)
              << QStringLiteral("작업요소와 단위동작을 정할 때 위 공정 설명을 작업 맥락의 첫 번째 근거로 삼으세요.")
              << QString();
    }
    const QStringList workers = non_empty(worker_names);
    if (!workers.isEmpty()) {
        lines << QStringLiteral("★ 분석 대상 작업자/설비") << QStringLiteral("등록된 이름: ") + joined(workers)
              << QStringLiteral("누가(무엇이) 작업하는지 식별하고 작업요소를 기술할 때 위 이름을 적극적으로 "
                                "사용하세요.")
              << QString();
    }
    const QString parts = parts_section(part_names, part_refs, sheet_count);
    if (!parts.isEmpty()) lines << parts;
    if (const auto p = period_line(period)) lines << *p;
    lines << QStringLiteral("[세그먼트 목록] (시작/끝은 확정됨)");
    for (const SegmentCard &card : cards) {
        // Only cards with an image are listed, so that the lines match the pictures. The paths are
        // set by build_segment_cards, which therefore has to run before this text is made.
        if (!card.path) continue;
        // The length is rounded on its own, not taken from the two rounded ends: 1.24 to 3.36
        // reads 1.2 to 3.4 with a length of 2.1. An end before the start gives 0.0.
        lines << QStringLiteral("- 세그먼트 %1: %2s ~ %3s (%4초)")
                     .arg(card.index)
                     .arg(one_decimal(card.start), one_decimal(card.end),
                          one_decimal(std::max(0.0, card.end - card.start)));
    }
    // This holds only if the request attaches the sheets first and then the cards in segment
    // order.
    lines << QString()
          << QStringLiteral("부품 참조 시트 다음의 이미지들은 세그먼트 순서대로 놓인 카드입니다. 각 카드는 한 세그먼트의 "
                            "프레임들이며, 셀 라벨은 S{세그먼트 번호} {시각}s 형식입니다. 각 카드를 보고 그 "
                            "세그먼트에서 작업자가 하는 작업을 분석하여, segment_index 를 포함한 항목을 세그먼트마다 "
                            "1개씩 만드세요.");
    return lines.join(QLatin1Char('\n'));
}

QString describe_user_text(const std::vector<Segment> &segments, const std::vector<Cycle> &cycles,
                           const std::optional<double> &period, const std::optional<double> &takt,
                           const QStringList &part_names, const QStringList &worker_names,
                           const QString &process_desc) {
    QStringList lines;
    if (has_text(process_desc)) lines << QStringLiteral("★ 상세 공정 설명(최우선): ") + stripped(process_desc);
    const QStringList workers = non_empty(worker_names);
    if (!workers.isEmpty()) lines << QStringLiteral("★ 등록 작업자/설비: ") + joined(workers);
    // Only the given list is used, with repeats kept; unlike the card request, this one takes no
    // part references and so names no capture times.
    const QStringList parts = non_empty(part_names);
    if (!parts.isEmpty()) lines << QStringLiteral("★ 등록 부품/공구: ") + joined(parts);
    if (const auto p = period_line(period)) lines << *p;
    // A takt of 0 is treated as not set.
    if (takt && *takt != 0.0) lines << QStringLiteral("목표 택트타임 %1초.").arg(one_decimal(*takt));
    lines << QStringLiteral("[모션 분석으로 확정된 사이클 구간]");
    for (const Cycle &c : cycles) {
        lines << QStringLiteral("- 사이클 %1: %2~%3s (%4초)")
                     .arg(c.index)
                     .arg(one_decimal(c.start), one_decimal(c.end), one_decimal(c.duration()));
    }
    lines << QString() << QStringLiteral("[행동 타임라인]");
    for (const Segment &s : segments) {
        // All four texts go in with one arg call. With chained calls, an action that holds
        // something like "%1" would have it replaced by a later value.
        lines << QStringLiteral("- %1~%2s [%3] %4")
                     .arg(one_decimal(s.start), one_decimal(s.end), s.classification, s.action);
    }
    lines << QString()
          << QStringLiteral("사이클 구간과 행동 타임라인을 대조하여 한 사이클의 전형적인 작업 흐름을 3~5문장으로 "
                            "설명하세요. 등록된 공정 설명, 작업자/설비 이름, 부품 이름이 주어졌다면 그것을 먼저 "
                            "사용하세요.");
    return lines.join(QLatin1Char('\n'));
}

} // namespace qor::vidwork
