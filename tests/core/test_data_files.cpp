// Data files read by the reader their extension suggests (the other as
// fallback), the format/read-failure split, and the merge of several files
// with its renaming of clashing units.
#include "app/services/project_data_files.h"
#include "app/i18n.h"
#include "app/services/project_db_service.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace qor;

namespace {

// Start and end differ by the same second that interval holds, so the row agrees with itself, and
// two calls with starts 0 and 1 give back-to-back rows. Fields not set here keep their defaults.
WorkRow row_of(const QString &unit, double start) {
    WorkRow r;
    r.unit = unit;
    r.cycle = 1;
    r.start = start;
    r.end = start + 1.0;
    r.interval = 1.0;
    return r;
}

// The unit name sits in three places: source_unit, assigned_unit and the first field of key. For
// P1 and order 0 the key is "P1|0|1|0.00|1.00|Work|Movement|VA", so renaming a unit has to rewrite
// the start of key as well as both fields.
ojson layout_row(const QString &unit, int order) {
    ojson r = ojson::object();
    r["key"] = (unit + "|" + QString::number(order) + "|1|0.00|1.00|Work|Movement|VA").toStdString();
    r["source_unit"] = unit.toStdString();
    r["assigned_unit"] = unit.toStdString();
    r["order_index"] = order;
    return r;
}

// A file's content with one unit P1 carrying every per-unit store.
ExcelWorkbookData file_with_p1(const QString &video) {
    // `video` also marks the origin: the description, report, timestamp and range name are built
    // from it. After two such files are merged, "b.mp4 report" shows that a value came from the
    // second file. The rotation, line assignment and representative cycle are alike in both files,
    // so they can show only that an entry exists under the new name.
    ExcelWorkbookData d;
    ProjectState &s = d.project_state;
    const QString p1 = QStringLiteral("P1");
    s.unit_order = {p1};
    s.units.insert(p1, {row_of(p1, 0), row_of(p1, 1)});
    s.video_paths.insert(p1, video);
    s.video_rotations.insert(p1, 90);
    s.unit_line_assignments.insert(p1, {"L", "M", "S"});
    s.ai_cycle_classified.insert(p1, true);
    s.ai_representative_cycles.insert(p1, 3);
    s.process_descriptions.insert(p1, video + " desc");
    s.unit_work_areas.insert(p1, {0.1, 0.2, 0.3, 0.4});
    s.ai_reports.insert(p1, video + " report");
    s.ai_report_order = {p1};
    s.ai_analysis_timestamps.insert(p1, video + " at");
    s.ai_unchecked_units = {p1};
    ojson range = ojson::object();
    range["name"] = video.toStdString();
    s.ai_unit_ranges[p1].push_back(range);
    d.lob_layout_rows = {layout_row(p1, 0)};
    return d;
}

} // namespace

