/*
 * Reproduces Python's rules for text and numbers on Qt values: printing and parsing, rounding,
 * modulo, slicing by code point, case folding, a subset of str.format and ISO times. A text to be
 * parsed is split into code points, stripped, mapped to ASCII and checked against the grammar
 * before std::from_chars sees it. Printed floats are built from std::to_chars output, which does
 * not depend on the locale. format relies on try_format, which hands each field to format_value
 * and from there to fixed, float_repr or str. Parsers and try_format report failure as nullopt
 * rather than by throwing.
 */
#include "app/pyvalues.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <array>
#include <charconv>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <locale.h>
#include <system_error>

namespace py {

namespace {

// Exact fixed-point text of x with n decimals, ties to even on the exact
// binary value; independent of the C locale.
std::string to_fixed(double x, int n) {
    if (n < 0) n = 0;
    // The largest double has 309 digits before the point; with sign and point that is 311
    // characters, so 340 plus the decimals is enough.
    std::string buf(static_cast<size_t>(340 + n), '\0');
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, n);
    if (res.ec != std::errc()) return {};
    buf.resize(static_cast<size_t>(res.ptr - buf.data()));
    return buf;
}

// The C locale, for the few conversions from_chars cannot finish.
locale_t c_locale() {
    // Made on first use, kept for the life of the process and shared by all callers. newlocale can
    // return null, so the result must be tested before use.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// The text must already be a plain number without a leading plus or surrounding spaces, since
// from_chars accepts neither. Apart from range errors, the whole text has to be consumed, or the
// result is nullopt.
std::optional<double> parse_ascii_double(const char *b, const char *e) {
    double v = 0.0;
    auto res = std::from_chars(b, e, v, std::chars_format::general);
    if (res.ec == std::errc::result_out_of_range) {
        // Underflow gives (signed) zero or a subnormal, overflow infinity.
        const std::string s(b, e);
        // strtod needs a terminated string, hence the copy. from_chars leaves v untouched on a
        // range error, so the value is worked out again here: "1e-400" gives 0.0 and "1e400"
        // infinity.
        locale_t loc = c_locale();
        v = loc ? strtod_l(s.c_str(), nullptr, loc) : std::strtod(s.c_str(), nullptr);
    } else if (res.ec != std::errc() || res.ptr != e) {
        return std::nullopt;
    }
    return v;
}

std::optional<double> parse_ascii_double(const std::string &s) {
    return parse_ascii_double(s.data(), s.data() + s.size());
}

QString non_finite_text(double x, bool upper_case = false) {
    QString r;
    // NaN has to be tested first, because x < 0 is false for it and it would be printed as "inf".
    if (std::isnan(x)) r = QStringLiteral("nan");
    else r = x < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    return upper_case ? r.toUpper() : r;
}

// Inserts "," every three digits into the leading run of digits (after an
// optional sign).
std::string group_digits(const std::string &s) {
    // Whatever follows the first run of digits is kept as it is, so "-1234567.50" becomes
    // "-1,234,567.50".
    size_t start = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    size_t end = start;
    while (end < s.size() && s[end] >= '0' && s[end] <= '9') ++end;
    std::string digits = s.substr(start, end - start);
    std::string grouped;
    int count = 0;
    // Digits are taken from the right so that groups of three start at the units. The test i > 1
    // keeps a comma from being put before the first digit, as in "123".
    for (size_t i = digits.size(); i > 0; --i) {
        grouped.insert(grouped.begin(), digits[i - 1]);
        if (++count % 3 == 0 && i > 1) grouped.insert(grouped.begin(), ',');
    }
    return s.substr(0, start) + grouped + s.substr(end);
}

// Replaces Unicode decimal digits by ASCII ones, as Python's float() and
// int() do; other non-ASCII characters become '?', which no grammar accepts.
std::string to_ascii_number(const std::u32string &cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t c : cps) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER) {
            // One code point gives one char, so the Arabic-Indic digit U+0663 becomes '3'.
            out.push_back(static_cast<char>('0' + u_charDigitValue(static_cast<UChar32>(c))));
        } else {
            out.push_back('?');
        }
    }
    return out;
}

