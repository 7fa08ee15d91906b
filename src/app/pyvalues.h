#pragma once
// Numbers and texts that follow Python's rules. Files, message texts and the
// clipboard depend on these exact results, so nothing else may format a number
// that the program shows or stores.
#include <QString>
#include <QVariant>
#include <QDateTime>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include <utility>

namespace py {

// round(x): half to even on the exact binary value (2.5 -> 2, 3.5 -> 4).
double round0(double x);
// round(x, n): the decimal nearest to the exact binary value, ties to even
// (0.125 -> 0.12, 2.675 -> 2.67). Non-finite values are returned unchanged.
double round_n(double x, int n);
// f"{x:.nf}" (0.125 -> "0.12", 12.25 -> "12.2"; nan -> "nan", inf -> "inf").
QString fixed(double x, int n);
// f"{x:,.nf}" and f"{n:,}": always "," as thousands separator.
QString fixed_grouped(double x, int n);
QString int_grouped(long long n);
// repr(float): shortest round-trip digits, Python layout ("3.0", "0.1", "1e-05", "1e+16").
QString float_repr(double x);
// str(value): int "3", float repr "3.0", bool "True"/"False", text as is, null "None".
QString str(const QVariant &v);
// float(text): blanks, sign, exponent, "inf"/"nan" words; non-finite results and
// unparsable texts give nullopt.
std::optional<double> parse_float(const QString &text);
// int(text): optional blanks and sign, decimal digits only.
std::optional<long long> parse_int(const QString &text);
// int(x): truncation toward zero; non-finite or out-of-range gives nullopt.
std::optional<long long> trunc_int(double x);
// Python modulo (never negative for a positive divisor).
long long mod(long long a, long long b);
double fmod_py(double a, double b);
// Rotation normalised into 0..359.
int normalize_rotation(long long degrees);

// Code-point counts and cuts (a surrogate pair is one character).
int cp_len(const QString &s);
QString cp_left(const QString &s, int n);      // s[:n]
QString cp_mid(const QString &s, int pos, int n = -1);  // s[pos:pos+n]
std::u32string to_u32(const QString &s);
QString from_u32(const std::u32string &s);
// str.casefold(): full case folding through ICU ("Straße" -> "strasse").
QString casefold(const QString &s);
// Compare after full folding; sort key is the folded text's code points.
bool fold_equal(const QString &a, const QString &b);
bool fold_less(const QString &a, const QString &b);
// str.strip(), str.lower(), str.upper() with Python's notion of white space.
QString strip(const QString &s);
QString lower(const QString &s);
QString upper(const QString &s);
// Python's white space (str.isspace()) for one code point.
bool is_space(char32_t c);

// The text formatter of the translation table: fills {name} and {name:.Nf}
// (also {name:,} and {name:,.Nf}, {name:d}); "{{" and "}}" are literal braces.
// Unknown fields or bad specs make it fail, and the raw text is returned.
// Values not used by the text are ignored; substituted values are never re-scanned.
using NamedValues = std::vector<std::pair<QString, QVariant>>;
std::optional<QString> try_format(const QString &text, const NamedValues &values);
QString format(const QString &text, const NamedValues &values);

// html.escape(s, quote=True): & < > " and ' (as &#x27;).
QString html_escape(const QString &s);

// datetime.isoformat(): "2026-12-15T08:16:18.123456" (microseconds omitted when
// zero); UTC as "+00:00". sep is the separator between date and time.
QString iso_local(const QDateTime &t, bool with_micros = true, QChar sep = QChar('T'));
QString iso_utc(const QDateTime &t);
// Local time to whole seconds, "YYYY-MM-DDTHH:MM:SS".
QString iso_seconds(const QDateTime &t);
// datetime.now().isoformat(): local time with real microseconds from the system clock.
QString iso_now_local_micros();

} // namespace py
