#include "app/services/work_row_codec.h"

#include "app/json_io.h"
#include "app/pyvalues.h"
#include "app/services/project_db_service.h"

#include <QVariant>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace qor {

namespace {

// True when strip() would change the text or an empty text needs its default.
bool needs_clean(const QString &s) {
    if (s.isEmpty()) return true;
    return py::is_space(s.front().unicode()) || py::is_space(s.back().unicode());
}

void append_json_string(std::string &out, const QString &s);

// UTF-16 to escaped UTF-8 without an intermediate buffer; false (nothing
// appended) when the text holds a lone surrogate, which the general
// conversion handles.
bool append_json_string_fast(std::string &out, const QString &s) {
    const char16_t *p = reinterpret_cast<const char16_t *>(s.utf16());
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c > 0xDBFF || i + 1 >= n || p[i + 1] < 0xDC00 || p[i + 1] > 0xDFFF) return false;
            ++i;
        }
    }
    out.push_back('"');
    for (qsizetype i = 0; i < n; ++i) {
        const char32_t c = p[i];
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20) {
                    static const char hex[] = "0123456789abcdef";
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                } else {
                    out.push_back(static_cast<char>(c));
                }
            }
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c >= 0xD800 && c <= 0xDBFF) {
            const char32_t cp = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
            ++i;
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    out.push_back('"');
    return true;
}

void append_json_string(std::string &out, const QString &s) {
    if (append_json_string_fast(out, s)) return;
    qor::json::append_string(out, s.toUtf8().toStdString());
}