// Has to run before to_ascii_number, which would turn a space such as U+00A0 into '?' and make the
// number unreadable. A text of spaces alone comes back empty.
std::u32string strip_u32(const std::u32string &s) {
    size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Python's float grammar for finite decimal texts (no words, no underscores).
bool valid_decimal_float(const std::string &s) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t int_digits = 0, frac_digits = 0;
    while (i < s.size() && is_digit(s[i])) { ++i; ++int_digits; }
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) { ++i; ++frac_digits; }
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, "." and "-" do not.
    if (int_digits + frac_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) { ++i; ++exp_digits; }
        if (exp_digits == 0) return false;
    }
    // Anything left over rejects the text, so "1_000" fails at the underscore and "1.5x" at the
    // letter.
    return i == s.size();
}

// Runs an ICU case function that writes into a caller's buffer. fn takes the target, its capacity,
// the source, its length and the error code, and returns the length of the result.
template <typename F>
QString icu_transform(const QString &s, F fn) {
    if (s.isEmpty()) return s;
    const auto *src = reinterpret_cast<const UChar *>(s.constData());
    const auto len = static_cast<int32_t>(s.size());
    // Case mapping can lengthen a text: U+00DF becomes "SS" in upper case. This size is a first
    // guess that normally spares the second call.
    QString out(static_cast<qsizetype>(len) * 3 + 8, Qt::Uninitialized);
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = fn(reinterpret_cast<UChar *>(out.data()), static_cast<int32_t>(out.size()), src, len, &err);
    // On overflow ICU returns the length it needs. The error code must be cleared before the
    // second call, since ICU functions do nothing when they are entered with a failure code.
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(n);
        err = U_ZERO_ERROR;
        n = fn(reinterpret_cast<UChar *>(out.data()), static_cast<int32_t>(out.size()), src, len, &err);
    }
    if (U_FAILURE(err)) return s;
    out.resize(n);
    return out;
}

// The width is a minimum: 7 at width 2 gives "07", while a longer number is never cut.
QString pad(int v, int width) {
    return QString::number(v).rightJustified(width, QLatin1Char('0'));
}

QString iso_text(const QDate &d, const QTime &t, int micros, QChar sep) {
    QString r = pad(d.year(), 4) + QLatin1Char('-') + pad(d.month(), 2) + QLatin1Char('-') + pad(d.day(), 2) + sep +
                pad(t.hour(), 2) + QLatin1Char(':') + pad(t.minute(), 2) + QLatin1Char(':') + pad(t.second(), 2);
    // A zero fraction is left out, as Python's isoformat does; 5000 microseconds give ".005000".
    if (micros != 0) r += QLatin1Char('.') + pad(micros, 6);
    return r;
}

// Groups Qt's many type ids by the Python type they act as, so that str and format_value decide on
// a few cases. Signed and unsigned integers stay apart because an unsigned value above the signed
// 64-bit range has to be read with toULongLong.
enum class Kind { None, Bool, Int, UInt, Double, Text, Other };

Kind kind_of(const QVariant &v) {
    // Tests isValid and not isNull, so a typed null keeps the kind of its type: a null QString is
    // a text, not None.
    if (!v.isValid()) return Kind::None;
    switch (v.typeId()) {
    case QMetaType::Nullptr: return Kind::None;
    case QMetaType::Bool: return Kind::Bool;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::SChar:
    case QMetaType::Char:
        return Kind::Int;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::UChar:
        return Kind::UInt;
    case QMetaType::Double:
    case QMetaType::Float:
        return Kind::Double;
    case QMetaType::QString:
    case QMetaType::QChar:
        return Kind::Text;
    default: return Kind::Other;
    }
}

QString int_text(const QVariant &v, Kind k) {
    if (k == Kind::UInt) return QString::number(v.toULongLong());
    // Under a format spec a bool counts as an integer, as in Python, whereas str gives "True" or
    // "False".
    if (k == Kind::Bool) return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    return QString::number(v.toLongLong());
}

