/*
 * Checks both ends of the ECRS report: the system and user texts that go to the model, and the
 * HTML page made from its reply. The request tests feed build_messages and parse_response, and the
 * page tests feed render_html, fallback_html and get_labels, with small JSON fixtures and compare
 * text and markup literally. A change to a style string or label on the page therefore needs the
 * same change here, including in section_of, which finds sections by their markup. No test writes
 * to the shared fixtures, so the tests can run alone or in any order.
 */
#include "app/ai/ecrs_report.h"

#include <QDateTime>
#include <QString>
#include <gtest/gtest.h>

using qor::ai::ojson;

namespace {

// The parser throws on malformed text, so a typo in a fixture ends the test with an exception
// instead of passing on as an empty value.
ojson J(const char *text) { return ojson::parse(text); }

// Converts to UTF-8 std::string, which gtest prints as readable text on a mismatch and which
// compares directly with the UTF-8 literals below, Korean text included.
std::string S(const QString &s) { return s.toStdString(); }

// The three rows go from full to bare. Row 1 has padded text that must be trimmed and a duration
// of 0.125, which prints as 0.12. Row 2 has an empty type, which prints as "?". Row 3 has a name
// alone, so its motion, duration and cycles_seen must fall back to '', 0.00 and 0.
const char *kElements = R"([
  {"element": " Pick bolt ", "motion": " reach ", "type": "NVA", "duration": 0.125, "cycles_seen": 2},
  {"element": "Fasten", "motion": "drive", "type": "", "duration": 12.0, "cycles_seen": 3},
  {"element": "Check"}
])";

// total_s stands in for the missing average; shares and seconds sit on exact
// binary ties so that half-to-even rounding shows.
const char *kSummary = R"({
  "cycle_count": 3, "total_s": 42.0, "va_s": 20.5, "bva_s": 9.0, "nva_s": 12.125,
  "va_pct": 48.5, "bva_pct": 21.5, "nva_pct": 30.0,
  "excluded_cycles": [{"cycle": 4, "reason": " Movement ", "duration": 12.34}, {"reason": "Pause", "duration": 2.25}]
})";

// Blank names sit between real ones to show that they are dropped without leaving an empty entry
// or a doubled comma. The second observation carries a float with no fraction and an empty array,
// because both are easy to print differently: they must come out as 15.0 and [].
const char *kContext = R"({
  "cycle_definition": "  One cycle: pick, fasten, check.  ",
  "safety_observations": [
    {"observation": "손이 프레스 근처", "risk": "끼임 \"pinch\"", "severity": "high", "recommendation": "guard"},
    {"observation": "Reaching", "risk": "strain", "severity": "low", "recommendation": "move tray", "score": 15.0, "tags": []}
  ],
  "process_desc": "  Bracket assembly ",
  "part_names": ["Bolt", " ", "Bracket"],
  "worker_names": [" Kim ", "", "Robot arm"]
})";

// A fixed clock keeps the page identical between runs. The 59 seconds show that the time stamp is
// cut to the minute: 05:06:59 prints as 05:06, not 05:07.
const QDateTime kNow(QDate(2026, 3, 4), QTime(5, 6, 59));

// Fixes the unit and the clock, so a test names just what it varies. The default null context
// stands for a report without video observations, which gives the page its "estimated" safety
// wording.
QString page(const ojson &data, const ojson &summary, const QString &language = QStringLiteral("English"),
             const ojson &context = nullptr) {
    return qor::ai::render_html(QStringLiteral("U1"), data, summary, language, context, kNow);
}

// The section that follows a section head, up to the next section.
QString section_of(const QString &html, const QString &title) {
    // The leading ">" ties the match to the start of an element's text, so a title mentioned in
    // the middle of a sentence is not taken for the head. The title must be given as it appears in
    // the markup, for example with &amp; for an ampersand. The returned text starts with that ">".
    const qsizetype at = html.indexOf(QStringLiteral(">") + title);
    // An unknown title gives an empty string. A check that something is absent would pass on it,
    // so such checks need a check for present text in the same section beside them.
    if (at < 0) return {};
    // Sections are told apart by the 18px bottom margin of their outer table. The search starts at
    // the title, which lies inside its own section's table, so the match is the opening of the
    // following section.
    const qsizetype next = html.indexOf(QStringLiteral("<table width='100%' cellpadding='0' cellspacing='0' "
                                                       "style='margin:0 0 18px 0;"),
                                        at);
    // A length of -1 makes mid() run to the end of the string, so the last section also includes
    // the closing tags of the page.
    return html.mid(at, next < 0 ? -1 : next - at);
}

} // namespace

// ---- request ---------------------------------------------------------------

