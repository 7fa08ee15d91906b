// The process list as a line of many stations shows it: every row number
// whole, the status line above the list in the language in force, and the same
// buttons of its title row with their text in every language.
#include "app/controllers/analysis_controller.h"
#include "app/i18n.h"
#include "app/ui/unit_list_cells.h"
#include "app/ui/unit_list_view.h"
#include "main/cwidget.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Drives a real window through row counts, languages and sizes, then measures what its widgets
// show. The fixture fills the window's unit maps and order list directly and has the window
// rebuild the list from them. The tests that read widths or visibility call settle() after each
// change and before measuring. Text is compared with the translation table or with the English
// layout, and geometry with font metrics and size hints.
class UnitListFit : public qortest::WindowTest {
protected:
    void SetUp() override {
        openWindow();
        w->resize(1600, 900);
        w->show();
        // A fatal failure here makes GoogleTest skip the test body, so no test measures a window
        // that was never exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        settle();
    }
    // Numbering continues from the present size of the order list: with 12 units there, a call for
    // 188 adds Station13 to Station200. The order list must not be empty afterwards, because
    // first() is taken from it.
    void add_units(int count) {
        const int first = static_cast<int>(w->unit_order.size()) + 1;
        for (int i = first; i < first + count; ++i) {
            const QString name = QStringLiteral("Station%1").arg(i);
            w->units[name] = {};
            w->Video_paths[name] = QString();
            w->Video_rotations[name] = 0;
            w->unit_order.append(name);
        }
        w->refresh_unit_list(w->unit_order.first());
        settle();
    }
};

TEST_F(UnitListFit, TheNumberColumnShowsTheLargestNumberWhole) {
    for (int count : {12, 200}) {
        SCOPED_TRACE(count);
        // Only the difference is added: 12 on an empty list, then 188 to reach 200.
        add_units(count - static_cast<int>(w->unit_order.size()));
        UnitListView *list = w->unit_list_widget;
        // The last row holds the largest number, so it is brought into view before its cell is
        // fetched.
        list->scrollToBottom();
        settle();
        const int last = list->rowCount() - 1;
        ASSERT_EQ(last + 1, count);
        auto *cell = qobject_cast<UnitNoCellWidget *>(list->indexWidget(list->model()->index(last, 0)));
        ASSERT_NE(cell, nullptr);
        const QLabel *number = cell->number_label;
        EXPECT_EQ(number->text(), QString::number(count));
        // The three limits are nested: the label is as wide as its text needs, it ends inside the
        // cell, and the cell fits its column. A label that is wide enough could still be clipped
        // by either of the other two.
        EXPECT_GE(number->width(), number->sizeHint().width()) << "the number is cut";
        EXPECT_LE(number->geometry().right(), cell->contentsRect().right());
        EXPECT_LE(cell->width(), list->columnWidth(0));
    }
}

TEST_F(UnitListFit, TheStatusLineFollowsTheLanguage) {
    AnalysisController *ac = w->analysis_controller.get();
    QLabel *status = w->lbl_auto_classify_status;
    ASSERT_NE(status, nullptr);
    w->change_language(qor::i18n::kChinese);

    // A message of a classification with no target, then the result of a run.
    w->current_unit.clear();
    // With no current unit this leaves the no-target message on the status line, set while Chinese
    // is in force. Only the language changes after it, so the English text must come from
    // translating the message again.
    ac->on_toggle_area_mode();
    w->change_language(qor::i18n::kEnglish);
    EXPECT_EQ(status->text(), qor::i18n::tr_ui(QStringLiteral("msg_auto_classify_no_target")));

    w->change_language(qor::i18n::kChinese);
    // The key and its count of 13 must both outlast the language switch, as the text is not set
    // again.
    ac->set_classify_status(QStringLiteral("lbl_auto_status_done"), std::nullopt, {{QStringLiteral("count"), 13}});
    const QString chinese = status->text();
    w->change_language(qor::i18n::kEnglish);
    // Were both languages to give the same text, the next check would pass without any change
    // having taken place.
    EXPECT_NE(status->text(), chinese);
    EXPECT_EQ(status->text(),
              qor::i18n::tr_ui(QStringLiteral("lbl_auto_status_done"), std::nullopt, {{QStringLiteral("count"), 13}}));
}