// repr(float) laid out as Python does: fixed notation for decimal exponents
// -4 <= e < 16, otherwise d[.ddd]e+XX; NaN and the infinities as JSON words.
void append_json_real(std::string &out, double x) {
    if (std::isnan(x)) {
        out += "NaN";
        return;
    }
    if (std::isinf(x)) {
        out += x > 0 ? "Infinity" : "-Infinity";
        return;
    }
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    bool neg = false;
    if (!sci.empty() && sci.front() == '-') {
        neg = true;
        sci.remove_prefix(1);
    }
    const size_t epos = sci.find('e');
    std::string digits;
    digits.push_back(sci[0]);
    if (epos > 1) digits.append(sci.substr(2, epos - 2));
    int exp10 = 0;
    std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
    if (neg) out.push_back('-');
    const int n = static_cast<int>(digits.size());
    if (exp10 >= -4 && exp10 < 16) {
        if (exp10 < 0) {
            out += "0.";
            out.append(static_cast<size_t>(-exp10 - 1), '0');
            out += digits;
        } else if (exp10 + 1 >= n) {
            out += digits;
            out.append(static_cast<size_t>(exp10 + 1 - n), '0');
            out += ".0";
        } else {
            out.append(digits, 0, static_cast<size_t>(exp10 + 1));
            out.push_back('.');
            out.append(digits, static_cast<size_t>(exp10 + 1));
        }
    } else {
        out.push_back(digits[0]);
        if (n > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.push_back(exp10 < 0 ? '-' : '+');
        const int a = exp10 < 0 ? -exp10 : exp10;
        if (a < 10) out.push_back('0');
        out += std::to_string(a);
    }
}

void append_row(std::string &out, const WorkRow &r) {
    out.push_back('[');
    out += r.valid ? "true" : "false";
    out.push_back(',');
    append_json_string(out, r.unit);
    out.push_back(',');
    append_json_string(out, r.process);
    out.push_back(',');
    out += std::to_string(r.cycle);
    out.push_back(',');
    append_json_string(out, r.work_element);
    out.push_back(',');
    append_json_string(out, r.unit_motion);
    out.push_back(',');
    append_json_real(out, r.start);
    out.push_back(',');
    append_json_real(out, r.end);
    out.push_back(',');
    append_json_real(out, r.interval);
    out.push_back(',');
    append_json_string(out, r.type);
    out.push_back(']');
}

// A flat JSON array of scalars, decoded without building a document.
struct Scalar {
    enum Type { Null, Bool, Int, Real, Text } type = Null;
    bool b = false;
    long long i = 0;
    double d = 0.0;
    QString s;
};

// A read position in a JSON text, with the steps both decoders take.
struct TextCursor {
    const char *p_ = nullptr;
    const char *e_ = nullptr;

    // Steps over `c` when it comes next.
    bool eat(char c) {
        if (p_ < e_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    // Steps over the letters of `w` when they come next.
    bool word(const char *w) {
        const size_t n = std::strlen(w);
        if (static_cast<size_t>(e_ - p_) < n || std::memcmp(p_, w, n) != 0) return false;
        p_ += n;
        return true;
    }
};

class FlatArrayDecoder : private TextCursor {
public:
    explicit FlatArrayDecoder(std::string_view t) : TextCursor{t.data(), t.data() + t.size()} {}

    // false when the text is not a flat array of scalars (the caller then
    // takes the general parser).
    bool decode(std::vector<Scalar> &out) {
        ws();
        if (!eat('[')) return false;
        ws();
        if (eat(']')) return end();
        for (;;) {
            Scalar v;
            if (!value(v)) return false;
            out.push_back(std::move(v));
            ws();
            if (eat(',')) {
                ws();
                continue;
            }
            if (eat(']')) return end();
            return false;
        }
    }

private:
    bool end() {
        ws();
        return p_ == e_;
    }
    void ws() {
        while (p_ < e_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    bool value(Scalar &v) {
        if (p_ >= e_) return false;
        switch (*p_) {
        case 't': v.type = Scalar::Bool; v.b = true; return word("true");
        case 'f': v.type = Scalar::Bool; v.b = false; return word("false");
        case 'n': v.type = Scalar::Null; return word("null");
        case 'N': v.type = Scalar::Real; v.d = std::numeric_limits<double>::quiet_NaN(); return word("NaN");
        case 'I': v.type = Scalar::Real; v.d = std::numeric_limits<double>::infinity(); return word("Infinity");
        case '"': return string(v);
        default: return number(v);
        }
    }
    bool number(Scalar &v) {
        if (word("-Infinity")) {
            v.type = Scalar::Real;
            v.d = -std::numeric_limits<double>::infinity();
            return true;
        }
        const char *start = p_;
        const char *q = p_;
        if (q < e_ && *q == '-') ++q;
        if (q >= e_ || !(*q >= '0' && *q <= '9')) return false;
        if (*q == '0') {
            ++q;
        } else {
            while (q < e_ && *q >= '0' && *q <= '9') ++q;
        }
        bool real = false;
        if (q < e_ && *q == '.') {
            real = true;
            ++q;
            if (q >= e_ || !(*q >= '0' && *q <= '9')) return false;
            while (q < e_ && *q >= '0' && *q <= '9') ++q;
        }
        if (q < e_ && (*q == 'e' || *q == 'E')) {
            real = true;
            ++q;
            if (q < e_ && (*q == '+' || *q == '-')) ++q;
            if (q >= e_ || !(*q >= '0' && *q <= '9')) return false;
            while (q < e_ && *q >= '0' && *q <= '9') ++q;
        }
        if (real) {
            v.type = Scalar::Real;
            const auto r = std::from_chars(start, q, v.d);
            if (r.ec != std::errc() || r.ptr != q) return false;
        } else {
            v.type = Scalar::Int;
            const auto r = std::from_chars(start, q, v.i);
            if (r.ec != std::errc() || r.ptr != q) return false; // too large: general parser
        }
        p_ = q;
        return true;
    }
    bool string(Scalar &v) {
        ++p_;
        const char *start = p_;
        while (p_ < e_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
        if (p_ < e_ && *p_ == '"') {
            v.type = Scalar::Text;
            v.s = QString::fromUtf8(start, p_ - start);
            ++p_;
            return true;
        }
        // Escapes or control characters: leave it to the general parser.
        return false;
    }

};

QVariant to_variant(const ojson &v) {
    switch (v.type()) {
    case ojson::value_t::boolean: return v.get<bool>();
    case ojson::value_t::number_integer: return QVariant::fromValue(v.get<long long>());
    case ojson::value_t::number_unsigned: return QVariant::fromValue(static_cast<double>(v.get<unsigned long long>()));
    case ojson::value_t::number_float: return v.get<double>();
    case ojson::value_t::string: return QString::fromStdString(v.get<std::string>());
    case ojson::value_t::null:
    case ojson::value_t::discarded: return QVariant();
    default: return QString::fromStdString(json::dumps_compact(v));
    }
}

QVariant to_variant(const Scalar &v) {
    switch (v.type) {
    case Scalar::Bool: return v.b;
    case Scalar::Int: return QVariant::fromValue(v.i);
    case Scalar::Real: return v.d;
    case Scalar::Text: return v.s;
    case Scalar::Null: break;
    }
    return QVariant();
}

// The ten-field form as the writer stores it, taken without the generic
// normalisation when nothing in it needs cleaning.
std::optional<WorkRow> canonical_row(std::vector<Scalar> &f) {
    if (f.size() != static_cast<size_t>(ROW_FIELD_COUNT)) return std::nullopt;
    auto is_text = [&](int c) { return f[static_cast<size_t>(c)].type == Scalar::Text; };
    auto is_num = [&](int c) {
        const auto t = f[static_cast<size_t>(c)].type;
        return t == Scalar::Real || t == Scalar::Int;
    };
    auto num = [&](int c) {
        const Scalar &s = f[static_cast<size_t>(c)];
        return s.type == Scalar::Int ? static_cast<double>(s.i) : s.d;
    };
    const Scalar &cyc = f[COL_CYCLE];
    if (f[COL_VALID].type != Scalar::Bool || !is_text(COL_UNIT) || !is_text(COL_PROCESS) ||
        cyc.type != Scalar::Int || cyc.i > std::numeric_limits<int>::max() ||
        cyc.i < std::numeric_limits<int>::min() || !is_text(COL_WORK_ELEMENT) || !is_text(COL_UNIT_MOTION) ||
        !is_num(COL_START) || !is_num(COL_END) || !is_num(COL_INTERVAL) || !is_text(COL_TYPE))
        return std::nullopt;
    WorkRow r;
    r.valid = f[COL_VALID].b;
    r.unit = std::move(f[COL_UNIT].s);
    r.process = std::move(f[COL_PROCESS].s);
    r.cycle = static_cast<int>(cyc.i);
    r.work_element = std::move(f[COL_WORK_ELEMENT].s);
    r.unit_motion = std::move(f[COL_UNIT_MOTION].s);
    r.start = num(COL_START);
    r.end = num(COL_END);
    r.interval = num(COL_INTERVAL);
    r.type = std::move(f[COL_TYPE].s);
    return is_normal_unit_row(r) ? r : normalize_unit_row(r);
}

// The general parser's reading of a row text: not JSON gives an empty
// array (the default row); nesting too deep is a damaged file.
ojson parse_row_value(std::string_view text) {
    json::ParseFailure failure = json::ParseFailure::Malformed;
    auto v = json::parse(text, nullptr, &failure);
    if (v) return std::move(*v);
    if (failure == json::ParseFailure::TooDeep)
        throw ProjectDbError(ProjectDbError::Kind::Format, ProjectDatabaseService::INVALID_PROJECT);
    return ojson::array();
}

} // namespace

// Rows as the writer lays them out are taken apart in one pass, repeated
// texts of a column sharing one string; anything else goes through the flat
// decoder or the general parser and the normaliser.
class WorkRowReader::Impl : private TextCursor {
public:
    Impl() : cache_(kTextColumns * kSlots) {
        // The defaults are the most common texts of all.
        const WorkRow d;
        for (const int col : {COL_UNIT, COL_PROCESS, COL_WORK_ELEMENT, COL_UNIT_MOTION, COL_TYPE}) {
            const QString &value = field_text(d, col);
            const std::string bytes = value.toStdString();
            const Key key = key_of(bytes.data(), bytes.size());
            cache_[slot_index(col, key)] = {bytes, value, key, true, true};
        }
    }

    std::optional<WorkRow> read(std::string_view text) {
        WorkRow r;
        if (!read_into(text, r)) return std::nullopt;
        return r;
    }
    // Fills `r`, which must be a default row; false when the text is JSON but
    // not an array (no row).
    bool read_into(std::string_view text, WorkRow &r) {
        bool clean = true;
        if (canonical(text, r, clean)) {
            if (!clean) r = normalize_unit_row(r);
            return true;
        }
        auto g = generic(text);
        if (!g) return false;
        r = std::move(*g);
        return true;
    }

private:
    static std::optional<WorkRow> generic(std::string_view text) {
        std::vector<Scalar> fields;
        fields.reserve(ROW_FIELD_COUNT);
        if (FlatArrayDecoder(text).decode(fields)) {
            if (auto r = canonical_row(fields)) return r;
            QVariantList list;
            list.reserve(static_cast<qsizetype>(fields.size()));
            for (const Scalar &s : fields) list.append(to_variant(s));
            return normalize_unit_row(list);
        }
        const ojson v = parse_row_value(text);
        if (!v.is_array()) return std::nullopt;
        QVariantList list;
        for (const auto &e : v) list.append(to_variant(e));
        return normalize_unit_row(list);
    }

    // `clean` ends false when a text needs the normaliser (blanks around it,
    // or empty where the column has a default).
    bool canonical(std::string_view t, WorkRow &r, bool &clean) {
        p_ = t.data();
        e_ = t.data() + t.size();
        if (!eat('[')) return false;
        if (eat('t')) {
            if (!word("rue")) return false;
            r.valid = true;
        } else if (eat('f')) {
            if (!word("alse")) return false;
            r.valid = false;
        } else {
            return false;
        }
        long long cycle = 0;
        if (!(eat(',') && text(COL_UNIT, r.unit, clean) && eat(',') && text(COL_PROCESS, r.process, clean) &&
              eat(',') && integer(cycle) && eat(',') && text(COL_WORK_ELEMENT, r.work_element, clean) && eat(',') &&
              text(COL_UNIT_MOTION, r.unit_motion, clean) && eat(',') && real(r.start) && eat(',') && real(r.end) &&
              eat(',') && real(r.interval) && eat(',') && text(COL_TYPE, r.type, clean) && eat(']') && p_ == e_))
            return false;
        if (cycle > std::numeric_limits<int>::max() || cycle < std::numeric_limits<int>::min()) return false;
        r.cycle = static_cast<int>(cycle);
        return true;
    }
    // A string without escapes or control characters (others are left to
    // the general parser), looked up in the column's cache.
    bool text(int col, QString &out, bool &clean) {
        if (!eat('"')) return false;
        const char *start = p_;
        const char *quote = closing_quote(start, e_);
        if (!quote) return false;
        p_ = quote + 1;
        const size_t n = static_cast<size_t>(quote - start);
        const Key key = key_of(start, n);
        Slot &slot = cache_[slot_index(col, key)];
        if (!(slot.used && slot.key == key &&
              (n <= kKeyBytes || std::memcmp(slot.bytes.data(), start, n) == 0))) {
            slot.bytes.assign(start, n);
            slot.value = QString::fromUtf8(start, static_cast<qsizetype>(n));
            slot.key = key;
            slot.used = true;
            slot.clean = (col == COL_UNIT && slot.value.isEmpty()) || !needs_clean(slot.value);
        }
        out = slot.value;
        clean = clean && slot.clean;
        return true;
    }
    // The closing quote of a string that starts at b, or null when a
    // backslash or a control character comes first. Eight bytes at a time:
    // the lowest flagged byte of each test is exact.
    static const char *closing_quote(const char *b, const char *e) {
        constexpr uint64_t ones = 0x0101010101010101ull;
        constexpr uint64_t highs = 0x8080808080808080ull;
        auto zero_bytes = [](uint64_t v) { return (v - ones) & ~v & highs; };
        while (e - b >= 8) {
            uint64_t x = 0;
            std::memcpy(&x, b, 8);
            const uint64_t stop = zero_bytes(x ^ (ones * '"')) | zero_bytes(x ^ (ones * '\\')) |
                                  ((x - ones * 0x20) & ~x & highs);
            if (stop) {
                b += std::countr_zero(stop) / 8;
                return *b == '"' ? b : nullptr;
            }
            b += 8;
        }
        for (; b < e; ++b) {
            if (*b == '"') return b;
            if (*b == '\\' || static_cast<unsigned char>(*b) < 0x20) return nullptr;
        }
        return nullptr;
    }
    // -?(0|[1-9][0-9]*), the JSON integer form.
    bool integer(long long &out) {
        const char *q = p_;
        if (q < e_ && *q == '-') ++q;
        if (q >= e_ || *q < '0' || *q > '9') return false;
        if (*q == '0')
            ++q;
        else
            while (q < e_ && *q >= '0' && *q <= '9') ++q;
        if (q < e_ && (*q == '.' || *q == 'e' || *q == 'E')) return false;
        const auto res = std::from_chars(p_, q, out);
        if (res.ec != std::errc() || res.ptr != q) return false;
        p_ = q;
        return true;
    }
    static bool is_digit(char c) { return static_cast<unsigned char>(c - '0') <= 9; }
    // A JSON number. Times are mostly a few digits ("12.345"): with at most
    // 15 significant digits and no exponent, the digits and the power of ten
    // are exact doubles and one division rounds correctly. Longer ones (an
    // interval such as 1.0849999999999795) go to from_chars.
    bool real(double &out) {
        static constexpr double pow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                           1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        const char *q = p_;
        const bool neg = q < e_ && *q == '-';
        if (neg) ++q;
        if (q >= e_ || !is_digit(*q)) return false;
        const char *int_begin = q;
        if (*q == '0')
            ++q;
        else
            while (q < e_ && is_digit(*q)) ++q;
        const char *int_end = q;
        const char *frac_begin = q;
        if (q < e_ && *q == '.') {
            frac_begin = ++q;
            while (q < e_ && is_digit(*q)) ++q;
            if (q == frac_begin) return false;
        }
        const char *frac_end = q;
        bool exponent = false;
        if (q < e_ && (*q == 'e' || *q == 'E')) {
            exponent = true;
            ++q;
            if (q < e_ && (*q == '+' || *q == '-')) ++q;
            const char *d = q;
            while (q < e_ && is_digit(*q)) ++q;
            if (q == d) return false;
        }
        // Significant digits: all of the integer part unless it is "0", then
        // the fraction from its first non-zero digit.
        const bool zero_int = *int_begin == '0';
        const char *first = frac_begin;
        if (zero_int)
            while (first < frac_end && *first == '0') ++first;
        const ptrdiff_t frac = frac_end - frac_begin;
        const ptrdiff_t significant = zero_int ? frac_end - first : (int_end - int_begin) + frac;
        if (!exponent && significant <= 15 && frac <= 22) {
            unsigned long long m = 0;
            if (!zero_int)
                for (const char *c = int_begin; c < int_end; ++c) m = m * 10 + static_cast<unsigned long long>(*c - '0');
            for (const char *c = zero_int ? first : frac_begin; c < frac_end; ++c)
                m = m * 10 + static_cast<unsigned long long>(*c - '0');
            const double v = static_cast<double>(m) / pow10[frac];
            out = neg ? -v : v;
        } else {
            const auto res = std::from_chars(p_, q, out);
            if (res.ec != std::errc() || res.ptr != q) return false;
        }
        p_ = q;
        return true;
    }

    static const QString &field_text(const WorkRow &r, int col) {
        switch (col) {
        case COL_UNIT: return r.unit;
        case COL_PROCESS: return r.process;
        case COL_WORK_ELEMENT: return r.work_element;
        case COL_UNIT_MOTION: return r.unit_motion;
        default: return r.type;
        }
    }
    // A text's length with its first and last eight bytes (overlapping for
    // short texts), which is the whole text up to sixteen bytes.
    static constexpr size_t kKeyBytes = 16;
    struct Key {
        uint64_t head = 0;
        uint64_t tail = 0;
        size_t size = 0;
        bool operator==(const Key &o) const = default;
    };
    static Key key_of(const char *b, size_t n) {
        Key k;
        k.size = n;
        if (n >= 8) {
            std::memcpy(&k.head, b, 8);
            std::memcpy(&k.tail, b + n - 8, 8);
        } else if (n >= 4) {
            uint32_t first = 0;
            uint32_t last = 0;
            std::memcpy(&first, b, 4);
            std::memcpy(&last, b + n - 4, 4);
            k.head = first | static_cast<uint64_t>(last) << 32;
        } else {
            for (size_t i = 0; i < n; ++i) k.head |= static_cast<uint64_t>(static_cast<unsigned char>(b[i])) << (8 * i);
        }
        return k;
    }
    // Texts of a column repeat a lot (unit marker, process, motion, type, the
    // usual work elements): each column has a small direct-mapped table of
    // the texts it has seen, so a repeated text is compared once and shared.
    static constexpr size_t kTextColumns = 5;
    static constexpr size_t kSlots = 64;
    static size_t slot_index(int col, const Key &k) {
        size_t c = 0;
        switch (col) {
        case COL_UNIT: c = 0; break;
        case COL_PROCESS: c = 1; break;
        case COL_WORK_ELEMENT: c = 2; break;
        case COL_UNIT_MOTION: c = 3; break;
        default: c = 4; break;
        }
        const uint64_t h = (k.head * 0x9E3779B97F4A7C15ull) ^ (k.tail * 0xC2B2AE3D27D4EB4Full) ^ k.size;
        return c * kSlots + static_cast<size_t>(h >> 58);
    }
    struct Slot {
        std::string bytes;
        QString value;
        Key key;
        bool used = false;
        bool clean = false;
    };
    std::vector<Slot> cache_;
};

WorkRowReader::WorkRowReader() : impl_(std::make_unique<Impl>()) {}
WorkRowReader::~WorkRowReader() = default;

std::optional<WorkRow> WorkRowReader::read(std::string_view text) { return impl_->read(text); }

bool WorkRowReader::read_into(std::string_view text, WorkRow &row) { return impl_->read_into(text, row); }

void append_work_row_json(std::string &out, const WorkRow &row) { append_row(out, row); }

std::string work_row_json(const WorkRow &row) {
    std::string out;
    out.reserve(96);
    append_row(out, row);
    return out;
}

std::optional<WorkRow> work_row_from_json(std::string_view text) { return WorkRowReader().read(text); }

} // namespace qor
