/*
 * Pins the py:: helpers to Python's results for rounding, number text, parsing, modulo, code point
 * strings, templates, HTML escaping and ISO times. Each test stands alone and shares nothing but
 * the two constants for infinity and NaN. The larger tests walk a table of inputs and literal
 * expected results, and the EXPECT macros let the remaining rows run after a mismatch. The
 * expected values are written out rather than computed, so a change in a helper shows up as a
 * changed literal.
 */
#include "app/pyvalues.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QTimeZone>
#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace {

const double kInf = std::numeric_limits<double>::infinity();
// NaN compares unequal even to itself, so the tests only feed it in and compare the text or the
// empty optional that comes out.
const double kNan = std::numeric_limits<double>::quiet_NaN();

} // namespace

// Ties go to the even digit, but only when the double is an exact tie. 0.125 and 0.375 are exact
// in binary and give 0.12 and 0.38, while 2.675 is stored slightly below its decimal text and
// gives 2.67. A negative digit count rounds to tens or hundreds: 1225 is a tie and goes to 1220,
// and 1225.0001 is past it and goes to 1230.
TEST(PyValues, RoundHalfToEven) {
    EXPECT_EQ(py::round0(2.5), 2.0);
    EXPECT_EQ(py::round0(3.5), 4.0);
    EXPECT_EQ(py::round0(-2.5), -2.0);
    EXPECT_EQ(py::round0(2.6), 3.0);
    EXPECT_EQ(py::round_n(0.125, 2), 0.12);
    EXPECT_EQ(py::round_n(2.675, 2), 2.67);
    EXPECT_EQ(py::round_n(12.25, 1), 12.2);
    EXPECT_EQ(py::round_n(0.375, 2), 0.38);
    EXPECT_EQ(py::round_n(1234.5, -1), 1230.0);
    EXPECT_EQ(py::round_n(1235.0, -1), 1240.0);
    EXPECT_EQ(py::round_n(1225.0, -1), 1220.0);
    EXPECT_EQ(py::round_n(1225.0001, -1), 1230.0);
    EXPECT_EQ(py::round_n(-1250.0, -2), -1200.0);
    EXPECT_TRUE(std::isinf(py::round_n(kInf, 2)));
    // The result is a negative zero, which == cannot tell from 0.0, so the sign bit is tested.
    EXPECT_TRUE(std::signbit(py::round_n(-0.4, 0)));
}

// Results of Python's round(x, n) on the exact binary value, including the
// long texts of tiny values at many decimals.
TEST(PyValues, RoundToDecimalsMatchesPython) {
    struct Case { double x; int n; double rounded; };
    // The stored value decides: 1.005 lies just below its text and gives 1.0, while 0.05 lies just
    // above, so -0.05 gives -0.1. The extreme rows guard against overflow or underflow in a power
    // of ten: 5e-324 vanishes at 323 decimals but survives at 324, and -1.5e308 at -309 is only
    // 0.15 of the rounding unit, so it becomes -0.0.
    const Case cases[] = {
        {0.285, 2, 0.28},
        {1.005, 2, 1.0},
        {99.995, 2, 100.0},
        {1.45, 1, 1.4},
        {-0.05, 1, -0.1},
        {0.5, 0, 0.0},
        {-2.5, 0, -2.0},
        {1.0000000000000002e16, 1, 1.0000000000000002e16},
        {5e-324, 2, 0.0},
        {1.5e-300, 300, 2e-300},
        {2.5e-300, 300, 2e-300},
        {1.25e-310, 311, 1.3e-310},
        {-3.75e-320, 321, -3.7e-320},
        {-1.7976931348623157e308, 300, -1.7976931348623157e308},
        {1.5, 2, 1.5},
        {0.07, 2, 0.07},
        {1.1, 2, 1.1},
        {0.29, 2, 0.29},
        {0.57, 2, 0.57},
        {28.999999999999996, 2, 29.0},
        {-7.005, 2, -7.0},
        {-0.0, 2, -0.0},
        {1000000000000000.2, 2, 1000000000000000.2},
        {123456.785, 3, 123456.785},
        {1234567.125, 1, 1234567.1},
        {3.0000000000000004, 15, 3.0},
        {0.1, 20, 0.1},
        {1e-05, 22, 1e-05},
        {4.3282379119826285e17, 2, 4.3282379119826285e17},
        {4.35, 2, 4.35},
        {8.875, 2, 8.88},
        {5e-324, 323, 0.0},
        {5e-324, 324, 5e-324},
        {-1.5e308, -309, -0.0},
        {1.5e308, -320, 0.0},
    };
    for (const Case &c : cases) {
        const double got = py::round_n(c.x, c.n);
        EXPECT_EQ(got, c.rounded) << c.x << " to " << c.n;
        // The equality above accepts 0.0 for -0.0, so the sign needs its own check.
        EXPECT_EQ(std::signbit(got), std::signbit(c.rounded)) << c.x << " to " << c.n;
    }
}

