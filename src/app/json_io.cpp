/*
 * Converts between JSON text, the ordered JSON value type, Qt variants and strings. Writing runs
 * through one recursive writer that appends to a single string, with layout taken from a Style.
 * Reading has two routes: the strict one measures nesting first and then builds a value, while the
 * tolerant one first swaps the bare non-finite words for a unique number literal and gives them
 * back in a SAX filter that also counts depth. Both routes share the scanner that steps over
 * string literals, and both report failure through the return value and optional out-parameters.
 */
#include "app/json_io.h"

#include "app/pyvalues.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

namespace qor::json {

namespace {

void append_hex4(std::string &out, unsigned v) {
    char buf[8];
    // The mask keeps the output at four hex digits, so the text is six characters plus the
    // terminator and fits the buffer. Code points above U+FFFF must be split into surrogates by
    // the caller.
    std::snprintf(buf, sizeof buf, "\\u%04x", v & 0xFFFFu);
    out += buf;
}

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i.
// Malformed input yields U+FFFD for the offending byte.
char32_t decode_utf8(const std::string &s, size_t &i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len = 0;
    char32_t cp = 0;
    if (b0 < 0x80) { ++i; return b0; }
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; }
    else { ++i; return 0xFFFD; }
    // Tested before the loop, so a sequence cut off by the end of the string is never read past
    // it. Only one byte is consumed, and the bytes after it are looked at again on their own.
    if (i + static_cast<size_t>(len) > s.size()) { ++i; return 0xFFFD; }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        if ((b & 0xC0) != 0x80) { ++i; return 0xFFFD; }
        // Each continuation byte adds six bits: E2 82 AC starts with 0x2, becomes 0x82, and ends
        // as 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    i += static_cast<size_t>(len);
    return cp;
}

// Appends the quoted literal byte by byte. The short escapes and the other control characters are
// handled first, so they come out the same in both modes; only what remains depends on
// ensure_ascii.
void write_string_impl(std::string &out, const std::string &s, bool ensure_ascii) {
    out.push_back('"');
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
        case '"': out += "\\\""; ++i; continue;
        case '\\': out += "\\\\"; ++i; continue;
        case '\n': out += "\\n"; ++i; continue;
        case '\r': out += "\\r"; ++i; continue;
        case '\t': out += "\\t"; ++i; continue;
        case '\b': out += "\\b"; ++i; continue;
        case '\f': out += "\\f"; ++i; continue;
        default: break;
        }
        if (c < 0x20) { append_hex4(out, c); ++i; continue; }
        // Multi-byte characters pass through here one byte at a time, unchanged, so no decoding is
        // needed in this mode.
        if (!ensure_ascii) { out.push_back(static_cast<char>(c)); ++i; continue; }
        if (c < 0x7F) { out.push_back(static_cast<char>(c)); ++i; continue; }
        const char32_t cp = decode_utf8(s, i);
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            append_hex4(out, 0xD800 + (v >> 10));
            append_hex4(out, 0xDC00 + (v & 0x3FF));
        } else {
            append_hex4(out, cp);
        }
    }
    out.push_back('"');
}

void write_real(std::string &out, double x) {
    // json.dumps writes non-finite reals as these JavaScript words.
    if (std::isnan(x)) { out += "NaN"; return; }
    if (std::isinf(x)) { out += x < 0 ? "-Infinity" : "Infinity"; return; }
    out += py::float_repr(x).toStdString();
}

// State of one dumps call. It holds the style by reference, so it must not outlive the Style given
// to it, and all levels of the recursion append to the same out.
struct Writer {
    const Style &style;
    std::string out;
    std::string item_sep_eol;  // the item separator at a line end

    // Called only when indent is 0 or more; a negative indent would turn into a huge count in the
    // cast. With indent 0 it breaks the line and adds no blanks.
    void newline(int level) {
        out.push_back('\n');
        out.append(static_cast<size_t>(style.indent) * static_cast<size_t>(level), ' ');
    }

