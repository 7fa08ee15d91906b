#pragma once
// JSON as the program's files and peers expect it: keys in insertion order,
// non-ASCII text unescaped, reals always with a fraction or exponent (15.0,
// not 15), integers and reals kept apart, layout chosen per file the way
// Python's json.dumps lays it out.
#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <optional>
#include <string>
#include <string_view>

namespace qor::json {

using ojson = nlohmann::ordered_json;

struct Style {
    int indent = -1;                 // < 0: one line
    std::string item_separator = ", ";
    std::string key_separator = ": ";
    bool ensure_ascii = false;       // true: non-ASCII as \uXXXX (surrogate pairs above U+FFFF)
};

// json.dumps(value) with the given layout. With indent >= 0 the item separator
// is taken without its trailing blank at line ends, as Python does.
std::string dumps(const ojson &value, const Style &style = {});
// json.dumps(value, ensure_ascii=False, separators=(",", ":"))
std::string dumps_compact(const ojson &value);
// json.dumps(value, ensure_ascii=False, indent=indent)
std::string dumps_indented(const ojson &value, int indent = 2);
// Appends one JSON string literal (quotes included) for UTF-8 text, escaped as
// json.dumps escapes it.
void append_string(std::string &out, const std::string &utf8, bool ensure_ascii = false);
QByteArray to_utf8(const std::string &s);

// Deepest nesting of arrays and objects accepted from outside. The files the
// program writes stay within a handful of levels; far deeper input would
// overflow the stack in the recursive copies and writers of a parsed value.
inline constexpr int kMaxParseDepth = 400;

// Why a parse gave no value. Stopped: the SAX handler ended the reading.
enum class ParseFailure { Malformed, TooDeep, Stopped };

// Parses JSON text; nullopt (and a short reason in *error) when malformed or
// nested deeper than kMaxParseDepth. NaN and Infinity literals are refused.
// Every JSON from outside the program goes through here.
std::optional<ojson> parse(std::string_view text, std::string *error = nullptr, ParseFailure *failure = nullptr);
std::optional<ojson> parse(const QByteArray &text, std::string *error = nullptr, ParseFailure *failure = nullptr);
// Whether the text opens more than max_depth arrays or objects at once
// (brackets inside strings do not count). Linear, without building a value.
bool nesting_exceeds(std::string_view text, int max_depth = kMaxParseDepth);

// The project file's reading (its writer follows Python's json module): as
// parse, and the bare words NaN, Infinity and -Infinity read as the reals
// they stand for.
std::optional<ojson> parse_with_nonfinite(std::string_view text, ParseFailure *failure = nullptr);
// The same reading delivered to a SAX handler, without building a value:
// nlohmann's callbacks in document order, NaN and the infinities as
// number_float with the word as their text. Past kMaxParseDepth the reading
// stops (TooDeep). False when the reading did not reach the end.
bool sax_parse_with_nonfinite(std::string_view text, nlohmann::json_sax<ojson> &handler,
                              ParseFailure *failure = nullptr);

// Reads a real from a JSON value (integer or real, or, when allow_text, a
// text that float() accepts); nullopt when absent, non-numeric or not finite.
std::optional<double> as_finite_number(const ojson &v, bool allow_text = false);

QString to_qstring(const ojson &v);  // the string value, else empty
ojson from_qstring(const QString &s);

// Run-time values kept as variants, as JSON and back. Integers and reals stay
// apart (3 and 3.0 survive a file); a real that is not finite becomes null.
// QVariantMap sorts its keys, so key order is not kept through a variant.
ojson from_variant(const QVariant &v);
QVariant to_variant(const ojson &j);
// The variants of JSON integers as to_variant makes them (int when it fits).
QVariant integer_variant(std::int64_t n);
QVariant unsigned_variant(std::uint64_t n);

} // namespace qor::json
