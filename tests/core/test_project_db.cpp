/*
 * Writes projects to SQLite files, undo snapshots and zip bundles, damages or interrupts some of
 * them on purpose, and compares what comes back with what went in. rich_state and layout_rows
 * supply the content, write_project and read_project carry it to disk and back, and exec_sql,
 * query_one and the sqlite3 program reach the same files without the service. ProjectDb gives a
 * test its own temporary folder. The write probes are hooks shared by the whole process, so they
 * have to be cleared before the next ordinary write. Later tests cover the state helpers and the
 * naming and extraction of bundles.
 */
#include "app/json_io.h"
#include "app/paths.h"
#include "app/models/project_state.h"
#include "app/services/atomic_file_service.h"
#include "app/services/project_bundle.h"
#include "app/services/project_db_service.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>

using qor::ojson;
using qor::ProjectDatabaseService;
using qor::ProjectDbError;
using qor::ProjectState;
using qor::WorkRow;
using qor::WorkRows;

namespace {

// Derives the interval from the two times, so a row from 1.25 to 3.1 cannot carry a length that
// disagrees with them. Fields not set here keep the defaults of WorkRow.
WorkRow row(bool valid, const char *unit, int cycle, const char *element, double start, double end,
            const char *type = "VA") {
    WorkRow r;
    r.valid = valid;
    r.unit = QString::fromUtf8(unit);
    r.cycle = cycle;
    r.work_element = QString::fromUtf8(element);
    r.start = start;
    r.end = end;
    r.interval = end - start;
    r.type = QString::fromUtf8(type);
    return r;
}

// A document with something in every store, keys deliberately out of sorted
// order and integers next to reals.
ProjectState rich_state() {
    // The content is chosen to show careless encoding: quotes, a tab, Korean text, an emoji that
    // needs two UTF-16 units, and 0.30000000000000004, which is a different double from 0.3. Alpha
    // has an entry without rows, which is not the same as having no entry.
    ProjectState s;
    s.unit_order = {QStringLiteral("Zeta"), QStringLiteral("공정A"), QStringLiteral("Alpha")};
    s.units.insert(QStringLiteral("Zeta"), {row(true, "Zeta", 1, "Pick \"part\"", 0.0, 1.25),
                                            row(false, "Zeta", 2, "Place\tit", 1.25, 3.1, "nva")});
    s.units.insert(QStringLiteral("공정A"), {row(true, "공정A", 1, "조립 😀", 0.1, 0.30000000000000004, "BVA")});
    s.units.insert(QStringLiteral("Alpha"), {});
    for (const QString &u : s.unit_order) {
        s.video_paths.insert(u, QStringLiteral("/videos/") + u + QStringLiteral(".mp4"));
        s.video_rotations.insert(u, u == QStringLiteral("Zeta") ? 90 : 0);
    }
    // Lines added Z then A: the file must keep that order.
    s.line_settings_catalog[QStringLiteral("Z-Line")][QStringLiteral("M2")] = {QStringLiteral("S9"), QStringLiteral("S1")};
    // M1 comes after M2 and holds an empty list, and A-Line below holds nothing at all. Empty
    // containers have to survive the file as well as the order does.
    s.line_settings_catalog[QStringLiteral("Z-Line")][QStringLiteral("M1")] = {};
    s.line_settings_catalog[QStringLiteral("A-Line")] = {};
    s.unit_line_assignments.insert(QStringLiteral("Zeta"), {QStringLiteral("Z-Line"), QStringLiteral("M2"), QStringLiteral("S9")});
    s.unit_line_assignments.insert(QStringLiteral("공정A"), {});
    s.lob_filter_states.insert(QStringLiteral("section"), {QStringLiteral("S1")});
    s.lob_filter_states.insert(QStringLiteral("line"), {});
    s.lob_settings = qor::lob_settings_when_missing();
    s.lob_settings[QStringLiteral("recovery_rate")] = QStringLiteral("85.00");
    // The middle entry is an empty text. Its place counts: a reader that dropped blanks would move
    // the third path up.
    s.ai_video_paths = {QStringLiteral("/v/b.mp4"), QString(), QStringLiteral("/v/a.mp4")};
    // start is the integer 3 and end the real 3.0, a difference the round-trip test asks about.
    // The second entry has other keys than the first, so entries cannot be forced into one fixed
    // set of fields.
    s.ai_unit_ranges[QStringLiteral("Alpha")] = {
        ojson::parse(R"({"name":"R1","rect":[0,0.5,0.25,1.0],"start":3,"end":3.0,"nested":{"z":1,"a":null}})"),
        ojson::parse(R"({"name":"R2","target_type":"equipment"})")};
    // This group's key is not a unit of the document, so range groups must be kept without looking
    // them up in the list of units.
    s.ai_unit_ranges[QStringLiteral("__ai_analysis__")] = {ojson::parse(R"({"name":"R3","time":1e-05})")};
    s.ai_part_labels = {ojson::parse(R"({"unit":"Zeta","label":"볼트","x":1,"y":1.0,"ok":true})")};
    s.ai_reports.insert(QStringLiteral("Zeta"), QStringLiteral("<html>Z</html>"));
    // An empty report is still an entry, just as the false further down is a stored answer and not
    // a missing one.
    s.ai_reports.insert(QStringLiteral("Alpha"), QString());
    s.ai_report_order = {QStringLiteral("Zeta"), QStringLiteral("Alpha")};
    s.ai_analysis_timestamps.insert(QStringLiteral("Zeta"), QStringLiteral("2026-12-15T08:00:00"));
    s.ai_unchecked_units = {QStringLiteral("Alpha")};
    s.ai_unchecked_ranges = {QStringLiteral("R2")};
    s.ai_cycle_classified.insert(QStringLiteral("Zeta"), true);
    s.ai_cycle_classified.insert(QStringLiteral("Alpha"), false);
    s.ai_representative_cycles.insert(QStringLiteral("Zeta"), 2);
    s.ai_representative_cycles.insert(QStringLiteral("Alpha"), -1);
    s.process_descriptions.insert(QStringLiteral("Zeta"), QStringLiteral("line 1\nline 2"));
    s.unit_work_areas.insert(QStringLiteral("Zeta"), {0.1, 0.2, 0.5, 0.25});
    return s;
}

qor::LobLayoutRows layout_rows() {
    // The second row has an integer start, a null interval and a unit assigned to itself, while
    // the first is assigned to a unit that the document does not have. Both must come back
    // unchanged.
    return {ojson::parse(R"({"key":"Zeta|1|0","source_unit":"Zeta","assigned_unit":"Temp","order_index":0,)"
                         R"("work_element":"Pick","unit_motion":"","start":0.0,"interval":1.25,"type":"VA"})"),
            ojson::parse(R"({"key":"Zeta|1|1","source_unit":"Zeta","assigned_unit":"Zeta","order_index":1,)"
                         R"("work_element":"Place","unit_motion":"M","start":2,"interval":null,"type":"NVA"})")};
}

// Runs one statement on a file with the C API (for building odd files).
void exec_sql(const QString &path, const std::string &sql) {
    // sqlite3_open creates a file that does not exist, which is how the foreign database in the
    // refusal test is made. A failing ASSERT leaves just this helper, and the calling test goes
    // on.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    char *err = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    // The message is copied and the handle closed before the result is asserted, because a failing
    // ASSERT returns at once and would skip the clean-up.
    const std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << msg;
}

// First column of the first row of a query, read with the C API.
QString query_one(const QString &path, const char *sql) {
    sqlite3 *db = nullptr;
    // Opened read-only so that looking at a file can neither create nor change it.
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *st = nullptr;
    QString out;
    // SQLite owns the text until the statement is finalized, so it is copied here. A failed
    // statement, no row and an SQL NULL all give an empty string, so a caller should expect a text
    // that is not empty.
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        out = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// Output of the sqlite3 program, or nullopt when it is not installed.
std::optional<QString> sqlite3_cli(const QString &path, const QString &sql) {
    // nullopt lets the caller skip its checks instead of failing on a machine without the program.
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty()) return std::nullopt;
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {path, sql});
    p.waitForFinished(30000);
    // The program ends its output with a line break, which trimmed removes so that a single value
    // can be compared directly.
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Gives the code of the ProjectDbError that f throws, or "no error" when it returns. Another kind
// of exception passes through and fails the test. kind and problem are written just when the error
// is caught, so otherwise the caller's own starting values remain.
std::string error_text(const std::function<void()> &f, ProjectDbError::Kind *kind = nullptr,
                       ProjectDbError::Problem *problem = nullptr) {
    try {
        f();
    } catch (const ProjectDbError &e) {
        if (kind) *kind = e.kind();
        if (problem) *problem = e.problem();
        return e.what();
    }
    return "no error";
}

class ProjectDb : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // The names in this source are UTF-8, Korean ones included, and are decoded as such before
    // they become a path.
    QString file(const char *name) const { return dir.filePath(QString::fromUtf8(name)); }
};

} // namespace

