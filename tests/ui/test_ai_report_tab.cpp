// The AI Report tab in the window: the combo follows the stored report order,
// a project load shows that project's report (never the previous one's),
// the empty state follows the language, and only web links leave the program.
#include "app/i18n.h"
#include "app/services/project_db_service.h"
#include "main/cwidget.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFrame>
#include <QTabWidget>
#include <QTextBrowser>
#include <gtest/gtest.h>

namespace {

// Each test feeds the tab and compares the rows of its combo and the plain text of its browser.
// Reports come in either through the window's ai_reports and ai_report_order followed by
// refresh_ai_report_units, or through a project file written by write_project and then loaded. The
// order list decides the combo's rows and the map supplies the HTML, so a unit may be listed
// without having a report.
class AiReportTabWindow : public qortest::WindowTest {
protected:
    void SetUp() override {
        openWindow();
        settle();
        // Both pointers belong to the window opened just above; a test that opens another window
        // has to look them up again.
        combo = qor::widget_of<QComboBox>(w->ai_report_widgets, QStringLiteral("combo_units"));
        browser = qor::widget_of<QTextBrowser>(w->ai_report_widgets, QStringLiteral("browser"));
        ASSERT_TRUE(combo && browser);
    }
    QString file(const QString &name) const { return QDir(dirs.root.path()).filePath(name); }
    // Plain text drops the markup the browser adds, so "<p>report A</p>" reads as "report A".
    QString shown() const { return browser->toPlainText(); }
    static QStringList items(const QComboBox *c) {
        QStringList out;
        for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
        return out;
    }
    // The unit order and the reported units are separate arguments, so a unit can lack a report
    // and the reports can have an order of their own.
    void write_project(const QString &path, const QStringList &order, const QStringList &reported) {
        qor::ProjectState s;
        for (const QString &u : order) {
            s.units.insert(u, {});
            s.video_paths.insert(u, QString());
            s.video_rotations.insert(u, 0);
        }
        s.unit_order = order;
        for (const QString &u : reported) s.ai_reports.insert(u, QStringLiteral("<p>report of %1</p>").arg(u));
        s.ai_report_order = reported;
        qor::ProjectDatabaseService::write_project(path, s);
    }

    QComboBox *combo = nullptr;
    QTextBrowser *browser = nullptr;
};

TEST_F(AiReportTabWindow, TabIsTheFifthWithItsCardAndEmptyState) {
    // Tab indexes start at 0, so the fifth tab is 4.
    EXPECT_EQ(w->tabs->indexOf(w->ai_report_tab), 4);
    EXPECT_EQ(w->tabs->tabText(4), QStringLiteral("AI Report"));
    EXPECT_TRUE(w->ai_report_tab->findChild<QFrame *>(QStringLiteral("aiReportCard")));
    EXPECT_EQ(combo->count(), 0);
    EXPECT_EQ(shown(), QStringLiteral("Run AI analysis to generate the first report."));
    w->change_language(QStringLiteral("Korean"));
    // No refresh is called in between: the language change itself has to rewrite the text on show.
    EXPECT_EQ(shown(), QStringLiteral("AI 분석을 실행하면 첫 번째 보고서가 생성됩니다."));
}

TEST_F(AiReportTabWindow, RefreshKeepsTheShownUnitAndFallsBackToTheFirst) {
    w->ai_reports.insert(QStringLiteral("A"), QStringLiteral("<p>report A</p>"));
    w->ai_reports.insert(QStringLiteral("B"), QStringLiteral("<p>report B</p>"));
    // N is in the order but has no entry in ai_reports, which gives the combo a row without a
    // report.
    w->ai_report_order = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("N")};
    w->refresh_ai_report_units(QStringLiteral("B"));
    EXPECT_EQ(items(combo), w->ai_report_order);
    EXPECT_EQ(shown(), QStringLiteral("report B"));
    // Without an argument the refresh keeps the unit on show, here B, instead of going back to the
    // first row.
    w->refresh_ai_report_units();
    EXPECT_EQ(combo->currentText(), QStringLiteral("B"));
    // C is not in the order, so the choice falls back to the first row, A.
    w->refresh_ai_report_units(QStringLiteral("C"));
    EXPECT_EQ(combo->currentText(), QStringLiteral("A"));
    EXPECT_EQ(shown(), QStringLiteral("report A"));
    // A unit in the order without a stored report; then the user's pick.
    combo->setCurrentIndex(2);
    // The empty text has to replace report A, or N would seem to own it.
    EXPECT_EQ(shown(), QStringLiteral("Run AI analysis to generate the first report."));
    combo->setCurrentIndex(1);
    EXPECT_EQ(shown(), QStringLiteral("report B"));
    // Only the order is emptied; the reports of A and B are still in the map, which shows that the
    // order alone fills the combo.
    w->ai_report_order.clear();
    w->refresh_ai_report_units();
    EXPECT_EQ(combo->count(), 0);
    EXPECT_EQ(shown(), QStringLiteral("Run AI analysis to generate the first report."));
}