TEST(EcrsRequest, UserTextWithFullContext) {
    // The first text of the pair holds the standing instructions and the second the data of this
    // unit. The whole user text is compared at once, which fixes the block order, the blank lines
    // between blocks and the rounding: 48.5 prints as 48 and 21.5 as 22, each going to the even
    // neighbour.
    const auto [system, user] = qor::ai::build_messages(QStringLiteral("Line A"), J(kElements), J(kSummary),
                                                        QStringLiteral("English"), J(kContext));
    const char *expected =
        "[Unit] Line A\n"
        "[Summary] cycles_observed=3, avg_cycle=42.00s (per cycle: VA=20.50s, BVA=9.00s, NVA=12.12s; "
        "VA 48% / BVA 22% / NVA 30%)\n"
        "\n"
        "[Process description] Bracket assembly\n"
        "\n"
        "[Registered worker/equipment] Kim, Robot arm\n"
        "\n"
        "[Registered parts] Bolt, Bracket\n"
        "\n"
        "[Cycle description (from video analysis)]\n"
        "One cycle: pick, fasten, check.\n"
        "\n"
        "[Video safety observations]\n"
        "[\n"
        " {\n"
        "  \"observation\": \"손이 프레스 근처\",\n"
        "  \"risk\": \"끼임 \\\"pinch\\\"\",\n"
        "  \"severity\": \"high\",\n"
        "  \"recommendation\": \"guard\"\n"
        " },\n"
        " {\n"
        "  \"observation\": \"Reaching\",\n"
        "  \"risk\": \"strain\",\n"
        "  \"severity\": \"low\",\n"
        "  \"recommendation\": \"move tray\",\n"
        "  \"score\": 15.0,\n"
        "  \"tags\": []\n"
        " }\n"
        "]\n"
        "\n"
        "[Work elements]\n"
        "1. element='Pick bolt' | motion='reach' | type=NVA | avg_per_cycle=0.12s | seen_in=2/3 cycles\n"
        "2. element='Fasten' | motion='drive' | type=? | avg_per_cycle=12.00s | seen_in=3/3 cycles\n"
        "3. element='Check' | motion='' | type=? | avg_per_cycle=0.00s | seen_in=0/3 cycles\n"
        "\n"
        "[Excluded segments (not part of the average cycle)] C4: Movement (12.3s); C?: Pause (2.2s)\n"
        "\n"
        "Produce the ECRS improvement report as the specified JSON.";
    // The expected blocks follow a fixed order that differs from the key order in kContext:
    // process, workers, parts, cycle description, then safety observations. The observations are
    // sent as JSON with a one-space indent, unescaped Korean text and their original key order.
    EXPECT_EQ(S(user), expected);
    // The instructions come in two variants, chosen by whether the context holds safety
    // observations. Looking for one phrase and for the absence of the other catches a text that
    // contains both.
    EXPECT_NE(system.indexOf(QStringLiteral("AI vision pass over the actual work video")), -1);
    EXPECT_EQ(system.indexOf(QStringLiteral("no video observations exist")), -1);
}

// Covers the smallest request: every optional block vanishes together with its heading and its
// blank line, so the model is not shown empty sections.
TEST(EcrsRequest, UserTextWithoutContextOrSecondCycle) {
    // cycle_count 0 counts as one cycle; avg_cycle_s wins over total_s.
    const ojson summary = J(R"({"cycle_count": 0, "avg_cycle_s": 5.0, "total_s": 99.0})");
    // The element has cycles_seen, yet the expected line has no seen_in part, because with a
    // single cycle "1/1" would tell the model nothing.
    const ojson elements = J(R"([{"element": "Press", "motion": "push", "type": "VA", "duration": 5.0, "cycles_seen": 1}])");
    const char *expected =
        "[Unit] Solo\n"
        "[Summary] cycles_observed=1, avg_cycle=5.00s (per cycle: VA=0.00s, BVA=0.00s, NVA=0.00s; "
        "VA 0% / BVA 0% / NVA 0%)\n"
        "\n"
        "[Work elements]\n"
        "1. element='Press' | motion='push' | type=VA | avg_per_cycle=5.00s\n"
        "\n"
        "Produce the ECRS improvement report as the specified JSON.";
    // No context, a context that is not a mapping and one with empty fields all send the bare blocks.
    for (const ojson &context : {ojson(nullptr), J(R"("junk")"), J("[1, 2]"),
                                 J(R"({"process_desc": "  ", "worker_names": [""], "part_names": "Bolt",
                                       "cycle_definition": "", "safety_observations": []})")}) {
        // Names the failing context in the output, since all four run through the same checks. In
        // the last one "part_names" is a plain string instead of a list, and it must be ignored
        // rather than read as one name or split into letters.
        SCOPED_TRACE(context.dump());
        const auto [system, user] =
            qor::ai::build_messages(QStringLiteral("Solo"), elements, summary, QStringLiteral("English"), context);
        EXPECT_EQ(S(user), expected);
        // Empty observations count as none, so the instructions switch to the variant for reports
        // without video. In the fourth context the key is present but its list is empty.
        EXPECT_NE(system.indexOf(QStringLiteral("no video observations exist")), -1);
        EXPECT_EQ(system.indexOf(QStringLiteral("AI vision pass")), -1);
    }
    // Leaves out the language and the context, so this also covers the defaults of build_messages.
    // An empty element list gives a placeholder line under the heading, and an empty summary still
    // counts as one cycle with an average of zero.
    const auto [system, user] = qor::ai::build_messages(QStringLiteral("Empty"), ojson::array(), ojson::object());
    EXPECT_NE(user.indexOf(QStringLiteral("[Work elements]\n(no work elements)\n\n")), -1);
    EXPECT_NE(user.indexOf(QStringLiteral("cycles_observed=1, avg_cycle=0.00s")), -1);
}