// Both files hold a unit P1. The first in the list keeps the name and the second becomes P1_1, so
// the checks below read P1_1 and expect the values made from b.mp4.
TEST(DataFileMerge, ClashingUnitsAreRenamedWithEveryStore) {
    const MergedProjectData m =
        merge_workbook_data_list({file_with_p1(QStringLiteral("a.mp4")), file_with_p1(QStringLiteral("b.mp4"))});
    const ProjectState &s = m.project_state;
    EXPECT_EQ(s.unit_order, QStringList({"P1", "P1_1"}));
    // The rows carry their own unit name, so renaming the map key alone would leave P1 inside the
    // rows stored under P1_1.
    for (const WorkRow &r : s.units.value("P1_1")) EXPECT_EQ(r.unit, "P1_1");
    for (const WorkRow &r : s.units.value("P1")) EXPECT_EQ(r.unit, "P1");
    EXPECT_EQ(s.video_paths.value("P1_1"), "b.mp4");
    EXPECT_EQ(s.video_rotations.value("P1_1"), 90);
    EXPECT_TRUE((s.unit_line_assignments.value("P1_1") == LineAssignment{"L", "M", "S"}));
    EXPECT_TRUE(s.ai_cycle_classified.value("P1_1"));
    EXPECT_EQ(s.ai_representative_cycles.value("P1_1"), 3);
    EXPECT_EQ(s.process_descriptions.value("P1_1"), "b.mp4 desc");
    EXPECT_TRUE(s.unit_work_areas.contains("P1_1"));
    EXPECT_EQ(s.ai_reports.value("P1_1"), "b.mp4 report");
    EXPECT_EQ(s.ai_report_order, QStringList({"P1", "P1_1"}));
    EXPECT_EQ(s.ai_analysis_timestamps.value("P1_1"), "b.mp4 at");
    EXPECT_EQ(s.ai_unchecked_units, QStringList({"P1", "P1_1"}));
    // Ranges stay grouped under the unit they were drawn on.
    EXPECT_EQ(s.ai_unit_ranges.size(), 1);
    // Two ranges under the single key P1: the second file's range joins the first's list instead
    // of moving to P1_1 as the other stores do.
    EXPECT_EQ(s.ai_unit_ranges.value("P1").size(), 2u);
    ASSERT_EQ(m.lob_layout_rows.size(), 2u);
    EXPECT_EQ(m.lob_layout_rows[1]["assigned_unit"], "P1_1");
    EXPECT_EQ(m.lob_layout_rows[1]["source_unit"], "P1_1");
    // Just the unit field of the key changes; the order and the fields after it must survive as
    // they were.
    EXPECT_EQ(m.lob_layout_rows[1]["key"], "P1_1|0|1|0.00|1.00|Work|Movement|VA");
}

// Names already in the base win over names in the added file. A new name must also avoid those
// handed out earlier in the same merge, which is what makes renames chain.
TEST(DataFileMerge, BaseKeepsItsNamesAndRenamesChain) {
    ProjectState base;
    base.unit_order = {QStringLiteral("P1"), QStringLiteral("Empty")};
    base.units.insert(QStringLiteral("P1"), {row_of("P1", 0)});
    // A unit without rows still has an entry here, and the merge must carry it over.
    base.units.insert(QStringLiteral("Empty"), {});
    base.ai_reports.insert(QStringLiteral("P1"), QStringLiteral("base report"));
    base.ai_report_order = {QStringLiteral("P1")};
    const LobLayoutRows base_rows = {layout_row("P1", 0)};

    ExcelWorkbookData added;
    ProjectState &in = added.project_state;
    // Traced in order: P1 clashes with the base and becomes P1_1; the file's own P1_1 now clashes
    // with that and becomes P1_1_1; p1 differs in case and stays; "  Spaced " is trimmed to
    // Spaced; the blank name is dropped. Changing this order would change the expected names.
    in.unit_order = {QStringLiteral("P1"), QStringLiteral("P1_1"), QStringLiteral("p1"), QStringLiteral("  Spaced "),
                     QStringLiteral("  ")};
    for (const QString &u : in.unit_order) in.units.insert(u, {row_of(u, 0)});
    in.ai_reports.insert(QStringLiteral("P1"), QStringLiteral("added report"));
    in.ai_report_order = {QStringLiteral("P1")};
    // This row belongs to the file's own P1_1, not to the P1 that is renamed to P1_1. It tells
    // whether rows are matched by the name they had in the file.
    added.lob_layout_rows = {layout_row("P1_1", 0)};

    // The base rows come first in the merged layout, followed by those of the added file.
    const MergedProjectData m = merge_workbook_data_list({added}, &base, &base_rows);
    const ProjectState &s = m.project_state;
    // Letter case counts; blanks are trimmed; a blank name drops its unit.
    EXPECT_EQ(s.unit_order, QStringList({"P1", "Empty", "P1_1", "P1_1_1", "p1", "Spaced"}));
    EXPECT_TRUE(s.units.contains("Empty"));
    EXPECT_EQ(s.units.value("Spaced").front().unit, "Spaced");
    EXPECT_EQ(s.ai_reports.value("P1"), "base report");
    // The added P1 took the name P1_1, so its report goes there, although the file also has a unit
    // that was called P1_1 before the merge.
    EXPECT_EQ(s.ai_reports.value("P1_1"), "added report");
    ASSERT_EQ(m.lob_layout_rows.size(), 2u);
    EXPECT_EQ(m.lob_layout_rows[0]["assigned_unit"], "P1");
    // P1_1_1 is right here: the row follows its own unit's rename, and a mix-up with the renamed
    // P1 would leave P1_1.
    EXPECT_EQ(m.lob_layout_rows[1]["assigned_unit"], "P1_1_1");
}

