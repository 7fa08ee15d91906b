// A window given its style sheet looks as with QWidget::setStyleSheet, but
// the widgets nobody has polished yet, own style sheets and all, are styled
// when first shown instead of at once.
#include "app/ui/style_sheet.h"
#include "app/ui/app_style.h"

#include "app/paths.h"
#include "app/ui/ui_scale.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QFrame>
#include <QLabel>
#include <QProxyStyle>
#include <QRegularExpression>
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

namespace {

// The program's sheet file is written with "<n>spx" and "<n>spt" for the
// sizes that follow the interface scale and relative icon references; it is
// applied with those made pixels, points and absolute paths.
TEST(AppStyleSheet, ScaledSizesAndIconsArePrepared) {
    const auto px = [](double v) { return static_cast<int>(v * 2); };
    const auto pt = [](double v) { return static_cast<int>(v) + 1; };
    const QString up = QStringLiteral("url(") +
                       qor::paths::css_url_path({QStringLiteral("resources"), QStringLiteral("icons"),
                                                 QStringLiteral("spin-up.svg")}) +
                       QStringLiteral(")");
    const QString down = QStringLiteral("url(") +
                         qor::paths::css_url_path({QStringLiteral("resources"), QStringLiteral("icons"),
                                                   QStringLiteral("combo-down.svg")}) +
                         QStringLiteral(")");
    struct Case {
        const char *written;
        QString prepared;
    };
    const Case cases[] = {
        {"a { width: 10spx; }", QStringLiteral("a { width: 20px; }")},
        {"padding: 2spx 9spx; border: 1.5spx", QStringLiteral("padding: 4px 18px; border: 3px")},
        {"min-height: 0spx;", QStringLiteral("min-height: 0px;")},
        {"font-size: 8spt; font: 9pt; width: 10px", QStringLiteral("font-size: 9pt; font: 9pt; width: 10px")},
        // Not a marked size: a longer word, or no number before it.
        {"10spxx spx -spt", QStringLiteral("10spxx spx -spt")},
        {"image: url(resources/icons/spin-up.svg);", QStringLiteral("image: ") + up + QStringLiteral(";")},
        {"url(resources/icons/combo-down.svg) url(resources/icons/combo-down.svg)", down + QStringLiteral(" ") + down},
        {"url(resources/icons/other.svg) url( resources/icons/spin-up.svg)",
         QStringLiteral("url(resources/icons/other.svg) url( resources/icons/spin-up.svg)")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qor::prepare_app_style_sheet(QString::fromLatin1(c.written), px, pt), c.prepared) << c.written;
}

// Points at the interface scale, halves to even, never under the written size.
TEST(AppStyleSheet, ScaledPointSizes) {
    const double before = qor::UI_SCALE;
    const struct {
        double scale, points;
        int expected;
    } cases[] = {{1.0, 8, 8}, {1.5, 8, 12}, {0.8, 8, 8}, {1.3125, 8, 10}, {1.4375, 8, 12}, {2.0, 9, 18}};
    for (const auto &c : cases) {
        qor::UI_SCALE = c.scale;
        EXPECT_EQ(qor::scale_pt(c.points), c.expected) << c.scale << " " << c.points;
    }
    qor::UI_SCALE = before;
}

// The file itself: read, and nothing left unprepared in it.
TEST(AppStyleSheet, TheProgramsSheetIsFullyPrepared) {
    const QString sheet = qor::app_style_sheet();
    ASSERT_FALSE(sheet.isEmpty());
    EXPECT_FALSE(sheet.contains(QRegularExpression(QStringLiteral("\\dsp[xt]\\b"))));
    EXPECT_FALSE(sheet.contains(QStringLiteral("url(resources/")));
}

} // namespace

// A standard icon is read from its picture files once: asked again, the
// program's style gives the same icon, while one asked with an option (a
// state or size of its own) is made as asked.
TEST(AppStyleIcons, EachStandardIconIsReadOnce) {
    qor::AppStyle style;
    for (const QStyle::StandardPixmap which :
         {QStyle::SP_TrashIcon, QStyle::SP_BrowserReload, QStyle::SP_ArrowDown, QStyle::SP_MediaVolumeMuted}) {
        const QIcon first = style.standardIcon(which);
        ASSERT_FALSE(first.isNull()) << which;
        EXPECT_EQ(style.standardIcon(which).cacheKey(), first.cacheKey()) << which;
        EXPECT_EQ(style.standardIcon(which).pixmap(16).toImage(),
                  QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))).standardIcon(which).pixmap(16).toImage())
            << "the icon Fusion draws: " << which;
    }
    EXPECT_NE(style.standardIcon(QStyle::SP_ArrowUp).cacheKey(), style.standardIcon(QStyle::SP_ArrowDown).cacheKey());
}