// The name put into the instructions is not always the name passed in: Korean and Chinese gain
// their native spelling, and a language that is not known becomes English.
TEST(EcrsRequest, SystemTextNamesTheReportLanguageAndTheReplySchema) {
    // The last two rows show that the lookup falls back to English and that it is case-sensitive:
    // "korean" in lower case is not the same as "Korean".
    const struct {
        const char *language, *name;
    } cases[] = {{"English", "English"}, {"Korean", "Korean (한국어)"}, {"Chinese", "Chinese (中文)"},
                 {"French", "English"}, {"korean", "English"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        const QString system =
            qor::ai::build_messages(QStringLiteral("U"), ojson::array(), ojson::object(), QString::fromUtf8(c.language))
                .first;
        // The full stop after %1 matters. Without it, a search for "Korean" would also match a
        // longer name that starts with the same word.
        EXPECT_NE(system.indexOf(QStringLiteral("every natural-language string in %1.").arg(QString::fromUtf8(c.name))),
                  -1);
    }
    const QString system =
        qor::ai::build_messages(QStringLiteral("U"), ojson::array(), ojson::object()).first;
    // These are the keys and allowed values that the page later reads from the reply. If one is
    // renamed in the instructions alone, the model answers with a key that render_html does not
    // look up, and the value is shown as missing. The needles are checked for presence, not for
    // order.
    for (const char *needle : {"\"executive_summary\"", "\"category\": \"eliminate|combine|rearrange|simplify\"",
                               "\"target\"", "\"problem\"", "\"action\"", "\"current_s\": 0.0",
                               "\"expected_saving_s\": 0.0", "\"difficulty\": \"low|medium|high\"",
                               "\"observation\"", "\"risk\"", "\"severity\": \"low|medium|high\"",
                               "\"recommendation\"", "\"total_expected_saving_s\": 0.0",
                               "\"expected_cycle_time_s\": 0.0", "\"conclusion\"", "\"next_steps\"",
                               "no markdown, no HTML and no code fences"})
        EXPECT_NE(system.indexOf(QString::fromUtf8(needle)), -1) << needle;
    // The six parts in their order: role, framework, quality rules, safety, field rules, output.
    const qsizetype role = system.indexOf(QStringLiteral("You are a senior process-analysis consultant"));
    const qsizetype framework = system.indexOf(QStringLiteral("ECRS framework"));
    const qsizetype quality = system.indexOf(QStringLiteral("Quality rules"));
    const qsizetype safety = system.indexOf(QStringLiteral("Safety:"));
    const qsizetype fields = system.indexOf(QStringLiteral("executive_summary: 3 to 4 sentences"));
    const qsizetype output = system.indexOf(QStringLiteral("Output:"));
    // A part that is not found has index -1, which breaks the rising chain, so this one check
    // covers both presence and order. Role must be at 0, meaning that nothing comes before it.
    EXPECT_TRUE(role == 0 && role < framework && framework < quality && quality < safety && safety < fields &&
                fields < output);
}

// Models often wrap JSON in fences or prose, so parse_response has to find the object inside the
// text and return an empty optional when there is no single readable one.
TEST(EcrsRequest, ReplyReading) {
    // The string value contains a closing brace on purpose. A reader that stopped at the first "}"
    // would cut the object inside "x}" and fail on each readable case.
    const ojson object = J(R"({"a": 1, "b": "x}"})");
    // Among the unreadable cases, "two objects" is rejected rather than reduced to one of them,
    // because the text from its first "{" to its last "}" is not one JSON value. "closing before
    // opening" has both braces but in the wrong order, so they enclose nothing.
    const struct {
        const char *name, *raw;
        bool readable;
    } cases[] = {
        {"bare", R"({"a": 1, "b": "x}"})", true},
        {"fenced with tag", "```json\n{\"a\": 1, \"b\": \"x}\"}\n```", true},
        {"fenced with upper-case tag and blanks", "  ```JSON \n{\"a\": 1, \"b\": \"x}\"}\n``` \n", true},
        {"fenced without tag", "```\n{\"a\": 1, \"b\": \"x}\"}```", true},
        {"prose around", "Here is the report:\n{\"a\": 1, \"b\": \"x}\"}\nHope it helps.", true},
        {"empty", "", false},
        {"blank", " \n\t ", false},
        {"prose only", "I cannot help with that.", false},
        {"cut off", "{\"a\": 1, \"b\": \"x", false},
        {"closing before opening", "} and {", false},
        {"two objects", "{\"a\": 1} {\"b\": 2}", false},
        {"not json", "{a: 1}", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = qor::ai::parse_response(QString::fromUtf8(c.raw));
        // ASSERT leaves the whole test, not just this round of the loop, so the cases after a
        // failing one do not run. It also keeps the next line from comparing a reply that should
        // not exist.
        ASSERT_EQ(reply.has_value(), c.readable);
        if (reply) EXPECT_EQ(*reply, object);
    }
    // The key order of the reply must survive parsing. "z" comes before "a" here, so an object
    // type that sorts its keys would give "a" first and fail.
    const auto ordered = qor::ai::parse_response(QStringLiteral("{\"z\": 1, \"a\": 2}"));
    ASSERT_TRUE(ordered);
    EXPECT_EQ(ordered->begin().key(), "z");
}

// ---- page ------------------------------------------------------------------

