// A page's scroll area puts off fitting its content while it is hidden and
// settles the fit when it is shown again: whatever grew, shrank or was
// restyled meanwhile scrolls as it now needs, as with a plain scroll area.
#include "app/ui/panel_minimum.h"
#include "gtest_wait.h"

#include <QApplication>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>

namespace {

struct Page {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    qor::PageScrollArea *area = nullptr;
    QVBoxLayout *rows = nullptr;

    Page() {
        auto *outer = new QVBoxLayout(window.get());
        area = new qor::PageScrollArea(window.get());
        area->setWidgetResizable(true);
        auto *body = new QWidget;
        rows = new QVBoxLayout(body);
        area->setWidget(body);
        outer->addWidget(area);
        window->resize(300, 200);
    }
    void add_rows(int n) {
        for (int i = 0; i < n; ++i) rows->addWidget(new QLabel(QStringLiteral("row %1").arg(i)));
    }
    int needed_height() const { return area->widget()->minimumSizeHint().height(); }
};

enum class Change { Grow, Shrink, Restyle };

class PageScrollAreaFit : public ::testing::TestWithParam<Change> {};

TEST_P(PageScrollAreaFit, HiddenChangeIsFittedWhenShownAgain) {
    Page page;
    page.add_rows(GetParam() == Change::Grow ? 1 : 40);
    page.window->show();
    QOR_WAIT_VERIFY(page.area->isVisible(), 5000);
    QApplication::processEvents();

    page.area->hide();
    QApplication::processEvents();
    switch (GetParam()) {
    case Change::Grow: page.add_rows(40); break;
    case Change::Shrink:
        while (QLayoutItem *item = page.rows->takeAt(1)) {
            delete item->widget();
            delete item;
        }
        break;
    case Change::Restyle:
        page.window->setStyleSheet(QStringLiteral("QLabel { font-size: 30px; padding: 6px; }"));
        break;
    }
    QApplication::processEvents();
    page.area->show();

    const int viewport = page.area->viewport()->height();
    // The content takes what it needs, and the bar scrolls exactly what does not fit.
    QOR_WAIT_VERIFY(page.area->widget()->height() >= page.needed_height(), 5000);
    QOR_WAIT_COMPARE(page.area->verticalScrollBar()->maximum(),
                     std::max(0, page.area->widget()->height() - viewport), 5000);
    if (GetParam() == Change::Shrink) EXPECT_EQ(page.area->verticalScrollBar()->maximum(), 0);
    else EXPECT_GT(page.area->verticalScrollBar()->maximum(), 0);
}

INSTANTIATE_TEST_SUITE_P(Changes, PageScrollAreaFit,
                         ::testing::Values(Change::Grow, Change::Shrink, Change::Restyle));

} // namespace