// One replacement field's value under a format spec such as ".2f"; nullopt when
// Python would raise.
std::optional<QString> format_value(const QVariant &v, const QString &spec) {
    const Kind k = kind_of(v);
    // Without a spec any value is accepted, texts and None included; with one, only numbers get
    // past the checks below.
    if (spec.isEmpty()) return str(v);

    // Accepted subset of the mini-language: [,][.precision][type]
    const std::string s = spec.toStdString();
    // Read from left to right: ",.2f" sets grouping, a precision of 2 and the type 'f'.
    size_t i = 0;
    bool grouping = false;
    int precision = -1;
    char type = 0;
    if (i < s.size() && s[i] == ',') { grouping = true; ++i; }
    if (i < s.size() && s[i] == '.') {
        ++i;
        size_t start = i;
        while (i < s.size() && is_digit(s[i])) ++i;
        // A point needs digits after it. The limit of four keeps stoi from overflowing and bounds
        // the buffer that to_fixed allocates.
        if (i == start || i - start > 4) return std::nullopt;
        precision = std::stoi(s.substr(start, i - start));
    }
    if (i < s.size()) type = s[i++];
    // Widths and alignments end here: in "5.2f" the '5' is taken for the type and the rest is left
    // over.
    if (i != s.size()) return std::nullopt;

    const bool numeric = k == Kind::Bool || k == Kind::Int || k == Kind::UInt || k == Kind::Double;
    if (!numeric) return std::nullopt;

    if (type == 'f' || type == 'F') {
        const double x = v.toDouble();
        const int n = precision < 0 ? 6 : precision;
        // fixed copes with these values too, but only in lower case, and 'F' asks for "INF" and
        // "NAN".
        if (!std::isfinite(x)) return non_finite_text(x, type == 'F');
        return grouping ? fixed_grouped(x, n) : fixed(x, n);
    }
    if (type == 'd' || type == 0) {
        if (precision >= 0) return std::nullopt;  // not supported for integers; 'g'-style for floats
        if (k == Kind::Double) {
            if (type == 'd') return std::nullopt;
            const double x = v.toDouble();
            QString r = float_repr(x);
            if (grouping && std::isfinite(x)) r = QString::fromStdString(group_digits(r.toStdString()));
            return r;
        }
        QString r = int_text(v, k);
        if (grouping) r = QString::fromStdString(group_digits(r.toStdString()));
        return r;
    }
    return std::nullopt;
}

} // namespace

double round0(double x) { return std::nearbyint(x); }

