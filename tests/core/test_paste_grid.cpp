/*
 * Feeds copied text to read_paste_text and compares the grid it returns, flattened by shape into
 * one string, with the expected text. One test runs a table of small texts under limits on lines
 * and values; the other runs 5000 lines with a callback that can stop the reading.
 */
#include "app/models/paste_grid.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace qor;

namespace {
// The grid written as lines of values joined by '|', lines by '/'.
QString shape(const PasteGrid &g) {
    // An empty line and a line of one empty value both join to nothing, so "a||c//|z" is three
    // lines with a blank one in the middle.
    QStringList lines;
    for (const QStringList &line : g.lines) lines << line.join(QLatin1Char('|'));
    return lines.join(QLatin1Char('/'));
}
} // namespace

TEST(PasteGrid, LinesAndValuesAsCopied) {
    struct C {
        const char *name;
        QString text;
        qsizetype max_lines, max_values;
        bool single;
        QString shape;
    } cases[] = {
        {"one value", "x", 10, 10, true, "x"},
        {"one value with its line end", "x\r\n\n", 10, 10, true, "x"},
        {"a value keeps its spaces", " 7 ", 10, 10, true, " 7 "},
        {"nothing", "", 10, 10, false, ""},
        {"line ends only", "\n\r\n\r", 10, 10, false, ""},
        {"one line of values", "a\tb\tc", 10, 10, false, "a|b|c"},
        {"CR LF and lone CR are lines", "a\tb\r\nc\rd\n", 10, 10, false, "a|b/c/d"},
        {"empty values and lines stay in place", "a\t\tc\n\n\tz", 10, 10, false, "a||c//|z"},
        {"a trailing tab is an empty value", "a\t", 10, 10, false, "a|"},
        {"lines past the table are not read", "1\n2\n3\n4", 2, 10, false, "1/2"},
        {"values past the last column are not read", "a\tb\tc\nd\te\tf", 10, 2, false, "a|b/d|e"},
        {"no room at all", "a\tb", 0, 5, false, ""},
    };
    for (const C &c : cases) {
        SCOPED_TRACE(c.name);
        const PasteGrid g = read_paste_text(c.text, c.max_lines, c.max_values);
        EXPECT_EQ(g.single_value, c.single);
        EXPECT_EQ(shape(g), c.shape);
    }
}

// A long paste read off the GUI thread stops when asked to, with the lines
// read so far; without being asked it reads every line.
TEST(PasteGrid, LongTextStopsWhenCancelled) {
    QString text;
    for (int i = 0; i < 5000; ++i) text += QStringLiteral("%1\tv\n").arg(i);
    EXPECT_EQ(read_paste_text(text, 100000, 10, [] { return false; }).lines.size(), 5000u);
    std::atomic_int asked{0};
    const PasteGrid g = read_paste_text(text, 100000, 10, [&] { return ++asked >= 2; });
    // The second question is answered with true, and the exact count shows that the reader asks no
    // further once told to stop.
    EXPECT_EQ(asked.load(), 2);
    EXPECT_LT(g.lines.size(), 5000u);
    ASSERT_FALSE(g.lines.empty());
    // Line i starts with the number i, so after, say, 1000 lines the last one must start with 999.
    EXPECT_EQ(g.lines.back().front(), QString::number(g.lines.size() - 1));
}