TEST(DataFileMerge, SharedStoresAndNames) {
    // The set is both input and output: each name handed out is added to it, so successive calls
    // cannot return the same one. " A " is trimmed to A; A and A_1 are taken, so the result is
    // A_2.
    QSet<QString> used = {QStringLiteral("A"), QStringLiteral("A_1")};
    EXPECT_EQ(make_unique_unit_name_in_set(" A ", used), "A_2");
    EXPECT_EQ(make_unique_unit_name_in_set("a", used), "a");
    // A blank name gives an empty result, which callers have to treat as no name at all.
    EXPECT_EQ(make_unique_unit_name_in_set("   ", used), "");
    EXPECT_TRUE(used.contains("A_2") && used.contains("a"));

    LineSettingsCatalog target, source;
    target[QStringLiteral("L1")][QStringLiteral("M1")] = {QStringLiteral("S1")};
    // S2 is new and is appended after the target's S1; the repeated S1 and the empty string are
    // dropped.
    source[QStringLiteral("L1")][QStringLiteral("M1")] = {QStringLiteral("S2"), QStringLiteral("S1"), QString()};
    // An empty second-level name keeps its key but loses its list, as the expected catalog below
    // shows. An empty top-level name, on the next line, is dropped with everything under it.
    source[QStringLiteral("L1")][QString()] = {QStringLiteral("ignored")};
    source[QString()][QStringLiteral("M9")] = {};
    // Indexing alone creates the entry, so L2 exists with nothing in it and must still reach the
    // target.
    source[QStringLiteral("L2")];
    merge_line_settings_catalogs(target, source);
    LineSettingsCatalog want;
    want[QStringLiteral("L1")][QStringLiteral("M1")] = {QStringLiteral("S1"), QStringLiteral("S2")};
    want[QStringLiteral("L1")][QString()] = {};
    want[QStringLiteral("L2")];
    EXPECT_EQ(target, want);

    // One path is shown in full. Several give the count and the file names without folders, at
    // most three of them; six files therefore end in "+3", and two files have no such tail.
    EXPECT_EQ(format_excel_load_label({"/d/one.xlsx"}), "/d/one.xlsx");
    EXPECT_EQ(format_excel_load_label({"/d/a.xlsx", "/d/b.qor", "/d/c.zip", "/d/d.xlsx", "/d/e.xlsx", "/d/f.xlsx"}),
              "6 files: a.xlsx, b.qor, c.zip, +3");
    EXPECT_EQ(format_excel_load_label({"/d/a.xlsx", "/d/b.qor"}), "2 files: a.xlsx, b.qor");
}