TEST_F(ProjectDb, FullWriteReadRoundTripKeepsEveryFieldAndOrder) {
    const ProjectState s = rich_state();
    // The space, the Korean letters, # and % must reach the disk as they are; # and % have a
    // special meaning in SQLite's URI file names. The folder "sub dir" does not exist yet, so the
    // write has to make it.
    const QString path = file("sub dir/프로젝트 #1%.qor");
    ojson meta = ojson::object();
    meta["recovery"] = false;
    meta["format"] = "something else"; // the fixed key wins, in the caller's place
    meta["source_project_path"] = "/old/place.qor";
    ProjectDatabaseService::write_project(path, s, layout_rows(), meta);

    const qor::ProjectDatabaseData d = ProjectDatabaseService::read_project(path);
    const ProjectState &r = d.project_state;
    // The stores are compared one at a time first, so that a failure names the store; the
    // comparison of the whole state afterwards also covers fields not listed here.
    EXPECT_EQ(r.units, s.units);
    EXPECT_EQ(r.unit_order, s.unit_order);
    EXPECT_EQ(r.video_paths, s.video_paths);
    EXPECT_EQ(r.video_rotations, s.video_rotations);
    EXPECT_EQ(r.line_settings_catalog, s.line_settings_catalog);
    // Asks for the first line by name, so that the order is checked whatever the map's own
    // equality looks at.
    EXPECT_EQ(r.line_settings_catalog.keys().front(), QStringLiteral("Z-Line"));
    EXPECT_EQ(r.unit_line_assignments, s.unit_line_assignments);
    EXPECT_EQ(r.lob_filter_states, s.lob_filter_states);
    EXPECT_EQ(r.lob_settings, s.lob_settings);
    EXPECT_EQ(r.ai_video_paths, s.ai_video_paths);
    // Range groups come back in text order of their source unit.
    EXPECT_EQ(r.ai_unit_ranges.keys(), (std::vector<QString>{QStringLiteral("Alpha"), QStringLiteral("__ai_analysis__")}));
    // rich_state adds Alpha before __ai_analysis__, which is text order already ('A' is 65, '_' is
    // 95), so the maps can be equal as a whole.
    EXPECT_EQ(r.ai_unit_ranges, s.ai_unit_ranges);
    EXPECT_EQ(r.ai_part_labels, s.ai_part_labels);
    EXPECT_EQ(r.ai_reports, s.ai_reports);
    EXPECT_EQ(r.ai_report_order, s.ai_report_order);
    EXPECT_EQ(r.ai_analysis_timestamps, s.ai_analysis_timestamps);
    EXPECT_EQ(r.ai_unchecked_units, s.ai_unchecked_units);
    EXPECT_EQ(r.ai_unchecked_ranges, s.ai_unchecked_ranges);
    EXPECT_EQ(r.ai_cycle_classified, s.ai_cycle_classified);
    EXPECT_EQ(r.ai_representative_cycles, s.ai_representative_cycles);
    EXPECT_EQ(r.process_descriptions, s.process_descriptions);
    EXPECT_EQ(r.unit_work_areas, s.unit_work_areas);
    EXPECT_EQ(r, s);
    EXPECT_EQ(d.lob_layout_rows, layout_rows());

    // Integers and reals stay apart inside kept-whole entries.
    const ojson &e = r.ai_unit_ranges.at(QStringLiteral("Alpha"))[0];
    // JSON values 3 and 3.0 compare as equal, so the comparisons above cannot tell them apart and
    // the kind is asked for directly.
    EXPECT_TRUE(e["start"].is_number_integer());
    EXPECT_TRUE(e["end"].is_number_float());
    EXPECT_TRUE(d.lob_layout_rows[1]["start"].is_number_integer());

    // The caller's three keys lead, in the order given. format stays second although its value was
    // replaced, and the keys the writer adds follow after them.
    std::vector<std::string> keys;
    for (const auto &kv : d.metadata.items()) keys.push_back(kv.key());
    const std::vector<std::string> expected{"recovery", "format", "source_project_path", "schema_version", "saved_at",
                                            "line_settings_catalog", "unit_line_assignments", "lob_filter_states",
                                            "lob_settings", "ai_report_order", "ai_analysis_timestamps",
                                            "ai_unchecked_units", "ai_unchecked_ranges", "ai_cycle_classified",
                                            "ai_representative_cycles", "process_descriptions", "unit_work_areas"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(d.metadata["format"], "QOR SQLite Project");
    EXPECT_EQ(d.metadata["schema_version"], 1);
    EXPECT_EQ(d.metadata["recovery"], false);
    // The offset must be UTC. The fraction of a second may be absent, but when it is there it has
    // six digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00$)"))
                    .match(QString::fromStdString(d.metadata["saved_at"].get<std::string>()))
                    .hasMatch());
    EXPECT_TRUE(ProjectDatabaseService::is_project_file(path));

    // A second full write replaces everything.
    ProjectDatabaseService::write_project(path, ProjectState{});
    // Rows, labels or layout rows left from the first write would show up here. A project without
    // units still counts as a project file.
    const auto empty = ProjectDatabaseService::read_project(path);
    EXPECT_EQ(empty.project_state, ProjectState{});
    EXPECT_TRUE(empty.lob_layout_rows.empty());
    EXPECT_TRUE(ProjectDatabaseService::is_project_file(path));
}

