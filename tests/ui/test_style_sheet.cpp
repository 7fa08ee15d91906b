// A window given its style sheet looks as with QWidget::setStyleSheet, but
// the widgets nobody has polished yet, own style sheets and all, are styled
// when first shown instead of at once.
#include "app/ui/style_sheet.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <memory>

namespace {

int g_polishes = 0;

class CountingStyle : public QProxyStyle {
public:
    CountingStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    using QProxyStyle::polish;
    void polish(QWidget *w) override {
        ++g_polishes;
        QProxyStyle::polish(w);
    }
};

// A window with style sheets of its own at three depths.
struct Tree {
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QFrame *outer = nullptr, *inner = nullptr;
    QLabel *plain = nullptr, *in_inner = nullptr, *own = nullptr;

    Tree() {
        outer = new QFrame(window.get());
        auto *ol = new QVBoxLayout(outer);
        plain = new QLabel(QStringLiteral("a"), outer);
        ol->addWidget(plain);
        inner = new QFrame(outer);
        ol->addWidget(inner);
        auto *il = new QVBoxLayout(inner);
        in_inner = new QLabel(QStringLiteral("b"), inner);
        il->addWidget(in_inner);
        own = new QLabel(QStringLiteral("c"), inner);
        il->addWidget(own);
        own->setStyleSheet(QStringLiteral("color: rgb(1, 2, 3); font-size: 30px;"));
        inner->setStyleSheet(QStringLiteral("QLabel { color: rgb(0, 255, 0); }"));
        outer->setStyleSheet(QStringLiteral("QLabel { color: rgb(0, 0, 255); } QFrame { background: rgb(9, 9, 9); }"));
        (new QVBoxLayout(window.get()))->addWidget(outer);
    }
    static QString window_sheet() { return QStringLiteral("QLabel { color: rgb(255, 0, 0); font-size: 11px; }"); }
    QString look() {
        window->show();
        QApplication::processEvents();
        auto colour = [](QWidget *w, QPalette::ColorRole role) { return w->palette().color(role).name(); };
        return QStringList{colour(plain, QPalette::WindowText), colour(in_inner, QPalette::WindowText),
                           colour(own, QPalette::WindowText), colour(inner, QPalette::Window),
                           QString::number(plain->font().pixelSize()), QString::number(own->font().pixelSize()),
                           outer->styleSheet(), inner->styleSheet(), own->styleSheet()}
            .join(QLatin1Char('|'));
    }
};

class WindowStyleSheet : public ::testing::Test {
protected:
    static void SetUpTestSuite() { QApplication::setStyle(new CountingStyle); }
};

TEST_F(WindowStyleSheet, LooksAsQtsOwnAndPolishesNothingUnseen) {
    Tree qt_way, ours;
    g_polishes = 0;
    qt_way.window->setStyleSheet(Tree::window_sheet());
    const int qt_polishes = g_polishes;
    g_polishes = 0;
    qor::set_window_style_sheet(ours.window.get(), Tree::window_sheet());
    EXPECT_EQ(g_polishes, 0);
    EXPECT_GT(qt_polishes, 0); // what the helper saves

    EXPECT_EQ(ours.look(), qt_way.look());
    EXPECT_EQ(ours.own->palette().color(QPalette::WindowText), QColor(1, 2, 3));
    EXPECT_EQ(ours.in_inner->palette().color(QPalette::WindowText), QColor(0, 255, 0));
}

TEST_F(WindowStyleSheet, AlreadyPolishedWidgetsAreRestyledAtOnce) {
    Tree tree;
    tree.window->show();
    QApplication::processEvents();
    ASSERT_TRUE(tree.own->testAttribute(Qt::WA_WState_Polished));
    qor::set_window_style_sheet(tree.window.get(), Tree::window_sheet());
    // Shown widgets take the window's sheet now, their own still on top.
    EXPECT_EQ(tree.plain->font().pixelSize(), 11);
    EXPECT_EQ(tree.plain->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    EXPECT_EQ(tree.own->font().pixelSize(), 30);
    EXPECT_EQ(tree.own->styleSheet(), QStringLiteral("color: rgb(1, 2, 3); font-size: 30px;"));
    // A later change to the window's sheet reaches them too.
    qor::set_window_style_sheet(tree.window.get(), QStringLiteral("QLabel { font-size: 14px; }"));
    EXPECT_EQ(tree.plain->font().pixelSize(), 14);
    EXPECT_EQ(tree.in_inner->font().pixelSize(), 14);
    EXPECT_EQ(tree.own->font().pixelSize(), 30);
}

} // namespace

namespace {

TEST_F(WindowStyleSheet, RestyleLeavesAnUnchangedSheetAlone) {
    Tree tree;
    tree.window->show();
    QApplication::processEvents();
    g_polishes = 0;
    qor::restyle(tree.inner, tree.inner->styleSheet());
    EXPECT_EQ(g_polishes, 0);
    qor::restyle(tree.inner, QStringLiteral("QLabel { color: rgb(4, 5, 6); }"));
    EXPECT_GT(g_polishes, 0);
    EXPECT_EQ(tree.in_inner->palette().color(QPalette::WindowText), QColor(4, 5, 6));
}

} // namespace

namespace {

// A property a sheet above selects on restyles its widget alone, and only
// when it changes.
TEST_F(WindowStyleSheet, RestyleByAPropertyStylesThatWidgetAlone) {
    QWidget window;
    window.setStyleSheet(QStringLiteral("QLabel[tone=\"a\"] { color: rgb(7, 8, 9); }"));
    auto *label = new QLabel(QStringLiteral("x"), &window);
    window.show();
    QApplication::processEvents();
    g_polishes = 0;
    qor::restyle(label, "tone", QStringLiteral("a"));
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(7, 8, 9));
    EXPECT_EQ(g_polishes, 1);
    qor::restyle(label, "tone", QStringLiteral("a"));
    EXPECT_EQ(g_polishes, 1);
    qor::restyle(label, "tone", QStringLiteral("b"));
    EXPECT_NE(label->palette().color(QPalette::WindowText), QColor(7, 8, 9));
}

} // namespace
