#include "app/services/project_db_service.h"

#include "app/background_priority.h"
#include "app/paths.h"
#include "app/pyvalues.h"
#include "app/services/atomic_file_service.h"
#include "app/services/undo_snapshot_writer.h"
#include "app/services/work_row_codec.h"
#include "app/test_probe.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QThreadPool>
#include <QUrl>
#include <QUuid>

#include <sqlite3.h>

#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

namespace qor {

namespace {

using Kind = ProjectDbError::Kind;

TestProbe<> &write_probe() {
    static TestProbe<> p;
    return p;
}
// Half-way through a full write: the units are in, the rest is not.
void write_probe_point() { write_probe().run(); }

[[noreturn]] void throw_db(sqlite3 *db, int rc, const char *what) {
    std::string msg = what;
    msg += ": ";
    msg += db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    throw ProjectDbError(Kind::Database, msg, rc);
}

[[noreturn]] void throw_format(const char *code, ProjectDbError::Problem problem = ProjectDbError::Problem::Unknown) {
    throw ProjectDbError(Kind::Format, code, 0, problem);
}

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
    // A fresh file that replaces the target only once it is complete: it
    // needs no rollback journal (a failed write throws the file away) and no
    // sync of its own (the finished file is forced to disk before the rename).
    static Connection open_scratch(const QString &path) {
        Connection c;
        const QByteArray p = QFile::encodeName(path);
        const int rc = sqlite3_open_v2(p.constData(), &c.db_,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        c.check(rc, "cannot open project file");
        c.configure();
        c.exec("PRAGMA journal_mode=OFF");
        c.exec("PRAGMA synchronous=OFF");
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
    // Closes now; an error of the close (data that could not be written) is thrown.
    void close() {
        sqlite3 *db = std::exchange(db_, nullptr);
        if (db && sqlite3_close(db) != SQLITE_OK) {
            const std::string msg = std::string("cannot close project file: ") + sqlite3_errmsg(db);
            sqlite3_close_v2(db);
            throw ProjectDbError(Kind::Database, msg);
        }
    }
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
    // Committed by the caller.
    void dismiss() { done_ = true; }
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

// One unit's row in `units` and all its work rows, numbered from 0; su is
// either form of the units insert.
void insert_unit(Statement &su, Statement &sr, const std::string &unit_name, long long order_index,
                 const QString &video_path, int video_rotation, const WorkRows &rows) {
    su.bind(1, unit_name);
    su.bind(2, order_index);
    su.bind(3, video_path);
    su.bind(4, static_cast<long long>(video_rotation));
    su.run();
    sr.bind_static(1, unit_name.data(), static_cast<int>(unit_name.size()));
    std::string row_text;
    row_text.reserve(128);
    long long row_index = 0;
    std::optional<WorkRow> normalised;
    for (const WorkRow &stored : rows) {
        // The file holds every row in its normal form, however the record
        // holds it (snapshots share the store's rows as they are).
        const WorkRow &r = is_normal_unit_row(stored) ? stored : normalised.emplace(normalize_unit_row(stored));
        row_text.clear();
        append_work_row_json(row_text, r);
        sr.bind(2, row_index++);
        sr.bind_real_or_null(3, r.start);
        sr.bind_static(4, row_text.data(), static_cast<int>(row_text.size()));
        sr.run();
    }
}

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
        if (!t) throw_format(ProjectDatabaseService::INVALID_PROJECT, ProjectDbError::Problem::Damaged);
        return *t;
    }
    case ojson::value_t::string: {
        const auto t = py::parse_int(QString::fromStdString(v.get<std::string>()));
        if (!t) throw_format(ProjectDatabaseService::INVALID_PROJECT, ProjectDbError::Problem::Damaged);
        return *t;
    }
    default: throw_format(ProjectDatabaseService::INVALID_PROJECT, ProjectDbError::Problem::Damaged);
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

// What a failed read tells of the file. SQLite's "not a database" comes both
// for a file of another kind and for one whose header is damaged: the
// header's first bytes tell them apart. A table missing from a file that
// never named itself ours is a database of someone else's; once the file
// has named itself a project, a missing table, a malformed page or a value
// that cannot be read is damage.
ProjectDbError::Problem read_problem(const ProjectDbError &e, const QString &path, bool ours) {
    using Problem = ProjectDbError::Problem;
    if (e.kind() == Kind::Format) return ours ? Problem::Damaged : Problem::Unknown;
    if (e.kind() != Kind::Database) return Problem::Unknown;
    switch (e.sqlite_code() & 0xff) {
    case SQLITE_NOTADB: {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return Problem::Unknown;
        static const QByteArray magic("SQLite format 3\0", 16);
        return f.read(magic.size()) == magic ? Problem::Damaged : Problem::NotSqlite;
    }
    case SQLITE_CORRUPT: return Problem::Damaged;
    case SQLITE_ERROR:
        if (ours) return Problem::Damaged;
        // An empty file opens as an empty database: nothing of a project either.
        return QFileInfo(path).size() == 0 ? Problem::NotSqlite : Problem::NotProject;
    default: return Problem::Unknown;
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
    if (failure == json::ParseFailure::TooDeep) throw_format(INVALID_PROJECT, ProjectDbError::Problem::Damaged);
    return fallback;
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

    // The file is written whole under a temporary name beside the target and
    // then renamed over it, so the target is at every instant the old file
    // or the new one, each complete on its own: a kill or a full disk half-way
    // leaves the old file as it was, without a journal it depends on.
    const QString target = QFileInfo(path).absoluteFilePath();
    // A journal that a save cut off in place left beside the old file would
    // be rolled back into the new one: it is played back into the old file
    // first, or removed when that cannot be done.
    roll_back_hot_journal(target);
    atomic_write_file(target, [&](const QString &tmp) {
        Connection c = Connection::open_scratch(tmp);
        create_schema(c);
        Transaction tx(c);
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
            for (qsizetype index = 0; index < s.unit_order.size(); ++index) {
                const QString &name = s.unit_order[index];
                const auto *rows = s.units.find(name);
                // A name listed twice is written once, at its first place.
                if (!rows || written.contains(name)) continue;
                written.insert(name);
                insert_unit(su, sr, name.toStdString(), static_cast<long long>(index), s.video_paths.value(name),
                            s.video_rotations.value(name, 0), *rows);
            }
        }
        write_probe_point();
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
        c.exec("COMMIT");
        tx.dismiss();
        c.close();
        const QString journal = target + QStringLiteral("-journal");
        if (QFileInfo::exists(journal) && !QFile::remove(journal))
            throw ProjectDbError(Kind::Io, "cannot remove the stale journal " + journal.toStdString());
    });
}

void ProjectDatabaseService::update_units(const QString &path, const QStringList &unit_order,
                                          const OrderedMap<QString, WorkRows> &units,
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
    for (const auto &[name, rows] : units) {
        const auto pos = position.constFind(name);
        if (pos == position.constEnd()) continue;
        const std::string uname = name.toStdString();
        sd.bind(1, uname);
        sd.run();
        insert_unit(su, sr, uname, static_cast<long long>(*pos), video_paths.value(name),
                    video_rotations.value(name, 0), rows);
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
    bool ours = false;  // the file named itself a project of ours
    try {
        return read_project_file(path, ours);
    } catch (ProjectDbError &e) {
        if (e.problem() == ProjectDbError::Problem::Unknown) e.set_problem(read_problem(e, path, ours));
        throw;
    }
}

ProjectDatabaseData ProjectDatabaseService::read_project_file(const QString &path, bool &ours) {
    roll_back_hot_journal(path);
    Connection c = Connection::open_read_only(path);

    ProjectDatabaseData data;
    ojson &meta = data.metadata;
    {
        Statement st(c, "SELECT key, value_json FROM project_metadata");
        while (st.next()) meta[std::string(st.text(0))] = loads_value(std::string(st.text(1)), ojson());
    }
    const ojson &format = meta_value(meta, "format");
    if (!format.is_string() || format.get<std::string>() != FORMAT_NAME)
        throw_format(INVALID_PROJECT, ProjectDbError::Problem::NotProject);
    ours = true;
    if (schema_version_of(meta_value(meta, "schema_version")) > SCHEMA_VERSION)
        throw_format(UNSUPPORTED_PROJECT, ProjectDbError::Problem::NewerFormat);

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
        WorkRows *rows = nullptr;
        WorkRows buffer;
        auto flush = [&] {
            const size_t count = buffer.size();
            if (rows && !buffer.empty()) {
                if (rows->empty())
                    rows->swap(buffer);
                else
                    rows->append(std::move(buffer));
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

void ProjectDatabaseService::set_write_probe(std::function<void()> hook) { write_probe().set(std::move(hook)); }

bool ProjectDatabaseService::remove_project_file(const QString &path) {
    if (path.isEmpty()) return true;
    // The journal first: alone it is harmless, but a journal left beside a
    // later file of the same name would be rolled back into that file.
    const QString journal = path + QStringLiteral("-journal");
    if (QFileInfo::exists(journal)) QFile::remove(journal);
    if (QFileInfo::exists(path) && !QFile::remove(path)) return false;
    return !QFileInfo::exists(journal);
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

namespace {

// The path of a new snapshot file in folder, the folder made.
QString new_undo_snapshot_path(const QString &folder) {
    if (!QDir().mkpath(folder))
        throw ProjectDbError(ProjectDbError::Kind::Io, "cannot create folder " + folder.toStdString());
    const QString name = QStringLiteral("undo_") + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".qor");
    return QDir(folder).filePath(name);
}

// Writes a snapshot file into path; a partly written file is removed.
void write_undo_snapshot_to(const QString &path, const ProjectState &project_state,
                            const LobLayoutRows &lob_layout_rows) {
    ojson meta = ojson::object();
    meta[ProjectDatabaseService::UNDO_SNAPSHOT_KEY] = true;
    try {
        ProjectDatabaseService::write_project(path, project_state, lob_layout_rows, meta);
    } catch (...) {
        QFile::remove(path);
        QFile::remove(path + QStringLiteral("-journal"));
        throw;
    }
}

} // namespace

QString ProjectDatabaseService::write_undo_snapshot(const QString &folder, const ProjectState &project_state,
                                                    const LobLayoutRows &lob_layout_rows) {
    const QString path = new_undo_snapshot_path(folder);
    write_undo_snapshot_to(path, project_state, lob_layout_rows);
    return path;
}

bool ProjectDatabaseService::delete_undo_snapshot(const QString &path) {
    if (path.isEmpty() || !QFileInfo::exists(path)) return true;
    return QFile::remove(path);
}

// ---- snapshot files written in the background

namespace {

// A point whose file is being written, or whose write failed.
struct HeldPoint {
    std::shared_ptr<const ProjectUndoState> state;
    bool writing = true;
    bool failed = false;
    bool disposed = false;
};

// The undo history is of this library and runs without a window: its points
// are taken inside edits, any number a second, and their writes have nothing
// to deliver back (a point read before its file is written is read from
// memory). So they go apart from the window's job runner, whose jobs show a
// dialog, count against the close and end in a call on the GUI thread: one
// thread writes them one after the other, and like any pool thread it goes
// when idle for a while.
struct SnapshotWriter {
    std::mutex mutex;
    QHash<QString, std::shared_ptr<HeldPoint>> held;  // by path
    std::function<void()> probe;
    QThreadPool pool;
    SnapshotWriter() { pool.setMaxThreadCount(1); }
};

// Lives to the end of the process: a write may still be queued when the
// last window has gone.
SnapshotWriter &snapshot_writer() {
    static SnapshotWriter *writer = new SnapshotWriter;
    return *writer;
}

std::shared_ptr<HeldPoint> held_point(const QString &path) {
    SnapshotWriter &writer = snapshot_writer();
    const std::lock_guard lock(writer.mutex);
    return writer.held.value(path);
}

void write_held_point(const QString &path, const std::shared_ptr<HeldPoint> &point) {
    // Nothing waits for the file: on a busy machine it takes what the
    // window leaves (the writer's thread stays lowered while it lives).
    lower_to_background_priority();
    SnapshotWriter &writer = snapshot_writer();
    std::function<void()> probe;
    {
        const std::lock_guard lock(writer.mutex);
        probe = writer.probe;
    }
    if (probe) probe();
    QString error;
    try {
        write_undo_snapshot_to(path, point->state->project_state, point->state->lob_layout_rows);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    const std::lock_guard lock(writer.mutex);
    point->writing = false;
    if (!error.isEmpty()) {
        // The point keeps its state in memory, so nothing of it is lost.
        qWarning("undo: snapshot file not written (%s); keeping the project in memory", qPrintable(error));
        point->failed = true;
        if (point->disposed) writer.held.remove(path);
        return;
    }
    writer.held.remove(path);
    if (point->disposed && !ProjectDatabaseService::delete_undo_snapshot(path))
        qWarning("undo: cannot delete the snapshot file %s", qPrintable(path));
}

} // namespace

UndoSnapshotFiles background_snapshot_files() {
    UndoSnapshotFiles files = project_db_snapshot_files();
    files.write = [](const QString &folder, const std::shared_ptr<const ProjectUndoState> &state) {
        const QString path = new_undo_snapshot_path(folder);
        auto point = std::make_shared<HeldPoint>();
        point->state = state;
        SnapshotWriter &writer = snapshot_writer();
        {
            const std::lock_guard lock(writer.mutex);
            writer.held.insert(path, point);
        }
        writer.pool.start([path, point] { write_held_point(path, point); });
        return path;
    };
    files.read = [read = files.read](const QString &path) {
        if (const auto point = held_point(path)) return *point->state;
        return read(path);
    };
    files.remove = [remove = files.remove](const QString &path) {
        SnapshotWriter &writer = snapshot_writer();
        {
            const std::lock_guard lock(writer.mutex);
            if (const auto point = writer.held.value(path)) {
                // A running write deletes its file when it ends; a failed one left none.
                if (point->writing) {
                    point->disposed = true;
                    return true;
                }
                writer.held.remove(path);
                if (point->failed) return true;
            }
        }
        return remove(path);
    };
    return files;
}

void wait_for_snapshot_writes() { snapshot_writer().pool.waitForDone(); }

void set_snapshot_write_probe(std::function<void()> probe) {
    SnapshotWriter &writer = snapshot_writer();
    const std::lock_guard lock(writer.mutex);
    writer.probe = std::move(probe);
}

UndoSnapshotFiles project_db_snapshot_files() {
    UndoSnapshotFiles files;
    files.write = [](const QString &folder, const std::shared_ptr<const ProjectUndoState> &state) {
        return ProjectDatabaseService::write_undo_snapshot(folder, state->project_state, state->lob_layout_rows);
    };
    files.read = [](const QString &path) {
        ProjectDatabaseData data = ProjectDatabaseService::read_project(path);
        return ProjectUndoState{std::move(data.project_state), std::move(data.lob_layout_rows)};
    };
    files.remove = [](const QString &path) { return ProjectDatabaseService::delete_undo_snapshot(path); };
    return files;
}

} // namespace qor