TEST_F(ProjectDb, FileLayoutSeenBySqlite3Program) {
    ProjectState s;
    s.unit_order = {QStringLiteral("P1")};
    WorkRow r = row(true, "P1", 1, "Work", 0.0, 1.5);
    s.units.insert(QStringLiteral("P1"), {r});
    // Holds whole numbers as reals, so the text check below can see that 0.0 and 1.0 are not
    // shortened to 0 and 1.
    s.unit_work_areas.insert(QStringLiteral("P1"), {0.0, 0.5, 1.0, 0.25});
    const QString path = file("layout.qor");
    ProjectDatabaseService::write_project(path, s);

    // Leaves out SQLite's own tables and automatic indexes, whose names begin with sqlite_, so the
    // list shows what the project's schema declares.
    const auto tables = sqlite3_cli(path, QStringLiteral("SELECT name FROM sqlite_master WHERE type IN ('table','index') "
                                                         "AND name NOT LIKE 'sqlite_%' ORDER BY name"));
    // This first query decides for the rest: once the program is known to be there, the later
    // results are dereferenced without asking again.
    if (!tables) GTEST_SKIP() << "sqlite3 program not installed";
    EXPECT_EQ(tables->split(QLatin1Char('\n')),
              QStringList({"ai_part_labels", "ai_reports", "ai_unit_ranges", "ai_video_paths", "idx_work_rows_unit_start",
                           "lob_layout_rows", "project_metadata", "units", "work_rows"}));
    // Values in project_metadata are JSON texts. The quotes belong to the stored value of a
    // string, while the number below has none.
    EXPECT_EQ(*sqlite3_cli(path, QStringLiteral("SELECT value_json FROM project_metadata WHERE key='format'")),
              QStringLiteral("\"QOR SQLite Project\""));
    EXPECT_EQ(*sqlite3_cli(path, QStringLiteral("SELECT value_json FROM project_metadata WHERE key='schema_version'")),
              QStringLiteral("1"));
    EXPECT_EQ(*sqlite3_cli(path, QStringLiteral("SELECT value_json FROM project_metadata WHERE key='unit_work_areas'")),
              QStringLiteral(R"({"P1":[0.0,0.5,1.0,0.25]})"));
    // A row is stored as an array, so a field is known by its place and the order is part of the
    // file format. The two 1.5 are the end and the interval, 1.5 - 0.0. "Process" and "Movement"
    // come from fields that the test did not set.
    EXPECT_EQ(*sqlite3_cli(path, QStringLiteral("SELECT row_json FROM work_rows")),
              QStringLiteral(R"([true,"P1","Process",1,"Work","Movement",0.0,1.5,1.5,"VA"])"));
    // A start of zero must be stored as a real and not as the integer 0.
    EXPECT_EQ(*sqlite3_cli(path, QStringLiteral("SELECT typeof(start_value), start_value FROM work_rows")),
              QStringLiteral("real|0.0"));
    // With this journal mode a finished write leaves a single file, without the extra files of
    // write-ahead logging, so a project can be copied or moved as one file.
    EXPECT_EQ(*sqlite3_cli(path, QStringLiteral("PRAGMA journal_mode")), QStringLiteral("delete"));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-journal")));
}

// One read takes many rows in turn: texts of a column that share their
// first and last bytes, or that differ only in blanks around them, must each
// come back as written, and rows that need cleaning are cleaned.
TEST_F(ProjectDb, RowsOfOneReadKeepTheirOwnTexts) {
    // The texts are near misses for a reader that reuses a string it has built before: same length
    // and same ends with another middle, lengths of 4, 8 and 16 characters, a change in the last
    // letter alone, and two Korean words that differ in one syllable.
    const QStringList elements = {QStringLiteral("abcdefgh-1-ijklmnop"), QStringLiteral("abcdefgh-2-ijklmnop"),
                                  QStringLiteral("abcdefgh12345678ijklmnop"), QStringLiteral("abcdefgh87654321ijklmnop"),
                                  QStringLiteral("abcd"), QStringLiteral("abcx"), QStringLiteral("abcdxfgh"),
                                  QStringLiteral("abcdyfgh"), QStringLiteral(" abcd "), QStringLiteral("a"),
                                  QStringLiteral(""), QStringLiteral("볼트 체결"), QStringLiteral("볼트 채결"),
                                  QStringLiteral("0123456789abcdef"), QStringLiteral("0123456789abcdeF"),
                                  QStringLiteral("Work"), QStringLiteral("Work ")};
    ProjectState s;
    s.unit_order = {QStringLiteral("U")};
    WorkRows rows;
    // 17 texts make 51 rows. Neither 7 nor 5 shares a factor with 17, so each column goes through
    // the 17 texts three times, in an order of its own: row 0 takes texts 0 and 3, row 1 takes 7
    // and 8.
    for (int i = 0; i < 3 * static_cast<int>(elements.size()); ++i) {
        // Each third row is not valid, each fourth has a blank before its unit, and the even ones
        // have a blank before NVA, so rows that need cleaning lie between rows that do not.
        WorkRow r = row(i % 3 != 0, i % 4 ? "U" : " U", i, "", i * 0.5, i * 0.5 + 0.25, i % 2 ? "VA" : " NVA");
        r.work_element = elements[(i * 7) % elements.size()];
        r.unit_motion = elements[(i * 5 + 3) % elements.size()];
        rows.push_back(r);
    }
    // The rows are filed under the map's key "U", whatever their own unit text says, so the " U"
    // rows are found under it as well.
    s.units.insert(QStringLiteral("U"), rows);
    const QString path = file("texts.qor");
    ProjectDatabaseService::write_project(path, s);
    const WorkRows back = ProjectDatabaseService::read_project(path).project_state.units.at("U");
    ASSERT_EQ(back.size(), rows.size());
    // The rows went in uncleaned, so the measure for each is its normalised form and not the row
    // itself.
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(back[i], qor::normalize_unit_row(rows[i])) << i;
}

