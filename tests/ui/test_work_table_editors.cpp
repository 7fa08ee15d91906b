// The work table's Type editor as a user opens it with the mouse: a double
// click opens it, and a typed class is what the cell then holds.
#include "app/models/work_row.h"
#include "app/ui/work_input_widgets.h"
#include "app/ui/work_table_view.h"
#include "main/cwidget.h"
#include "gtest_wait.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

namespace {

constexpr int kLimit = 10000;

class WorkTableEditors : public qortest::WindowTest {
protected:
    void SetUp() override {
        openWindow();
        w->resize(1500, 950);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        view = w->TableWidget_QOR;
        ASSERT_NE(view, nullptr);
        std::vector<qor::WorkRow> rows;
        for (int i = 0; i < 3; ++i) {
            qor::WorkRow r;
            r.unit = QStringLiteral("u1");
            r.start = i * 2.0;
            r.end = i * 2.0 + 2.0;
            r.interval = 2.0;
            rows.push_back(r);
        }
        w->units[QStringLiteral("u1")] = rows;
        w->unit_order = {QStringLiteral("u1")};
        w->current_unit = QStringLiteral("u1");
        w->dataupdate();
        settle();
    }

    QPoint cell_centre(int row, int column) const { return view->visualRect(view->model()->index(row, column)).center(); }
    // The editor that holds the keyboard focus inside the table, if any.
    QWidget *open_editor() const {
        QWidget *f = QApplication::focusWidget();
        return f && f != view && view->isAncestorOf(f) ? f : nullptr;
    }
    qor::WorkRow stored(int row) { return (*w->units.find(w->current_unit))[static_cast<size_t>(row)]; }

    WorkTableView *view = nullptr;
};

TEST_F(WorkTableEditors, TheTypeEditorTakesATypedClass) {
    for (const char *typed : {"NVA", "bva", "VA"}) {
        SCOPED_TRACE(typed);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell_centre(1, qor::COL_TYPE));
        QOR_WAIT_VERIFY(qobject_cast<comboCompanies *>(open_editor()) != nullptr, kLimit);
        QWidget *target = QApplication::focusWidget();
        // While the list is open, it has the keys.
        if (QWidget *popup = QApplication::activePopupWidget())
            target = popup->focusWidget() ? popup->focusWidget() : popup;
        QTest::keyClicks(target, QString::fromLatin1(typed));
        QTest::keyClick(target, Qt::Key_Return);
        QCoreApplication::processEvents();
        if (QWidget *editor = open_editor()) QTest::keyClick(editor, Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_EQ(open_editor(), nullptr);
        EXPECT_EQ(stored(1).type, QString::fromLatin1(typed).toUpper());
    }
}

} // namespace
