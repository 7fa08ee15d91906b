// Keyboard-only use of the Analysis tab: Tab from the work table walks through every
// control of the tab and comes back, the process list being a single stop on the way.
#include "main/cwidget.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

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