TEST_F(ProjectDb, ReaderToleratesOddContentAsSpecified) {
    const QString path = file("odd.qor");
    ProjectState s;
    // Gap takes place 1 in the order but has no entry in units.
    s.unit_order = {QStringLiteral("B"), QStringLiteral("Gap"), QStringLiteral("A"), QStringLiteral("C")};
    s.units.insert(QStringLiteral("B"), {row(true, "B", 1, "x", 0, 1)});
    s.units.insert(QStringLiteral("A"), {row(true, "A", 1, "y", 0, 2)});
    s.units.insert(QStringLiteral("C"), {row(true, "C", 1, "z", 0, 3)});
    s.ai_unit_ranges[QStringLiteral("B")] = {ojson::parse(R"({"name":"b"})")};
    s.ai_unit_ranges[QStringLiteral("A")] = {ojson::parse(R"({"name":"a"})")};
    ProjectDatabaseService::write_project(path, s);
    // A unit named in the order without rows leaves a gap in order_index.
    EXPECT_EQ(query_one(path, "SELECT group_concat(order_index) FROM (SELECT order_index FROM units ORDER BY order_index)"),
              QStringLiteral("0,2,3"));
    exec_sql(path, "UPDATE units SET order_index = 0 WHERE name = 'C'"); // same index as B: by name
    exec_sql(path, "INSERT INTO work_rows VALUES ('A', 1, NULL, 'garbage')");
    exec_sql(path, "INSERT INTO work_rows VALUES ('A', 2, NULL, '{\"not\":\"a row\"}')");
    // Ghost has a row but no line in the units table. A row alone must not bring a unit into
    // being.
    exec_sql(path, "INSERT INTO work_rows VALUES ('Ghost', 0, 1.0, '[true]')");
    exec_sql(path, "INSERT INTO ai_part_labels VALUES (0, '[1,2]')");
    exec_sql(path, "INSERT INTO ai_part_labels VALUES (1, 'garbage')");
    // Integers and texts that hold an integer are kept, blanks and sign included: 3, " 4 " and
    // "-7". The others are left out: 2.5, the flag true, and also 3.0, although it is a whole
    // number.
    exec_sql(path, "UPDATE project_metadata SET value_json = '{\"A\":3,\"B\":\" 4 \",\"C\":2.5,\"D\":3.0,\"E\":\"-7\","
                   "\"F\":true}' WHERE key = 'ai_representative_cycles'");
    exec_sql(path, "UPDATE project_metadata SET value_json = 'garbage' WHERE key = 'ai_report_order'");
    exec_sql(path, "DELETE FROM project_metadata WHERE key = 'lob_settings'");

    const auto d = ProjectDatabaseService::read_project(path);
    const ProjectState &r = d.project_state;
    // B and C now share index 0 and go by name, A follows with 2, and Gap is not in the table.
    EXPECT_EQ(r.unit_order, QStringList({"B", "C", "A"}));
    // The table holds three rows for A, its own and the two inserted ones, and two come back: one
    // of the odd rows is dropped and the other turns into a default row.
    ASSERT_EQ(r.units.at(QStringLiteral("A")).size(), 2u);
    EXPECT_EQ(r.units.at(QStringLiteral("A"))[1], WorkRow{}); // 'garbage' reads as the default row
    EXPECT_FALSE(r.units.contains(QStringLiteral("Ghost")));
    EXPECT_EQ(r.ai_unit_ranges.keys(), (std::vector<QString>{QStringLiteral("A"), QStringLiteral("B")}));
    // Neither inserted label is a JSON object. One is dropped and the other is kept as an empty
    // object, so code that uses the labels finds objects only.
    ASSERT_EQ(r.ai_part_labels.size(), 1u);
    EXPECT_EQ(r.ai_part_labels[0], ojson::object());
    qor::OrderedMap<QString, int> cycles;
    cycles.insert(QStringLiteral("A"), 3);
    cycles.insert(QStringLiteral("B"), 4);
    cycles.insert(QStringLiteral("E"), -7);
    EXPECT_EQ(r.ai_representative_cycles, cycles);
    EXPECT_TRUE(r.ai_report_order.isEmpty());
    // The metadata keeps the key with a null for text that is not JSON, while the typed state
    // above shows an empty list.
    EXPECT_TRUE(d.metadata["ai_report_order"].is_null());
    // Reading does not fill in default settings for the missing key; lob_settings_when_missing is
    // there for a caller that wants them.
    EXPECT_TRUE(r.lob_settings.empty());
}

TEST_F(ProjectDb, RefusedFilesGiveTheirErrorAndCreateNothing) {
    const QString good = file("good.qor");
    ProjectDatabaseService::write_project(good, rich_state());
    // Copies the good project and makes one change to the copy, so that a case differs from an
    // accepted file in a single point.
    auto copy_with = [&](const char *name, const std::string &sql) {
        const QString p = file(name);
        QFile::copy(good, p);
        if (!sql.empty()) exec_sql(p, sql);
        return p;
    };
    using K = ProjectDbError::Kind;
    using P = ProjectDbError::Problem;
    struct Case {
        QString path;
        std::string code; // empty: any database error
        K kind;
        P problem;        // what the read tells of the file
    };
    const QString not_sqlite = file("text.qor");
    qortest::writeFile(not_sqlite, "this is not a database, just some text that is long enough to matter\n");
    const QString empty = file("empty.qor");
    qortest::writeFile(empty, "");
    const QString truncated = file("truncated.qor");
    QFile::copy(good, truncated);
    // The cut leaves the start of the file with SQLite's mark in place, so the file is reported as
    // damaged and not as something other than SQLite.
    QFile::resize(truncated, 5000);
    // A good file whose header (past its first 16 bytes) is overwritten.
    const QString bad_header = file("badheader.qor");
    QFile::copy(good, bad_header);
    {
        QFile f(bad_header);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        // An SQLite header is 100 bytes long: 16 of identifying text and these 84. The text stays,
        // so the file is still recognised as SQLite but cannot be used.
        f.seek(16);
        f.write(QByteArray(84, '\xff'));
    }
    // Someone else's database.
    const QString foreign = file("foreign.qor");
    // A sound database without the project's tables is reported as not a project, whereas a
    // project that has lost one table, notable.qor below, is reported as damaged.
    exec_sql(foreign, "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes (body) VALUES ('x')");
    // Format errors have a fixed code that is compared exactly; for database errors it is enough
    // that there is one. A version above 1 means a newer format, while a version that is no number
    // means damage. The format name is compared without trimming: one blank at its end makes the
    // file not a project.
    const std::vector<Case> cases{
        {copy_with("v2.qor", "UPDATE project_metadata SET value_json='2' WHERE key='schema_version'"),
         "unsupported_qor_project", K::Format, P::NewerFormat},
        {copy_with("vtext.qor", "UPDATE project_metadata SET value_json='\"one\"' WHERE key='schema_version'"),
         "invalid_qor_project", K::Format, P::Damaged},
        {copy_with("vlist.qor", "UPDATE project_metadata SET value_json='[1]' WHERE key='schema_version'"),
         "invalid_qor_project", K::Format, P::Damaged},
        {copy_with("fmt.qor", "UPDATE project_metadata SET value_json='\"QOR SQLite Project \"' WHERE key='format'"),
         "invalid_qor_project", K::Format, P::NotProject},
        {copy_with("nofmt.qor", "DELETE FROM project_metadata WHERE key='format'"), "invalid_qor_project", K::Format,
         P::NotProject},
        {copy_with("notable.qor", "DROP TABLE lob_layout_rows"), "", K::Database, P::Damaged},
        {foreign, "", K::Database, P::NotProject},
        {not_sqlite, "", K::Database, P::NotSqlite},
        {empty, "", K::Database, P::NotSqlite},
        {truncated, "", K::Database, P::Damaged},
        {bad_header, "", K::Database, P::Damaged},
        {file("missing.qor"), "", K::Database, P::Unknown},
    };
    for (const Case &c : cases) {
        // The bytes are taken before both calls and compared after them, so neither the read nor
        // the check may repair or upgrade a file that it refuses.
        const QByteArray before = qortest::readFile(c.path);
        // Fresh values for each case, so that an answer left from the case before cannot make this
        // one pass.
        K kind{};
        P problem{};
        const std::string err = error_text([&] { ProjectDatabaseService::read_project(c.path); }, &kind, &problem);
        if (c.code.empty())
            EXPECT_NE(err, "no error") << c.path.toStdString();
        else
            EXPECT_EQ(err, c.code) << c.path.toStdString();
        EXPECT_EQ(kind, c.kind) << c.path.toStdString() << ": " << err;
        EXPECT_EQ(problem, c.problem) << c.path.toStdString() << ": " << err;
        EXPECT_FALSE(ProjectDatabaseService::is_project_file(c.path));
        EXPECT_EQ(qortest::readFile(c.path), before) << "reading changed " << c.path.toStdString();
    }
    // A plain SQLite open would have created the missing file; looking for a project must not.
    EXPECT_FALSE(QFileInfo::exists(file("missing.qor")));

    // Versions 0 and absent are accepted.
    const QString v0 = copy_with("v0.qor", "UPDATE project_metadata SET value_json='0' WHERE key='schema_version'");
    EXPECT_TRUE(ProjectDatabaseService::is_project_file(v0));
    const QString vnone = copy_with("vnone.qor", "DELETE FROM project_metadata WHERE key='schema_version'");
    // The missing version row costs none of the content: the whole state is compared.
    EXPECT_EQ(ProjectDatabaseService::read_project(vnone).project_state, rich_state());
    // An empty path and a folder are answered with false and not with an exception.
    EXPECT_FALSE(ProjectDatabaseService::is_project_file(QString()));
    EXPECT_FALSE(ProjectDatabaseService::is_project_file(dir.path()));
}