TEST(DataFileRead, ReaderByExtensionWithFallbackAndErrorKinds) {
    QTemporaryDir dir;
    ProjectState s;
    s.unit_order = {QStringLiteral("X")};
    s.units.insert(QStringLiteral("X"), {row_of("X", 0)});
    // A project file named like a workbook is read by the project reader.
    const QString disguised = dir.filePath("project.xlsx");
    ProjectDatabaseService::write_project(disguised, s);
    const ProjectDataRead read = read_project_data_file(disguised, {});
    // The variant's type tells which reader succeeded: the extension suggested the workbook
    // reader, but the content led to the project reader.
    EXPECT_TRUE(std::holds_alternative<ProjectDatabaseData>(read));
    EXPECT_EQ(project_state_of(read).unit_order, QStringList({"X"}));

    // Returning an exception_ptr keeps the error alive after the catch block, so it can be
    // classified later. A null result means the read did not throw.
    const auto error_of = [&](const QString &path) -> std::exception_ptr {
        try {
            read_project_data_file(path, {});
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    };
    QFile text(dir.filePath("notes.xlsx"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("plain text\n");
    text.close();
    QFile csv(dir.filePath("table.csv"));
    ASSERT_TRUE(csv.open(QIODevice::WriteOnly));
    csv.write("a,b\n");
    csv.close();
    struct Case {
        QString path;
        bool format;
    };
    // The first two files exist and can be opened, but their content fits no reader, which counts
    // as a format error. The last two do not exist, so the failure is one of reading, whichever
    // extension they have.
    for (const Case &c : {Case{dir.filePath("table.csv"), true}, Case{dir.filePath("notes.xlsx"), true},
                          Case{dir.filePath("missing.xlsx"), false}, Case{dir.filePath("missing.qor"), false}}) {
        const std::exception_ptr e = error_of(c.path);
        ASSERT_TRUE(e) << c.path.toStdString();
        EXPECT_EQ(is_data_file_format_error(e), c.format) << c.path.toStdString();
    }
}

// Why a file could not be read, told where the file shows it: the same
// failure of the readers gets a text that names what the file is.
TEST(DataFileRead, ReasonsSayWhatTheFileIs) {
    QTemporaryDir dir;
    ProjectState s;
    s.unit_order = {QStringLiteral("X")};
    s.units.insert(QStringLiteral("X"), {row_of("X", 0)});
    // The local QFile is closed when the lambda returns, so the bytes are on disk before a reader
    // opens the returned path.
    const auto write = [&](const char *name, const QByteArray &bytes) {
        const QString p = dir.filePath(QString::fromLatin1(name));
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return p;
    };
    const QString good = dir.filePath("good.qor");
    ProjectDatabaseService::write_project(good, s);
    // Read back from a real project so that the cut.qor case can keep its genuine first 3000 bytes
    // and lose the rest: recognisable as a project, yet damaged.
    const QByteArray good_bytes = [&] {
        QFile f(good);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // These bytes start both old.xls and old-renamed.qor. Both cases expect the same message, so
    // the reason must come from the content and not from the extension.
    const QByteArray ole("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    struct Case {
        QString path;
        const char *key;  // nullptr: nothing more to tell
    };
    const std::vector<Case> cases{
        {write("text.qor", "plain text, long enough to be no database at all\n"), "msg_file_not_qor_project"},
        {write("cut.qor", good_bytes.left(3000)), "msg_project_damaged"},
        {write("old.xls", ole + QByteArray(4000, '\0')), "msg_legacy_xls_workbook"},
        {write("old-renamed.qor", ole + QByteArray(4000, '\0')), "msg_legacy_xls_workbook"},
        {write("notes.xlsx", "plain text\n"), nullptr},
        {dir.filePath("missing.qor"), nullptr},
    };
    for (const Case &c : cases) {
        // Declared inside the loop so that it starts null for each case; an error left from the
        // previous file would hide a read that did not throw.
        std::exception_ptr error;
        try {
            read_project_data_file(c.path, {});
        } catch (...) {
            error = std::current_exception();
        }
        ASSERT_TRUE(error) << c.path.toStdString();
        // The path is passed along with the error because the reader's failure alone does not say
        // what the file is.
        const std::optional<QString> reason = data_file_read_reason(error, c.path);
        if (!c.key)
            EXPECT_FALSE(reason) << c.path.toStdString() << ": " << reason.value_or(QString()).toStdString();
        else
            EXPECT_EQ(reason.value_or(QString()), qor::i18n::tr_ui(QString::fromLatin1(c.key))) << c.path.toStdString();
    }
    // Without an error there is no reason to give, even when the path names a readable project.
    EXPECT_FALSE(data_file_read_reason(nullptr, good));
}

// ---- project bundles ------------------------------------------------------------

#include "app/services/project_bundle.h"

#include <QDirIterator>
#include <QProcess>

namespace {

// Creates the parent folders first, so tests can name nested paths freely. A short write counts as
// failure, and a folder that could not be made shows up as a failed open.
bool write_bytes(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened gives empty bytes, so comparing the result with non-empty content
// fails in that case too.
QByteArray read_bytes(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs a Python snippet (the distribution's interpreter) with arguments; its output.
QString python(const char *script, const QStringList &args) {
    // The arguments reach the script as sys.argv[1] onward. The checks are EXPECT and not ASSERT
    // because gtest's ASSERT macros work only in functions returning void.
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), QString::fromUtf8(script)} + args);
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Every file under a folder, relative, sorted.
QStringList files_under(const QString &root) {
    QStringList out;
    // Hidden files are included so that the extraction's own .qor_extracted.json is listed.
    // Folders are not, so an empty one goes unnoticed. The iterator promises no order, hence the
    // sort.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) out.append(QDir(root).relativeFilePath(it.next()));
    out.sort();
    return out;
}

} // namespace

TEST(ProjectBundle, MembersManifestAndExtraction) {
    QTemporaryDir dir;
    // Two videos share the base name press.mp4 in different folders, which forces a numbered
    // member name. The third has a non-ASCII name, which needs the UTF-8 flag in the archive.
    const QString v_press = dir.filePath("media/one/press.mp4"), v_press2 = dir.filePath("media/two/press.mp4"),
                  v_korean = dir.filePath(QString::fromUtf8("media/용접.mp4"));
    ASSERT_TRUE(write_bytes(v_press, "press one") && write_bytes(v_press2, "press two") &&
                write_bytes(v_korean, "weld"));
    ProjectState s;
    for (const char *u : {"Press", "Press2", "Weld", "Lost"}) {
        s.unit_order.append(QString::fromLatin1(u));
        s.units.insert(QString::fromLatin1(u), {row_of(QString::fromLatin1(u), 0)});
    }
    s.video_paths.insert("Press", v_press);
    s.video_paths.insert("Press2", v_press2);
    s.video_paths.insert("Weld", v_korean);
    // This file is not created. The bundle must still be written, without a member for it, and the
    // unit keeps its stored path.
    s.video_paths.insert("Lost", dir.filePath("media/missing.mp4"));
    // The same two files again, in reverse order: they must share the members already made for the
    // units instead of being stored twice, and their order must survive the round trip.
    s.ai_video_paths = {v_press2, v_press};

    const QString zip = dir.filePath("out/Line A.zip");
    EXPECT_EQ(ProjectDatabaseService::create_project_bundle(zip, s), zip);
    EXPECT_TRUE(ProjectDatabaseService::is_bundle_file(zip));

    // Member order and names as the archiver lists them.
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zip});
    ASSERT_TRUE(unzip.waitForFinished(30000));
    // The project file comes first, then the videos in unit order, and the manifest last.
    EXPECT_EQ(QString::fromUtf8(unzip.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts),
              QStringList({"Line A.qor", "videos/press.mp4", "videos/press_1.mp4", QString::fromUtf8("videos/용접.mp4"),
                           "manifest.json"}));
    // Non-ASCII names carry the UTF-8 flag, ASCII ones do not.
    const QString listed = python(R"PY(
import sys, zipfile
for i in zipfile.ZipFile(sys.argv[1]).infolist():
    print(i.filename, i.flag_bits & 0x800, i.compress_type)
)PY",
                                  {zip});
    // The second column is the flag bit masked with 0x800, so 2048 means set. The third is the
    // compression method, where 8 is deflate.
    EXPECT_EQ(listed.toStdString(),
              std::string("Line A.qor 0 8\nvideos/press.mp4 0 8\nvideos/press_1.mp4 0 8\nvideos/용접.mp4 2048 8\n"
                                "manifest.json 0 8\n"));

    const BundleExtraction x = ProjectDatabaseService::extract_project_bundle(zip);
    const QString root = dir.filePath("out/Line A");
    EXPECT_EQ(x.qor_path, root + "/Line A.qor");
    // "videos" maps unit names to members, while "ai_videos" maps original paths to members. Lost
    // has no entry because its file was missing. The text is compared exactly, so key order counts
    // too.
    EXPECT_EQ(x.manifest.dump(),
              R"({"format":"QOR_BUNDLE","version":1,"qor_file":"Line A.qor","videos":{"Press":"videos/press.mp4",)"
              R"("Press2":"videos/press_1.mp4","Weld":"videos/용접.mp4"},"ai_videos":{")" +
                  v_press2.toStdString() + R"(":"videos/press_1.mp4",")" + v_press.toStdString() +
                  R"(":"videos/press.mp4"}})");
    // Given the zip itself, the reader extracts it and points the video paths into the extracted
    // folder. The metadata records both the extracted project and the bundle it came from.
    const ProjectDatabaseData data = ProjectDatabaseService::read_project(zip);
    const ProjectState &back = data.project_state;
    EXPECT_EQ(back.video_paths.value("Press"), root + "/videos/press.mp4");
    EXPECT_EQ(back.video_paths.value("Press2"), root + "/videos/press_1.mp4");
    EXPECT_EQ(read_bytes(back.video_paths.value("Press2")), "press two");
    EXPECT_EQ(back.video_paths.value("Weld"), root + QString::fromUtf8("/videos/용접.mp4"));
    EXPECT_EQ(back.video_paths.value("Lost"), dir.filePath("media/missing.mp4"));
    EXPECT_EQ(back.ai_video_paths, QStringList({root + "/videos/press_1.mp4", root + "/videos/press.mp4"}));
    EXPECT_EQ(data.metadata.value("extracted_qor_path", std::string()), x.qor_path.toStdString());
    EXPECT_EQ(data.metadata.value("source_project_bundle", std::string()), zip.toStdString());

    // Opening again lands in the same folder; once the extracted project has
    // been saved over, a fresh folder keeps that work.
    EXPECT_EQ(ProjectDatabaseService::extract_project_bundle(zip).qor_path, x.qor_path);
    ProjectState changed = back;
    // Lost is last in the order, so this and the next line remove the same unit and keep the order
    // and the rows in step.
    changed.unit_order.removeLast();
    changed.units.remove("Lost");
    ProjectDatabaseService::write_project(x.qor_path, changed);
    // Taken after the save and before the next extraction, so the comparison below shows that
    // extracting again left the edited project untouched.
    const QByteArray saved = read_bytes(x.qor_path);
    EXPECT_EQ(ProjectDatabaseService::extract_project_bundle(zip).qor_path, dir.filePath("out/Line A_1/Line A.qor"));
    EXPECT_EQ(read_bytes(x.qor_path), saved);

    // A save that fails half-way leaves the earlier bundle whole.
    const QByteArray old_zip = read_bytes(zip);
    ProjectState failing = s;
    failing.video_paths.insert("Press", QStringLiteral("/proc/self/mem"));  // a file whose reading fails
    EXPECT_ANY_THROW(ProjectDatabaseService::create_project_bundle(zip, failing));
    // The earlier archive must match byte for byte, and the next check wants no temporary file
    // left beside it.
    EXPECT_EQ(read_bytes(zip), old_zip);
    EXPECT_EQ(files_under(dir.filePath("out")).filter(QStringLiteral(".tmp")).size(), 0);
}

