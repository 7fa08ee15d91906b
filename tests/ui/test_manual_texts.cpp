// The manual and the help topics describe the window as it is: every control
// they name in bold is one the user can see on some tab, in each language,
// and what they say a click and a double-click on the process list do is what
// those do.
#include "app/i18n.h"
#include "app/ui/analysis_tabs.h"
#include "app/ui/unit_list_view.h"
#include "main/cwidget.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace {

QString plain(const QString &html) {
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText().simplified();
}

// What a button shows: "&&" is one "&", a lone "&" marks a shortcut letter.
QString without_mnemonic(QString text) {
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text.simplified();
}

bool shown(const QWidget *x) { return x->isVisible() && x->width() > 0 && x->height() > 0; }

// The texts of every control and caption the window shows now.
QStringList visible_texts(const QWidget *root) {
    QStringList out;
    for (const QLabel *l : root->findChildren<QLabel *>())
        if (shown(l)) out << (Qt::mightBeRichText(l->text()) ? plain(l->text()) : l->text().simplified());
    // A button drawn as its icon alone is named by its tip.
    for (const QAbstractButton *b : root->findChildren<QAbstractButton *>())
        if (shown(b)) out << without_mnemonic(b->text()) << b->toolTip().simplified();
    for (const QTabBar *bar : root->findChildren<QTabBar *>())
        if (shown(bar))
            for (int i = 0; i < bar->count(); ++i) out << without_mnemonic(bar->tabText(i));
    for (const QHeaderView *h : root->findChildren<QHeaderView *>()) {
        if (!shown(h) || !h->model()) continue;
        for (int i = 0; i < h->count(); ++i)
            if (!h->isSectionHidden(i)) out << h->model()->headerData(i, h->orientation()).toString().simplified();
    }
    return out;
}

// Every bolded name of a text, HTML entities read.
QStringList bold_names(const QString &html) {
    static const QRegularExpression bold(QStringLiteral("<b>(.*?)</b>"), QRegularExpression::DotMatchesEverythingOption);
    QStringList out;
    for (auto it = bold.globalMatch(html); it.hasNext();) out << plain(it.next().captured(1));
    return out;
}

class ManualTextsTest : public qortest::WindowTest {
protected:
    void SetUp() override {
        openWindow();
        // Wide enough that the title rows' buttons show their texts, not
        // only their icons.
        w->resize(1920, 1080);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        settle();
    }
    // What every tab shows, in the language in force, both states of the
    // work-area button and Qt's own Yes and No included.
    QStringList everything_shown() {
        QStringList all;
        for (int i = 0; i < w->tabs->count(); ++i) {
            w->tabs->setCurrentIndex(i);
            settle();
            all += visible_texts(w);
            if (w->tabs->currentWidget() == w->analysis_tab) {
                w->toggle_area_display();
                settle();
                all += visible_texts(w);
                w->toggle_area_display();
                settle();
            }
        }
        w->tabs->setCurrentWidget(w->analysis_tab);
        settle();
        for (const char *text : {"&Yes", "&No"})
            all << without_mnemonic(QCoreApplication::translate("QPlatformTheme", text));
        return all;
    }
};

// Topics whose button the user can reach (the hidden AI panels' topics and
// the keys list are left out: no visible control opens the first, and the
// second names keys, not controls).
const char *const kReachableTopics[] = {"analysis_units",  "analysis_work_table",  "ai_project_actions",
                                        "line_settings_overview", "line_settings_line", "line_settings_units",
                                        "lob_overview",    "lob_display_options",  "lob_selection",
                                        "lob_analysis",    "lob_preview",          "lob_timeline"};

} // namespace

TEST_F(ManualTextsTest, EveryControlTheManualAndTheHelpNameIsShownSomewhere) {
    // Names of files, not of controls.
    const QStringList not_controls = {QStringLiteral(".xls"), QStringLiteral(".xlsx"), QStringLiteral(".zip")};
    for (const QString &language : qor::i18n::languages()) {
        SCOPED_TRACE(language.toStdString());
        w->change_language(language);
        settle();
        const QStringList all = everything_shown();
        auto is_shown = [&all](const QString &name) {
            for (const QString &t : all)
                if (t.contains(name)) return true;
            return false;
        };
        struct Source { QString what; QString html; };
        std::vector<Source> sources = {
            {QStringLiteral("manual page"), qor::i18n::get_manual_html_content(language)},
            {QStringLiteral("table manual"), qor::i18n::manual_content(language)}};
        for (const char *topic : kReachableTopics) {
            const auto entry = qor::i18n::help_topic_entry(language, QString::fromLatin1(topic));
            ASSERT_TRUE(entry) << topic;
            sources.push_back({QString::fromLatin1(topic), entry->body});
        }
        for (const Source &source : sources)
            for (const QString &name : bold_names(source.html))
                if (!not_controls.contains(name))
                    EXPECT_TRUE(is_shown(name)) << source.what.toStdString() << ": \"" << name.toStdString()
                                                << "\" is no text the window shows";
    }
}

// The process list: a click selects a row, a double-click makes it the
// current process, as the manual and the list's help say.
TEST_F(ManualTextsTest, AClickSelectsAProcessAndADoubleClickMakesItCurrent) {
    for (const QString &n : {QStringLiteral("A"), QStringLiteral("B")}) {
        w->units[n] = {};
        w->Video_paths[n] = QString();
        w->Video_rotations[n] = 0;
    }
    w->unit_order = {QStringLiteral("A"), QStringLiteral("B")};
    w->refresh_unit_list(QStringLiteral("A"));
    settle();
    UnitListView *list = w->unit_list_widget;
    QWidget *name_cell = list->indexWidget(list->model()->index(1, 1));
    ASSERT_TRUE(name_cell);
    QTest::mouseClick(name_cell, Qt::LeftButton, Qt::NoModifier, name_cell->rect().center());
    settle();
    EXPECT_EQ(w->current_unit, QStringLiteral("A"));
    EXPECT_TRUE(list->selectionModel()->isRowSelected(1, QModelIndex()));
    QTest::mouseDClick(name_cell, Qt::LeftButton, Qt::NoModifier, name_cell->rect().center());
    settle();
    EXPECT_EQ(w->current_unit, QStringLiteral("B"));

    for (const QString &language : qor::i18n::languages()) {
        const QString manual = plain(qor::i18n::get_manual_html_content(language));
        const QString help = plain(qor::i18n::help_topic_entry(language, QStringLiteral("analysis_units"))->body);
        for (const QString &text : {manual, help}) {
            // Neither says a click makes a process current, nor that the list has check boxes.
            for (const char *stale : {"Click a row to make it the current process", "check box in the number column",
                                      "Tick the check boxes", "행을 클릭하면 현재 공정", "번호 열의 체크 상자",
                                      "点击某一行即成为当前工序", "序号列的复选框"})
                EXPECT_FALSE(text.contains(QString::fromUtf8(stale))) << language.toStdString() << ": " << stale;
        }
    }
}