TEST_F(ProjectDb, HotJournalIsRolledBackBeforeReading) {
    const QString path = file("crashed.qor");
    ProjectState s = rich_state();
    ProjectDatabaseService::write_project(path, s);

    // Leave a half-written transaction on disk the way a crash does: spill a
    // big change into the database file, then copy the file and its journal
    // while the writer still holds them.
    const QString crashed = file("copy.qor");
    ASSERT_TRUE(qortest::copyWithHotJournal(path, crashed, "DELETE FROM work_rows; DELETE FROM project_metadata;"));

    // Without the rollback step a read-only open refuses such a file.
    {
        sqlite3 *ro = nullptr;
        const QString probe = file("probe.qor");
        // The probe is a copy of its own, because the file read further down must still have its
        // journal. Both copies are needed: SQLite looks for a journal under the database's name
        // with -journal added.
        std::filesystem::copy_file(crashed.toStdString(), probe.toStdString());
        std::filesystem::copy_file((crashed + QStringLiteral("-journal")).toStdString(),
                                   (probe + QStringLiteral("-journal")).toStdString());
        sqlite3_open_v2(QFile::encodeName(probe).constData(), &ro, SQLITE_OPEN_READONLY, nullptr);
        // Rolling a journal back means writing to the database, which a read-only connection may
        // not do, so its first query fails. The open alone does not yet show this.
        const int rc = sqlite3_exec(ro, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        EXPECT_NE(rc, SQLITE_OK);
        sqlite3_close(ro);
    }

    // The deletes were not committed, so rolling back gives the full state again, and the journal
    // is gone once that is done.
    const auto d = ProjectDatabaseService::read_project(crashed);
    EXPECT_EQ(d.project_state, s);
    EXPECT_FALSE(QFileInfo::exists(crashed + QStringLiteral("-journal")));
}

TEST_F(ProjectDb, PerUnitUpdateTouchesOnlyThoseUnitsAndSavedAt) {
    const QString path = file("update.qor");
    const ProjectState s = rich_state();
    ProjectDatabaseService::write_project(path, s, layout_rows());
    // An old time is put in by hand, so that the new stamp differs from it however quickly the
    // update follows the write.
    exec_sql(path, "UPDATE project_metadata SET value_json='\"2000-01-01T00:00:00+00:00\"' WHERE key='saved_at'");
    const auto before = ProjectDatabaseService::read_project(path);

    // Zeta is in the file and in the order, Fresh is in the order but not yet in the file, and
    // Outsider is missing from the order. So the first is replaced, the second added and the third
    // ignored.
    qor::OrderedMap<QString, WorkRows> changed;
    changed.insert(QStringLiteral("Zeta"), {row(true, "Zeta", 3, "New", 5.0, 6.0)});
    changed.insert(QStringLiteral("Fresh"), {row(true, "Fresh", 1, "F", 0.0, 1.0)});
    changed.insert(QStringLiteral("Outsider"), {row(true, "Outsider", 1, "O", 0.0, 1.0)});
    qor::OrderedMap<QString, QString> paths;
    paths.insert(QStringLiteral("Zeta"), QStringLiteral("/new/zeta.mp4"));
    qor::OrderedMap<QString, int> rotations;
    rotations.insert(QStringLiteral("Zeta"), 180);
    const QStringList order{QStringLiteral("Fresh"), QStringLiteral("Zeta"), QStringLiteral("공정A"),
                            QStringLiteral("Alpha")};
    ProjectDatabaseService::update_units(path, order, changed, paths, rotations);

    const auto after = ProjectDatabaseService::read_project(path);
    // Starts from the file as it was and applies just Zeta's three changes, so the comparison also
    // shows that the units not passed in were left alone.
    ProjectState expected = before.project_state;
    expected.units.at(QStringLiteral("Zeta")) = changed.at(QStringLiteral("Zeta"));
    expected.video_paths.at(QStringLiteral("Zeta")) = QStringLiteral("/new/zeta.mp4");
    expected.video_rotations.at(QStringLiteral("Zeta")) = 180;
    // Fresh is inserted at 0; Zeta moves to 1, where 공정A still sits (ties go
    // by name); Alpha keeps 2.
    ProjectState got = after.project_state;
    // The file had Zeta at 0, 공정A at 1 and Alpha at 2. In the tie at 1 Zeta comes first, because
    // Latin letters sort before Korean ones.
    EXPECT_EQ(got.unit_order, QStringList({"Fresh", "Zeta", "공정A", "Alpha"}));
    EXPECT_EQ(got.units.at(QStringLiteral("Fresh")), changed.at(QStringLiteral("Fresh")));
    EXPECT_FALSE(got.units.contains(QStringLiteral("Outsider")));
    for (const QString &u : {QStringLiteral("Zeta"), QStringLiteral("공정A"), QStringLiteral("Alpha")}) {
        EXPECT_EQ(got.units.at(u), expected.units.at(u)) << u.toStdString();
        EXPECT_EQ(got.video_paths.at(u), expected.video_paths.at(u));
        EXPECT_EQ(got.video_rotations.at(u), expected.video_rotations.at(u));
    }
    EXPECT_EQ(after.lob_layout_rows, before.lob_layout_rows);
    // Copies, because the save time is taken out of both before the remaining metadata is
    // compared.
    ojson meta_before = before.metadata, meta_after = after.metadata;
    EXPECT_NE(meta_after["saved_at"], meta_before["saved_at"]);
    meta_before.erase("saved_at");
    meta_after.erase("saved_at");
    EXPECT_EQ(meta_after, meta_before);
    EXPECT_EQ(got.units.size(), 4);
    // Every store outside the units is as the full write left it.
    got.units = expected.units;
    // The unit stores were checked one by one above and differ by Fresh. With the expected values
    // put in their place, one comparison covers the rest of the state.
    got.video_paths = expected.video_paths;
    got.video_rotations = expected.video_rotations;
    got.unit_order = expected.unit_order;
    EXPECT_EQ(got, expected);

    // A file without the format row is refused and left as it was.
    exec_sql(path, "DELETE FROM project_metadata WHERE key='format'");
    // The refusal has to come before the first change, so the file is compared byte for byte.
    const QByteArray bytes = qortest::readFile(path);
    EXPECT_EQ(error_text([&] { ProjectDatabaseService::update_units(path, order, changed, paths, rotations); }),
              "invalid_qor_project");
    EXPECT_EQ(qortest::readFile(path), bytes);
}

// A write that fails half-way (a full disk, a damaged medium: here a hook
// that throws in the middle of the project file, or after the finished file,
// before it replaces the old one) leaves the old file as it was and nothing
// beside it; a journal a save cut off in place left is not rolled into the
// new file.
TEST_F(ProjectDb, FailedWriteKeepsTheOldFileAndLeavesNothingBeside) {
    // Differs from rich_state in its units, so a file that had been replaced in part or in full
    // could not pass for the old one.
    ProjectState other;
    other.unit_order = {QStringLiteral("Only")};
    other.units.insert(QStringLiteral("Only"), {row(true, "Only", 1, "x", 0, 1)});
    other.video_paths.insert(QStringLiteral("Only"), QString());
    other.video_rotations.insert(QStringLiteral("Only"), 0);
    // Hidden entries are listed too, so that a temporary file whose name starts with a dot would
    // be noticed.
    const auto entries = [&] {
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    };
    for (const char *target : {"guarded.qor", "guarded.zip"}) {
        const QString path = file(target);
        const bool bundle = path.endsWith(QLatin1String(".zip"));
        // Two targets with two points of failure make four rounds. Each starts from a newly
        // written file and removes it at the end, so the folder holds one entry whenever it is
        // listed.
        for (int point = 0; point < 2; ++point) {
            if (bundle) ProjectDatabaseService::create_project_bundle(path, rich_state());
            else ProjectDatabaseService::write_project(path, rich_state());
            const QByteArray before = qortest::readFile(path);
            const auto fail = [] { throw std::runtime_error("disk gone"); };
            // A bundle passes through both hooks like a plain project file: point 0 strikes while
            // content is being written, point 1 when the finished file is about to take the old
            // one's place.
            if (point == 0) ProjectDatabaseService::set_write_probe(fail);
            else qor::set_atomic_write_probe([&](const QString &, const QString &) { fail(); });
            // Both arms of the conditional must have the same type. write_project returns nothing,
            // so the bundle's result is cast to void.
            EXPECT_THROW(bundle ? (void)ProjectDatabaseService::create_project_bundle(path, other)
                                : ProjectDatabaseService::write_project(path, other),
                         std::runtime_error);
            // The second hook refers to the local fail, so it must be gone before this round ends.
            // The next round also begins with a write that has to succeed.
            ProjectDatabaseService::set_write_probe(nullptr);
            qor::set_atomic_write_probe(nullptr);
            EXPECT_EQ(qortest::readFile(path), before) << target << " " << point;
            EXPECT_EQ(entries(), QStringList{QString::fromLatin1(target)}) << target << " " << point;
            QFile::remove(path);
        }
    }

    // A hot journal of an in-place save beside the target: the new file
    // replaces the old one whole, and no journal stays to be rolled into it.
    const QString path = file("journaled.qor");
    ProjectDatabaseService::write_project(path, rich_state());
    const QString crashed = file("crashed.qor");
    // Makes a copy that still has its hot journal, as after a crash. If that journal stayed beside
    // the new file, the next open would roll old pages into it.
    ASSERT_TRUE(qortest::copyWithHotJournal(path, crashed, "DELETE FROM work_rows;"));
    ProjectDatabaseService::write_project(crashed, other);
    EXPECT_FALSE(QFileInfo::exists(crashed + "-journal"));
    EXPECT_EQ(ProjectDatabaseService::read_project(crashed).project_state, other);
    EXPECT_TRUE(ProjectDatabaseService::remove_project_file(crashed));
    EXPECT_FALSE(QFileInfo::exists(crashed));
}

TEST_F(ProjectDb, UndoSnapshotFilesCarryTheirMarkAndAreDeleted) {
    // Moves the application and user folders to temporary ones. This has to come before the
    // snapshot folder is asked for, or the snapshots would land in the real user's folder.
    qortest::TempAppDirs app;
    const QString folder = ProjectDatabaseService::undo_snapshot_folder();
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(QFileInfo(folder).fileName(), QStringLiteral("qor_undo_snapshots"));
    // The snapshot folder lies beside the crash recovery file, in the same per-user folder.
    EXPECT_EQ(QFileInfo(folder).absolutePath(),
              QFileInfo(qor::paths::recovery_data_path(QStringLiteral("qor_crash_recovery.qor"))).absolutePath());

    const QString a = ProjectDatabaseService::write_undo_snapshot(folder, rich_state(), layout_rows());
    const QString b = ProjectDatabaseService::write_undo_snapshot(folder, ProjectState{}, {});
    // Both snapshots go into the same folder, so the names must differ; each is undo_ followed by
    // 32 hex digits.
    EXPECT_NE(a, b);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^undo_[0-9a-f]{32}\\.qor$")).match(QFileInfo(a).fileName()).hasMatch())
        << a.toStdString();
    const auto d = ProjectDatabaseService::read_project(a);
    EXPECT_EQ(d.project_state, rich_state());
    // The mark is the first key, ahead of the ones the writer adds, in the same way as a caller's
    // keys lead in a full write.
    EXPECT_EQ(d.metadata.begin().key(), "undo_snapshot");
    EXPECT_EQ(d.metadata["undo_snapshot"], true);

    EXPECT_TRUE(ProjectDatabaseService::delete_undo_snapshot(a));
    EXPECT_FALSE(QFileInfo::exists(a));
    // Deleting a file that is already gone counts as success, so a caller may repeat the call. The
    // other snapshot is not touched.
    EXPECT_TRUE(ProjectDatabaseService::delete_undo_snapshot(a)); // already gone
    EXPECT_TRUE(QFileInfo::exists(b));

    // A folder that cannot be made is an error, and leaves no file behind.
    qortest::writeFile(app.userDir() + QStringLiteral("/blocker"), "x");
    // blocker is a regular file, so a folder below it cannot be made, whatever rights the user
    // has.
    EXPECT_NE(error_text([&] {
                  ProjectDatabaseService::write_undo_snapshot(app.userDir() + QStringLiteral("/blocker/sub"),
                                                              ProjectState{}, {});
              }),
              "no error");
}

TEST(ProjectStateHelpers, SnapshotAndApplyOfTheUnitStore) {
    qor::UnitStore w;
    w.unit_order = {QStringLiteral("B"), QStringLiteral("NoRows"), QStringLiteral("A")};
    // A is added before B although the order names B first, and NoRows gets no rows at all. The
    // blanks around the unit and in the work element are there for the normalising step.
    w.units.insert(QStringLiteral("A"), {row(true, " A ", 1, "  ", 0, 1)});
    w.units.insert(QStringLiteral("B"), {});
    w.Video_paths.insert(QStringLiteral("A"), QStringLiteral("/a.mp4"));
    // Gone has just a path and Gone2 just a rotation; neither is a unit. The snapshot must still
    // carry both.
    w.Video_paths.insert(QStringLiteral("Gone"), QStringLiteral("/gone.mp4"));
    w.Video_rotations.insert(QStringLiteral("Gone2"), 270);
    w.ai_unchecked_units.insert(QStringLiteral("b"), true);
    w.ai_unchecked_units.insert(QStringLiteral("B"), true);
    // In UTF-16 this emoji begins with the unit D83D, which is below FFFD, so a plain sort of
    // QStrings would put it before the next entry.
    w.ai_unchecked_units.insert(QStringLiteral("😀"), true);
    w.ai_unchecked_units.insert(QStringLiteral("\uFFFD"), true);

    const ProjectState s = qor::snapshot_unit_store(w);
    // The units follow unit_order and not the order in which they were added. NoRows is left out
    // because it has no rows entry, though it stays in unit_order.
    EXPECT_EQ(s.units.keys(), (std::vector<QString>{QStringLiteral("B"), QStringLiteral("A")}));
    // The rows as the store holds them, shared; the writers normalise them.
    EXPECT_TRUE(s.units.at(QStringLiteral("A")).isSharedWith(w.units.at(QStringLiteral("A"))));
    // " A " is trimmed to "A", and the blank work element becomes the default "Work".
    const WorkRows normal = qor::normal_rows(s.units.at(QStringLiteral("A")));
    EXPECT_EQ(normal[0].unit, QStringLiteral("A"));
    EXPECT_EQ(normal[0].work_element, QStringLiteral("Work"));
    EXPECT_EQ(s.unit_order, w.unit_order);
    EXPECT_EQ(s.video_paths.value(QStringLiteral("Gone")), QStringLiteral("/gone.mp4"));
    EXPECT_EQ(s.video_rotations.value(QStringLiteral("Gone2")), 270);
    // The fallback "x" separates an entry with an empty text from a missing entry: NoRows must
    // have been given an empty path.
    EXPECT_EQ(s.video_paths.value(QStringLiteral("NoRows"), QStringLiteral("x")), QString());
    // The five come from B, NoRows and A in the order, Gone in the paths and Gone2 in the
    // rotations, so the keys of the stores are joined.
    EXPECT_EQ(s.video_paths.size(), 5);
    // Code-point order: U+FFFD before U+1F600 although UTF-16 sorts them the other way.
    EXPECT_EQ(s.ai_unchecked_units, QStringList({"B", "b", "\uFFFD", "😀"}));

    qor::UnitStore back;
    qor::apply_unit_store(s, back);
    // As above, the fallbacks "x" and -1 show that the entries exist, with an empty path and a
    // rotation of 0.
    EXPECT_EQ(back.Video_paths.value(QStringLiteral("B"), QStringLiteral("x")), QString());
    EXPECT_EQ(back.Video_rotations.value(QStringLiteral("A"), -1), 0);
    EXPECT_EQ(back.units, s.units);
    // The record's rows are taken as they are, not built again: their texts
    // share the record's data.
    const WorkRow &given = s.units.at(QStringLiteral("A"))[0];
    const WorkRow &kept = back.units.at(QStringLiteral("A"))[0];
    // Equal pointers mean that the two strings use one buffer; equal text alone would not show
    // that nothing was copied.
    EXPECT_EQ(kept.unit.constData(), given.unit.constData());
    EXPECT_EQ(kept.type.constData(), given.type.constData());
    EXPECT_TRUE(back.ai_unchecked_units.contains(QStringLiteral("😀")));
}

TEST(ProjectStateHelpers, LobSettingsAndFilters) {
    const auto &specs = qor::lob_setting_specs();
    // The keys are C strings, so they are compared by content. The first and last key pin down the
    // ends of the list.
    EXPECT_STREQ(specs.front().key, "tt_current");
    EXPECT_STREQ(specs.back().key, "timeline_on");
    EXPECT_EQ(qor::lob_settings_when_missing().value(QStringLiteral("recovery_rate")), QStringLiteral("0.00"));
    EXPECT_EQ(qor::lob_setting_text(qor::LobSettingKind::Real, 85.0), QStringLiteral("85.00"));
    // 12.125 is exact in binary and lies half-way between two results. The tie goes to the even
    // digit, which gives 12.12 and not 12.13.
    EXPECT_EQ(qor::lob_setting_text(qor::LobSettingKind::Real, 12.125), QStringLiteral("12.12"));
    EXPECT_EQ(qor::lob_setting_text(qor::LobSettingKind::Integer, 7), QStringLiteral("7"));
    // The fraction is cut off towards zero: 3.9 gives 3 and -3.9 gives -3, where rounding down
    // would give -4. An empty text counts as 0.
    EXPECT_EQ(qor::lob_setting_integer(QStringLiteral("3.9")), 3);
    EXPECT_EQ(qor::lob_setting_integer(QStringLiteral("-3.9")), -3);
    EXPECT_EQ(qor::lob_setting_integer(QString()), 0);
    EXPECT_EQ(qor::lob_setting_real(QStringLiteral(" 1e1 ")), 10.0);
    // Text that is no number gives no value at all, and so does "nan" for an integer; this is kept
    // apart from a valid 0.
    EXPECT_FALSE(qor::lob_setting_real(QStringLiteral("abc")));
    EXPECT_FALSE(qor::lob_setting_integer(QStringLiteral("nan")));
    // Words are matched without regard to case or surrounding blanks, and a number is on when it
    // is not zero, so 2.5 and -1 are on while 0.0 is off. Unknown words such as "x" count as off.
    for (const char *on : {"1", "yes", " ON ", "True", "2.5", "-1"}) EXPECT_TRUE(qor::lob_setting_flag(QString::fromUtf8(on))) << on;
    for (const char *off : {"0", "", "no", "off", "x", "0.0"}) EXPECT_FALSE(qor::lob_setting_flag(QString::fromUtf8(off))) << off;

    qor::OrderedMap<QString, QSet<QString>> wf;
    // A set has no order of its own, so the record holds the values sorted. " M2 " is trimmed, the
    // blank entry is dropped, and the key extra is kept in this direction.
    wf.insert(QStringLiteral("model"), {QStringLiteral(" M2 "), QStringLiteral("M1"), QStringLiteral("  ")});
    wf.insert(QStringLiteral("extra"), {QStringLiteral("e")});
    const auto rec = qor::lob_filters_to_record(wf);
    EXPECT_EQ(rec.value(QStringLiteral("model")), QStringList({"M1", "M2"}));
    EXPECT_EQ(rec.value(QStringLiteral("extra")), QStringList({"e"}));
    qor::OrderedMap<QString, QStringList> rf;
    rf.insert(QStringLiteral("extra"), {QStringLiteral("e")});
    // Both spellings trim to "L1" and fall together in the set, and the empty text is dropped.
    rf.insert(QStringLiteral("line"), {QStringLiteral(" L1"), QStringLiteral("L1 "), QString()});
    const auto back = qor::lob_filters_from_record(rf);
    // Reading back gives exactly these three keys: extra is dropped, while model and section,
    // absent from the record, appear with empty sets.
    EXPECT_EQ(back.keys(), (std::vector<QString>{QStringLiteral("line"), QStringLiteral("model"), QStringLiteral("section")}));
    EXPECT_EQ(back.value(QStringLiteral("line")), QSet<QString>({QStringLiteral("L1")}));
    EXPECT_TRUE(back.value(QStringLiteral("section")).isEmpty());
}

// ---- bundles whose names are not plain

namespace {

QStringList files_below(const QString &root) {
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(root).relativeFilePath(it.next());
    // QDirIterator promises no order, so the list is sorted to give the same result for the same
    // tree. Folders are not listed, so an empty one does not show.
    out.sort();
    return out;
}

// One unit with a video, written as a bundle at `zip` (the video beside it
// in media/, outside the folder the bundle sits in).
void write_bundle_with_video(const QString &root, const QString &zip) {
    // The video is put in place first, since the bundle takes in its content: after extraction the
    // tests find it under videos/ in the new folder.
    const QString video = root + QStringLiteral("/media/press.mp4");
    ASSERT_TRUE(qortest::writeFile(video, "video bytes"));
    ProjectState s;
    s.unit_order = {QStringLiteral("Press")};
    s.units.insert(QStringLiteral("Press"), {row(true, "Press", 1, "Work", 0.0, 1.0)});
    s.video_paths.insert(QStringLiteral("Press"), video);
    s.video_rotations.insert(QStringLiteral("Press"), 0);
    ProjectDatabaseService::create_project_bundle(zip, s);
}

} // namespace

TEST(BundleFolderName, AlwaysNamesOneNewFolder) {
    // Dots and blanks at the end are cut first, so "Line. ." becomes "Line", and "bundle" stands
    // in when nothing is left. Leading ones stay. Windows device names get an underscore in front,
    // in either case and with an ending too, but CONSOLE and COM10 are no device names. "COM1 "
    // shows the order: cut to COM1, then prefixed. Characters that Windows forbids become
    // underscores.
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"Line A", "Line A"}, {"..", "bundle"},     {".", "bundle"},       {"", "bundle"},
        {" ", "bundle"},      {"   ", "bundle"},    {"Line. .", "Line"},   {"a..", "a"},
        {" x", " x"},         {"CON", "_CON"},      {"con", "_con"},       {"NUL.backup", "_NUL.backup"},
        {"COM1 ", "_COM1"},   {"LPT9", "_LPT9"},    {"CONSOLE", "CONSOLE"}, {"COM10", "COM10"},
        {"a:b*c?", "a_b_c_"}, {"a\\b", "a_b"},      {".hidden", ".hidden"},
    };
    for (const auto &[stem, want] : cases)
        EXPECT_EQ(qor::bundle_extraction_folder_name(QString::fromLatin1(stem)), QString::fromLatin1(want)) << stem;
}