TEST(ProjectBundle, HostileAndLegacyArchivesFromOtherArchivers) {
    QTemporaryDir dir;
    const QString project = dir.filePath("src/p.qor");
    ProjectState s;
    s.unit_order = {"W"};
    s.units.insert("W", {row_of("W", 0)});
    s.video_paths.insert("W", QString::fromUtf8("C:\\capture\\용접.mp4"));  // stored on another system
    ProjectDatabaseService::write_project(project, s);

    const QString hostile = dir.filePath("in/hostile.zip");
    const QString legacy = dir.filePath("in/legacy.zip");
    QDir().mkpath(dir.filePath("in"));
    // The placeholder XXXX is as long as the CP949 name, four bytes, so swapping it throughout the
    // file keeps the archive's sizes and offsets valid. The swap is needed because zipfile itself
    // would store a Korean name as UTF-8 with the flag set.
    python(R"PY(
import sys, zipfile
project, hostile, legacy = sys.argv[1:4]
with zipfile.ZipFile(hostile, "w") as z:
    for name in ["../x", "C:/x", "/abs", "..\\x", "a/../../y", "sub\\..\\..\\z", "ok/p.qor"]:
        z.writestr(zipfile.ZipInfo(name), open(project, "rb").read() if name.endswith(".qor") else b"bad")
# Korean names in CP949 without the UTF-8 flag, as older Windows archivers write them.
with zipfile.ZipFile(legacy, "w") as z:
    z.write(project, "p.qor")
    z.writestr("videos/XXXX.mp4", b"weld video")
data = open(legacy, "rb").read()
cp949 = "용접".encode("cp949")
assert len(cp949) == 4
open(legacy, "wb").write(data.replace(b"XXXX.mp4", cp949 + b".mp4"))
)PY",
           {project, hostile, legacy});

    const BundleExtraction h = ProjectDatabaseService::extract_project_bundle(hostile);
    // Of the seven members just ok/p.qor stays inside the target folder, so it is the one
    // extracted, with its subfolder kept.
    EXPECT_EQ(h.qor_path, dir.filePath("in/hostile/ok/p.qor"));
    // Lists the whole temporary folder, so a member written beside or above the target would show
    // up. It has to run before the legacy archive is extracted, which adds more files.
    EXPECT_EQ(files_under(dir.path()),
              QStringList({"in/hostile.zip", "in/hostile/.qor_extracted.json", "in/hostile/ok/p.qor", "in/legacy.zip",
                           "src/p.qor"}));

    const BundleExtraction l = ProjectDatabaseService::extract_project_bundle(legacy);
    const QString video = dir.filePath(QString::fromUtf8("in/legacy/videos/용접.mp4"));
    EXPECT_EQ(read_bytes(video), "weld video");
    // The stored Windows path is matched by its base name.
    EXPECT_EQ(ProjectDatabaseService::read_project(l.qor_path).project_state.video_paths.value("W"), video);
}