TEST(EcrsPage, EmptyReplyShowsTheFrameWithZeros) {
    // With no saving in the reply, the target cycle equals the average, 42.00s, and the
    // improvement is 0.0%. The page must still show its full frame, so that a poor reply gives a
    // readable report.
    const ojson summary = J(R"({"cycle_count": 3, "avg_cycle_s": 42.0})");
    const QString html = page(ojson::object(), summary);
    // Anything that is not an object is an empty reply.
    EXPECT_EQ(page(nullptr, summary), html);
    EXPECT_EQ(page(J("[1]"), summary), html);

    // Each metric is checked as a value cell followed directly by its label cell, since 42.00s
    // appears under two labels and a search for the number alone could not tell them apart.
    EXPECT_NE(html.indexOf(QStringLiteral("padding:16px 12px 6px 12px;'>3</td>")), -1);
    EXPECT_NE(html.indexOf(QStringLiteral("padding:16px 12px 6px 12px;'>42.00s</td></tr><tr><td align='center' "
                                          "style='font-size:13px; color:#6f6070; padding:0 12px 14px 12px;'>Avg cycle "
                                          "time</td>")),
              -1);
    EXPECT_NE(html.indexOf(QStringLiteral(">42.00s</td></tr><tr><td align='center' style='font-size:13px; "
                                          "color:#6f6070; padding:0 12px 14px 12px;'>Target cycle (after)</td>")),
              -1);
    EXPECT_NE(html.indexOf(QStringLiteral(">0.0%</td></tr><tr><td align='center' style='font-size:13px; "
                                          "color:#6f6070; padding:0 12px 14px 12px;'>Improvement potential</td>")),
              -1);
    const QString empty_prose = QStringLiteral("<div style='font-size:14px; line-height:1.9; color:#374151;'></div>");
    EXPECT_NE(section_of(html, QStringLiteral("Executive Summary")).indexOf(empty_prose), -1);
    // This is the last section, so section_of returns everything up to the end of the page. The
    // exact comparison therefore also proves that no list of steps follows the empty text and that
    // the closing tags are complete.
    EXPECT_EQ(section_of(html, QStringLiteral("Conclusion &amp; Next Steps")),
              QStringLiteral(">Conclusion &amp; Next Steps</td></tr><tr><td style='padding:16px 18px;'>") +
                  empty_prose + QStringLiteral("</td></tr></table></div>"));
    EXPECT_NE(section_of(html, QStringLiteral("ECRS Improvement Proposals"))
                  .indexOf(QStringLiteral("<td style='padding:16px 18px;'><div style='font-size:14px; "
                                          "color:#94a3b8;'>-</div></td>")),
              -1);
    EXPECT_NE(section_of(html, QStringLiteral("Safety Check"))
                  .indexOf(QStringLiteral("<div style='font-size:14px; color:#94a3b8;'>No safety risks were "
                                          "identified.</div>")),
              -1);
    // Optional parts leave no empty shell behind: no list without next steps and no box without
    // excluded cycles.
    EXPECT_EQ(html.indexOf(QStringLiteral("<ol")), -1);
    EXPECT_EQ(html.indexOf(QStringLiteral("Excluded segments")), -1);
    EXPECT_NE(html.indexOf(QStringLiteral("Generated: 2026-03-04 05:06</span>")), -1);
}

