// A dark desktop palette does not reach the program: its style is drawn for a
// light palette, which it gives the whole application, so the texts of the
// window, of message boxes and of the file dialog stay readable.
#include "app/ui/analysis_tabs.h"
#include "app/ui/app_style.h"
#include "main/cwidget.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// Undoes the sRGB gamma of each channel, then weights the three by how bright the eye finds them,
// giving 0 for black and 1 for white. The short linear branch covers the darkest values, where the
// power curve does not apply.
double luminance(QRgb c) {
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

// The contrast between a text and its ground as drawn: the ground is the
// commonest colour of the text's rectangle, the text the pixel that differs
// most from it in luminance.
double drawn_contrast(const QImage &shot, const QRect &rect) {
    // RGB32 has no varying alpha, so equal colours share one key in the count.
    const QImage part = shot.copy(rect).convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < part.height(); ++y)
        for (int x = 0; x < part.width(); ++x) ++counts[part.pixel(x, y)];
    QRgb ground = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            ground = it.key();
        }
    const double lg = luminance(ground);
    // Starting at the ground's own luminance means a rectangle of one colour, or an empty one,
    // gives a ratio of 1 and fails the check.
    double far = lg;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (std::abs(luminance(it.key()) - lg) > std::abs(far - lg)) far = luminance(it.key());
    // The lighter value goes on top, so light on dark and dark on light score alike, from 1 to 21.
    // Black text on the 0x202020 window gives about 0.064 / 0.05 = 1.3, under kReadable; the dark
    // palette's own 0xe6e6e6 text on it gives about 13.
    return (std::max(lg, far) + 0.05) / (std::min(lg, far) + 0.05);
}

// A clear contrast: well above what a text lost in its ground gives.
constexpr double kReadable = 3.0;

// Each colour is set without a colour group, so it holds for active, inactive and disabled widgets
// alike.
QPalette dark_palette() {
    QPalette p;
    const QColor window(0x20, 0x20, 0x20), base(0x10, 0x10, 0x10), text(0xe6, 0xe6, 0xe6);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(0x30, 0x30, 0x30));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::ToolTipBase, base);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::Light, QColor(0x40, 0x40, 0x40));
    p.setColor(QPalette::Dark, Qt::black);
    return p;
}

class DarkDesktop : public qortest::WindowTest {
protected:
    void SetUp() override {
        saved_palette = QApplication::palette();
        // Kept by name, not pointer, because QApplication deletes the style it owns when another
        // is set.
        saved_style = QApplication::style()->name();
        // The desktop's palette is there before the program starts.
        QApplication::setPalette(dark_palette());
        // Has to follow the dark palette and precede the window, so that the widgets are built
        // under the style being tested.
        qor::install_app_style();
        openWindow();
        w->resize(1500, 950);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        settle();
    }
    void TearDown() override {
        // The base fixture is torn down while the app style is still in force; the palette is
        // restored last so that the change of style cannot override it.
        qortest::WindowTest::TearDown();
        QApplication::setStyle(saved_style);
        QApplication::setPalette(saved_palette);
    }
    // A shown text's contrast inside its top-level window.
    static double contrast_of(QWidget *text) {
        QWidget *top = text->window();
        // The whole window is grabbed, not just the text's widget, so the ground includes what its
        // parents paint behind it.
        const QImage shot = top->grab().toImage();
        const QPoint at = text->mapTo(top, QPoint(0, 0));
        return drawn_contrast(shot, QRect(at, text->size()));
    }
    // Covers labels and, through QAbstractButton, check boxes and other buttons; any other widget
    // yields an empty string, which matches no title.
    static QString text_of(QWidget *widget) {
        if (auto *l = qobject_cast<QLabel *>(widget)) return l->text();
        if (auto *b = qobject_cast<QAbstractButton *>(widget)) return b->text();
        return {};
    }

    QPalette saved_palette;
    QString saved_style;
};

TEST_F(DarkDesktop, MessageBoxQuestionsAreReadable) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Delete"), QStringLiteral("Delete the selected processes?"),
                    QMessageBox::Yes | QMessageBox::No, w);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    auto *label = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_GE(contrast_of(label), kReadable);
}

TEST_F(DarkDesktop, FileDialogLabelsAreReadable) {
    QFileDialog dialog(w, QStringLiteral("Open"), dirs.appDir());
    // Set before showing: a native dialog would have no Qt labels to find.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    for (const char *name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
        auto *label = dialog.findChild<QLabel *>(QLatin1String(name));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_GE(contrast_of(label), kReadable) << name;
    }
}

TEST_F(DarkDesktop, LobAndLineSettingsTitlesAreReadable) {
    // Only the current tab's page is visible, and the loop below skips hidden widgets.
    w->tabs->setCurrentWidget(w->lob_tab);
    settle();
    int checked = 0;
    const QStringList titles = {QStringLiteral("LOB Overview"), QStringLiteral("Visible Count"),
                                QStringLiteral("Selection"),    QStringLiteral("Analysis"),
                                QStringLiteral("LOB Timeline")};
    for (QWidget *widget : w->lob_tab->findChildren<QWidget *>()) {
        if (!widget->isVisible() || !titles.contains(text_of(widget))) continue;
        ++checked;
        EXPECT_GE(contrast_of(widget), kReadable) << text_of(widget).toStdString();
    }
    // Guards against a loop that matched nothing and so passed without measuring: at least five
    // titled widgets must have been checked.
    EXPECT_GE(checked, titles.size());

    w->tabs->setCurrentWidget(w->line_settings_tab);
    settle();
    ASSERT_NE(w->line_settings_tab->title_label, nullptr);
    EXPECT_GE(contrast_of(w->line_settings_tab->title_label), kReadable);
}

} // namespace
