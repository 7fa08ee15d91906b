// Data files read by the reader their extension suggests (the other as
// fallback), the format/read-failure split, and the merge of several files
// with its renaming of clashing units.
#include "app/services/project_data_files.h"
#include "app/services/project_db_service.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace qor;

namespace {

WorkRow row_of(const QString &unit, double start) {
    WorkRow r;
    r.unit = unit;
    r.cycle = 1;
    r.start = start;
    r.end = start + 1.0;
    r.interval = 1.0;
    return r;
}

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

TEST(DataFileMerge, ClashingUnitsAreRenamedWithEveryStore) {
    const MergedProjectData m =
        merge_workbook_data_list({file_with_p1(QStringLiteral("a.mp4")), file_with_p1(QStringLiteral("b.mp4"))});
    const ProjectState &s = m.project_state;
    EXPECT_EQ(s.unit_order, QStringList({"P1", "P1_1"}));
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
    EXPECT_EQ(s.ai_unit_ranges.value("P1").size(), 2u);
    ASSERT_EQ(m.lob_layout_rows.size(), 2u);
    EXPECT_EQ(m.lob_layout_rows[1]["assigned_unit"], "P1_1");
    EXPECT_EQ(m.lob_layout_rows[1]["source_unit"], "P1_1");
    EXPECT_EQ(m.lob_layout_rows[1]["key"], "P1_1|0|1|0.00|1.00|Work|Movement|VA");
}

TEST(DataFileMerge, BaseKeepsItsNamesAndRenamesChain) {
    ProjectState base;
    base.unit_order = {QStringLiteral("P1"), QStringLiteral("Empty")};
    base.units.insert(QStringLiteral("P1"), {row_of("P1", 0)});
    base.units.insert(QStringLiteral("Empty"), {});
    base.ai_reports.insert(QStringLiteral("P1"), QStringLiteral("base report"));
    base.ai_report_order = {QStringLiteral("P1")};
    const LobLayoutRows base_rows = {layout_row("P1", 0)};

    ExcelWorkbookData added;
    ProjectState &in = added.project_state;
    in.unit_order = {QStringLiteral("P1"), QStringLiteral("P1_1"), QStringLiteral("p1"), QStringLiteral("  Spaced "),
                     QStringLiteral("  ")};
    for (const QString &u : in.unit_order) in.units.insert(u, {row_of(u, 0)});
    in.ai_reports.insert(QStringLiteral("P1"), QStringLiteral("added report"));
    in.ai_report_order = {QStringLiteral("P1")};
    added.lob_layout_rows = {layout_row("P1_1", 0)};

    const MergedProjectData m = merge_workbook_data_list({added}, &base, &base_rows);
    const ProjectState &s = m.project_state;
    // Letter case counts; blanks are trimmed; a blank name drops its unit.
    EXPECT_EQ(s.unit_order, QStringList({"P1", "Empty", "P1_1", "P1_1_1", "p1", "Spaced"}));
    EXPECT_TRUE(s.units.contains("Empty"));
    EXPECT_EQ(s.units.value("Spaced").front().unit, "Spaced");
    EXPECT_EQ(s.ai_reports.value("P1"), "base report");
    EXPECT_EQ(s.ai_reports.value("P1_1"), "added report");
    ASSERT_EQ(m.lob_layout_rows.size(), 2u);
    EXPECT_EQ(m.lob_layout_rows[0]["assigned_unit"], "P1");
    EXPECT_EQ(m.lob_layout_rows[1]["assigned_unit"], "P1_1_1");
}

TEST(DataFileMerge, SharedStoresAndNames) {
    QSet<QString> used = {QStringLiteral("A"), QStringLiteral("A_1")};
    EXPECT_EQ(make_unique_unit_name_in_set(" A ", used), "A_2");
    EXPECT_EQ(make_unique_unit_name_in_set("a", used), "a");
    EXPECT_EQ(make_unique_unit_name_in_set("   ", used), "");
    EXPECT_TRUE(used.contains("A_2") && used.contains("a"));

    LineSettingsCatalog target, source;
    target[QStringLiteral("L1")][QStringLiteral("M1")] = {QStringLiteral("S1")};
    source[QStringLiteral("L1")][QStringLiteral("M1")] = {QStringLiteral("S2"), QStringLiteral("S1"), QString()};
    source[QStringLiteral("L1")][QString()] = {QStringLiteral("ignored")};
    source[QString()][QStringLiteral("M9")] = {};
    source[QStringLiteral("L2")];
    merge_line_settings_catalogs(target, source);
    LineSettingsCatalog want;
    want[QStringLiteral("L1")][QStringLiteral("M1")] = {QStringLiteral("S1"), QStringLiteral("S2")};
    want[QStringLiteral("L1")][QString()] = {};
    want[QStringLiteral("L2")];
    EXPECT_EQ(target, want);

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
    EXPECT_TRUE(std::holds_alternative<ProjectDatabaseData>(read));
    EXPECT_EQ(project_state_of(read).unit_order, QStringList({"X"}));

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
    for (const Case &c : {Case{dir.filePath("table.csv"), true}, Case{dir.filePath("notes.xlsx"), true},
                          Case{dir.filePath("missing.xlsx"), false}, Case{dir.filePath("missing.qor"), false}}) {
        const std::exception_ptr e = error_of(c.path);
        ASSERT_TRUE(e) << c.path.toStdString();
        EXPECT_EQ(is_data_file_format_error(e), c.format) << c.path.toStdString();
    }
}