// The target and the ratio come from different inputs. The target is the reply's own value when
// that is above zero, otherwise average minus saving. The ratio is saving divided by average,
// whatever the target says.
TEST(EcrsPage, TargetCycleAndRatio) {
    // The first row works out as 42 - 6.5 = 35.5 and 6.5 / 42 = 15.5%. In the second the reply
    // asks for 30, yet the ratio stays 15.5% and does not become 28.6%. With a saving of 6 on a
    // cycle of 4 the target stops at 0, while the ratio is not capped and reads 150.0%. Without an
    // average the ratio is 0.0% instead of a division by zero.
    const struct {
        const char *name, *summary, *reply, *target, *ratio;
    } cases[] = {
        {"computed when the reply gives 0", R"({"avg_cycle_s": 42.0})",
         R"({"total_expected_saving_s": 6.5, "expected_cycle_time_s": 0})", "35.50s", "15.5%"},
        {"the reply's own target", R"({"avg_cycle_s": 42.0})",
         R"({"total_expected_saving_s": 6.5, "expected_cycle_time_s": 30})", "30.00s", "15.5%"},
        {"numeric text", R"({"avg_cycle_s": "42"})", R"({"total_expected_saving_s": " 6.5 "})", "35.50s", "15.5%"},
        {"never below zero", R"({"avg_cycle_s": 4.0})", R"({"total_expected_saving_s": 6.0})", "0.00s", "150.0%"},
        {"total_s stands in", R"({"total_s": 42.0})", R"({"total_expected_saving_s": 6.5})", "35.50s", "15.5%"},
        {"no cycle time", R"({})", R"({"total_expected_saving_s": 6.5})", "0.00s", "0.0%"},
        {"no cycle time, reply target", R"({})", R"({"expected_cycle_time_s": 12.0})", "12.00s", "0.0%"},
        {"unreadable numbers read as 0", R"({"avg_cycle_s": 42.0})",
         R"({"total_expected_saving_s": "about 3 s", "expected_cycle_time_s": null})", "42.00s", "0.0%"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString html = page(J(c.reply), J(c.summary));
        const QString target = QString::fromUtf8(c.target);
        const QString ratio = QString::fromUtf8(c.ratio);
        // The ">" before the value makes the match start at the beginning of the cell. Without it,
        // an expected 0.00s would also be found inside 30.00s.
        EXPECT_NE(html.indexOf(QStringLiteral(">%1</td></tr><tr><td align='center' style='font-size:13px; "
                                              "color:#6f6070; padding:0 12px 14px 12px;'>Target cycle (after)")
                                   .arg(target)),
                  -1);
        EXPECT_NE(html.indexOf(QStringLiteral(">%1</td></tr><tr><td align='center' style='font-size:13px; "
                                              "color:#6f6070; padding:0 12px 14px 12px;'>Improvement potential")
                                   .arg(ratio)),
                  -1);
    }
}

// Runs one untidy reply through the whole table: padded and mixed-case words, unknown words,
// numbers given as text, unreadable numbers and an entry that is not an object.
TEST(EcrsPage, ProposalTable) {
    const ojson reply = J(R"({
      "ecrs": [
        {"category": "simplify", "target": "small", "expected_saving_s": 1.0, "current_s": 0, "difficulty": "high"},
        {"category": " Combine", "target": "first three", "problem": "p1", "action": "a1",
         "expected_saving_s": 3.0, "current_s": 2.0, "difficulty": "extreme"},
        "not a proposal",
        {"category": "reduce", "target": "second three", "expected_saving_s": "3", "current_s": 5.0},
        {"category": "eliminate", "target": "unreadable", "expected_saving_s": "a lot", "current_s": "n/a",
         "difficulty": " LOW "}
      ],
      "total_expected_saving_s": 6.5, "expected_cycle_time_s": 0
    })");
    // The savings of the rows add up to 3 + 3 + 1 + 0 = 7, while the reply states 6.5 as its
    // total. The difference shows which one the page uses: the total row takes the stated value.
    const QString html = page(reply, J(R"({"avg_cycle_s": 42.0})"));
    const QString table = section_of(html, QStringLiteral("ECRS Improvement Proposals"));

    // Sorted by saving, ties in reply order, unreadable savings as 0.
    const qsizetype first = table.indexOf(QStringLiteral("<b>first three</b>"));
    // This row ties with the first at 3.0, although its saving is the text "3". It must stay
    // behind, so the sort has to be stable and has to compare numbers rather than JSON values.
    const qsizetype second = table.indexOf(QStringLiteral("<b>second three</b>"));
    const qsizetype small = table.indexOf(QStringLiteral("<b>small</b>"));
    const qsizetype unreadable = table.indexOf(QStringLiteral("<b>unreadable</b>"));
    // The check for first > 0 together with the rising chain also proves that all four names were
    // found, since a missing one would be -1.
    EXPECT_TRUE(first > 0 && first < second && second < small && small < unreadable);
    EXPECT_EQ(table.indexOf(QStringLiteral("not a proposal")), -1);

    // Rows count from zero here, so even rows get #fffafb and odd rows #fff5f8, while the number
    // printed in the first column is one higher. The row is the position after sorting, so the
    // skipped text entry uses up neither a number nor a colour.
    const auto cell = [](const QString &content, int row, const char *align) {
        return QStringLiteral("<td align='%1' valign='top' style='padding:11px 12px; border-top:1px solid #f3dce3; "
                              "background:%2; color:#374151; font-size:13px; line-height:1.6;'>%3</td>")
            .arg(QString::fromUtf8(align), row % 2 ? QStringLiteral("#fff5f8") : QStringLiteral("#fffafb"), content);
    };
    const QString badge = QStringLiteral("<span style='display:inline-block; padding:3px 9px; border-radius:999px; "
                                         "background:%1; color:%2; font-size:12px; font-weight:800;'>%3</span>");
    const QString mid = badge.arg(QStringLiteral("#d97706"), QStringLiteral("#ffffff"), QStringLiteral("Mid"));
    // The saving of 3.0 is larger than the current 2.0, so the time after the change stops at 0.0s
    // instead of going to -1.0s, while the saving column still shows the full 3.00s. " Combine" is
    // trimmed and matched without regard to case, and the unknown difficulty "extreme" becomes
    // Mid.
    const QString row0 =
        QStringLiteral("<tr>") + cell(QStringLiteral("1"), 0, "center") +
        cell(badge.arg(QStringLiteral("#eff6ff"), QStringLiteral("#1d4ed8"), QStringLiteral("C")), 0, "center") +
        cell(QStringLiteral("<b>first three</b>"), 0, "left") +
        cell(QStringLiteral("p1<br><span style='color:#7a1637; font-weight:700;'>&rarr;</span> a1"), 0, "left") +
        cell(QStringLiteral("2.0s &rarr; <span style='color:#065f46; font-weight:700;'>0.0s</span>"), 0, "center") +
        cell(QStringLiteral("<span style='color:#9a3412; font-weight:700;'>3.00s</span>"), 0, "center") +
        cell(mid, 0, "center") + QStringLiteral("</tr>");
    EXPECT_NE(table.indexOf(row0), -1) << S(table);
    // An unknown category shows "?" in grey; a current value of 0 shows "-".
    EXPECT_NE(table.indexOf(cell(badge.arg(QStringLiteral("#f1f5f9"), QStringLiteral("#64748b"), QStringLiteral("?")),
                                 1, "center")),
              -1);
    // Row 1 subtracts the saving that was given as text: 5.0 - 3 = 2.0.
    EXPECT_NE(table.indexOf(cell(QStringLiteral("5.0s &rarr; <span style='color:#065f46; font-weight:700;'>2.0s</span>"),
                                 1, "center")),
              -1);
    EXPECT_NE(table.indexOf(cell(QStringLiteral("-"), 2, "center") +
                            cell(QStringLiteral("<span style='color:#9a3412; font-weight:700;'>1.00s</span>"), 2,
                                 "center") +
                            cell(badge.arg(QStringLiteral("#dc2626"), QStringLiteral("#ffffff"), QStringLiteral("High")),
                                 2, "center")),
              -1);
    // An unreadable current value is treated like 0 and shows "-", and an unreadable saving prints
    // as 0.00s, which also puts this row last. " LOW " still finds its badge after trimming and
    // lower-casing.
    EXPECT_NE(table.indexOf(cell(QStringLiteral("-"), 3, "center") +
                            cell(QStringLiteral("<span style='color:#9a3412; font-weight:700;'>0.00s</span>"), 3,
                                 "center") +
                            cell(badge.arg(QStringLiteral("#16a34a"), QStringLiteral("#ffffff"), QStringLiteral("Low")),
                                 3, "center")),
              -1);
    EXPECT_NE(table.indexOf(badge.arg(QStringLiteral("#fff1f2"), QStringLiteral("#be123c"), QStringLiteral("E"))), -1);
    EXPECT_NE(table.indexOf(badge.arg(QStringLiteral("#fffbeb"), QStringLiteral("#b45309"), QStringLiteral("S"))), -1);

    // The table has seven columns. The text spans the first five, so that the total of 6.50s
    // stands under the saving column, and an empty cell closes the row under difficulty.
    const QString total_row =
        QStringLiteral("<tr style='background:#fff1f5;'><td colspan='5' align='right' style='padding:11px 12px; "
                       "border-top:1px solid #f3dce3; color:#7a1637; font-weight:800; font-size:13px;'>Improvement "
                       "potential 15.5%&nbsp;|&nbsp;Avg cycle time 42.00s &rarr; 35.50s</td><td align='center' "
                       "style='padding:11px 12px; border-top:1px solid #f3dce3; color:#15803d; font-weight:900; "
                       "font-size:13px;'>6.50s</td><td style='border-top:1px solid #f3dce3;'></td></tr></table>");
    EXPECT_NE(table.indexOf(total_row), -1);
    const QString header =
        QStringLiteral("<th width='4%' align='center' style='background:#b40a46; padding:11px 12px; color:#ffffff; "
                       "font-size:13px; font-weight:800;'>#</th>");
    EXPECT_NE(table.indexOf(header), -1);
    EXPECT_NE(table.indexOf(QStringLiteral("<th align='left' style='background:#b40a46; padding:11px 12px; "
                                           "color:#ffffff; font-size:13px; font-weight:800;'>Problem → Improvement</th>")),
              -1);
}