// Gives the result of Python's round(x, n) by writing the rounded decimal text and parsing it
// back. Plain scaling would round twice: 2.675 is stored slightly below that value, yet times 100
// it comes out as exactly 267.5 and would give 2.68, where the text gives the correct 2.67.
double round_n(double x, int n) {
    if (!std::isfinite(x)) return x;
    // Python's bounds for a double: past 323 places every double is already
    // exact; above 10^308 every finite double rounds to a signed zero.
    if (n > 323) return x;
    // Multiplying instead of returning 0.0 keeps the sign, so a negative x gives -0.0.
    if (n < -308) return 0.0 * x;
    if (n >= 0 && n <= 22) {
        // When x times 10^n comes out a whole number k well inside the exact
        // range, x lies within a tiny fraction of k / 10^n: rounding gives
        // that decimal, whose nearest double is the correctly rounded k / 10^n.
        static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                            1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                            1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        // 10^22 is the largest power of ten that a double holds exactly, hence the limit of 22
        // places for this shortcut. For example 2.5 at two places scales to 250, a whole number,
        // and returns 250 / 100.
        const double scale = kPow10[n];
        const double scaled = x * scale;
        if (std::fabs(scaled) < 0x1p40 && scaled == std::nearbyint(scaled)) return scaled / scale;
    }
    if (n >= 0) {
        // The text of to_fixed, written on the stack: rounding runs once per
        // pasted cell, and a heap string each time showed in profiles.
        std::array<char, 340 + 331> buf;
        // With n at most 323 the text needs no more than 309 digits, a sign, a point and 323
        // decimals, 634 characters, which fits the 671 of the buffer.
        const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, n);
        if (res.ec != std::errc()) return x;
        const auto v = parse_ascii_double(buf.data(), res.ptr);
        return v ? *v : x;
    }
    // Negative n: round the exact integer part at 10^k, ties (only possible
    // when x has no fraction) to even.
    const double t = std::trunc(x);
    // A fraction is remembered because it breaks a tie: at n = -2, 1250 is halfway and goes to the
    // even 1200, but 1250.5 is past halfway and goes to 1300.
    const bool has_fraction = (x != t);
    std::string digits = to_fixed(std::fabs(t), 0);
    const size_t k = static_cast<size_t>(-n);
    const bool neg = std::signbit(x);
    // Zeros in front make the tail exactly k digits long. For 700 at n = -3 the head is empty and
    // becomes "0", the tail "700" is above "500", and the result is 1000.
    if (digits.size() < k) digits.insert(0, k - digits.size(), '0');
    std::string head = digits.substr(0, digits.size() - k);
    std::string tail = digits.substr(digits.size() - k);
    if (head.empty()) head.push_back('0');
    int cmp;  // tail compared with 5 followed by zeros
    {
        std::string half(k, '0');  // k is 1 to 308 here
        half.front() = '5';
        // Both texts have k digits, so comparing them as text orders them as numbers.
        cmp = tail.compare(half);
        if (cmp == 0 && has_fraction) cmp = 1;
    }
    // A tie goes up only from an odd last digit: at n = -2, 1350 splits into "13" and "50" and
    // becomes 1400, while 1250 stays at 1200.
    bool up = cmp > 0 || (cmp == 0 && ((head.back() - '0') % 2 == 1));
    if (up) {
        // Carries through trailing nines: for 995 at n = -1 the head "99" turns into "00", and the
        // '1' put in front makes it "100", which gives 1000.
        int j = static_cast<int>(head.size()) - 1;
        while (j >= 0 && head[static_cast<size_t>(j)] == '9') head[static_cast<size_t>(j--)] = '0';
        if (j < 0) head.insert(head.begin(), '1');
        else ++head[static_cast<size_t>(j)];
    }
    // The sign comes from signbit, so a small negative number keeps it: -3 at n = -1 gives "-0e1",
    // which is read as -0.0.
    std::string text = (neg ? "-" : "") + head + "e" + std::to_string(k);
    auto v = parse_ascii_double(text);
    // Rounding up can leave the range of a double, as 1.7e308 at n = -308 does; x is then returned
    // unchanged.
    if (!v || !std::isfinite(*v)) return x;
    return *v;
}

// Rounding works on the stored binary value: 0.125 with two decimals is an exact tie and gives
// "0.12".
QString fixed(double x, int n) {
    if (!std::isfinite(x)) return non_finite_text(x);
    return QString::fromStdString(to_fixed(x, n));
}

QString fixed_grouped(double x, int n) {
    if (!std::isfinite(x)) return non_finite_text(x);
    return QString::fromStdString(group_digits(to_fixed(x, n)));
}

QString int_grouped(long long n) {
    return QString::fromStdString(group_digits(std::to_string(n)));
}

QString float_repr(double x) {
    if (!std::isfinite(x)) return non_finite_text(x);
    if (x == 0.0) return std::signbit(x) ? QStringLiteral("-0.0") : QStringLiteral("0.0");
    std::array<char, 64> buf{};
    // Without a precision to_chars writes the fewest digits that read back as the same double.
    // What follows only moves the point: 1234.5 arrives as "1.2345e+03" and is split into the
    // digits "12345" and the exponent 3.
    auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::scientific);
    std::string sci(buf.data(), res.ptr);
    // sci: [-]d[.ddd]e(+|-)XX
    std::string sign;
    if (sci[0] == '-') { sign = "-"; sci.erase(0, 1); }
    const size_t epos = sci.find('e');
    std::string mant = sci.substr(0, epos);
    const int exp = std::stoi(sci.substr(epos + 1));
    std::string digits;
    for (char c : mant) if (c != '.') digits.push_back(c);
    const int nd = static_cast<int>(digits.size());
    // 1 to 17 digits and an exponent of -324 to 308: the text is built by
    // appending to the sign, each piece at most a few hundred characters.
    std::string out = sign;
    // The limits at which Python's repr changes to exponent form: 0.0001 is written out but
    // 0.00001 is "1e-05", and 1e15 is written out but 1e16 is "1e+16".
    if (exp < -4 || exp >= 16) {
        out.push_back(digits.front());
        if (nd > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        char eb[16];
        std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
        out += eb;
    } else if (exp >= 0) {
        // The number of digits before the point. 1234.5 has exponent 3, so four digits come first,
        // then ".5"; 1200.0 has just the digits "12", is filled up with two zeros and ends in
        // ".0".
        const auto whole = static_cast<size_t>(exp + 1);
        if (static_cast<size_t>(nd) <= whole) {
            out += digits;
            out.append(whole - static_cast<size_t>(nd), '0');
            out += ".0";
        } else {
            out.append(digits, 0, whole);
            out.push_back('.');
            out.append(digits, whole);
        }
    } else {
        out += "0.";
        // 0.0012 has exponent -3, so two zeros stand between the point and the digits "12".
        out.append(static_cast<size_t>(-exp - 1), '0');
        out += digits;
    }
    return QString::fromStdString(out);
}

