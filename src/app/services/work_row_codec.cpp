#include "app/services/work_row_codec.h"

#include "app/json_io.h"
#include "app/pyvalues.h"
#include "app/services/project_db_service.h"

#include <QVariant>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace qor {

namespace {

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

// The project file's reading of a whole row value, for what the field
// reader below leaves to it (a nested value): not JSON gives an empty array
// (the default row); nesting too deep is a damaged file.
ojson parse_row_value(std::string_view text) {
    json::ParseFailure failure = json::ParseFailure::Malformed;
    auto v = json::parse_with_nonfinite(text, &failure);
    if (v) return std::move(*v);
    if (failure == json::ParseFailure::TooDeep)
        throw ProjectDbError(ProjectDbError::Kind::Format, ProjectDatabaseService::INVALID_PROJECT);
    return ojson::array();
}

// Texts of a column repeat a lot (unit marker, process, motion, type, the
// usual work elements): each text column has a small direct-mapped table of
// the texts it has seen, so a repeated text is converted once and shared.
class TextCache {
public:
    TextCache() : slots_(kTextColumns * kSlots) {
        // The defaults are the most common texts of all.
        const WorkRow d;
        for (const int col : {COL_UNIT, COL_PROCESS, COL_WORK_ELEMENT, COL_UNIT_MOTION, COL_TYPE}) {
            const QString &value = field_text(d, col);
            const std::string bytes = value.toStdString();
            const Key key = key_of(bytes.data(), bytes.size());
            slots_[slot_index(column_slot(col), key)] = {bytes, value, key, true};
        }
    }

    // The text of UTF-8 bytes read in column `col`.
    QString text(int col, const std::string &bytes) {
        const int column = column_slot(col);
        if (column < 0) return QString::fromStdString(bytes);
        const Key key = key_of(bytes.data(), bytes.size());
        Slot &slot = slots_[slot_index(column, key)];
        if (!(slot.used && slot.key == key && (bytes.size() <= kKeyBytes || slot.bytes == bytes))) {
            slot.bytes = bytes;
            slot.value = QString::fromStdString(bytes);
            slot.key = key;
            slot.used = true;
        }
        return slot.value;
    }

private:
    static int column_slot(int col) {
        switch (col) {
        case COL_UNIT: return 0;
        case COL_PROCESS: return 1;
        case COL_WORK_ELEMENT: return 2;
        case COL_UNIT_MOTION: return 3;
        case COL_TYPE: return 4;
        default: return -1;
        }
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
    static constexpr size_t kTextColumns = 5;
    static constexpr size_t kSlots = 64;
    static size_t slot_index(int column, const Key &k) {
        const uint64_t h = (k.head * 0x9E3779B97F4A7C15ull) ^ (k.tail * 0xC2B2AE3D27D4EB4Full) ^ k.size;
        return static_cast<size_t>(column) * kSlots + static_cast<size_t>(h >> 58);
    }
    struct Slot {
        std::string bytes;
        QString value;
        Key key;
        bool used = false;
    };
    std::vector<Slot> slots_;
};

// The values of a row as the JSON layer's SAX reading hands them over: a
// flat array of scalars taken field by field; a nested value stops the
// reading, and the row is then read whole.
class RowFields final : public nlohmann::json_sax<ojson> {
public:
    struct Field {
        enum Type { Null, Bool, Int, Unsigned, Real, Text } type = Null;
        bool b = false;
        std::int64_t i = 0;
        std::uint64_t u = 0;
        double d = 0.0;
        QString s;
    };
    explicit RowFields(TextCache &cache) : cache_(cache) { fields.reserve(ROW_FIELD_COUNT); }

    std::vector<Field> fields;
    bool array = false;   // the value is an array (of scalars, when the reading ended)
    bool nested = false;  // an object, or an array inside the array: read whole instead

    void reset() {
        fields.clear();
        array = nested = false;
        depth_ = 0;
    }

    bool null() override { return add({}); }
    bool boolean(bool v) override {
        Field f;
        f.type = Field::Bool;
        f.b = v;
        return add(std::move(f));
    }
    bool number_integer(number_integer_t v) override {
        Field f;
        f.type = Field::Int;
        f.i = v;
        return add(std::move(f));
    }
    bool number_unsigned(number_unsigned_t v) override {
        Field f;
        f.type = Field::Unsigned;
        f.u = v;
        return add(std::move(f));
    }
    bool number_float(number_float_t v, const string_t &) override {
        Field f;
        f.type = Field::Real;
        f.d = v;
        return add(std::move(f));
    }
    bool string(string_t &v) override {
        if (depth_ == 0) return true;  // a text, not an array
        Field f;
        f.type = Field::Text;
        f.s = cache_.text(static_cast<int>(fields.size()), v);
        fields.push_back(std::move(f));
        return true;
    }
    bool binary(binary_t &) override { return false; }
    // An object, as the value or inside it: the value is read whole.
    bool start_object(std::size_t) override {
        nested = true;
        return false;
    }
    bool key(string_t &) override { return false; }
    bool end_object() override { return false; }
    bool start_array(std::size_t) override { return container(); }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }

