#include "app/ai/ecrs_report.h"

#include <QImage>
#include <QTextBrowser>
#include <gtest/gtest.h>

using qor::ai::ojson;

namespace {

constexpr QRgb kMaroon = 0x7a1637;
constexpr QRgb kHeaderRed = 0xb40a46;
constexpr QRgb kPanelBorder = 0xefd7df;

QRgb rgb(const QImage &img, int x, int y) { return img.pixel(x, y) & 0xffffff; }

int count_colour(const QImage &img, QRgb colour, int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < img.width(); ++x) n += rgb(img, x, y) == colour;
    return n;
}

} // namespace

// The page as Qt's rich-text browser draws it: the colours and borders have to
// survive Qt's reduced HTML, and model text must never become markup.
TEST(EcrsPageView, BrowserShowsTitleColourBordersAndScriptAsText) {
    const ojson reply = ojson::parse(R"({
      "executive_summary": "<script>alert(1)</script> slow start",
      "ecrs": [{"category": "combine", "target": "Pick", "problem": "p", "action": "a",
                "current_s": 4.0, "expected_saving_s": 1.5, "difficulty": "low"}],
      "safety": [{"observation": "o", "risk": "r", "severity": "high", "recommendation": "g"}],
      "total_expected_saving_s": 1.5, "conclusion": "c", "next_steps": ["s"]})");
    const ojson summary = ojson::parse(R"({"cycle_count": 3, "avg_cycle_s": 42.0, "va_s": 20, "va_pct": 47.6})");
    const QString html = qor::ai::render_html(QStringLiteral("U1"), reply, summary, QStringLiteral("English"), nullptr,
                                              QDateTime(QDate(2026, 3, 4), QTime(5, 6)));

    QTextBrowser browser;
    browser.resize(1100, 2400);
    browser.setHtml(html);
    browser.show();
    const QImage img = browser.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(img.isNull());

    EXPECT_NE(browser.toPlainText().indexOf(QStringLiteral("<script>alert(1)</script> slow start")), -1);

    // The title is the first text of the page and is drawn in maroon.
    EXPECT_GT(count_colour(img, kMaroon, 0, 80), 200);

    // The proposal table's header band: the table's own border runs just left
    // of it and above it in the panel border colour.
    int band_y = -1;
    for (int y = 0; y < img.height() && band_y < 0; ++y)
        if (rgb(img, img.width() / 2, y) == kHeaderRed) band_y = y + 2;
    ASSERT_GE(band_y, 0);
    int band_x = 0;
    while (band_x < img.width() && rgb(img, band_x, band_y) != kHeaderRed) ++band_x;
    ASSERT_LT(band_x, img.width() / 2);
    bool border_left = false;
    for (int x = std::max(0, band_x - 4); x < band_x; ++x) border_left |= rgb(img, x, band_y) == kPanelBorder;
    EXPECT_TRUE(border_left);
    bool border_above = false;
    for (int y = std::max(0, band_y - 8); y < band_y; ++y) border_above |= rgb(img, band_x + 20, y) == kPanelBorder;
    EXPECT_TRUE(border_above);
}

// Qt's rich text ignores the margins of inline blocks: the head pills and the
// excluded-cycle pills must still read as separate words in the browser.
TEST(EcrsPageView, PillsStaySeparateInTheBrowser) {
    const ojson summary = ojson::parse(R"({"cycle_count": 2, "avg_cycle_s": 10.0,
      "excluded_cycles": [{"cycle": 1, "reason": "첫 사이클", "duration": 3.9},
                          {"cycle": 2, "reason": "pause", "duration": 12.0}]})");
    for (const char *language : {"English", "Korean"}) {
        const QString html = qor::ai::render_html(QStringLiteral("m"), ojson::object(), summary,
                                                  QString::fromLatin1(language), nullptr,
                                                  QDateTime(QDate(2026, 12, 16), QTime(0, 49)));
        const auto labels = qor::ai::get_labels(QString::fromLatin1(language));
        QTextBrowser browser;
        browser.setHtml(html);
        const QString text = browser.toPlainText();
        // Each pill's text is followed by a blank or a line break before the next one.
        for (const QString &before : {QStringLiteral("Unit: m"), QStringLiteral("2026-12-16 00:49"),
                                      labels.excluded, QStringLiteral("3.9s")}) {
            const qsizetype at = text.indexOf(before);
            ASSERT_NE(at, -1) << before.toStdString();
            const QChar next = at + before.size() < text.size() ? text.at(at + before.size()) : QChar();
            EXPECT_TRUE(next.isSpace()) << language << ": \"" << before.toStdString() << "\" runs into \""
                                        << text.mid(at + before.size(), 12).toStdString() << "\"";
        }
        EXPECT_TRUE(text.contains(QStringLiteral("C2 pause · 12.0s")));
    }
}