QString str(const QVariant &v) {
    switch (kind_of(v)) {
    case Kind::None: return QStringLiteral("None");
    case Kind::Bool: return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::Int: return QString::number(v.toLongLong());
    case Kind::UInt: return QString::number(v.toULongLong());
    case Kind::Double: return float_repr(v.toDouble());
    case Kind::Text: return v.toString();
    case Kind::Other: break;
    }
    // Types without a Python counterpart here, such as byte arrays and dates, get Qt's own text.
    return v.toString();
}

std::optional<double> parse_float(const QString &text) {
    const std::string s = to_ascii_number(strip_u32(to_u32(text)));
    if (!valid_decimal_float(s)) return std::nullopt;  // also the words inf/nan: not finite anyway
    // from_chars takes no leading plus. Reading s[0] needs no length test, because the grammar
    // check has already demanded a digit.
    auto v = parse_ascii_double(s[0] == '+' ? s.substr(1) : s);
    // A text can fit the grammar and still be too large: "1e400" is refused, while "1e-400" is
    // accepted as 0.0.
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

std::optional<long long> parse_int(const QString &text) {
    std::string s = to_ascii_number(strip_u32(to_u32(text)));
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) { neg = s[i] == '-'; ++i; }
    // Catches both an empty text and a sign without digits.
    if (i == s.size()) return std::nullopt;
    for (size_t j = i; j < s.size(); ++j)
        if (!is_digit(s[j])) return std::nullopt;
    // from_chars reads a leading minus but no plus.
    const char *begin = s.data() + (neg ? 0 : i);
    // The minus stays in the range handed over, so the lowest 64-bit value can be parsed; negating
    // afterwards would overflow on its digits.
    const char *end = s.data() + s.size();
    long long v = 0;
    auto res = std::from_chars(begin, end, v, 10);
    // The digit scan does not limit the length, so a number such as 9223372036854775808 gets this
    // far and is refused as out of range.
    if (res.ec != std::errc() || res.ptr != end) return std::nullopt;
    return v;
}

std::optional<long long> trunc_int(double x) {
    if (!std::isfinite(x)) return std::nullopt;
    const double t = std::trunc(x);
    // The upper test includes equality because 2^63 is itself a double but one too large for long
    // long, while -2^63 still fits. Casting a value outside the range would be undefined
    // behaviour.
    if (t < -9223372036854775808.0 || t >= 9223372036854775808.0) return std::nullopt;
    return static_cast<long long>(t);
}

// The result takes the sign of the divisor, as in Python, where C++ takes that of the dividend: -7
// and 3 give 2, 7 and -3 give -2. A zero divisor gives 0 instead of an error.
long long mod(long long a, long long b) {
    if (b == 0) return 0;
    if (b == -1) return 0;  // avoids the overflow of LLONG_MIN % -1
    long long r = a % b;
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

// The floating-point counterpart of mod: -1 and 360 give 359. A zero result takes the sign of b,
// and a zero divisor gives NaN where Python would raise.
double fmod_py(double a, double b) {
    if (b == 0.0) return std::numeric_limits<double>::quiet_NaN();
    double r = std::fmod(a, b);
    if (r != 0.0) {
        if ((r < 0) != (b < 0)) r += b;
    } else {
        r = std::copysign(0.0, b);
    }
    return r;
}

// The result lies in 0 to 359 and so fits an int: -90 gives 270 and 360 gives 0.
int normalize_rotation(long long degrees) { return static_cast<int>(mod(degrees, 360)); }

std::u32string to_u32(const QString &s) {
    std::u32string out;
    out.reserve(static_cast<size_t>(s.size()));
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s.at(i).unicode();
        // Only a complete pair is joined. The test of i + 1 keeps a high surrogate at the very end
        // from reading past the text.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(s.at(i + 1).unicode())) {
            out.push_back(QChar::surrogateToUcs4(c, s.at(i + 1).unicode()));
            ++i;
        } else {
            out.push_back(c);  // lone surrogates are kept as they are
        }
    }
    return out;
}

