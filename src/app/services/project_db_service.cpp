#include "app/services/project_db_service.h"

#include "app/paths.h"
#include "app/pyvalues.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>

#include <sqlite3.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <cstdint>
#include <utility>

namespace qor {

namespace {

using Kind = ProjectDbError::Kind;

[[noreturn]] void throw_db(sqlite3 *db, int rc, const char *what) {
    std::string msg = what;
    msg += ": ";
    msg += db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw ProjectDbError(Kind::Database, msg, rc);
}

[[noreturn]] void throw_format(const char *code) { throw ProjectDbError(Kind::Format, code); }

// One connection, closed however the operation ends.
class Connection {
public:
    // read_write: open (creating when asked) and set the journal and sync modes.
    static Connection open_read_write(const QString &path, bool create) {
        Connection c;
        const QByteArray p = QFile::encodeName(path);
        int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
        if (create) flags |= SQLITE_OPEN_CREATE;
        const int rc = sqlite3_open_v2(p.constData(), &c.db_, flags, nullptr);
        c.check(rc, "cannot open project file");
        c.configure();
        c.exec("PRAGMA journal_mode=DELETE");
        c.exec("PRAGMA synchronous=FULL");
        return c;
    }
    // Read-only through a file URI; never creates a file.
    static Connection open_read_only(const QString &path) {
        Connection c;
        const QString abs = QFileInfo(path).absoluteFilePath();
        const QByteArray uri =
            QUrl::fromLocalFile(abs).toEncoded(QUrl::FullyEncoded) + QByteArrayLiteral("?mode=ro");
        const int rc = sqlite3_open_v2(uri.constData(), &c.db_,
                                       SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
        c.check(rc, "cannot open project file");
        c.configure();
        return c;
    }

    // Read-write without creating and without changing any setting: used only
    // to let SQLite roll back a journal left by a crash.
    static Connection open_read_write_no_pragmas(const QString &path) {
        Connection c;
        const QByteArray p = QFile::encodeName(path);
        const int rc = sqlite3_open_v2(p.constData(), &c.db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
        c.check(rc, "cannot open project file");
        c.configure();
        return c;
    }

    Connection(Connection &&o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection() {
        if (db_) sqlite3_close_v2(db_);
    }

    sqlite3 *get() const { return db_; }
    void exec(const char *sql) {
        char *err = nullptr;
        const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            std::string msg = std::string("sql failed (") + sql + "): " + (err ? err : sqlite3_errstr(rc));
            sqlite3_free(err);
            throw ProjectDbError(Kind::Database, msg, rc);
        }
    }
    void check(int rc, const char *what) const {
        if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) throw_db(db_, rc, what);
    }

private:
    Connection() = default;
    void configure() {
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, 5000);
    }
    sqlite3 *db_ = nullptr;
};

class Statement {
public:
    Statement(Connection &c, const char *sql) : c_(c) {
        const int rc = sqlite3_prepare_v2(c.get(), sql, -1, &st_, nullptr);
        if (rc != SQLITE_OK) throw_db(c.get(), rc, "cannot prepare statement");
    }
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement() { sqlite3_finalize(st_); }

    void bind(int i, const std::string &s) {
        c_.check(sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT), "bind");
    }
    void bind_static(int i, const char *data, int size) {
        c_.check(sqlite3_bind_text(st_, i, data, size, SQLITE_STATIC), "bind");
    }
    void bind(int i, const QString &s) { bind(i, s.toStdString()); }
    void bind(int i, long long v) { c_.check(sqlite3_bind_int64(st_, i, v), "bind"); }
    void bind_real_or_null(int i, double v) {
        if (std::isfinite(v))
            c_.check(sqlite3_bind_double(st_, i, v), "bind");
        else
            c_.check(sqlite3_bind_null(st_, i), "bind");
    }
    // Runs a statement that returns no rows, then resets it for reuse.
    void run() {
        const int rc = sqlite3_step(st_);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) throw_db(c_.get(), rc, "statement failed");
        sqlite3_reset(st_);
    }
    bool next() {
        const int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        throw_db(c_.get(), rc, "query failed");
    }
    bool is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
    long long int64(int col) const { return sqlite3_column_int64(st_, col); }
    std::string_view text(int col) const {
        const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(st_, col));
        const int n = sqlite3_column_bytes(st_, col);
        return p ? std::string_view(p, static_cast<size_t>(n)) : std::string_view();
    }
    QString qtext(int col) const {
        const auto t = text(col);
        return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
    }
    // An integer column as the reader takes it: integers as they are, reals
    // truncated, anything else 0.
    long long integer_value(int col) const {
        switch (sqlite3_column_type(st_, col)) {
        case SQLITE_INTEGER: return sqlite3_column_int64(st_, col);
        case SQLITE_FLOAT: return py::trunc_int(sqlite3_column_double(st_, col)).value_or(0);
        case SQLITE_TEXT: return py::parse_int(qtext(col)).value_or(0);
        default: return 0;
        }
    }

