// The AI Report tab's rules: which combo entry a refresh keeps, what a unit
// shows, which links may leave the program, and the target-type normalisation.
#include "app/ai/ai_report_view.h"

#include <gtest/gtest.h>

using namespace qor::ai;

namespace {
const QString kEn = QStringLiteral("English");
const QString kKo = QStringLiteral("Korean");
const QString kZh = QStringLiteral("Chinese");
} // namespace

// The wanted entry is looked up by exact match. When it is missing or null the choice falls back
// to index 0, so a filled combo still has a selection. An empty list has no first entry and gives
// -1, which Qt combo boxes use for no selection.
TEST(AiReportView, ComboKeepsTheWantedEntryElseTheFirst) {
    const QStringList order{QStringLiteral("A"), QStringLiteral("B")};
    EXPECT_EQ(report_combo_index(order, QStringLiteral("B")), 1);
    EXPECT_EQ(report_combo_index(order, QStringLiteral("C")), 0);
    EXPECT_EQ(report_combo_index(order, QStringLiteral("b")), 0);  // exact, case-sensitive
    EXPECT_EQ(report_combo_index(order, QString()), 0);
    EXPECT_EQ(report_combo_index({}, QStringLiteral("A")), -1);
}

// A unit missing from the map, or a null unit name, gets the same placeholder block as a program
// with no reports. The stored HTML comes back unchanged.
TEST(AiReportView, UnitShowsItsReportElseTheEscapedEmptyBlock) {
    qor::OrderedMap<QString, QString> reports;
    reports.insert(QStringLiteral("A"), QStringLiteral("<p>A</p>"));
    EXPECT_EQ(report_html_for(reports, QStringLiteral("A"), kEn), QStringLiteral("<p>A</p>"));
    const QString empty = report_empty_html(kEn);
    // The whole markup is compared, so a change to the placeholder's style or English wording has
    // to be made here too.
    EXPECT_EQ(empty, QStringLiteral("<div style=\"padding:24px;color:#7a1637;font-size:14px;font-weight:700;\">"
                                    "Run AI analysis to generate the first report.</div>"));
    EXPECT_EQ(report_html_for(reports, QStringLiteral("B"), kEn), empty);
    EXPECT_EQ(report_html_for(reports, QString(), kEn), empty);
    EXPECT_TRUE(report_empty_html(kKo).contains(QStringLiteral("AI 분석을 실행하면")));
}

// The scheme alone does not decide the result: "http:relative" has the http scheme but no host and
// is refused. The upper-case "HTTP" passes because QUrl lower-cases the scheme while parsing.
TEST(AiReportView, OnlyWebLinksMayOpen) {
    const struct {
        const char *url;
        bool open;
    } cases[] = {
        {"https://example.com/a?b=1", true}, {"HTTP://example.com", true},     {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},        {"data:text/html,<b>x</b>", false}, {"mailto:a@b.c", false},
        {"#section", false},                  {"http:relative", false},
    };
    for (const auto &c : cases) EXPECT_EQ(is_openable_report_link(QUrl(QString::fromUtf8(c.url))), c.open) << c.url;
}

// Input is trimmed and compared without case, so "  ROBOT " becomes equipment. Null, blank,
// numeric and unknown values such as "part" end as worker. The Korean words work as aliases under
// other languages: "설비" gives equipment in English and "협업" gives range in Chinese.
TEST(AiReportView, TargetTypesNormaliseByKeyCurrentLabelAndAlias) {
    const struct {
        QVariant value;
        const char *language;
        const char *type;
    } cases[] = {
        {QStringLiteral("  ROBOT "), "English", "equipment"},
        {QStringLiteral("Co-Work"), "English", "range"},
        {QVariant(), "English", "worker"},
        {QStringLiteral("   "), "English", "worker"},
        {QStringLiteral("part"), "English", "worker"},
        {QStringLiteral("Range"), "English", "range"},
        {QStringLiteral("Equipment"), "English", "equipment"},
        {QStringLiteral("설비"), "English", "equipment"},
        {QStringLiteral("设备"), "English", "worker"},  // a label counts only in its own language
        {QStringLiteral("设备"), "Chinese", "equipment"},
        {QStringLiteral("作业者"), "Chinese", "worker"},
        {QStringLiteral("范围"), "Chinese", "range"},
        {QStringLiteral("operator"), "Korean", "worker"},
        {QStringLiteral("협업"), "Chinese", "range"},
        {QVariant(7), "English", "worker"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(normalize_target_type(c.value, QString::fromLatin1(c.language)), QString::fromLatin1(c.type))
            << c.value.toString().toStdString() << " / " << c.language;
}

TEST(AiReportView, TargetOptionsInOrderWithTheLanguagesLabels) {
    const auto zh = target_type_options(kZh);
    // The size is asserted first because the lines below index the result directly.
    ASSERT_EQ(zh.size(), 3u);
    EXPECT_EQ(zh[0], std::make_pair(QStringLiteral("worker"), QStringLiteral("作业者")));
    EXPECT_EQ(zh[1], std::make_pair(QStringLiteral("equipment"), QStringLiteral("设备")));
    EXPECT_EQ(zh[2], std::make_pair(QStringLiteral("range"), QStringLiteral("范围")));
    EXPECT_EQ(target_type_options(kEn)[1].second, QStringLiteral("Equipment"));
}