// Safety severities use the same badges as the difficulty of a proposal, with the words taken from
// the labels of the report language.
TEST(EcrsPage, LevelBadgesInEveryLanguage) {
    const struct {
        const char *language, *low, *mid, *high;
    } cases[] = {{"English", "Low", "Mid", "High"}, {"Korean", "하", "중", "상"}, {"Chinese", "低", "中", "高"}};
    const QString badge = QStringLiteral("<span style='display:inline-block; padding:3px 9px; border-radius:999px; "
                                         "background:%1; color:#ffffff; font-size:12px; font-weight:800;'>%2</span>");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language);
        const ojson reply = J(R"({"safety": [
          {"observation": "o1", "severity": "extreme"}, {"observation": "o2"},
          {"observation": "o3", "severity": "High "}, {"observation": "o4", "severity": "low"}]})");
        // The section title differs by language, so it is read from the labels. A fixed English
        // title would give an empty section on the other pages.
        const QString table = section_of(page(reply, ojson::object(), QString::fromUtf8(c.language)),
                                         qor::ai::get_labels(QString::fromUtf8(c.language)).sec_safety);
        const QString mid = badge.arg(QStringLiteral("#d97706"), QString::fromUtf8(c.mid));
        // Two of the four rows end up as medium: "extreme" is not a known level, and the second
        // row has no severity at all. Exact counts also show that no row gets more than one level
        // badge.
        EXPECT_EQ(table.count(mid), 2);
        EXPECT_EQ(table.count(badge.arg(QStringLiteral("#dc2626"), QString::fromUtf8(c.high))), 1);
        EXPECT_EQ(table.count(badge.arg(QStringLiteral("#16a34a"), QString::fromUtf8(c.low))), 1);
    }
}

// Unlike the proposals, safety rows keep the order of the reply and take their colour from their
// index there, counting entries that are skipped.
TEST(EcrsPage, SafetyRowsFollowTheirPlaceInTheReply) {
    const ojson reply = J(R"({"safety": ["junk", {"observation": "Pinch <point>", "risk": "cut",
                                                  "severity": "high", "recommendation": "guard"}]})");
    const QString table = section_of(page(reply, ojson::object()), QStringLiteral("Safety Check"));
    EXPECT_EQ(table.indexOf(QStringLiteral("junk")), -1);
    // The object is at index 1, after the skipped text, so it gets the odd colour #fff5f8 even
    // though it is the first row shown. The angle brackets in the observation must arrive escaped.
    EXPECT_NE(table.indexOf(QStringLiteral("background:#fff5f8; color:#374151; font-size:13px; line-height:1.6;'>"
                                           "Pinch &lt;point&gt;</td>")),
              -1);
    // The even colour must not appear in the section, which would happen if the skipped entry were
    // left out of the count.
    EXPECT_EQ(table.indexOf(QStringLiteral("#fffafb")), -1);
    EXPECT_NE(table.indexOf(QStringLiteral("<th width='32%' align='left'")), -1);
    EXPECT_NE(table.indexOf(QStringLiteral("<th width='22%' align='left'")), -1);
    EXPECT_NE(table.indexOf(QStringLiteral("<th width='10%' align='center'")), -1);
    EXPECT_NE(table.indexOf(QStringLiteral("<th align='left' style='background:#b40a46; padding:11px 12px; "
                                           "color:#ffffff; font-size:13px; font-weight:800;'>Recommendation</th>")),
              -1);
}