    // The row's value as the JSON layer's variants.
    QVariantList variants() const {
        QVariantList out;
        out.reserve(static_cast<qsizetype>(fields.size()));
        for (const Field &f : fields) {
            switch (f.type) {
            case Field::Null: out.append(QVariant()); break;
            case Field::Bool: out.append(f.b); break;
            case Field::Int: out.append(json::integer_variant(f.i)); break;
            case Field::Unsigned: out.append(json::unsigned_variant(f.u)); break;
            case Field::Real: out.append(f.d); break;
            case Field::Text: out.append(f.s); break;
            }
        }
        return out;
    }

    // The ten fields as the writer stores them (a flag, texts, an integer
    // cycle, numbers), taken without the variants; nullopt for any other shape.
    std::optional<WorkRow> stored_form() {
        if (fields.size() != static_cast<size_t>(ROW_FIELD_COUNT)) return std::nullopt;
        const auto is = [&](int c, Field::Type t) { return fields[static_cast<size_t>(c)].type == t; };
        const auto is_number = [&](int c) { return is(c, Field::Int) || is(c, Field::Unsigned) || is(c, Field::Real); };
        const auto number = [&](int c) {
            const Field &f = fields[static_cast<size_t>(c)];
            return f.type == Field::Int ? static_cast<double>(f.i)
                   : f.type == Field::Unsigned ? static_cast<double>(f.u)
                                               : f.d;
        };
        const Field &cycle = fields[COL_CYCLE];
        const bool int_cycle = (cycle.type == Field::Int && cycle.i >= std::numeric_limits<int>::min() &&
                                cycle.i <= std::numeric_limits<int>::max()) ||
                               (cycle.type == Field::Unsigned && cycle.u <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()));
        if (!is(COL_VALID, Field::Bool) || !is(COL_UNIT, Field::Text) || !is(COL_PROCESS, Field::Text) || !int_cycle ||
            !is(COL_WORK_ELEMENT, Field::Text) || !is(COL_UNIT_MOTION, Field::Text) || !is_number(COL_START) ||
            !is_number(COL_END) || !is_number(COL_INTERVAL) || !is(COL_TYPE, Field::Text))
            return std::nullopt;
        WorkRow r;
        r.valid = fields[COL_VALID].b;
        r.unit = std::move(fields[COL_UNIT].s);
        r.process = std::move(fields[COL_PROCESS].s);
        r.cycle = static_cast<int>(cycle.type == Field::Int ? cycle.i : static_cast<std::int64_t>(cycle.u));
        r.work_element = std::move(fields[COL_WORK_ELEMENT].s);
        r.unit_motion = std::move(fields[COL_UNIT_MOTION].s);
        r.start = number(COL_START);
        r.end = number(COL_END);
        r.interval = number(COL_INTERVAL);
        r.type = std::move(fields[COL_TYPE].s);
        return r;
    }

private:
    bool add(Field f) {
        if (depth_ > 0) fields.push_back(std::move(f));
        return true;
    }
    bool container() {
        if (depth_ == 0) {
            depth_ = 1;
            array = true;
            return true;
        }
        nested = true;
        return false;
    }
    TextCache &cache_;
    int depth_ = 0;
};

} // namespace

// Every row is read by the JSON layer's SAX reading, so each value has the
// reading the rest of the program gives it; rows as the writer stores them
// then skip the variants and, when nothing needs cleaning, the normaliser.
class WorkRowReader::Impl {
public:
    Impl() : fields_(cache_) {}

    bool read_into(std::string_view text, WorkRow &r) {
        fields_.reset();
        json::ParseFailure failure = json::ParseFailure::Malformed;
        if (!json::sax_parse_with_nonfinite(text, fields_, &failure)) {
            if (failure == json::ParseFailure::TooDeep)
                throw ProjectDbError(ProjectDbError::Kind::Format, ProjectDatabaseService::INVALID_PROJECT);
            if (failure != json::ParseFailure::Stopped || !fields_.nested) {
                // Not JSON: the default row.
                r = WorkRow();
                return true;
            }
            // A nested value: the whole value is read and normalised.
            const ojson v = parse_row_value(text);
            if (!v.is_array()) return false;
            QVariantList list;
            for (const auto &e : v) list.append(json::to_variant(e));
            r = normalize_unit_row(list);
            return true;
        }
        if (!fields_.array) return false;
        if (auto stored = fields_.stored_form()) {
            r = is_normal_unit_row(*stored) ? std::move(*stored) : normalize_unit_row(*stored);
            return true;
        }
        r = normalize_unit_row(fields_.variants());
        return true;
    }

private:
    TextCache cache_;
    RowFields fields_;
};

WorkRowReader::WorkRowReader() : impl_(std::make_unique<Impl>()) {}
WorkRowReader::~WorkRowReader() = default;

std::optional<WorkRow> WorkRowReader::read(std::string_view text) {
    WorkRow r;
    if (!impl_->read_into(text, r)) return std::nullopt;
    return r;
}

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