TEST(ProjectBundle, MemberNamesAndBaseNames) {
    const QByteArray cp949 = QByteArray::fromHex("bfebc1a2");  // 용접
    EXPECT_EQ(decode_zip_member_name(cp949, false), QString::fromUtf8("용접"));
    // These two bytes are not valid CP949, so the name falls back to CP437, one character per
    // byte.
    EXPECT_EQ(decode_zip_member_name(QByteArray("\xa0\xff", 2), false), QString::fromUtf8("á\u00a0"));  // CP437
    EXPECT_EQ(decode_zip_member_name(QString::fromUtf8("용접").toUtf8(), true), QString::fromUtf8("용접"));

    // A null second value means the name is refused. Backslashes count as separators, so "\\abs"
    // is refused like "/abs". "a/../b" is refused although it would end up inside the folder, and
    // "./" because nothing remains once the dot is removed.
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"videos/a.mp4", "videos/a.mp4"}, {"./a/./b", "a/b"}, {"a\\b", "a/b"},  {"../x", nullptr},
        {"..\\x", nullptr},               {"a/../b", nullptr}, {"/abs", nullptr}, {"\\abs", nullptr},
        {"C:/x", nullptr},                {"c:x", nullptr},    {"", nullptr},     {"./", nullptr},
    };
    for (const auto &[name, want] : cases) {
        const auto got = safe_member_path(QString::fromLatin1(name));
        // "-" is not among the expected names, so an unexpected refusal shows up as a mismatch.
        if (want) EXPECT_EQ(got.value_or("-"), want) << name;
        else EXPECT_FALSE(got.has_value()) << name;
    }
    // Both kinds of slash split the path whatever system the test runs on; a name without either
    // is returned whole.
    EXPECT_EQ(stored_path_base_name("C:\\v\\a.mp4"), "a.mp4");
    EXPECT_EQ(stored_path_base_name("/v/b.mp4"), "b.mp4");
    EXPECT_EQ(stored_path_base_name("c.mp4"), "c.mp4");
}