// Label and bar follow different rules. The label shows the share limited to 0 to 100, while the
// bar is also kept at a width of 1% or more, so that a zero share stays visible.
TEST(EcrsPage, BarsClampAndKeepASliver) {
    const ojson summary = J(R"({"va_s": 3.25, "va_pct": 0, "bva_s": 50, "bva_pct": 130, "nva_s": 1, "nva_pct": -5})");
    const QString html = page(ojson::object(), summary);
    const QString label = QStringLiteral("<tr><td style='font-size:14px; font-weight:700; color:#374151; "
                                         "padding:8px 0 4px 0;'>%1 <span style='color:#64748b; font-weight:600;'>"
                                         "%2</span></td></tr>");
    const QString fill = QStringLiteral("<td width='%1' style='background:%2; border-radius:999px; height:16px;'>");
    // A share of 0 gives the label 0.0% and a bar of 1.0%. The 3.25 seconds are an exact tie and
    // round to the even digit, 3.2.
    EXPECT_NE(html.indexOf(label.arg(QStringLiteral("VA (Value-added)"), QStringLiteral("3.2s / 0.0%"))), -1);
    EXPECT_NE(html.indexOf(fill.arg(QStringLiteral("1.0%"), QStringLiteral("#22c55e"))), -1);
    // A share of 130 is cut to 100.0% in the label as well as in the bar, so the two agree at the
    // upper end.
    EXPECT_NE(html.indexOf(label.arg(QStringLiteral("BVA (Business VA)"), QStringLiteral("50.0s / 100.0%"))), -1);
    EXPECT_NE(html.indexOf(fill.arg(QStringLiteral("100.0%"), QStringLiteral("#f59e0b"))), -1);
    // A share of -5 reads as 0.0% and gets the same 1.0% bar as a real zero, not a negative width.
    EXPECT_NE(html.indexOf(label.arg(QStringLiteral("NVA (Waste)"), QStringLiteral("1.0s / 0.0%"))), -1);
    EXPECT_NE(html.indexOf(fill.arg(QStringLiteral("1.0%"), QStringLiteral("#ef4444"))), -1);
}

// Puts the same hostile text in the free-text fields of the reply, in the unit name and in an
// exclusion reason. Text from the model or the user must not be able to add markup to the page.
TEST(EcrsPage, ModelTextIsEscapedEverywhere) {
    const QString nasty = QStringLiteral("<b>bold</b> & 'q' \"d\"\nline two");
    // The line break becomes a <br> that is itself not escaped, so the break has to be put in
    // after the escaping. Single quotes are covered too, and QString::toHtmlEscaped alone leaves
    // those unchanged.
    const QString shown = QStringLiteral("&lt;b&gt;bold&lt;/b&gt; &amp; &#x27;q&#x27; &quot;d&quot;<br>line two");
    ojson text = nasty.toStdString();
    ojson reply = ojson::object();
    reply["executive_summary"] = text;
    reply["conclusion"] = text;
    // The blank step must vanish, and the plain number 3 must be shown as text instead of being
    // dropped or failing the conversion.
    reply["next_steps"] = ojson::array({"  ", text, 3});
    // The difficulty also holds the text but is matched against the known levels and ends as a
    // medium badge. It is therefore not among the 11 places counted below; if it leaked into the
    // page, the count would be 12.
    reply["ecrs"] = ojson::array({ojson{{"category", "combine"}, {"target", text}, {"problem", text},
                                        {"action", text}, {"difficulty", text}}});
    reply["safety"] = ojson::array({ojson{{"observation", text}, {"risk", text}, {"recommendation", text}}});
    const ojson summary = ojson{{"excluded_cycles", ojson::array({ojson{{"cycle", 2}, {"reason", text}}})}};
    const QString html = qor::ai::render_html(nasty, reply, summary, QStringLiteral("English"), nullptr, kNow);
    EXPECT_EQ(html.indexOf(QStringLiteral("<b>bold")), -1);
    EXPECT_EQ(html.indexOf(QStringLiteral("'q'")), -1);
    // unit pill, summary, target, problem, action, 3 safety texts, conclusion, step, excluded pill
    EXPECT_EQ(html.count(shown), 11);
    EXPECT_NE(html.indexOf(QStringLiteral("color:#7a1637; font-size:12px; font-weight:700;'>Unit: ") + shown), -1);
    // Empty steps are left out, the others numbered in order.
    const QString item = QStringLiteral("<li style='margin-bottom:6px; font-size:14px; line-height:1.7; "
                                        "color:#374151;'>%1</li>");
    EXPECT_NE(html.indexOf(QStringLiteral("<ol style='margin:10px 0 0 0; padding-left:24px;'>") + item.arg(shown) +
                           item.arg(QStringLiteral("3")) + QStringLiteral("</ol>")),
              -1);

    // The fallback page stands in for the report and takes the unit name and a message. Both are
    // escaped like the model's text, and the title follows the report language.
    const QString fallback = qor::ai::fallback_html(nasty, nasty, QStringLiteral("Korean"));
    EXPECT_EQ(S(fallback),
              S(QStringLiteral("<div style='background:#fffafb; font-family:\"Segoe UI\", \"Malgun Gothic\", "
                               "sans-serif; padding:18px;'><table width='100%' cellpadding='0' cellspacing='0' "
                               "style='background:#ffffff; border-width:1px; border-style:solid; "
                               "border-color:#efd7df; border-radius:16px;'><tr><td style='padding:16px 20px; "
                               "border-bottom:1px solid #efd7df; color:#7a1637; font-size:20px; font-weight:900;'>"
                               "ECRS 공정개선 리포트 — ") +
                shown +
                QStringLiteral("</td></tr><tr><td style='padding:16px 20px; color:#64748b; font-size:14px; "
                               "line-height:1.8;'>") +
                shown + QStringLiteral("</td></tr></table></div>")));
}