TEST_F(AiReportTabWindow, LoadingAnotherProjectShowsThatProjectsReport) {
    const QString first = file("first.qor"), second = file("second.qor"), none = file("none.qor");
    write_project(first, {QStringLiteral("P")}, {QStringLiteral("P")});
    // The units run Q, R but the reports R, Q. The two orders differ so that the test can tell
    // which one the combo follows.
    write_project(second, {QStringLiteral("Q"), QStringLiteral("R")}, {QStringLiteral("R"), QStringLiteral("Q")});
    write_project(none, {QStringLiteral("S")}, {});

    // Every load has its own Yes queued beforehand, so that a question asked during it finds an
    // answer.
    prompter->buttons.push_back(QMessageBox::Yes);
    ASSERT_TRUE(qortest::loadProject(w, first));
    EXPECT_EQ(shown(), QStringLiteral("report of P"));
    prompter->buttons.push_back(QMessageBox::Yes);
    ASSERT_TRUE(qortest::loadProject(w, second));
    EXPECT_EQ(items(combo), (QStringList{"R", "Q"}));
    EXPECT_EQ(shown(), QStringLiteral("report of R"));
    prompter->buttons.push_back(QMessageBox::Yes);
    // This project has a unit but no report, so the report of R from the previous project has to
    // disappear.
    ASSERT_TRUE(qortest::loadProject(w, none));
    EXPECT_EQ(combo->count(), 0);
    EXPECT_EQ(shown(), QStringLiteral("Run AI analysis to generate the first report."));
}

TEST_F(AiReportTabWindow, OnlyWebLinksOfAReportAreOpened) {
    QList<QUrl> opened;
    // The recorder stands in for the call that opens a link outside the program, so no browser
    // starts. It holds a reference to opened, which has to outlive the clicks.
    w->ai_report_tab->open_external = [&opened](const QUrl &url) { opened << url; };
    w->ai_reports.insert(QStringLiteral("A"), QStringLiteral("<p><a href=\"javascript:alert(1)\">x</a></p>"));
    w->ai_report_order = {QStringLiteral("A")};
    w->refresh_ai_report_units();
    const QString before = browser->toHtml();
    // The signal is emitted by hand, so no link has to be found on the screen. A script, a local
    // file and inline data each have to be ignored.
    for (const char *url : {"javascript:alert(1)", "file:///etc/passwd", "data:text/html,x"})
        emit browser->anchorClicked(QUrl(QString::fromLatin1(url)));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(browser->toHtml(), before);  // the browser did not follow the link either
    EXPECT_TRUE(browser->source().isEmpty());
    emit browser->anchorClicked(QUrl(QStringLiteral("https://example.com/guide")));
    // The whole list is compared, so the web link must have been opened exactly once and nothing
    // else with it.
    EXPECT_EQ(opened, (QList<QUrl>{QUrl(QStringLiteral("https://example.com/guide"))}));
    EXPECT_EQ(browser->toHtml(), before);
}

} // namespace