// The inverse of to_u32, lone surrogates included. Values above U+10FFFF have no UTF-16 form and
// become U+FFFD.
QString from_u32(const std::u32string &s) {
    QString out;
    out.reserve(static_cast<qsizetype>(s.size()));
    for (char32_t c : s) {
        if (c >= 0x10000 && c <= 0x10FFFF) {
            out.append(QChar(QChar::highSurrogate(c)));
            out.append(QChar(QChar::lowSurrogate(c)));
        } else if (c < 0x10000) {
            out.append(QChar(static_cast<char16_t>(c)));
        } else {
            out.append(QChar(QChar::ReplacementCharacter));
        }
    }
    return out;
}

int cp_len(const QString &s) {
    int n = 0;
    const qsizetype len = s.size();
    for (qsizetype i = 0; i < len; ++i) {
        // Must pair surrogates just as to_u32 does, so that the count agrees with the positions
        // used by cp_left and cp_mid.
        if (s.at(i).isHighSurrogate() && i + 1 < len && s.at(i + 1).isLowSurrogate()) ++i;
        ++n;
    }
    return n;
}

QString cp_left(const QString &s, int n) {
    const std::u32string u = to_u32(s);
    long long len = static_cast<long long>(u.size());
    // Works like the Python slice s[:n]: a negative n drops code points from the end, so "abcde"
    // with -2 gives "abc", and with -9 an empty text.
    long long end = n < 0 ? std::max(0LL, len + n) : std::min<long long>(n, len);
    return from_u32(u.substr(0, static_cast<size_t>(end)));
}

QString cp_mid(const QString &s, int pos, int n) {
    const std::u32string u = to_u32(s);
    const long long len = static_cast<long long>(u.size());
    // A negative position counts from the end and stops at the start; "abcde" with -3 and 2 gives
    // "cd". A negative n takes everything up to the end, and a position past the end gives an
    // empty text.
    long long start = pos < 0 ? std::max(0LL, len + pos) : std::min<long long>(pos, len);
    long long count = n < 0 ? len - start : std::min<long long>(n, len - start);
    return from_u32(u.substr(static_cast<size_t>(start), static_cast<size_t>(count)));
}

// Folding goes further than lower case: U+00DF becomes "ss", so it equals a text spelled with two
// letters.
QString casefold(const QString &s) {
    return icu_transform(s, [](UChar *d, int32_t cap, const UChar *src, int32_t len, UErrorCode *err) {
        return u_strFoldCase(d, cap, src, len, U_FOLD_CASE_DEFAULT, err);
    });
}

bool fold_equal(const QString &a, const QString &b) { return casefold(a) == casefold(b); }

// Compared by code point, as Python does. In UTF-16 units the surrogates of characters above
// U+FFFF would sort before U+E000 to U+FFFF.
bool fold_less(const QString &a, const QString &b) { return to_u32(casefold(a)) < to_u32(casefold(b)); }

bool is_space(char32_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

// Every white-space character is in the BMP and none is a surrogate, so the
// UTF-16 units can be tested one by one. A text with nothing to strip is
// returned as it is, sharing its data: rows and settings are stripped on
// every load and most of them have nothing to strip.
QString strip(const QString &s) {
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && is_space(s.at(b).unicode())) ++b;
    while (e > b && is_space(s.at(e - 1).unicode())) --e;
    if (b == 0 && e == s.size()) return s;
    return s.mid(b, e - b);
}

QString lower(const QString &s) {
    return icu_transform(s, [](UChar *d, int32_t cap, const UChar *src, int32_t len, UErrorCode *err) {
        return u_strToLower(d, cap, src, len, "", err);
    });
}