private:
    Connection &c_;
    sqlite3_stmt *st_ = nullptr;
};

// A transaction that rolls back unless committed.
class Transaction {
public:
    explicit Transaction(Connection &c) : c_(c) { c_.exec("BEGIN IMMEDIATE"); }
    void commit() {
        c_.exec("COMMIT");
        done_ = true;
    }
    ~Transaction() {
        if (!done_) sqlite3_exec(c_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }

private:
    Connection &c_;
    bool done_ = false;
};

void create_schema(Connection &c) {
    c.exec("CREATE TABLE IF NOT EXISTS project_metadata (key TEXT PRIMARY KEY, value_json TEXT NOT NULL)");
    c.exec("CREATE TABLE IF NOT EXISTS units (name TEXT PRIMARY KEY, order_index INTEGER NOT NULL, "
           "video_path TEXT NOT NULL, video_rotation INTEGER NOT NULL)");
    c.exec("CREATE TABLE IF NOT EXISTS work_rows (unit_name TEXT NOT NULL, row_index INTEGER NOT NULL, "
           "start_value REAL, row_json TEXT NOT NULL, PRIMARY KEY (unit_name, row_index))");
    c.exec("CREATE INDEX IF NOT EXISTS idx_work_rows_unit_start ON work_rows (unit_name, start_value, row_index)");
    c.exec("CREATE TABLE IF NOT EXISTS ai_video_paths (order_index INTEGER PRIMARY KEY, video_path TEXT NOT NULL)");
    c.exec("CREATE TABLE IF NOT EXISTS ai_unit_ranges (source_unit TEXT NOT NULL, order_index INTEGER NOT NULL, "
           "entry_json TEXT NOT NULL, PRIMARY KEY (source_unit, order_index))");
    c.exec("CREATE TABLE IF NOT EXISTS ai_part_labels (order_index INTEGER PRIMARY KEY, entry_json TEXT NOT NULL)");
    c.exec("CREATE TABLE IF NOT EXISTS ai_reports (unit_name TEXT PRIMARY KEY, report_html TEXT NOT NULL)");
    c.exec("CREATE TABLE IF NOT EXISTS lob_layout_rows (order_index INTEGER PRIMARY KEY, row_json TEXT NOT NULL)");
}

// ---- JSON text of work rows ------------------------------------------------
// Work rows are by far the most numerous values in a file, so they have their
// own encoder and decoder; both give exactly what the JSON layer gives for the
// ten-field array (the tests hold them to that).

bool python_space(char16_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
    }
}

