// The AI tables over a plain source: the columns of the four kinds, the
// pending-edit protocol, check marks kept where each kind keeps them, the
// part kind's filtered rows and the status table's repaint-only refresh.
#include "app/ui/ai_data_tables.h"

#include <QHeaderView>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// Holds the store in plain public fields, so a test can change it behind a view's back and then
// see which calls make the view take notice. The views get a bare pointer to it, so each test
// declares the source first and it outlives them.
struct FakeSource : AIDataSource {
    QStringList order;
    QHash<QString, QStringList> status_rows;
    // Marks are kept as the names that are off, so a fresh source reads as all units and ranges
    // checked. The source has no such set for videos and parts.
    QSet<QString> unchecked_units, unchecked_ranges;
    QVariantList ranges, labels;
    QStringList videos;
    QString playing;

    QStringList unit_order() const override { return order; }
    // A unit without an entry gives an empty list, so a test that is only about check marks can
    // set the order alone.
    QStringList unit_status_row(const QString &unit) const override { return status_rows.value(unit); }
    bool unit_unchecked(const QString &u) const override { return unchecked_units.contains(u); }
    void set_unit_unchecked(const QString &u, bool off) override {
        if (off) unchecked_units.insert(u);
        else unchecked_units.remove(u);
    }
    QVariantList current_unit_ranges() const override { return ranges; }
    bool range_unchecked(const QString &n) const override { return unchecked_ranges.contains(n); }
    void set_range_unchecked(const QString &n, bool off) override {
        if (off) unchecked_ranges.insert(n);
        else unchecked_ranges.remove(n);
    }
    QStringList ai_video_paths() const override { return videos; }
    QVariantList part_labels() const override { return labels; }
    QString playing_file() const override { return playing; }
};

// Without a description the key is still there, holding an empty text.
QVariantMap range(const QString &name, const QString &video, const QString &description = {}) {
    return {{"name", name}, {"video_path", video}, {"description", description}};
}

QVariantMap label(const QString &video, const QString &part) {
    return {{"video_path", video}, {"part_name", part}, {"name", part}};
}

// Dereferences item() unchecked, so the row must exist: a cell outside the table comes back as an
// empty optional.
QStringList row_texts(const AIDataTableView &v, int row) {
    QStringList out;
    for (int c = 0; c < v.columnCount(); ++c) out << v.item(row, c)->text();
    return out;
}

bool checked(const AIDataTableView &v, int row) { return v.item(row, 0)->checkState() == Qt::Checked; }

} // namespace