TEST_F(UnitListFit, TheTitleButtonsShowTheSamePartsInEveryLanguage) {
    add_units(3);
    const QList<QPushButton *> buttons = {w->btn_unit_select_all, w->btn_unit_sort, w->btn_toggle_area_display,
                                          w->btn_auto_classify,   w->btn_unit_add,  w->btn_open,
                                          w->btn_unit_rename};
    for (int width : {1366, 1600, 1920}) {
        SCOPED_TRACE(width);
        w->resize(width, 900);
        settle();
        // Holds the English result for this width. English must stay first in the language loop,
        // as the other two are compared with it.
        QList<bool> english;
        for (const QString &language : {qor::i18n::kEnglish, qor::i18n::kKorean, qor::i18n::kChinese}) {
            w->change_language(language);
            settle();
            QList<bool> with_text;
            // A null, hidden or blank button gives false, so the comparison is about which
            // positions show text and not what they say.
            for (QPushButton *b : buttons) with_text << (b && b->isVisible() && !b->text().isEmpty());
            if (language == qor::i18n::kEnglish) english = with_text;
            else EXPECT_EQ(with_text, english) << language.toStdString();
        }
        w->change_language(qor::i18n::kEnglish);
    }
}

// The AI Analysis page's list at the narrow and the common window sizes, in
// every language: the name column keeps room for twelve characters, and an
// area button too narrow for its text shows it cut with an ellipsis, the
// whole text heading its tool tip.
TEST_F(UnitListFit, TheProcessListKeepsTheNameAndElidesWhatIsCut) {
    const QString twelve = QStringLiteral("202612170001");
    for (const QString &n : {QStringLiteral("A"), twelve}) {
        w->units[n] = {};
        w->Video_paths[n] = QString();
        w->Video_rotations[n] = 0;
    }
    // Replacing the order puts the twelve-character name at row 1, the row measured below.
    w->unit_order = {QStringLiteral("A"), twelve};
    w->refresh_unit_list(QStringLiteral("A"));
    w->tabs->setCurrentWidget(w->ai_analysis_tab);
    settle();
    UnitListView *list = w->unit_list_widget;
    ASSERT_EQ(list->columnCount(), 6);
    int elided = 0;
    for (const QSize size : {QSize(1366, 768), QSize(1600, 1000)}) {
        for (const QString &language : {qor::i18n::kEnglish, qor::i18n::kKorean, qor::i18n::kChinese}) {
            SCOPED_TRACE(QStringLiteral("%1x%2 %3").arg(size.width()).arg(size.height()).arg(language).toStdString());
            w->resize(size);
            w->change_language(language);
            settle();
            EXPECT_GE(list->columnWidth(1), list->name_column_room());
            auto *name = qobject_cast<UnitProcessCellWidget *>(list->indexWidget(list->model()->index(1, 1)));
            ASSERT_NE(name, nullptr);
            EXPECT_EQ(name->name_label->text(), twelve) << "the name is cut";
            auto *cell = qobject_cast<UnitCycleClassifyCellWidget *>(list->indexWidget(list->model()->index(1, 2)));
            ASSERT_NE(cell, nullptr);
            // Both states of the area button are measured, set on the cell itself and not through
            // the controller.
            for (bool drawing : {false, true}) {
                cell->set_area_mode_active(drawing);
                settle();
                const UnitCellButton *b = cell->area_button;
                const QFontMetrics fm(b->font());
                // The size hint less the width of the full text is what the frame and padding
                // take; the rest of the actual width is room for text. With a hint of 90 and a
                // text of 60, a button 70 wide has 70 - 30 = 40 left.
                const int room = b->width() - (b->sizeHint().width() - fm.horizontalAdvance(b->full_text()));
                EXPECT_LE(fm.horizontalAdvance(b->text()), room) << b->text().toStdString() << " is cut";
                // A text shown whole has no ellipsis or tool tip to check.
                if (b->text() == b->full_text()) continue;
                ++elided;
                EXPECT_TRUE(b->text().endsWith(QChar(0x2026))) << b->text().toStdString();
                EXPECT_TRUE(b->toolTip().startsWith(b->full_text())) << b->toolTip().toStdString();
            }
            cell->set_area_mode_active(false);
        }
    }
    // Without one shortened text the ellipsis and tool tip checks would never have run, and the
    // test would prove nothing about them.
    EXPECT_GT(elided, 0) << "no button was narrower than its text";
}

} // namespace