// A bundle of any name extracts into a new folder inside its own folder:
// nothing lands beside it, in its folder's parent or in the temporary folder.
TEST_F(ProjectDb, BundleOfAnyNameExtractsIntoAFolderOfItsOwn) {
    // The stem is what stands before the last .zip: "...zip" leaves "..", "..zip" leaves "." and
    // ".zip" leaves nothing. Used as they are, the first two would name the parent folder and the
    // bundle's own folder.
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"...zip", "bundle"}, {"..zip", "bundle"}, {" .zip", "bundle"}, {"   .zip", "bundle"},
        {"Line. .zip", "Line"}, {"CON.zip", "_CON"}, {".zip", "bundle"},
    };
    for (const auto &[name, folder] : cases) {
        SCOPED_TRACE(name);
        QTemporaryDir root;
        const QString in = root.filePath(QStringLiteral("work/in"));
        ASSERT_TRUE(QDir().mkpath(in));
        ASSERT_TRUE(qortest::writeFile(in + QStringLiteral("/user.txt"), "the user's own file"));
        const QString zip = in + QLatin1Char('/') + QString::fromLatin1(name);
        write_bundle_with_video(root.path(), zip);
        // Taken after the bundle is written and before it is extracted, so that the difference is
        // just what the extraction adds.
        const QStringList before = files_below(root.path());

        const qor::BundleExtraction x = ProjectDatabaseService::extract_project_bundle(zip);
        const QString target = in + QLatin1Char('/') + QString::fromLatin1(folder);
        EXPECT_TRUE(x.qor_path.startsWith(target + QLatin1Char('/'))) << x.qor_path.toStdString();
        // read_project is given the zip itself, and the video path it returns already points into
        // the extraction folder and not at the original video.
        const auto state = ProjectDatabaseService::read_project(zip).project_state;
        EXPECT_EQ(state.video_paths.value(QStringLiteral("Press")), target + QStringLiteral("/videos/press.mp4"));
        // Everything new is inside the extraction folder.
        QStringList added;
        for (const QString &f : files_below(root.path()))
            if (!before.contains(f)) added << f;
        // The closing slash matters: without it a neighbour such as bundle2 would pass as lying
        // inside bundle.
        const QString prefix = QDir(root.path()).relativeFilePath(target) + QLatin1Char('/');
        for (const QString &f : added) EXPECT_TRUE(f.startsWith(prefix)) << f.toStdString();
        // The loop above would also pass with nothing to look at, so this makes sure that files
        // were added.
        EXPECT_FALSE(added.isEmpty());
        // Opened again: the same folder.
        EXPECT_EQ(ProjectDatabaseService::extract_project_bundle(zip).qor_path, x.qor_path);
    }
}