// No refresh is called before the cells are read, so constructing a view over a filled source must
// be enough to show its rows.
TEST(AiDataTables, ColumnsOfTheFourKinds) {
    FakeSource src;
    src.order = {"Weld"};
    // One text for each of the nine columns, the first empty because column 0 carries the check
    // mark.
    src.status_rows["Weld"] = {"", "Completed", "Waiting", "Weld", "weld.mp4", "Completed\n3 cycles", "C2 · 4.0s",
                               "Missing", "0 labels (video)"};
    // A path with backslashes: the expected cell is "weld.mp4", so the file name must be found
    // after a backslash as well as after a slash.
    src.ranges = {range("Weld", "C:\\videos\\weld.mp4", "spot welding")};
    src.videos = {"/data/a.mp4", "/data/b.mov"};
    src.labels = {label("/data/a.mp4", "Bolt")};

    AIDataTableView status(&src, "status"), ranges(&src, "range"), videos(&src, "video"), parts(&src, "part");
    EXPECT_EQ(status.columnCount(), 9);
    EXPECT_EQ(ranges.columnCount(), 4);
    EXPECT_EQ(videos.columnCount(), 3);
    EXPECT_EQ(parts.columnCount(), 3);
    EXPECT_EQ(row_texts(status, 0), src.status_rows["Weld"]);
    EXPECT_EQ(row_texts(ranges, 0), QStringList({"", "Weld", "weld.mp4", "spot welding"}));
    // The number is the row index plus one, so row 1 shows "2". This kind shows the whole path,
    // where the range and part kinds show the file name only.
    EXPECT_EQ(row_texts(videos, 1), QStringList({"", "2", "/data/b.mov"}));
    EXPECT_EQ(row_texts(parts, 0), QStringList({"", "a.mp4", "Bolt"}));

    // Editable cells: range name and description, part name; nothing else.
    struct Case { AIDataTableView *view; QList<int> editable; };
    // The loop looks at row 0 of each view, which is why the source above gives every kind at
    // least one row.
    for (const Case &c : {Case{&status, {}}, Case{&ranges, {1, 3}}, Case{&videos, {}}, Case{&parts, {2}}}) {
        SCOPED_TRACE(c.view->kind.toStdString());
        AIDataTableModel *m = c.view->data_model();
        for (int col = 0; col < m->columnCount(); ++col) {
            const Qt::ItemFlags f = m->flags(m->index(0, col));
            EXPECT_EQ(bool(f & Qt::ItemIsEditable), c.editable.contains(col)) << col;
            EXPECT_EQ(bool(f & Qt::ItemIsUserCheckable), col == 0) << col;
        }
        EXPECT_EQ(c.view->horizontalHeader()->sectionSize(0), 28);
        EXPECT_EQ(c.view->horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
        // The triggers have to agree with the flags: a kind without an editable column must not
        // open an editor at all.
        EXPECT_EQ(c.view->editTriggers() == QAbstractItemView::NoEditTriggers, c.editable.isEmpty());
    }
    EXPECT_EQ(ranges.horizontalHeader()->sectionResizeMode(3), QHeaderView::Stretch);
    EXPECT_EQ(videos.data_model()->data(videos.data_model()->index(0, 2), Qt::TextAlignmentRole).toInt(),
              int(Qt::AlignCenter));

    // The status table shows check, unit, video, cycle ... then analysis and report.
    QList<int> logical;
    // logicalIndex turns a place on screen into a model column. Columns 1 and 2 are only moved to
    // the end of the header, so screen place 1 shows model column 3, while item() and the row
    // texts keep the model's numbering.
    for (int visual = 0; visual < 9; ++visual) logical << status.horizontalHeader()->logicalIndex(visual);
    EXPECT_EQ(logical, QList<int>({0, 3, 4, 5, 6, 7, 8, 1, 2}));

    // Two titles for nine columns: a section past the end of the list must read as empty.
    status.setHorizontalHeaderLabels({"✓", "AI Analysis"});
    EXPECT_EQ(status.data_model()->headerData(1, Qt::Horizontal).toString(), "AI Analysis");
    EXPECT_EQ(status.data_model()->headerData(5, Qt::Horizontal).toString(), "");

    // Row 1 and column 4 are each one past the end, where an empty optional is expected instead of
    // a proxy to a cell that does not exist.
    EXPECT_FALSE(ranges.item(1, 0).has_value());
    EXPECT_FALSE(ranges.item(0, 4).has_value());
    EXPECT_EQ(ranges.currentRow(), -1);
}

// An edit goes from setData to itemChanged, and the slot reads the new text from the cell and
// decides. Once the slot is done the cell reads from the store again, so an edit the slot did not
// store vanishes by itself.
TEST(AiDataTables, AnEditShowsTheNewTextWhileAnnouncedThenTheStore) {
    FakeSource src;
    src.ranges = {range("Weld", "/v/a.mp4")};
    AIDataTableView view(&src, "range");
    bool updating = false;
    int calls = 0;
    QString seen;
    bool accept = false;
    QObject::connect(&view, &AIDataTableView::itemChanged, [&](const AIDataItemProxy &cell) {
        ++calls;
        if (updating) return;
        seen = cell.text();
        if (accept) {
            // The list holds its maps as values, so the map is taken out, changed and written
            // back; changing r alone would leave the store as it was.
            QVariantMap r = src.ranges[0].toMap();
            r["name"] = seen;
            src.ranges[0] = r;
        } else {
            // Putting the old text back is a nested write that must not recurse.
            updating = true;
            cell.setText("Weld");
            updating = false;
        }
    });
    AIDataTableModel *m = view.data_model();
    // True is expected although the slot refuses the name: the result says that the edit was
    // announced, not that it was kept.
    ASSERT_TRUE(m->setData(m->index(0, 1), "VideoPath", Qt::EditRole));
    EXPECT_EQ(seen, "VideoPath");
    // One call for the edit and one for the nested setText. The second is counted but returns at
    // the guard, so it does not overwrite seen.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(view.item(0, 1)->text(), "Weld");
    EXPECT_EQ(src.ranges[0].toMap()["name"], "Weld");

    accept = true;
    ASSERT_TRUE(m->setData(m->index(0, 1), "Paint", Qt::EditRole));
    EXPECT_EQ(view.item(0, 1)->text(), "Paint");

    // Not editable cells and other roles are refused without an announcement.
    calls = 0;
    // Three refusals in turn: column 2 is the file name and not editable, the tool tip role is not
    // an edit, and row 3 is past the only row.
    EXPECT_FALSE(m->setData(m->index(0, 2), "x", Qt::EditRole));
    EXPECT_FALSE(m->setData(m->index(0, 1), "x", Qt::ToolTipRole));
    EXPECT_FALSE(m->setData(m->index(3, 1), "x", Qt::EditRole));
    EXPECT_EQ(calls, 0);
}

TEST(AiDataTables, CheckMarksLiveWhereEachKindKeepsThem) {
    FakeSource src;
    src.order = {"A", "B"};
    src.ranges = {range("Weld", "/v/a.mp4"), range("Bolt", "/v/a.mp4"), range("Weld", "/v/b.mp4")};
    src.videos = {"/v/a.mp4", "/v/b.mp4"};
    AIDataTableView status(&src, "status"), ranges(&src, "range"), videos(&src, "video");

    QSignalSpy edits(&ranges, &AIDataTableView::itemChanged);
    // Rows 0 and 2 both change their look, yet one announcement is expected, for the cell that was
    // set.
    ranges.item(0, 0)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(edits.count(), 1);
    EXPECT_EQ(src.unchecked_ranges, QSet<QString>({"Weld"}));
    // Ranges of one name share one mark.
    EXPECT_FALSE(checked(ranges, 2));
    EXPECT_TRUE(checked(ranges, 1));

    // Checked by the plain integer value too; no edit announced for a bulk set.
    status.data_model()->setData(status.data_model()->index(1, 0), 0, Qt::CheckStateRole);
    EXPECT_EQ(src.unchecked_units, QSet<QString>({"B"}));
    // 2 is the integer value of Qt::Checked; 1 would be Qt::PartiallyChecked.
    status.data_model()->setData(status.data_model()->index(1, 0), 2, Qt::CheckStateRole);
    EXPECT_TRUE(src.unchecked_units.isEmpty());
    QSignalSpy status_edits(&status, &AIDataTableView::itemChanged);
    // Row 7 is past the two units and must be skipped, so only row 1, unit B, loses its mark.
    status.set_all_checks(false, QList<int>{1, 7});
    EXPECT_EQ(src.unchecked_units, QSet<QString>({"B"}));
    EXPECT_EQ(status_edits.count(), 0);

    // Videos start unchecked; a path that leaves the list loses its mark at the next reset.
    EXPECT_FALSE(checked(videos, 0));
    // Without a list of rows the call covers them all, so both videos are marked here.
    videos.set_all_checks(true);
    src.videos = {"/v/b.mp4"};
    videos.refresh_from_source();
    // No refresh follows, so the cells must read the new list directly. The mark of b has moved
    // with its path from row 1 to row 0, while a comes back unmarked because it was absent at the
    // refresh.
    src.videos = {"/v/b.mp4", "/v/a.mp4"};
    EXPECT_TRUE(checked(videos, 0));
    EXPECT_FALSE(checked(videos, 1));
}

TEST(AiDataTables, PartRowsFollowThePlayingFileAndKeepStoreIndices) {
    FakeSource src;
    // The third path has blanks around it and must still match the playing file, so paths are
    // compared trimmed.
    src.labels = {label("/v/a.mp4", "Bolt"), label("/v/b.mp4", "Nut"), label(" /v/a.mp4 ", "Cap")};
    AIDataTableView parts(&src, "part");
    EXPECT_EQ(parts.rowCount(), 3);

    src.playing = "/v/a.mp4";
    // The number is not taken as a row count: the call rebuilds from the source, and two rows are
    // expected after asking for 0.
    parts.setRowCount(0);
    ASSERT_EQ(parts.rowCount(), 2);
    EXPECT_EQ(parts.item(1, 2)->text(), "Cap");
    // With b.mp4 filtered out, visible row 1 is store index 2. Code that changes the labels has to
    // translate the row first, and -1 marks a row or a label without a counterpart.
    EXPECT_EQ(parts.source_row_index(1), 2);
    EXPECT_EQ(parts.source_row_index(2), -1);
    EXPECT_EQ(parts.visible_row_for_source(1), -1);
    EXPECT_EQ(parts.visible_row_for_source(2), 1);

    // Set on visible row 1 but kept for store index 2, so it turns up on row 2 once the filter is
    // gone.
    parts.item(1, 0)->setCheckState(Qt::Checked);
    EXPECT_TRUE(checked(parts, 1));
    // With nothing playing every label is listed; the mark stays on store index 2.
    src.playing.clear();
    parts.refresh_from_source();
    EXPECT_TRUE(checked(parts, 2));
    EXPECT_FALSE(checked(parts, 0));
    // setRowCount always clears the part marks.
    parts.setRowCount(5);
    EXPECT_FALSE(checked(parts, 2));
}

TEST(AiDataTables, StatusRefreshWithTheSameOrderKeepsTheSelection) {
    FakeSource src;
    src.order = {"A", "B", "C"};
    // Only four texts for nine columns, with the unit name in column 3 where the real rows have
    // it.
    for (const QString &u : src.order) src.status_rows[u] = {"", "", "", u};
    AIDataTableView status(&src, "status");
    status.refresh_from_source();
    status.setCurrentCell(1, 3);
    ASSERT_EQ(status.selected_rows(), QList<int>({1}));

    // A model reset makes the view drop its selection, so the selection can only stay if none is
    // sent.
    QSignalSpy resets(status.data_model(), &QAbstractItemModel::modelReset);
    src.status_rows["B"][1] = "In progress";
    status.refresh_from_source();
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(status.selected_rows(), QList<int>({1}));
    EXPECT_EQ(status.currentRow(), 1);
    EXPECT_EQ(status.item(1, 1)->text(), "In progress");

    // A changed order does need a reset. The selection goes even though B is still on row 1.
    src.order << "D";
    status.refresh_from_source();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_TRUE(status.selected_rows().isEmpty());
    EXPECT_EQ(status.rowCount(), 4);
}