// True when strip() would change the text or an empty text needs its default.
bool needs_clean(const QString &s) {
    if (s.isEmpty()) return true;
    return python_space(s.front().unicode()) || python_space(s.back().unicode());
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

void append_work_row(std::string &out, const WorkRow &r) {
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

class FlatArrayDecoder {
public:
    explicit FlatArrayDecoder(std::string_view t) : p_(t.data()), e_(t.data() + t.size()) {}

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
    bool eat(char c) {
        if (p_ < e_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    bool word(const char *w) {
        const size_t n = std::strlen(w);
        if (static_cast<size_t>(e_ - p_) >= n && std::memcmp(p_, w, n) == 0) {
            p_ += n;
            return true;
        }
        return false;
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

    const char *p_;
    const char *e_;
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
    const bool clean = (r.unit.isEmpty() || !needs_clean(r.unit)) && !needs_clean(r.process) &&
                       !needs_clean(r.work_element) && !needs_clean(r.unit_motion) && !needs_clean(r.type) &&
                       std::isfinite(r.start) && std::isfinite(r.end) && std::isfinite(r.interval);
    return clean ? r : normalize_unit_row(r);
}

// Reads stored rows. Rows as the writer lays them out are taken apart in one
// pass, repeated texts of a column sharing one string; anything else goes
// through the flat decoder or the general parser and the normaliser.
class WorkRowReader {
public:
    WorkRowReader() : cache_(kTextColumns * kSlots) {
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
        const ojson v = ProjectDatabaseService::loads_value(std::string(text), ojson::array());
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
        if (!lit('[')) return false;
        if (lit('t')) {
            if (!word("rue")) return false;
            r.valid = true;
        } else if (lit('f')) {
            if (!word("alse")) return false;
            r.valid = false;
        } else {
            return false;
        }
        long long cycle = 0;
        if (!(lit(',') && text(COL_UNIT, r.unit, clean) && lit(',') && text(COL_PROCESS, r.process, clean) &&
              lit(',') && integer(cycle) && lit(',') && text(COL_WORK_ELEMENT, r.work_element, clean) && lit(',') &&
              text(COL_UNIT_MOTION, r.unit_motion, clean) && lit(',') && real(r.start) && lit(',') && real(r.end) &&
              lit(',') && real(r.interval) && lit(',') && text(COL_TYPE, r.type, clean) && lit(']') && p_ == e_))
            return false;
        if (cycle > std::numeric_limits<int>::max() || cycle < std::numeric_limits<int>::min()) return false;
        r.cycle = static_cast<int>(cycle);
        return true;
    }
    bool lit(char c) {
        if (p_ < e_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    bool word(const char *w) {
        const size_t n = std::strlen(w);
        if (static_cast<size_t>(e_ - p_) < n || std::memcmp(p_, w, n) != 0) return false;
        p_ += n;
        return true;
    }
    // A string without escapes or control characters (others are left to
    // the general parser), looked up in the column's cache.
    bool text(int col, QString &out, bool &clean) {
        if (!lit('"')) return false;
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
    const char *p_ = nullptr;
    const char *e_ = nullptr;
};

// ---- metadata values to and from the record ------------------------------

ojson qs(const QString &s) { return ojson(s.toStdString()); }

ojson string_list_json(const QStringList &list) {
    ojson a = ojson::array();
    for (const QString &s : list) a.push_back(qs(s));
    return a;
}

ojson text_map_json(const OrderedMap<QString, QString> &m) {
    ojson o = ojson::object();
    for (const auto &[k, v] : m) o[k.toStdString()] = qs(v);
    return o;
}

ojson catalog_json(const LineSettingsCatalog &cat) {
    ojson o = ojson::object();
    for (const auto &[line, models] : cat) {
        ojson mo = ojson::object();
        for (const auto &[model, sections] : models) mo[model.toStdString()] = string_list_json(sections);
        o[line.toStdString()] = std::move(mo);
    }
    return o;
}

ojson assignments_json(const OrderedMap<QString, LineAssignment> &m) {
    ojson o = ojson::object();
    for (const auto &[unit, a] : m) {
        ojson e = ojson::object();
        e["line"] = qs(a.line);
        e["model"] = qs(a.model);
        e["section"] = qs(a.section);
        o[unit.toStdString()] = std::move(e);
    }
    return o;
}

ojson filters_json(const OrderedMap<QString, QStringList> &m) {
    ojson o = ojson::object();
    for (const auto &[k, v] : m) o[k.toStdString()] = string_list_json(v);
    return o;
}

ojson bool_map_json(const OrderedMap<QString, bool> &m) {
    ojson o = ojson::object();
    for (const auto &[k, v] : m) o[k.toStdString()] = v;
    return o;
}

ojson int_map_json(const OrderedMap<QString, int> &m) {
    ojson o = ojson::object();
    for (const auto &[k, v] : m) o[k.toStdString()] = v;
    return o;
}

ojson areas_json(const OrderedMap<QString, std::array<double, 4>> &m) {
    ojson o = ojson::object();
    for (const auto &[k, v] : m) o[k.toStdString()] = ojson::array({v[0], v[1], v[2], v[3]});
    return o;
}

QString key_text(const std::string &k) { return QString::fromStdString(k); }

// str() of a decoded scalar, the way a stored value turns into text.
std::optional<QString> scalar_text(const ojson &v) {
    switch (v.type()) {
    case ojson::value_t::string: return QString::fromStdString(v.get<std::string>());
    case ojson::value_t::boolean: return v.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    case ojson::value_t::number_integer: return QString::fromStdString(std::to_string(v.get<long long>()));
    case ojson::value_t::number_unsigned: return QString::fromStdString(std::to_string(v.get<unsigned long long>()));
    case ojson::value_t::number_float: return py::float_repr(v.get<double>());
    default: return std::nullopt;
    }
}

QStringList string_list_from(const ojson &v) {
    QStringList out;
    if (!v.is_array()) return out;
    for (const auto &e : v)
        if (auto t = scalar_text(e)) out.append(*t);
    return out;
}

OrderedMap<QString, QString> text_map_from(const ojson &v) {
    OrderedMap<QString, QString> out;
    if (!v.is_object()) return out;
    for (const auto &[k, e] : v.items())
        if (auto t = scalar_text(e)) out.insert(key_text(k), *t);
    return out;
}

LineSettingsCatalog catalog_from(const ojson &v) {
    LineSettingsCatalog out;
    if (!v.is_object()) return out;
    for (const auto &[line, models] : v.items()) {
        OrderedMap<QString, QStringList> mo;
        if (models.is_object())
            for (const auto &[model, sections] : models.items()) mo.insert(key_text(model), string_list_from(sections));
        out.insert(key_text(line), std::move(mo));
    }
    return out;
}

OrderedMap<QString, LineAssignment> assignments_from(const ojson &v) {
    OrderedMap<QString, LineAssignment> out;
    if (!v.is_object()) return out;
    for (const auto &[unit, e] : v.items()) {
        if (!e.is_object()) continue;
        auto field = [&](const char *name) {
            const auto it = e.find(name);
            return it == e.end() ? QString() : scalar_text(*it).value_or(QString());
        };
        out.insert(key_text(unit), LineAssignment{field("line"), field("model"), field("section")});
    }
    return out;
}

OrderedMap<QString, QStringList> filters_from(const ojson &v) {
    OrderedMap<QString, QStringList> out;
    if (!v.is_object()) return out;
    for (const auto &[k, e] : v.items()) out.insert(key_text(k), string_list_from(e));
    return out;
}

OrderedMap<QString, bool> bool_map_from(const ojson &v) {
    OrderedMap<QString, bool> out;
    if (!v.is_object()) return out;
    for (const auto &[k, e] : v.items()) {
        if (e.is_boolean())
            out.insert(key_text(k), e.get<bool>());
        else if (e.is_number())
            out.insert(key_text(k), e.get<double>() != 0.0);
        else if (e.is_string())
            out.insert(key_text(k), !e.get<std::string>().empty());
    }
    return out;
}

// Whole numbers with an optional leading minus sign, as text (so 3 and "4"
// count, 3.0 and 2.5 do not).
OrderedMap<QString, int> cycles_from(const ojson &v) {
    OrderedMap<QString, int> out;
    if (!v.is_object()) return out;
    for (const auto &[k, e] : v.items()) {
        std::optional<QString> t;
        if (e.is_number_integer() || e.is_string()) t = scalar_text(e);
        if (!t) continue;
        const QString s = py::strip(*t);
        const QStringView digits = s.startsWith(QLatin1Char('-')) ? QStringView(s).mid(1) : QStringView(s);
        if (digits.isEmpty()) continue;
        bool ok = std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        if (!ok) continue;
        const long long n = s.toLongLong(&ok);
        if (!ok || n > std::numeric_limits<int>::max() || n < std::numeric_limits<int>::min()) continue;
        out.insert(key_text(k), static_cast<int>(n));
    }
    return out;
}

OrderedMap<QString, std::array<double, 4>> areas_from(const ojson &v) {
    OrderedMap<QString, std::array<double, 4>> out;
    if (!v.is_object()) return out;
    for (const auto &[k, e] : v.items()) {
        if (!e.is_array() || e.size() != 4) continue;
        std::array<double, 4> a{};
        bool ok = true;
        for (size_t i = 0; i < 4; ++i) {
            const auto x = json::as_finite_number(e[i]);
            if (!x) {
                ok = false;
                break;
            }
            a[i] = *x;
        }
        if (ok) out.insert(key_text(k), a);
    }
    return out;
}

const ojson &meta_value(const ojson &meta, const char *key) {
    static const ojson null_value;
    const auto it = meta.find(key);
    return it == meta.end() ? null_value : *it;
}

// schema_version as an integer; absent or null count as 0, anything that is
// not a number is not a project file of ours.
long long schema_version_of(const ojson &v) {
    switch (v.type()) {
    case ojson::value_t::null: return 0;
    case ojson::value_t::boolean: return v.get<bool>() ? 1 : 0;
    case ojson::value_t::number_integer: return v.get<long long>();
    case ojson::value_t::number_unsigned: {
        const auto u = v.get<unsigned long long>();
        return u > static_cast<unsigned long long>(std::numeric_limits<long long>::max())
                   ? std::numeric_limits<long long>::max()
                   : static_cast<long long>(u);
    }
    case ojson::value_t::number_float: {
        const auto t = py::trunc_int(v.get<double>());
        if (!t) throw_format(ProjectDatabaseService::INVALID_PROJECT);
        return *t;
    }
    case ojson::value_t::string: {
        const auto t = py::parse_int(QString::fromStdString(v.get<std::string>()));
        if (!t) throw_format(ProjectDatabaseService::INVALID_PROJECT);
        return *t;
    }
    default: throw_format(ProjectDatabaseService::INVALID_PROJECT);
    }
}

ojson decode_object(std::string_view text) {
    ojson v = ProjectDatabaseService::loads_value(std::string(text), ojson::object());
    return v;
}

// A journal left behind by a crash makes a read-only open fail; a read-write
// connection (never creating the file) rolls it back first.
void roll_back_hot_journal(const QString &path) {
    const QFileInfo journal(path + QStringLiteral("-journal"));
    if (!journal.exists() || journal.size() == 0) return;
    try {
        Connection c = Connection::open_read_write_no_pragmas(path);
        Statement st(c, "SELECT count(*) FROM sqlite_master");
        st.next();
    } catch (const ProjectDbError &) {
        // The read that follows reports what is wrong with the file.
    }
}

} // namespace

// ---------------------------------------------------------------------------

std::string ProjectDatabaseService::dumps_value(const ojson &value) { return json::dumps_compact(value); }

ojson ProjectDatabaseService::loads_value(const std::string &text, const ojson &fallback) {
    json::ParseFailure failure = json::ParseFailure::Malformed;
    auto v = json::parse(std::string_view(text), nullptr, &failure);
    if (v) return std::move(*v);
    // No file of ours nests this deep: the file is damaged or made to harm,
    // and a default in place of the value would hide that.
    if (failure == json::ParseFailure::TooDeep) throw_format(INVALID_PROJECT);
    return fallback;
}

std::string ProjectDatabaseService::work_row_json(const WorkRow &row) {
    std::string out;
    out.reserve(96);
    append_work_row(out, row);
    return out;
}

std::optional<WorkRow> ProjectDatabaseService::work_row_from_json(const std::string &text) {
    return WorkRowReader().read(text);
}

std::string ProjectDatabaseService::saved_at_now() {
    return py::iso_utc(QDateTime::currentDateTimeUtc()).toStdString();
}

void ProjectDatabaseService::write_project(const QString &path, const ProjectState &s,
                                           const LobLayoutRows &lob_layout_rows, const ojson &metadata) {
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir))
        throw ProjectDbError(Kind::Io, "cannot create folder " + dir.toStdString());

    ojson meta = metadata.is_object() ? metadata : ojson::object();
    meta["format"] = FORMAT_NAME;
    meta["schema_version"] = SCHEMA_VERSION;
    meta["saved_at"] = saved_at_now();
    meta["line_settings_catalog"] = catalog_json(s.line_settings_catalog);
    meta["unit_line_assignments"] = assignments_json(s.unit_line_assignments);
    meta["lob_filter_states"] = filters_json(s.lob_filter_states);
    meta["lob_settings"] = text_map_json(s.lob_settings);
    meta["ai_report_order"] = string_list_json(s.ai_report_order);
    meta["ai_analysis_timestamps"] = text_map_json(s.ai_analysis_timestamps);
    meta["ai_unchecked_units"] = string_list_json(s.ai_unchecked_units);
    meta["ai_unchecked_ranges"] = string_list_json(s.ai_unchecked_ranges);
    meta["ai_cycle_classified"] = bool_map_json(s.ai_cycle_classified);
    meta["ai_representative_cycles"] = int_map_json(s.ai_representative_cycles);
    meta["process_descriptions"] = text_map_json(s.process_descriptions);
    meta["unit_work_areas"] = areas_json(s.unit_work_areas);

    Connection c = Connection::open_read_write(path, true);
    create_schema(c);
    Transaction tx(c);
    for (const char *table : {"project_metadata", "units", "work_rows", "ai_video_paths", "ai_unit_ranges",
                              "ai_part_labels", "ai_reports", "lob_layout_rows"}) {
        c.exec((std::string("DELETE FROM ") + table).c_str());
    }
    {
        Statement st(c, "INSERT INTO project_metadata (key, value_json) VALUES (?, ?)");
        for (const auto &[k, v] : meta.items()) {
            st.bind(1, k);
            st.bind(2, dumps_value(v));
            st.run();
        }
    }
    {
        Statement su(c, "INSERT INTO units (name, order_index, video_path, video_rotation) VALUES (?, ?, ?, ?)");
        Statement sr(c, "INSERT INTO work_rows (unit_name, row_index, start_value, row_json) VALUES (?, ?, ?, ?)");
        QSet<QString> written;
        std::string row_text;
        for (qsizetype index = 0; index < s.unit_order.size(); ++index) {
            const QString &name = s.unit_order[index];
            const auto *rows = s.units.find(name);
            // A name listed twice is written once, at its first place.
            if (!rows || written.contains(name)) continue;
            written.insert(name);
            const std::string uname = name.toStdString();
            su.bind(1, uname);
            su.bind(2, static_cast<long long>(index));
            su.bind(3, s.video_paths.value(name));
            su.bind(4, static_cast<long long>(s.video_rotations.value(name, 0)));
            su.run();
            sr.bind_static(1, uname.data(), static_cast<int>(uname.size()));
            long long row_index = 0;
            for (const WorkRow &r : *rows) {
                row_text.clear();
                append_work_row(row_text, r);
                sr.bind(2, row_index++);
                sr.bind_real_or_null(3, r.start);
                sr.bind_static(4, row_text.data(), static_cast<int>(row_text.size()));
                sr.run();
            }
        }
    }
    {
        Statement st(c, "INSERT INTO ai_video_paths (order_index, video_path) VALUES (?, ?)");
        long long i = 0;
        for (const QString &p : s.ai_video_paths) {
            st.bind(1, i++);
            st.bind(2, p);
            st.run();
        }
    }
    {
        Statement st(c, "INSERT INTO ai_unit_ranges (source_unit, order_index, entry_json) VALUES (?, ?, ?)");
        for (const auto &[unit, entries] : s.ai_unit_ranges) {
            long long i = 0;
            for (const ojson &e : entries) {
                st.bind(1, unit);
                st.bind(2, i++);
                st.bind(3, dumps_value(e));
                st.run();
            }
        }
    }
    {
        Statement st(c, "INSERT INTO ai_part_labels (order_index, entry_json) VALUES (?, ?)");
        long long i = 0;
        for (const ojson &e : s.ai_part_labels) {
            st.bind(1, i++);
            st.bind(2, dumps_value(e));
            st.run();
        }
    }
    {
        Statement st(c, "INSERT INTO ai_reports (unit_name, report_html) VALUES (?, ?)");
        for (const auto &[unit, html] : s.ai_reports) {
            st.bind(1, unit);
            st.bind(2, html);
            st.run();
        }
    }
    {
        Statement st(c, "INSERT INTO lob_layout_rows (order_index, row_json) VALUES (?, ?)");
        long long i = 0;
        for (const ojson &r : lob_layout_rows) {
            st.bind(1, i++);
            st.bind(2, dumps_value(r));
            st.run();
        }
    }
    tx.commit();
}

void ProjectDatabaseService::update_units(const QString &path, const QStringList &unit_order,
                                          const OrderedMap<QString, std::vector<WorkRow>> &units,
                                          const OrderedMap<QString, QString> &video_paths,
                                          const OrderedMap<QString, int> &video_rotations,
                                          const ojson &metadata) {
    Connection c = Connection::open_read_write(path, true);
    create_schema(c);
    {
        Statement st(c, "SELECT value_json FROM project_metadata WHERE key = ?");
        st.bind(1, std::string("format"));
        if (!st.next()) throw_format(INVALID_PROJECT);
        const ojson v = loads_value(std::string(st.text(0)), ojson());
        if (!v.is_string() || v.get<std::string>() != FORMAT_NAME) throw_format(INVALID_PROJECT);
    }
    QHash<QString, qsizetype> position;
    for (qsizetype i = 0; i < unit_order.size(); ++i) position.insert(unit_order[i], i);

    Transaction tx(c);
    Statement su(c, "INSERT INTO units (name, order_index, video_path, video_rotation) VALUES (?, ?, ?, ?) "
                    "ON CONFLICT(name) DO UPDATE SET order_index = excluded.order_index, "
                    "video_path = excluded.video_path, video_rotation = excluded.video_rotation");
    Statement sd(c, "DELETE FROM work_rows WHERE unit_name = ?");
    Statement sr(c, "INSERT INTO work_rows (unit_name, row_index, start_value, row_json) VALUES (?, ?, ?, ?)");
    std::string row_text;
    for (const auto &[name, rows] : units) {
        const auto pos = position.constFind(name);
        if (pos == position.constEnd()) continue;
        const std::string uname = name.toStdString();
        su.bind(1, uname);
        su.bind(2, static_cast<long long>(*pos));
        su.bind(3, video_paths.value(name));
        su.bind(4, static_cast<long long>(video_rotations.value(name, 0)));
        su.run();
        sd.bind(1, uname);
        sd.run();
        sr.bind_static(1, uname.data(), static_cast<int>(uname.size()));
        long long row_index = 0;
        for (const WorkRow &r : rows) {
            row_text.clear();
            append_work_row(row_text, r);
            sr.bind(2, row_index++);
            sr.bind_real_or_null(3, r.start);
            sr.bind_static(4, row_text.data(), static_cast<int>(row_text.size()));
            sr.run();
        }
    }
    Statement sm(c, "INSERT OR REPLACE INTO project_metadata (key, value_json) VALUES (?, ?)");
    if (metadata.is_object()) {
        for (const auto &[key, value] : metadata.items()) {
            if (key == "saved_at") continue;
            sm.bind(1, std::string(key));
            sm.bind(2, dumps_value(value));
            sm.run();
        }
    }
    sm.bind(1, std::string("saved_at"));
    sm.bind(2, dumps_value(ojson(saved_at_now())));
    sm.run();
    tx.commit();
}

ProjectDatabaseData ProjectDatabaseService::read_project(const QString &path) {
    if (is_bundle_file(path)) {
        const BundleExtraction extracted = extract_project_bundle(path);
        ProjectDatabaseData data = read_project(extracted.qor_path);
        data.metadata["source_project_bundle"] = path.toStdString();
        data.metadata["extracted_qor_path"] = extracted.qor_path.toStdString();
        return data;
    }
    roll_back_hot_journal(path);
    Connection c = Connection::open_read_only(path);

    ProjectDatabaseData data;
    ojson &meta = data.metadata;
    {
        Statement st(c, "SELECT key, value_json FROM project_metadata");
        while (st.next()) meta[std::string(st.text(0))] = loads_value(std::string(st.text(1)), ojson());
    }
    const ojson &format = meta_value(meta, "format");
    if (!format.is_string() || format.get<std::string>() != FORMAT_NAME) throw_format(INVALID_PROJECT);
    if (schema_version_of(meta_value(meta, "schema_version")) > SCHEMA_VERSION) throw_format(UNSUPPORTED_PROJECT);

    ProjectState &s = data.project_state;
    s.line_settings_catalog = catalog_from(meta_value(meta, "line_settings_catalog"));
    s.unit_line_assignments = assignments_from(meta_value(meta, "unit_line_assignments"));
    s.lob_filter_states = filters_from(meta_value(meta, "lob_filter_states"));
    s.lob_settings = text_map_from(meta_value(meta, "lob_settings"));
    s.ai_report_order = string_list_from(meta_value(meta, "ai_report_order"));
    s.ai_analysis_timestamps = text_map_from(meta_value(meta, "ai_analysis_timestamps"));
    s.ai_unchecked_units = string_list_from(meta_value(meta, "ai_unchecked_units"));
    s.ai_unchecked_ranges = string_list_from(meta_value(meta, "ai_unchecked_ranges"));
    s.ai_cycle_classified = bool_map_from(meta_value(meta, "ai_cycle_classified"));
    s.ai_representative_cycles = cycles_from(meta_value(meta, "ai_representative_cycles"));
    s.process_descriptions = text_map_from(meta_value(meta, "process_descriptions"));
    s.unit_work_areas = areas_from(meta_value(meta, "unit_work_areas"));

    {
        Statement st(c, "SELECT name, video_path, video_rotation FROM units ORDER BY order_index, name");
        while (st.next()) {
            const QString name = st.qtext(0);
            if (!s.units.contains(name)) s.unit_order.append(name);
            s.units.insert(name, {});
            s.video_paths.insert(name, st.is_null(1) ? QString() : st.qtext(1));
            const long long rot = st.integer_value(2);
            s.video_rotations.insert(name, rot > std::numeric_limits<int>::max() || rot < std::numeric_limits<int>::min()
                                               ? 0
                                               : static_cast<int>(rot));
        }
    }
    {
        Statement st(c, "SELECT unit_name, row_json FROM work_rows ORDER BY unit_name, row_index");
        // Rows of one unit are gathered in a buffer sized after the previous
        // unit, which then becomes the unit's list.
        std::string current_raw;
        bool have_unit = false;
        std::vector<WorkRow> *rows = nullptr;
        std::vector<WorkRow> buffer;
        auto flush = [&] {
            const size_t count = buffer.size();
            if (rows && !buffer.empty()) {
                if (rows->empty())
                    rows->swap(buffer);
                else
                    rows->insert(rows->end(), std::make_move_iterator(buffer.begin()),
                                 std::make_move_iterator(buffer.end()));
            }
            buffer.clear();
            buffer.reserve(count); // units tend to have similar row counts
        };
        WorkRowReader reader;
        while (st.next()) {
            const std::string_view raw = st.text(0);
            if (!have_unit || raw != current_raw) {
                flush();
                have_unit = true;
                current_raw.assign(raw);
                rows = s.units.find(QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())));
            }
            if (!rows) continue;
            buffer.emplace_back();
            if (!reader.read_into(st.text(1), buffer.back())) buffer.pop_back();
        }
        flush();
    }
    {
        Statement st(c, "SELECT video_path FROM ai_video_paths ORDER BY order_index");
        while (st.next()) s.ai_video_paths.append(st.is_null(0) ? QString() : st.qtext(0));
    }
    {
        Statement st(c, "SELECT source_unit, entry_json FROM ai_unit_ranges ORDER BY source_unit, order_index");
        while (st.next()) {
            ojson e = decode_object(st.text(1));
            if (e.is_object()) s.ai_unit_ranges[st.qtext(0)].push_back(std::move(e));
        }
    }
    {
        Statement st(c, "SELECT entry_json FROM ai_part_labels ORDER BY order_index");
        while (st.next()) {
            ojson e = decode_object(st.text(0));
            if (e.is_object()) s.ai_part_labels.push_back(std::move(e));
        }
    }
    {
        Statement st(c, "SELECT unit_name, report_html FROM ai_reports");
        while (st.next()) s.ai_reports.insert(st.qtext(0), st.is_null(1) ? QString() : st.qtext(1));
    }
    {
        Statement st(c, "SELECT row_json FROM lob_layout_rows ORDER BY order_index");
        while (st.next()) {
            ojson e = decode_object(st.text(0));
            if (e.is_object()) data.lob_layout_rows.push_back(std::move(e));
        }
    }
    return data;
}

bool ProjectDbError::interrupted_save() const { return sqlite_code_ == SQLITE_READONLY_ROLLBACK; }

QString ProjectDatabaseService::move_aside_unreadable(const QString &path) {
    if (path.isEmpty() || !QFileInfo(path).isFile() || is_project_file(path)) return {};
    const QString bad = path + QStringLiteral(".bad");
    for (const QString &suffix : {QString(), QStringLiteral("-journal")}) {
        const QString from = path + suffix;
        const QString to = bad + suffix;
        QFile::remove(to);
        if (QFileInfo::exists(from) && !QFile::rename(from, to) && suffix.isEmpty()) return {};
    }
    return bad;
}

bool ProjectDatabaseService::is_project_file(const QString &path) {
    if (path.isEmpty()) return false;
    const QFileInfo fi(path);
    if (!fi.exists() || !fi.isFile()) return false;
    try {
        read_project(path);
        return true;
    } catch (const ProjectDbError &) {
        return false;
    }
}

QString ProjectDatabaseService::undo_snapshot_folder() {
    const QString recovery = paths::recovery_data_path(QStringLiteral("qor_crash_recovery.qor"));
    const QString folder = QDir(QFileInfo(recovery).absolutePath()).filePath(QStringLiteral("qor_undo_snapshots"));
    QDir().mkpath(folder);
    return folder;
}

QString ProjectDatabaseService::write_undo_snapshot(const QString &folder, const ProjectState &project_state,
                                                    const LobLayoutRows &lob_layout_rows) {
    if (!QDir().mkpath(folder))
        throw ProjectDbError(Kind::Io, "cannot create folder " + folder.toStdString());
    const QString name = QStringLiteral("undo_") + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".qor");
    const QString path = QDir(folder).filePath(name);
    ojson meta = ojson::object();
    meta[UNDO_SNAPSHOT_KEY] = true;
    try {
        write_project(path, project_state, lob_layout_rows, meta);
    } catch (...) {
        QFile::remove(path);
        QFile::remove(path + QStringLiteral("-journal"));
        throw;
    }
    return path;
}

bool ProjectDatabaseService::delete_undo_snapshot(const QString &path) {
    if (path.isEmpty() || !QFileInfo::exists(path)) return true;
    return QFile::remove(path);
}

} // namespace qor