// Where no folder can be made beside the bundle, the one under the system
// temporary folder is named by the same rule.
TEST_F(ProjectDb, BundleOfADotNameFallsBackIntoAFolderOfItsOwnUnderTheTemporaryFolder) {
    QTemporaryDir root;
    const QString tmp = root.filePath(QStringLiteral("tmp"));
    const QString in = root.filePath(QStringLiteral("in"));
    ASSERT_TRUE(QDir().mkpath(tmp) && QDir().mkpath(in));
    const QString zip = in + QStringLiteral("/..zip");
    write_bundle_with_video(root.path(), zip);
    // "..zip" gives the folder name bundle, so a file of that name stops the folder from being
    // made beside the zip.
    ASSERT_TRUE(qortest::writeFile(in + QStringLiteral("/bundle"), "a file where the folder would go"));
    const QByteArray old_tmp = qgetenv("TMPDIR");
    // On Unix Qt takes the system temporary folder from TMPDIR, so the fallback lands in this
    // test's own folder where it can be examined.
    qputenv("TMPDIR", QFile::encodeName(tmp));
    const qor::BundleExtraction x = ProjectDatabaseService::extract_project_bundle(zip);
    // A null array means that the variable was not set, which is different from set but empty. It
    // is put back before the checks, so nothing later in the process uses the test's folder.
    if (old_tmp.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", old_tmp);
    EXPECT_EQ(QFileInfo(x.qor_path).absolutePath(), tmp + QStringLiteral("/qor_bundles/bundle"));
    for (const QString &f : files_below(tmp)) EXPECT_TRUE(f.startsWith(QStringLiteral("qor_bundles/bundle/"))) << f.toStdString();
}

// Video member names are the videos' own names, also when a name holds what
// looks like a placeholder; a second video of the same name gets a number.
TEST_F(ProjectDb, BundleVideoMembersKeepOddNames) {
    // In QString::arg %2 marks a place to fill, so a name built with chained arg calls would lose
    // part of "a%2b". The two videos share a name but lie in different folders.
    const QString a = file("one/a%2b.mp4"), b = file("two/a%2b.mp4");
    ASSERT_TRUE(qortest::writeFile(a, "first") && qortest::writeFile(b, "second"));
    ProjectState s;
    s.unit_order = {QStringLiteral("A"), QStringLiteral("B")};
    for (const QString &u : s.unit_order) s.units.insert(u, {});
    s.video_paths.insert(QStringLiteral("A"), a);
    s.video_paths.insert(QStringLiteral("B"), b);
    // The folder out does not exist yet, so creating the bundle has to make it.
    const QString zip = file("out/odd.zip");
    ProjectDatabaseService::create_project_bundle(zip, s);
    const qor::BundleExtraction x = ProjectDatabaseService::extract_project_bundle(zip);
    // A comes first and keeps the plain name; B gets _1 before the ending. dump writes the keys in
    // stored order without blanks, so the texts can be compared directly.
    EXPECT_EQ(x.manifest["videos"].dump(), R"({"A":"videos/a%2b.mp4","B":"videos/a%2b_1.mp4"})");
    const auto back = ProjectDatabaseService::read_project(x.qor_path).project_state;
    // Names alone could be right with the contents swapped or overwritten, so the bytes behind B's
    // path are read as well.
    EXPECT_EQ(qortest::readFile(back.video_paths.value(QStringLiteral("B"))), "second");
}