TEST(PyValues, FixedAndGrouped) {
    struct Case { double x; int n; const char *fixed; const char *grouped; };
    // Both texts round alike and differ only in the thousands commas. 1450.5 and 1451.5 are exact
    // ties and go to the even 1450 and 1452. A negative value that rounds to zero keeps its minus
    // sign, and nan and inf ignore the number of decimals.
    const Case cases[] = {
        {0.125, 2, "0.12", "0.12"},
        {2.675, 2, "2.67", "2.67"},
        {12.25, 1, "12.2", "12.2"},
        {1450.5, 0, "1450", "1,450"},
        {1451.5, 0, "1452", "1,452"},
        {1234567.891, 2, "1234567.89", "1,234,567.89"},
        {-1234.5, 1, "-1234.5", "-1,234.5"},
        {-0.001, 2, "-0.00", "-0.00"},
        {999.0, 0, "999", "999"},
        {kNan, 2, "nan", "nan"},
        {kInf, 1, "inf", "inf"},
        {-kInf, 1, "-inf", "-inf"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(py::fixed(c.x, c.n), QString::fromUtf8(c.fixed)) << c.x;
        EXPECT_EQ(py::fixed_grouped(c.x, c.n), QString::fromUtf8(c.grouped)) << c.x;
    }
    EXPECT_EQ(py::int_grouped(0), "0");
    EXPECT_EQ(py::int_grouped(-1234567), "-1,234,567");
    // Six digits are the edge case for grouping: a separator goes between groups, never in front
    // of the first.
    EXPECT_EQ(py::int_grouped(100000), "100,000");
}

TEST(PyValues, FloatRepr) {
    struct Case { double x; const char *repr; };
    // The text is the shortest that reads back as the same double, with ".0" added to whole
    // numbers. Exponent form starts at 1e16 and below 0.0001, and its exponent has at least two
    // digits, as in 1e-05.
    const Case cases[] = {
        {3.0, "3.0"},       {0.1, "0.1"},          {1e-05, "1e-05"},
        {1e16, "1e+16"},    {0.0001, "0.0001"},    {1234567890123456.0, "1234567890123456.0"},
        {1.5e-7, "1.5e-07"}, {2.5e300, "2.5e+300"}, {5e-324, "5e-324"},
        {0.0, "0.0"},       {-0.0, "-0.0"},        {-12.5, "-12.5"},
        {100.0, "100.0"},   {0.30000000000000004, "0.30000000000000004"},
        {kInf, "inf"},      {-kInf, "-inf"},       {kNan, "nan"},
    };
    for (const auto &c : cases) EXPECT_EQ(py::float_repr(c.x), QString::fromUtf8(c.repr)) << c.repr;
}

TEST(PyValues, StrKeepsIntFloatBoolApart) {
    EXPECT_EQ(py::str(QVariant(3)), "3");
    // The type held by the QVariant picks the format, so a double 3.0 must not collapse to the "3"
    // of an int.
    EXPECT_EQ(py::str(QVariant(3.0)), "3.0");
    EXPECT_EQ(py::str(QVariant(true)), "True");
    EXPECT_EQ(py::str(QVariant(false)), "False");
    EXPECT_EQ(py::str(QVariant(qlonglong(-7))), "-7");
    EXPECT_EQ(py::str(QVariant(QStringLiteral("abc"))), "abc");
    EXPECT_EQ(py::str(QVariant()), "None");
}

TEST(PyValues, ParseFloat) {
    struct Case { const char16_t *text; std::optional<double> v; };
    // Unicode spaces around the number are dropped and full-width digits count as digits.
    // Underflow is accepted as 0.0, but overflow is rejected, and so are nan and infinity, which
    // Python's own float() would take.
    const Case cases[] = {
        {u"1.5", 1.5},           {u"  -2.25\t\n", -2.25},  {u"+3", 3.0},
        {u"1e3", 1000.0},        {u"1E-2", 0.01},          {u".5", 0.5},
        {u"5.", 5.0},            {u"\u00a0\u30007\u2003", 7.0},  {u"1e-400", 0.0},
        {u"\uff11\uff12", 12.0},  // full-width digits
        {u"", std::nullopt},     {u"  ", std::nullopt},    {u".", std::nullopt},
        {u"1,5", std::nullopt},  {u"1.5.2", std::nullopt}, {u"1e", std::nullopt},
        {u"abc", std::nullopt},  {u"nan", std::nullopt},   {u"-inf", std::nullopt},
        {u"Infinity", std::nullopt}, {u"1e400", std::nullopt}, {u"0x10", std::nullopt},
        {u"1 2", std::nullopt},  {u"--1", std::nullopt},
    };
    for (const auto &c : cases) {
        const QString t = QString::fromUtf16(c.text);
        EXPECT_EQ(py::parse_float(t), c.v) << t.toStdString();
    }
    EXPECT_EQ(py::parse_int(" -42 "), -42);
    EXPECT_EQ(py::parse_int("+7"), 7);
    EXPECT_EQ(py::parse_int("4.0"), std::nullopt);
    EXPECT_EQ(py::parse_int(""), std::nullopt);
    // The value is above the signed 64-bit maximum, about 9.22e18, and must fail rather than wrap
    // or clamp.
    EXPECT_EQ(py::parse_int("99999999999999999999"), std::nullopt);
}

TEST(PyValues, TruncAndModulo) {
    EXPECT_EQ(py::trunc_int(2.9), 2);
    EXPECT_EQ(py::trunc_int(-2.9), -2);
    EXPECT_EQ(py::trunc_int(kNan), std::nullopt);
    EXPECT_EQ(py::trunc_int(kInf), std::nullopt);
    EXPECT_EQ(py::trunc_int(1e19), std::nullopt);
    // This double is exactly -2^63, the lowest long long, so the lower bound of the range check
    // has to be inclusive.
    EXPECT_EQ(py::trunc_int(-9.2233720368547758e18), std::numeric_limits<long long>::min());
    // The result takes the sign of the divisor, unlike C++ %: -90 % 360 is -90 in C++, and adding
    // 360 gives 270. Likewise 7 % -3 is 1, and adding -3 gives -2.
    EXPECT_EQ(py::mod(-90, 360), 270);
    EXPECT_EQ(py::mod(7, -3), -2);
    EXPECT_EQ(py::mod(-7, 3), 2);
    EXPECT_EQ(py::fmod_py(-1.5, 360.0), 358.5);
    EXPECT_EQ(py::fmod_py(5.5, -2.0), -0.5);
    EXPECT_EQ(py::normalize_rotation(-450), 270);
    EXPECT_EQ(py::normalize_rotation(720), 0);
}

TEST(PyValues, CodePoints) {
    const QString s = QString::fromUtf8("a😀bç");
    // The emoji is a surrogate pair, so the text has five UTF-16 units but four code points. The
    // helpers below count code points and must not cut the pair in half.
    EXPECT_EQ(s.size(), 5);
    EXPECT_EQ(py::cp_len(s), 4);
    EXPECT_EQ(py::cp_left(s, 2), QString::fromUtf8("a😀"));
    // A negative count drops code points from the end, like the slice s[:-1].
    EXPECT_EQ(py::cp_left(s, -1), QString::fromUtf8("a😀b"));
    EXPECT_EQ(py::cp_left(s, 10), s);
    // The last argument is a count, not an end index; without it the rest of the text is returned.
    EXPECT_EQ(py::cp_mid(s, 1, 2), QString::fromUtf8("😀b"));
    EXPECT_EQ(py::cp_mid(s, 2), QString::fromUtf8("bç"));
    EXPECT_EQ(py::from_u32(py::to_u32(s)), s);
    // An unpaired surrogate counts as one code point and has to survive the trip through UTF-32
    // unchanged.
    const QString lone = QString(QChar(0xD800)) + "x";
    EXPECT_EQ(py::cp_len(lone), 2);
    EXPECT_EQ(py::from_u32(py::to_u32(lone)), lone);
}

TEST(PyValues, CaseFoldingAndOrder) {
    EXPECT_EQ(py::casefold(QString::fromUtf8("Straße")), "strasse");
    EXPECT_TRUE(py::fold_equal(QString::fromUtf8("Straße"), "STRASSE"));
    EXPECT_FALSE(py::fold_equal("abc", "abd"));
    // A plain comparison would put "Banana" first, because 'B' (0x42) is below 'a' (0x61); folding
    // both sides reverses that.
    EXPECT_TRUE(py::fold_less("apple", "Banana"));
    EXPECT_FALSE(py::fold_less("Banana", "apple"));
    // By code point: U+FF21 (fullwidth A, folds to U+FF41) sorts before U+1F600,
    // although its UTF-16 unit is larger than the surrogate.
    EXPECT_TRUE(py::fold_less(QString(QChar(0xFF21)), QString::fromUtf8("😀")));
    EXPECT_EQ(py::strip(QString::fromUtf16(u"\u3000 x y\u00a0\n")), "x y");
    // U+200B is not whitespace to Python despite being a zero width space, so it stays.
    EXPECT_EQ(py::strip(QString::fromUtf16(u"\u200bx")), QString::fromUtf16(u"\u200bx"));
    EXPECT_EQ(py::strip(QString::fromUtf16(u" \U0001F600\u2009")), QString::fromUtf16(u"\U0001F600"));
    EXPECT_EQ(py::strip(QString::fromUtf16(u"\u3000\u2028")), QString());
    // Nothing to strip: the text comes back sharing its data, no copy made.
    const QString plain = QString::fromUtf8("Pick part");
    EXPECT_EQ(py::strip(plain).constData(), plain.constData());
    EXPECT_EQ(py::upper(QString::fromUtf8("straße")), "STRASSE");
    EXPECT_EQ(py::lower("ABC"), "abc");
}

TEST(PyValues, Formatter) {
    // The value types matter to the format specs: n is an int and f a double. The entry no
    // template names shows that extra values do no harm.
    const py::NamedValues v = {
        {"n", 3}, {"time", 12.25}, {"big", 1234567.5}, {"name", "a{n}b"}, {"f", 3.0}, {"b", true},
        {"unused", "x"},
    };
    struct Case { const char *text; const char *out; };
    // Any failure returns the whole template unchanged, not a partly filled text. An int is
    // accepted by .2f, but a double is refused by d. Doubled braces yield single ones, and fields
    // without a name, such as {} and {0}, fail.
    const Case cases[] = {
        {"{n} items", "3 items"},
        {"at {time:.2f}s", "at 12.25s"},
        {"at {time:.1f}s", "at 12.2s"},
        {"{n:.2f}", "3.00"},
        {"{big:,}", "1,234,567.5"},
        {"{big:,.0f}", "1,234,568"},
        {"{n:d}/{n:,}", "3/3"},
        {"{f}", "3.0"},
        {"{b}", "True"},
        {"{name}", "a{n}b"},          // never re-scanned
        {"{{n}} {n}", "{n} 3"},
        {"}}", "}"},
        {"no fields", "no fields"},
        // failures give the raw text
        {"{missing}", "{missing}"},
        {"{name:.1f}", "{name:.1f}"},
        {"{time:d}", "{time:d}"},
        {"{n:.1x}", "{n:.1x}"},
        {"{n", "{n"},
        {"n}", "n}"},
        {"{}", "{}"},
        {"{0}", "{0}"},
        {"{n!r}", "{n!r}"},
    };
    for (const auto &c : cases) EXPECT_EQ(py::format(c.text, v), QString::fromUtf8(c.out)) << c.text;
    // Here the failure is visible to the caller, where format() hides it behind the raw text.
    EXPECT_EQ(py::try_format("{missing}", v), std::nullopt);
}

TEST(PyValues, HtmlEscape) {
    // Each special character is escaped once; the ampersands of the new entities must not be
    // escaped again.
    EXPECT_EQ(py::html_escape(R"(<a href="x">Tom & 'Jerry'</a>)"),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#x27;Jerry&#x27;&lt;/a&gt;");
}

TEST(PyValues, IsoTimes) {
    // The 123 milliseconds are padded to six digits, and the UTC form carries an explicit offset.
    const QDateTime t(QDate(2026, 12, 15), QTime(8, 16, 18, 123), Qt::UTC);
    EXPECT_EQ(py::iso_utc(t), "2026-12-15T08:16:18.123000+00:00");
    // With zero milliseconds the fraction is left out entirely, as Python's isoformat() does.
    const QDateTime whole(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    EXPECT_EQ(py::iso_utc(whole), "2026-01-02T03:04:05+00:00");
    const QDateTime local(QDate(2026, 1, 2), QTime(3, 4, 5, 7), Qt::LocalTime);
    EXPECT_EQ(py::iso_local(local), "2026-01-02T03:04:05.007000");
    // Passing false drops the 7 milliseconds, and the last argument replaces the T separator.
    EXPECT_EQ(py::iso_local(local, false, QChar(' ')), "2026-01-02 03:04:05");
    EXPECT_EQ(py::iso_seconds(local), "2026-01-02T03:04:05");
    // The fraction is optional because the current time can fall on a whole second.
    const QRegularExpression re(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?$)");
    EXPECT_TRUE(re.match(py::iso_now_local_micros()).hasMatch()) << py::iso_now_local_micros().toStdString();
}