QString upper(const QString &s) {
    return icu_transform(s, [](UChar *d, int32_t cap, const UChar *src, int32_t len, UErrorCode *err) {
        return u_strToUpper(d, cap, src, len, "", err);
    });
}

// Expands the template in one pass and gives up as a whole on the first part it cannot handle, so
// no half-filled text is returned. With n = 1.5, "{n:.2f} {{x}}" gives "1.50 {x}".
std::optional<QString> try_format(const QString &text, const NamedValues &values) {
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('}')) {
            if (i + 1 < n && text.at(i + 1) == QLatin1Char('}')) { out += QLatin1Char('}'); ++i; continue; }
            return std::nullopt;  // single '}'
        }
        if (c != QLatin1Char('{')) { out += c; continue; }
        if (i + 1 < n && text.at(i + 1) == QLatin1Char('{')) { out += QLatin1Char('{'); ++i; continue; }
        const qsizetype close = text.indexOf(QLatin1Char('}'), i + 1);
        if (close < 0) return std::nullopt;
        const QString field = text.mid(i + 1, close - i - 1);
        if (field.contains(QLatin1Char('{'))) return std::nullopt;  // nested fields are not supported
        const qsizetype colon = field.indexOf(QLatin1Char(':'));
        const QString name = colon < 0 ? field : field.left(colon);
        const QString spec = colon < 0 ? QString() : field.mid(colon + 1);
        // An empty name would mean a positional argument, and '!', '.' and '[' a conversion,
        // attribute or index; none of these is supported.
        if (name.isEmpty() || name.contains(QLatin1Char('!')) || name.contains(QLatin1Char('.')) ||
            name.contains(QLatin1Char('[')))
            return std::nullopt;
        const QVariant *value = nullptr;
        // The search goes in list order, so the first of two entries with the same name wins.
        for (const auto &kv : values) {
            if (kv.first == name) { value = &kv.second; break; }
        }
        if (!value) return std::nullopt;
        auto piece = format_value(*value, spec);
        if (!piece) return std::nullopt;
        out += *piece;
        // Continues behind the closing brace. The inserted value is not scanned again, so braces
        // inside it stay plain text.
        i = close;
    }
    return out;
}

QString format(const QString &text, const NamedValues &values) {
    auto r = try_format(text, values);
    // A template that cannot be filled is returned with its placeholders instead of failing.
    return r ? *r : text;
}

QString html_escape(const QString &s) {
    QString out;
    out.reserve(s.size() + s.size() / 8);
    // A single pass over the source keeps the '&' of an entity just written from being escaped
    // again.
    for (const QChar c : s) {
        switch (c.unicode()) {
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        case '"': out += QStringLiteral("&quot;"); break;
        case '\'': out += QStringLiteral("&#x27;"); break;
        default: out += c;
        }
    }
    return out;
}

QString iso_local(const QDateTime &t, bool with_micros, QChar sep) {
    const QDateTime l = t.toLocalTime();
    // QTime holds milliseconds, so the last three of the six digits are zero.
    return iso_text(l.date(), l.time(), with_micros ? l.time().msec() * 1000 : 0, sep);
}

QString iso_utc(const QDateTime &t) {
    const QDateTime u = t.toUTC();
    return iso_text(u.date(), u.time(), u.time().msec() * 1000, QLatin1Char('T')) + QStringLiteral("+00:00");
}

QString iso_seconds(const QDateTime &t) {
    const QDateTime l = t.toLocalTime();
    return iso_text(l.date(), l.time(), 0, QLatin1Char('T'));
}

QString iso_now_local_micros() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto us = duration_cast<microseconds>(now.time_since_epoch()).count();
    long long secs = us / 1000000;
    long long micros = us % 1000000;
    // Division cuts toward zero, so a time before 1970 leaves a negative remainder: -1 microsecond
    // becomes second -1 with 999999 microseconds.
    if (micros < 0) { micros += 1000000; --secs; }
    const std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    localtime_r(&tt, &tm);
    const QDate d(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    // A leap second can be reported as 60, which QTime does not accept, so it is held at 59.
    const QTime tm_(tm.tm_hour, tm.tm_min, std::min(tm.tm_sec, 59));
    return iso_text(d, tm_, static_cast<int>(micros), QLatin1Char('T'));
}

} // namespace py