    // Writes v at the given nesting level and recurses for children at level + 1, so stack use
    // grows with the depth of the value. The closing bracket goes back to the container's own
    // level.
    void write(const ojson &v, int level) {
        switch (v.type()) {
        case ojson::value_t::null: out += "null"; return;
        case ojson::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
        case ojson::value_t::number_integer: out += std::to_string(v.get<std::int64_t>()); return;
        case ojson::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); return;
        case ojson::value_t::number_float: write_real(out, v.get<double>()); return;
        case ojson::value_t::string: write_string_impl(out, v.get_ref<const std::string &>(), style.ensure_ascii); return;
        case ojson::value_t::array: {
            // Empty containers return early; otherwise an indented layout would put a line break
            // between the two brackets.
            if (v.empty()) { out += "[]"; return; }
            out.push_back('[');
            bool first = true;
            for (const auto &item : v) {
                separator(first, level + 1);
                write(item, level + 1);
            }
            close(level, ']');
            return;
        }
        case ojson::value_t::object: {
            if (v.empty()) { out += "{}"; return; }
            out.push_back('{');
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                separator(first, level + 1);
                write_string_impl(out, it.key(), style.ensure_ascii);
                out += style.key_separator;
                write(it.value(), level + 1);
            }
            close(level, '}');
            return;
        }
        // These two kinds have no JSON text form, so null takes their place and the surrounding
        // document stays well formed.
        case ojson::value_t::binary:
        case ojson::value_t::discarded:
            out += "null";
            return;
        }
    }

    // Runs before each item, so no separator can trail the last one. With indent 2, the array of 1
    // and 2 becomes "[", a line break and "  1", then ",", a line break and "  2"; close() adds
    // the last break and "]".
    void separator(bool &first, int level) {
        if (style.indent >= 0) {
            if (!first) out += item_sep_eol;
            newline(level);
        } else if (!first) {
            out += style.item_separator;
        }
        first = false;
    }

    void close(int level, char c) {
        if (style.indent >= 0) newline(level);
        out.push_back(c);
    }
};

} // namespace

std::string dumps(const ojson &value, const Style &style) {
    Writer w{style, {}, style.item_separator};
    while (!w.item_sep_eol.empty() && w.item_sep_eol.back() == ' ') w.item_sep_eol.pop_back();
    w.write(value, 0);
    // out is a member rather than a local variable, so without the explicit move the whole text
    // would be copied.
    return std::move(w.out);
}

std::string dumps_compact(const ojson &value) {
    static const Style compact{-1, ",", ":", false};
    return dumps(value, compact);
}

std::string dumps_indented(const ojson &value, int indent) {
    Style s;
    // A negative indent in Style means one line, so it is raised to 0 here: this function breaks
    // lines whatever the caller passes.
    s.indent = indent < 0 ? 0 : indent;
    return dumps(value, s);
}

QByteArray to_utf8(const std::string &s) { return QByteArray::fromStdString(s); }

namespace {

// Steps through a JSON text past its string literals: next() gives the
// position of the next character outside every string (the quotes
// included in the string), or npos at the end.
class OutsideStrings {
public:
    explicit OutsideStrings(std::string_view text) : text_(text) {}
    size_t next() {
        while (at_ < text_.size()) {
            const size_t i = at_++;
            const char c = text_[i];
            if (in_string_) {
                // Skips the escaped character, so that an escaped quote does not end the string. A
                // backslash at the very end moves at_ beyond the size, which the loop condition
                // takes as the end.
                if (c == '\\') ++at_;
                else if (c == '"') in_string_ = false;
                continue;
            }
            if (c == '"') {
                in_string_ = true;
                continue;
            }
            return i;
        }
        return std::string_view::npos;
    }
    // Goes on from `pos`, which lies outside every string.
    void skip_to(size_t pos) { at_ = pos; }

private:
    std::string_view text_;
    size_t at_ = 0;
    bool in_string_ = false;
};

} // namespace

