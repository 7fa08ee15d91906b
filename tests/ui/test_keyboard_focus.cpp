// Keyboard-only use of the window: Tab from the work table walks through every
// control of the tab and comes back, the process list being a single stop on the way;
// from the page bar, a Tab walk of every page reaches each of its controls and comes
// back to the page bar, every table and text field being one stop; the page bar's
// keys reach every page from every page, and the page keys work from wherever
// the focus is.
#include "app/models/work_row.h"
#include "app/ui/work_table_view.h"
#include "main/cwidget.h"
#include "posted_input.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace {

class KeyboardFocus : public qortest::WindowTest {
protected:
    void SetUp() override {
        openWindow();
        w->resize(1400, 900);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        for (const QString &n : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}) {
            w->units[n] = {};
            w->Video_paths[n] = QString();
            w->Video_rotations[n] = 0;
        }
        w->unit_order = {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
        w->refresh_unit_list(QStringLiteral("A"));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    // Rows in the current unit: a table with rows is where Tab was held.
    void give_rows() {
        qor::WorkRows rows;
        for (int i = 0; i < 4; ++i) {
            qor::WorkRow r;
            r.unit = QStringLiteral("A");
            r.start = i * 2.0;
            r.end = i * 2.0 + 2.0;
            r.interval = 2.0;
            rows.push_back(r);
        }
        w->units[QStringLiteral("A")] = rows;
        w->current_unit = QStringLiteral("A");
        w->dataupdate();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    // The widget a Tab stop lands on: a focus proxy takes its owner's turn.
    static QWidget *stop_of(QWidget *w) {
        while (w && w->focusProxy()) w = w->focusProxy();
        return w;
    }
    // The controls the user can reach with Tab on the current page and around it:
    // shown, enabled, taking Tab focus; a cell's controls or an item view's own
    // parts are not stops of their own.
    QSet<QWidget *> tab_stops_shown() const {
        QSet<QWidget *> out;
        for (QWidget *c : w->findChildren<QWidget *>()) {
            if (!c->isVisible() || !c->isEnabled() || !(c->focusPolicy() & Qt::TabFocus) || c->focusProxy()) continue;
            bool in_view = false;
            for (QWidget *p = c->parentWidget(); p && p != w; p = p->parentWidget())
                if (qobject_cast<QAbstractItemView *>(p)) in_view = true;
            if (!in_view) out.insert(c);
        }
        return out;
    }
    // Presses `key` from the page bar until the focus is back on it; returns the
    // widgets that held the focus on the way, or fails the test when the walk
    // never comes back.
    QList<QWidget *> walk_from_page_bar(Qt::Key key, int limit = 600) {
        QTabBar *bar = w->tabs->tabBar();
        bar->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        QList<QWidget *> visited;
        for (int i = 0; i < limit; ++i) {
            QWidget *focus = QApplication::focusWidget();
            if (!focus) {
                ADD_FAILURE() << "the focus was lost after " << visited.size() << " presses";
                return visited;
            }
            QTest::keyClick(focus, key);
            QCoreApplication::processEvents();
            QWidget *next = QApplication::focusWidget();
            if (next == bar) return visited;
            visited.push_back(next);
        }
        QStringList last;
        for (qsizetype i = std::max<qsizetype>(0, visited.size() - 6); i < visited.size(); ++i)
            last << (visited[i] ? visited[i]->metaObject()->className() + QStringLiteral(" ") + visited[i]->objectName()
                                : QStringLiteral("(none)"));
        ADD_FAILURE() << "Tab never came back to the page bar; last stops: " << last.join(QStringLiteral(", ")).toStdString();
        return visited;
    }

    static bool inside(const QWidget *widget, const QWidget *container) {
        return widget && container && (widget == container || container->isAncestorOf(widget));
    }
    // Presses Tab until the focus comes back to where it started (or a generous count ran
    // out) and returns the widgets that held it on the way.
    QList<QWidget *> tab_walk(QWidget *start, int limit = 400) {
        start->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        QList<QWidget *> visited;
        for (int i = 0; i < limit; ++i) {
            QWidget *focus = QApplication::focusWidget();
            if (!focus) break;
            QTest::keyClick(focus, Qt::Key_Tab);
            QCoreApplication::processEvents();
            QWidget *next = QApplication::focusWidget();
            if (!next || next == start || inside(next, start)) break;
            visited.push_back(next);
        }
        return visited;
    }
};

TEST_F(KeyboardFocus, TabFromTheWorkTableReachesEveryCommandAndLeavesTheList) {
    ASSERT_NE(w->TableWidget_QOR, nullptr);
    const QList<QWidget *> visited = tab_walk(w->TableWidget_QOR);

    // The list takes the focus once per round, with no stop on its cells' controls.
    qsizetype list_stops = 0;
    for (QWidget *v : visited) {
        if (v == w->unit_list_widget) ++list_stops;
        EXPECT_FALSE(v != w->unit_list_widget && inside(v, w->unit_list_widget))
            << "a control inside the process list took the focus: " << v->metaObject()->className();
    }
    EXPECT_EQ(list_stops, 1);

    for (QWidget *control : std::initializer_list<QWidget *>{
             w->btn_play, w->btn_stop, w->btn_skip_p1, w->btn_mute, w->btn_load_excel, w->btn_add_excel,
             w->btn_save_excel, w->btn_export_excel, w->btn_reset, w->btn_help_analysis_table, w->btn_en})
        EXPECT_TRUE(control && visited.contains(control))
            << (control ? control->objectName().toStdString() : std::string("(missing field)"));
}

// From the page bar, Tab and Shift+Tab walk every page's controls, one stop per
// table and text field, and come back to the page bar.
TEST_F(KeyboardFocus, TabWalksOfEveryPageReachEveryControlAndComeBack) {
    give_rows();
    QTabWidget *tabs = w->tabs;
    ASSERT_NE(tabs, nullptr);
    for (int page = 0; page < tabs->count(); ++page) {
        tabs->setCurrentIndex(page);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        SCOPED_TRACE(tabs->tabText(page).toStdString());
        const QList<QWidget *> forward = walk_from_page_bar(Qt::Key_Tab);
        if (HasFailure()) return;
        // Tables and text fields are one stop each (a page of the manual, like
        // any browser, takes one stop per link).
        for (QWidget *v : forward) {
            if (qobject_cast<QTextBrowser *>(v)) continue;
            EXPECT_EQ(forward.count(v), 1) << "held more than once in a round: " << v->metaObject()->className() << " "
                                           << v->objectName().toStdString();
            if (v && v->parentWidget() && qobject_cast<QAbstractItemView *>(v->parentWidget()->parentWidget()))
                ADD_FAILURE() << "a cell of " << v->parentWidget()->parentWidget()->objectName().toStdString()
                              << " took the focus";
        }
        for (QWidget *stop : tab_stops_shown())
            EXPECT_TRUE(forward.contains(stop_of(stop)) || stop == tabs->tabBar())
                << "never reached: " << stop->metaObject()->className() << " " << stop->objectName().toStdString();
        const QList<QWidget *> backward = walk_from_page_bar(Qt::Key_Backtab);
        if (HasFailure()) return;
        EXPECT_EQ(QSet<QWidget *>(backward.begin(), backward.end()), QSet<QWidget *>(forward.begin(), forward.end()));
    }
}

// Tab from inside a table's cell editor or a text field leaves it too.
TEST_F(KeyboardFocus, TabLeavesTheWorkTableFromAnOpenEditor) {
    give_rows();
    WorkTableView *table = w->TableWidget_QOR;
    table->setFocus(Qt::TabFocusReason);
    table->setCurrentCell(1, qor::COL_WORK_ELEMENT);
    table->edit(table->model()->index(1, qor::COL_WORK_ELEMENT));
    QCoreApplication::processEvents();
    QWidget *editor = QApplication::focusWidget();
    ASSERT_TRUE(editor && table->isAncestorOf(editor));
    QTest::keyClick(editor, Qt::Key_Tab);
    QCoreApplication::processEvents();
    QWidget *now = QApplication::focusWidget();
    EXPECT_TRUE(now && now != table && !table->isAncestorOf(now));
}

// The page bar's arrow keys and Ctrl+Tab turn the pages from every page,
// the LOB page included, and the focus stays on the bar.
TEST_F(KeyboardFocus, ThePageBarKeysReachEveryPageFromEveryPage) {
    QTabWidget *tabs = w->tabs;
    QTabBar *bar = tabs->tabBar();
    const int last = tabs->count() - 1;
    tabs->setCurrentIndex(0);
    bar->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    auto press = [&](Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget *focus = QApplication::focusWidget();
        EXPECT_EQ(focus, bar) << "the page bar lost the focus on page " << tabs->currentIndex();
        QTest::keyClick(focus ? focus : bar, key, mods);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    };
    for (int page = 1; page <= last; ++page) {
        press(Qt::Key_Right);
        EXPECT_EQ(tabs->currentIndex(), page) << "Right";
    }
    for (int page = last - 1; page >= 0; --page) {
        press(Qt::Key_Left);
        EXPECT_EQ(tabs->currentIndex(), page) << "Left";
    }
    for (int page = 0; page <= last; ++page) {
        tabs->setCurrentIndex(page);
        bar->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        press(Qt::Key_Tab, Qt::ControlModifier);
        EXPECT_EQ(tabs->currentIndex(), page == last ? 0 : page + 1) << "Ctrl+Tab from " << page;
    }
}

// Ctrl+Tab / Ctrl+Shift+Tab and Ctrl+PgDn / Ctrl+PgUp turn to the next /
// previous page from wherever the focus is in the window, wrapping round, and
// keep doing so on every page they reach (a page once kept them for itself).
TEST_F(KeyboardFocus, PageKeysTurnThePagesFromAnywhereInTheWindow) {
    give_rows();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    qortest::PostedInput input(w);
    QTabWidget *tabs = w->tabs;
    const int count = tabs->count();
    ASSERT_GT(count, 2);

    const auto first_line_edit = [](QWidget *page) -> QWidget * {
        for (QLineEdit *e : page->findChildren<QLineEdit *>())
            if (e->isVisibleTo(page) && e->isEnabled() && !e->isReadOnly()) return e;
        return nullptr;
    };
    QWidget *manual_page = nullptr;
    for (int i = 0; i < count; ++i)
        if (tabs->widget(i)->isAncestorOf(w->manual_browser_tab)) manual_page = tabs->widget(i);
    ASSERT_NE(manual_page, nullptr);
    struct Place {
        const char *name;
        QWidget *page;
        std::function<QWidget *()> widget;
    };
    const Place places[] = {
        {"work table", w->analysis_tab, [&] { return static_cast<QWidget *>(w->TableWidget_QOR); }},
        {"process list", w->analysis_tab, [&] { return static_cast<QWidget *>(w->unit_list_widget); }},
        {"Settings field", w->settings_tab, [&] { return first_line_edit(w->settings_tab); }},
        {"Manual text", manual_page, [&] { return static_cast<QWidget *>(w->manual_browser_tab); }},
    };
    struct Keys {
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int step;
    };
    const Keys keys[] = {{Qt::Key_Tab, Qt::ControlModifier, 1},
                         {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, -1},
                         {Qt::Key_PageDown, Qt::ControlModifier, 1},
                         {Qt::Key_PageUp, Qt::ControlModifier, -1}};
    for (const Place &place : places) {
        for (const Keys &k : keys) {
            SCOPED_TRACE(std::string(place.name) + ", " + QKeySequence(k.key | k.mods).toString().toStdString());
            tabs->setCurrentWidget(place.page);
            QWidget *start = place.widget();
            ASSERT_NE(start, nullptr);
            start->setFocus(Qt::OtherFocusReason);
            ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == start; }, 10000));
            int expected = tabs->currentIndex();
            // Once round and one more: the wrap both ways.
            for (int i = 0; i <= count; ++i) {
                expected = ((expected + k.step) % count + count) % count;
                input.key(k.key, k.mods);
                ASSERT_TRUE(QTest::qWaitFor([&] { return tabs->currentIndex() == expected; }, 30000))
                    << "press " << i << ": on page " << tabs->currentIndex() << " (" << tabs->tabText(tabs->currentIndex()).toStdString()
                    << "), not " << expected;
                ASSERT_TRUE(input.delivered(30000));
                EXPECT_EQ(tabs->currentIndex(), expected) << "press " << i << " turned more than one page";
            }
        }
    }
}

// A click on a button leaves the focus where it was: Z / X and Space keep acting on the
// video and the table after a button was pressed with the mouse.
TEST_F(KeyboardFocus, AClickedButtonDoesNotTakeTheFocus) {
    w->TableWidget_QOR->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), w->TableWidget_QOR);
    QTest::mouseClick(w->btn_skip_p1, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), w->TableWidget_QOR);
}

} // namespace