// The two topics share one page because both use the same pill markup, which differs just in its
// three colours and its text.
TEST(EcrsPage, ExcludedCyclesAndSafetySource) {
    // A cycle of 0 and a missing cycle both give a pill without a "C" number, whereas the request
    // text writes "C?" for a missing one. The durations also cover rounding, with 12.34 as 12.3
    // and the tie 2.25 as 2.2, and a missing one prints as 0.0s.
    const ojson summary = J(R"({"excluded_cycles": [
        {"cycle": 0, "reason": " Movement ", "duration": 12.34}, {"cycle": 4, "reason": "Pause", "duration": 2.25},
        {"reason": "Talk"}]})");
    const QString pill = QStringLiteral("<span style='display:inline-block; margin:4px 6px 0 0; padding:5px 10px; "
                                        "border-radius:999px; background:%1; border:1px solid %2; color:%3; "
                                        "font-size:12px; font-weight:700;'>%4</span>");
    const QString excluded = QStringLiteral("<div style='margin-top:12px; padding:12px 14px; background:#fff7f7; "
                                            "border:1px solid #fecaca; border-radius:14px;'><div style='color:#991b1b; "
                                            "font-size:13px; font-weight:800; margin-bottom:2px;'>Excluded "
                                            "segments</div><div>") +
                             pill.arg("#fff1f2", "#fecdd3", "#9f1239", QStringLiteral("Movement · 12.3s")) +
                             QStringLiteral("&nbsp; ") +
                             pill.arg("#fff1f2", "#fecdd3", "#9f1239", QStringLiteral("C4 Pause · 2.2s")) +
                             QStringLiteral("&nbsp; ") +
                             pill.arg("#fff1f2", "#fecdd3", "#9f1239", QStringLiteral("Talk · 0.0s")) +
                             QStringLiteral("</div></div>");

    const QString text_page = page(ojson::object(), summary);
    EXPECT_NE(text_page.indexOf(excluded), -1);
    // The source of the safety findings is stated twice, as a pill and as small text beside a
    // heading, so both places are checked and have to change together.
    const QString estimate = QStringLiteral("Estimated from motion descriptions — verify on site");
    EXPECT_NE(text_page.indexOf(pill.arg("#fffbeb", "#fde68a", "#b45309", estimate)), -1);
    EXPECT_NE(text_page.indexOf(QStringLiteral("font-weight:600; color:#64748b;'>%1</span>").arg(estimate)), -1);

    // The reply is empty on both pages, so the wording depends on the observations in the context
    // and not on what the model returned. One observation is enough to switch it.
    const QString vision_page =
        page(ojson::object(), summary, QStringLiteral("English"), J(R"({"safety_observations": [{"observation": "x"}]})"));
    const QString vision = QStringLiteral("Based on video observation");
    EXPECT_NE(vision_page.indexOf(pill.arg("#f0fdf4", "#bbf7d0", "#15803d", vision)), -1);
    EXPECT_NE(vision_page.indexOf(QStringLiteral("font-weight:600; color:#64748b;'>%1</span>").arg(vision)), -1);
    // Makes sure that the two wordings are alternatives: a page based on video must not also call
    // its findings estimates.
    EXPECT_EQ(vision_page.indexOf(estimate), -1);
}

TEST(EcrsPage, KoreanPageUsesKoreanLabelsExceptUnit) {
    // The reply is just large enough to bring out each label in the list below. One proposal and
    // one safety row produce the table heads, and the missing severity and difficulty produce the
    // medium badge.
    const ojson reply = J(R"({"ecrs": [{"category": "combine", "current_s": 2, "expected_saving_s": 1}],
                              "safety": [{"observation": "o"}]})");
    const ojson summary = J(R"({"excluded_cycles": [{"cycle": 1, "reason": "r"}]})");
    const QString html = page(reply, summary, QStringLiteral("Korean"));
    // Kept as a reference while further languages are looked up below, so get_labels has to return
    // a long-lived object and not one that the next call overwrites.
    const qor::ai::EcrsLabels &ko = qor::ai::get_labels(QStringLiteral("Korean"));
    for (const QString &label :
         {ko.title, ko.generated, ko.sec_metrics, ko.metric_cycles, ko.metric_avg, ko.metric_target, ko.metric_ratio,
          ko.excluded, ko.va, ko.bva, ko.nva, ko.sec_summary, ko.sec_value, ko.sec_ecrs, ko.ecrs_legend, ko.col_cat,
          ko.col_target, ko.col_problem, ko.col_now_target, ko.col_saving, ko.col_difficulty, ko.sec_safety,
          ko.safety_text, ko.col_observation, ko.col_risk, ko.col_severity, ko.col_recommendation, ko.sec_conclusion,
          ko.difficulty.medium})
        EXPECT_NE(html.indexOf(label), -1) << S(label);
    EXPECT_EQ(ko.title, QStringLiteral("ECRS 공정개선 리포트"));
    EXPECT_EQ(ko.lang_name, QStringLiteral("Korean (한국어)"));
    // "Unit" is the exception named in the test: it is fixed text on the page and stays English in
    // a Korean report.
    EXPECT_NE(html.indexOf(QStringLiteral(">Unit: U1</span>")), -1);
    // No English label shows anywhere on the Korean page.
    const qor::ai::EcrsLabels &en = qor::ai::get_labels(QStringLiteral("English"));
    // The text for "no safety risks" is in this list but not in the Korean one above, since the
    // reply has a safety row and the sentence is not shown in either language.
    for (const QString &label : {en.title, en.generated, en.sec_metrics, en.metric_avg, en.sec_ecrs, en.col_target,
                                 en.sec_safety, en.safety_text, en.safety_none, en.sec_conclusion, en.difficulty.medium})
        EXPECT_EQ(html.indexOf(label), -1) << S(label);
    // Compares addresses, not contents: an unknown language must give the very same English label
    // set, not a copy of it.
    EXPECT_EQ(&qor::ai::get_labels(QStringLiteral("Klingon")), &en);
}