// Counts brackets without matching their kinds and returns at the first one too many: with
// max_depth 2, "[[[" stops at the third bracket whatever follows.
bool nesting_exceeds(std::string_view text, int max_depth) {
    int depth = 0;
    OutsideStrings walk(text);
    for (size_t i; (i = walk.next()) != std::string_view::npos;) {
        switch (text[i]) {
        case '[':
        case '{':
            if (++depth > max_depth) return true;
            break;
        case ']':
        case '}':
            // Unbalanced closers are the parser's to refuse.
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return false;
}

std::optional<ojson> parse(std::string_view text, std::string *error, ParseFailure *failure) {
    // Goes first, so text nested too deeply is refused before any value is built. The default
    // limit is the kMaxParseDepth named in the message.
    if (nesting_exceeds(text)) {
        if (error) *error = "nested more than " + std::to_string(kMaxParseDepth) + " levels deep";
        if (failure) *failure = ParseFailure::TooDeep;
        return std::nullopt;
    }
    try {
        // NaN/Infinity are not JSON and the parser refuses them; comments too.
        return ojson::parse(text.begin(), text.end());
    } catch (const ojson::exception &e) {
        if (error) *error = e.what();
        if (failure) *failure = ParseFailure::Malformed;
    }
    return std::nullopt;
}

std::optional<ojson> parse(const QByteArray &text, std::string *error, ParseFailure *failure) {
    return parse(std::string_view(text.constData(), static_cast<size_t>(text.size())), error, failure);
}

// Booleans are not numbers here and give nullopt, as do null and containers. Integers are
// converted to double, so those beyond 2^53 may be rounded.
std::optional<double> as_finite_number(const ojson &v, bool allow_text) {
    std::optional<double> r;
    if (v.is_number_integer() || v.is_number_unsigned() || v.is_number_float()) {
        r = v.get<double>();
    } else if (allow_text && v.is_string()) {
        r = py::parse_float(QString::fromStdString(v.get_ref<const std::string &>()));
    }
    // Tested after both branches, so a text that reads as infinite or NaN is refused just like a
    // stored real.
    if (r && !std::isfinite(*r)) return std::nullopt;
    return r;
}

QString to_qstring(const ojson &v) {
    if (!v.is_string()) return {};
    return QString::fromStdString(v.get_ref<const std::string &>());
}

ojson from_qstring(const QString &s) { return ojson(s.toStdString()); }

// Picks the JSON kind by the variant's stored type, not by what it could convert to, which is what
// keeps 3 and 3.0 apart. Containers recurse, and an invalid variant becomes null, matching what
// to_variant makes of null.
ojson from_variant(const QVariant &v) {
    if (!v.isValid()) return nullptr;
    switch (v.typeId()) {
    case QMetaType::Nullptr: return nullptr;
    case QMetaType::Bool: return v.toBool();
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Char:
    case QMetaType::SChar: return static_cast<long long>(v.toLongLong());
    // Unsigned types have their own path because values above the signed 64-bit maximum would turn
    // negative on the other one.
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UChar: return static_cast<unsigned long long>(v.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        // A real that is not finite has no JSON form.
        const double d = v.toDouble();
        return std::isfinite(d) ? ojson(d) : ojson();
    }
    case QMetaType::QString: return v.toString().toStdString();
    case QMetaType::QStringList: {
        ojson a = ojson::array();
        for (const QString &s : v.toStringList()) a.push_back(s.toStdString());
        return a;
    }
    case QMetaType::QVariantList: {
        ojson a = ojson::array();
        for (const QVariant &item : v.toList()) a.push_back(from_variant(item));
        return a;
    }
    case QMetaType::QVariantMap: {
        ojson o = ojson::object();
        // The local copy gives both iterators the same container; calling toMap() twice would
        // compare iterators of two temporaries.
        const QVariantMap m = v.toMap();
        for (auto it = m.constBegin(); it != m.constEnd(); ++it) o[it.key().toStdString()] = from_variant(it.value());
        return o;
    }
    // Keys are added in the hash's iteration order, which is unspecified, so the same data may be
    // written in a different order.
    case QMetaType::QVariantHash: {
        ojson o = ojson::object();
        const QVariantHash m = v.toHash();
        for (auto it = m.constBegin(); it != m.constEnd(); ++it) o[it.key().toStdString()] = from_variant(it.value());
        return o;
    }
    default:
        // Takes other sequence types that Qt can view as a list. Byte arrays are kept out and
        // become text below.
        if (v.canConvert<QVariantList>() && v.typeId() != QMetaType::QByteArray) {
            ojson a = ojson::array();
            for (const QVariant &item : v.toList()) a.push_back(from_variant(item));
            return a;
        }
        // Last resort for all other types: the variant's text form, which is an empty string when
        // Qt has no conversion to text.
        return v.toString().toStdString();
    }
}

// Inverse of from_variant for plain JSON data. Binary and discarded values end in the default
// branch as an invalid variant, the same as null.
QVariant to_variant(const ojson &j) {
    switch (j.type()) {
    case ojson::value_t::null: return {};
    case ojson::value_t::boolean: return j.get<bool>();
    case ojson::value_t::number_integer: return integer_variant(j.get<std::int64_t>());
    case ojson::value_t::number_unsigned: return unsigned_variant(j.get<std::uint64_t>());
    case ojson::value_t::number_float: return j.get<double>();
    case ojson::value_t::string: return QString::fromStdString(j.get<std::string>());
    case ojson::value_t::array: {
        QVariantList list;
        for (const ojson &item : j) list.append(to_variant(item));
        return list;
    }
    case ojson::value_t::object: {
        QVariantMap m;
        for (auto it = j.begin(); it != j.end(); ++it) m.insert(QString::fromStdString(it.key()), to_variant(it.value()));
        return m;
    }
    default: return {};
    }
}

// Narrows to int when the value fits: 2147483647 stays an int, 2147483648 becomes a qlonglong.
// Code that checks the variant's type must expect both.
QVariant integer_variant(std::int64_t n) {
    if (n >= INT_MIN && n <= INT_MAX) return static_cast<int>(n);
    return static_cast<qlonglong>(n);
}

// nlohmann's parser stores non-negative integers as unsigned, so an ordinary 3 from a file comes
// through here and still ends up as an int.
QVariant unsigned_variant(std::uint64_t n) {
    if (n <= static_cast<std::uint64_t>(INT_MAX)) return static_cast<int>(n);
    return static_cast<qulonglong>(n);
}

namespace {

// The bare words for non-finite reals outside strings, in order, each put in
// place of a number literal that the text does not hold otherwise, so that
// nlohmann's parser reads them and the handler below can tell them apart.
struct NonfiniteWords {
    std::string text;         // the text with the words replaced
    std::string placeholder;  // the literal standing for each word
    std::vector<std::pair<double, std::string>> words;  // value and word, in text order
};

// Returns nullopt when nothing was replaced, so the caller can parse the original text without a
// copy. Words in places where no value can stand are left for the parser to refuse.
std::optional<NonfiniteWords> replace_nonfinite_words(std::string_view text) {
    static const struct {
        const char *word;
        double value;
    } kWords[] = {{"-Infinity", -HUGE_VAL}, {"Infinity", HUGE_VAL}, {"NaN", std::nan("")}};
    std::optional<NonfiniteWords> out;
    // Most texts hold neither word anywhere; those need no walk at all.
    if (text.find("NaN") == std::string_view::npos && text.find("Infinity") == std::string_view::npos) return out;
    size_t copied = 0;
    OutsideStrings walk(text);
    for (size_t i; (i = walk.next()) != std::string_view::npos;) {
        const char c = text[i];
        // Cheap filter on the first character of the three words. A minus sign before an ordinary
        // number gets past it and then matches no word.
        if (c != 'N' && c != 'I' && c != '-') continue;
        // A word stands where a value may start and ends where a value may.
        size_t before = i;
        while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t' || text[before - 1] == '\n' ||
                              text[before - 1] == '\r'))
            --before;
        // Also keeps the Infinity within "-Infinity" from matching alone, since a minus sign is
        // not among the accepted predecessors. A word at the very start of the text is accepted as
        // a top-level value.
        if (before > 0 && text[before - 1] != '[' && text[before - 1] != ',' && text[before - 1] != ':') continue;
        for (const auto &w : kWords) {
            const std::string_view word(w.word);
            if (text.substr(i, word.size()) != word) continue;
            const size_t after = i + word.size();
            // A longer token such as NaN1 or Infinity.5 is not the word; it stays in the text and
            // the parser rejects it.
            if (after < text.size() && (std::isalnum(static_cast<unsigned char>(text[after])) || text[after] == '.' ||
                                        text[after] == '_' || text[after] == '+' || text[after] == '-'))
                continue;
            if (!out) {
                out.emplace();
                // A literal of the number form that the text does not hold.
                out->placeholder.append("0e0");
                // Adds zeros to the exponent, 0e0, 0e00, 0e000, until the text does not contain
                // the literal. The value stays zero, and the loop ends at the latest when the
                // literal is longer than the text.
                while (text.find(out->placeholder) != std::string_view::npos)
                    out->placeholder.insert(out->placeholder.begin() + 2, '0');
            }
            // Copies the stretch since the last word, then the literal. For "[1,NaN]" the word is
            // at 3: "[1," and "0e0" are appended, copied becomes 6, and the final append adds "]",
            // giving "[1,0e0]".
            out->text.append(text.substr(copied, i - copied));
            out->text.append(out->placeholder);
            out->words.emplace_back(w.value, std::string(word));
            copied = i + word.size();
            walk.skip_to(copied);
            break;
        }
    }
    if (out) out->text.append(text.substr(copied));
    return out;
}

// Passes every callback on, within the depth limit, with the placeholders
// given back as the words they stand for. Next is a SAX handler of
// nlohmann's kind (virtual or not).
template <class Next> class NonfiniteSax {
public:
    using number_integer_t = ojson::number_integer_t;
    using number_unsigned_t = ojson::number_unsigned_t;
    using number_float_t = ojson::number_float_t;
    using string_t = ojson::string_t;
    using binary_t = ojson::binary_t;

    // Keeps a reference and a pointer, so the handler and the word list must outlive the parse. A
    // null words means that no literal was replaced.
    NonfiniteSax(Next &next, const NonfiniteWords *words) : next_(next), words_(words) {}
    bool too_deep = false;
    bool malformed = false;

    bool null() { return next_.null(); }
    bool boolean(bool v) { return next_.boolean(v); }
    bool number_integer(number_integer_t v) { return next_.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return next_.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t &s) {
        // Compares the literal's source text, not its value, so a real zero in the document is
        // left alone. Callbacks come in text order, which is why a running index finds the right
        // word.
        if (words_ && s == words_->placeholder && next_word_ < words_->words.size()) {
            const auto &[value, word] = words_->words[next_word_++];
            return next_.number_float(value, word);
        }
        return next_.number_float(v, s);
    }
    bool string(string_t &v) { return next_.string(v); }
    bool binary(binary_t &v) { return next_.binary(v); }
    // Depth is counted before the event is passed on, so the handler never sees the container that
    // goes over the limit. Returning false makes the parser stop.
    bool start_object(std::size_t n) { return deeper() && next_.start_object(n); }
    bool key(string_t &v) { return next_.key(v); }
    bool end_object() {
        --depth_;
        return next_.end_object();
    }
    bool start_array(std::size_t n) { return deeper() && next_.start_array(n); }
    bool end_array() {
        --depth_;
        return next_.end_array();
    }
    template <class Exception> bool parse_error(std::size_t pos, const std::string &token, const Exception &e) {
        malformed = true;
        return next_.parse_error(pos, token, e);
    }

private:
    bool deeper() {
        if (++depth_ <= kMaxParseDepth) return true;
        too_deep = true;
        return false;
    }
    Next &next_;
    const NonfiniteWords *words_;
    size_t next_word_ = 0;
    int depth_ = 0;
};

template <class Next> bool run_nonfinite(std::string_view text, Next &handler, ParseFailure *failure) {
    const std::optional<NonfiniteWords> words = replace_nonfinite_words(text);
    // Views either the rewritten text or the caller's own. words must stay alive until the parse
    // ends, since both this view and the SAX filter point into it.
    const std::string_view read = words ? std::string_view(words->text) : text;
    NonfiniteSax<Next> sax(handler, words ? &*words : nullptr);
    // nlohmann's SAX parser keeps its nesting on the heap: deep input cannot
    // overflow the stack before the depth limit stops it.
    bool ok = false;
    try {
        ok = ojson::sax_parse(read.begin(), read.end(), &sax);
    } catch (const ojson::exception &) {
        sax.malformed = true;
    }
    // Written only on failure. The depth flag is tested first; when neither flag is set, the
    // handler itself returned false, which is Stopped.
    if (!ok && failure)
        *failure = sax.too_deep ? ParseFailure::TooDeep : sax.malformed ? ParseFailure::Malformed : ParseFailure::Stopped;
    return ok;
}

} // namespace

bool sax_parse_with_nonfinite(std::string_view text, nlohmann::json_sax<ojson> &handler, ParseFailure *failure) {
    return run_nonfinite(text, handler, failure);
}

std::optional<ojson> parse_with_nonfinite(std::string_view text, ParseFailure *failure) {
    ojson value;
    // Builds into value by reference. The false turns off its exceptions, so a syntax error shows
    // up as a false result and in is_errored().
    nlohmann::detail::json_sax_dom_parser<ojson> dom(value, false);
    ParseFailure why = ParseFailure::Malformed;
    if (run_nonfinite(text, dom, &why) && !dom.is_errored()) return value;
    // This function has no handler of the caller's that could stop the reading, so anything other
    // than TooDeep is reported as Malformed.
    if (failure) *failure = why == ParseFailure::TooDeep ? ParseFailure::TooDeep : ParseFailure::Malformed;
    return std::nullopt;
}

// Gives callers that assemble JSON text themselves the same escaping as the writer. It appends, so
// what out already holds is kept.
void append_string(std::string &out, const std::string &utf8, bool ensure_ascii) {
    write_string_impl(out, utf8, ensure_ascii);
}

} // namespace qor::json
