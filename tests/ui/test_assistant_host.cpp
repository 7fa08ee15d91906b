// The workflow assistant built over a plain fake host, without a window: what
// it shows comes from the host's document, and its buttons and edits reach
// the host.
#include "app/ui/ai_assistant_chips.h"
#include "app/ui/ai_assistant_host.h"
#include "app/ui/ai_workflow_assistant_panel.h"
#include "app/ui/flow_layout.h"

#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTextEdit>
#include <gtest/gtest.h>

namespace {

// Stands in for the window. The document, selection and marker are real data the panel works on,
// requests a test wants to see are logged in calls, and the remaining overrides do nothing or give
// a neutral answer.
struct FakeHost final : AIAssistantHost {
    // store() returns this very object by reference, so edits made in the panel can be read here,
    // and a test changes the document here before calling refresh().
    qor::UnitStore doc;
    QVariantMap ranges;
    QVariantList labels;
    QString marker;
    QSet<int> selected_rows;
    // Entries stand in the order the calls came. Silent overrides such as save_undo_state leave no
    // entry, so an exact comparison of this list says nothing about them.
    QStringList calls;

    qor::UnitStore &store() override { return doc; }
    QVariantMap &unit_ranges() override { return ranges; }
    QVariantList &part_labels() override { return labels; }
    QString selected_marker_id() const override { return marker; }
    void set_selected_marker_id(const QString &id) override { marker = id; }
    QString language() const override { return QStringLiteral("English"); }
    int scale_px(double value) const override { return static_cast<int>(value); }
    qint64 position_ms() const override { return 0; }
    bool drawing_work_area() const override { return false; }
    bool work_area_shown() const override { return true; }
    void reveal_work_area() override { calls << "reveal_work_area"; }
    Prompter *prompter() override { return nullptr; }
    QWidget *dialog_parent() override { return nullptr; }
    // Stays false in every test here, and the analysis buttons still have to reach the host.
    bool ai_configured() const override { return false; }
    const qor::ai::WorkflowStatusMap *workflow_status() const override { return nullptr; }
    QStringList workflow_status_values(const QString &) const override { return {}; }
    void start_analysis_and_report() override { calls << "start_analysis_and_report"; }
    void start_analysis() override { calls << "start_analysis"; }
    void start_report() override { calls << "start_report"; }
    void cancel_analysis() override { calls << "cancel_analysis"; }
    void drop_cancelled_workflow_entries() override {}
    // The returned function looks at selected_rows each time it is called, so it follows later
    // changes. It captures this and must not outlive the host.
    std::function<bool(int)> unit_row_selection() const override {
        return [this](int r) { return selected_rows.contains(r); };
    }
    QStringList analysis_selected_units() const override { return {}; }
    void clear_unit_selection() override { selected_rows.clear(); }
    void open_settings_tab() override { calls << "open_settings_tab"; }
    void open_report_tab() override { calls << "open_report_tab"; }
    void play_interval(qint64, qint64) override {}
    void seek_and_pause(qint64) override {}
    void save_undo_state(const QString &) override {}
    // Logs the scope behind a prefix, for example "dirty:project". The list of units is not
    // recorded.
    void mark_project_dirty(const QString &scope, const std::optional<QStringList> &) override {
        calls << "dirty:" + scope;
    }
    void refresh_current_unit_rows() override {}
    void invalidate_lob_cache(const QString &) override {}
    void schedule_lob_refresh() override {}
    void refresh_unit_list_row(const QString &) override {}
    void refresh_ai_unit_status_table() override {}
    void refresh_ai_part_label_graphics() override {}
    void toggle_work_area_drawing() override {}
    void toggle_work_area_display() override {}
    void clear_current_unit_area() override {}
    void run_auto_classify() override { calls << "run_auto_classify"; }
    void start_part_label_mode(const QString &, const QString &, const QString &, int) override {}
    void start_range_mode(const QString &, int) override {}
};

// The panel takes over the host, and the raw pointer keeps it within reach of the test for as long
// as the panel lives. host has to be declared before panel: members are initialised in declaration
// order, and after the move h.get() would return null.
struct Panel {
    FakeHost *host;
    AIWorkflowAssistantPanel panel;
    explicit Panel(std::unique_ptr<FakeHost> h) : host(h.get()), panel(std::move(h)) {}
};

// The position in unit_order is the row number used by selected_rows: 0 is Press, 1 is Weld.
// Neither unit has any work rows yet.
std::unique_ptr<FakeHost> two_unit_host() {
    auto h = std::make_unique<FakeHost>();
    h->doc.unit_order = {QStringLiteral("Press"), QStringLiteral("Weld")};
    h->doc.current_unit = QStringLiteral("Press");
    return h;
}

} // namespace

TEST(AssistantHostPanel, ShowsTheHostsUnitAndSelectionScope) {
    Panel p(two_unit_host());
    p.host->selected_rows = {0, 1};
    // Filling selected_rows directly tells the panel nothing; it reads the selection during
    // refresh().
    p.panel.refresh();
    EXPECT_EQ(p.panel.lbl_unit_badge->text(), QStringLiteral("Press"));
    EXPECT_EQ(p.panel._get_checked_units(), (QStringList{QStringLiteral("Press"), QStringLiteral("Weld")}));
    EXPECT_TRUE(p.panel.lbl_scope_text->text().contains(QStringLiteral("Weld")));
    // The panel is never shown in these tests, so isVisible() would be false in any case.
    // isHidden() tells whether the button itself was hidden.
    EXPECT_FALSE(p.panel.btn_scope_clear->isHidden());

    // Clearing the scope clears the host's selection: back to the current unit alone.
    p.panel.btn_scope_clear->click();
    EXPECT_TRUE(p.host->selected_rows.isEmpty());
    // No refresh() is called after the click, so the panel has to update its own scope display.
    EXPECT_EQ(p.panel._get_checked_units(), QStringList{QStringLiteral("Press")});
    EXPECT_TRUE(p.panel.btn_scope_clear->isHidden());
}

TEST(AssistantHostPanel, ButtonsAndEditsReachTheHost) {
    auto h = two_unit_host();
    // Inserted before the panel is built, so that the current unit already has a report when the
    // view button is clicked.
    h->doc.ai_reports.insert(QStringLiteral("Press"), QStringLiteral("<p>r</p>"));
    Panel p(std::move(h));
    p.panel.refresh();

    // click() runs the connected slots before it returns and does nothing on a disabled button.
    // The list below therefore proves both the order and that all four buttons were enabled.
    p.panel.btn_run_ai_analysis->click();
    p.panel.btn_run_ai_all->click();
    p.panel.btn_view_report->click();
    p.panel.btn_ai_status->click();
    EXPECT_EQ(p.host->calls, (QStringList{QStringLiteral("start_analysis"), QStringLiteral("start_analysis_and_report"),
                                          QStringLiteral("open_report_tab"), QStringLiteral("open_settings_tab")}));

    // Drops the entries of the clicks, so the last check sees only what the edit causes.
    p.host->calls.clear();
    // setPlainText emits textChanged just as typing does. The text has to land under the current
    // unit, with exactly one dirty mark.
    p.panel.txt_process_desc->setPlainText(QStringLiteral("two screws"));
    EXPECT_EQ(p.host->doc.process_descriptions.value(QStringLiteral("Press")), QStringLiteral("two screws"));
    EXPECT_EQ(p.host->calls, QStringList{QStringLiteral("dirty:project")});
}

// A new representative pick over the same cycles moves the highlight on the
// chips already shown: a long table has thousands of them.
TEST(AssistantHostPanel, NewPickOverTheSameCyclesRestylesTheShownChips) {
    auto h = two_unit_host();
    qor::WorkRows rows;
    for (int i = 0; i < 12; ++i) {
        qor::WorkRow r;
        r.unit = QStringLiteral("Press");
        // Integer division puts three rows in each cycle: rows 0 to 2 are cycle 1, and rows 9 to
        // 11 are cycle 4.
        r.cycle = i / 3 + 1;
        r.start = i;
        r.end = i + 1;
        r.interval = 1;
        rows.push_back(r);
    }
    h->doc.units.insert(QStringLiteral("Press"), rows);
    h->doc.ai_representative_cycles.insert(QStringLiteral("Press"), 3);
    Panel p(std::move(h));
    // Reads the layout anew on each call. The widgets come back as pointers, so comparing two
    // lists tells whether the same chips are still in place.
    const auto chips = [&p] {
        QList<QWidget *> out;
        for (int i = 0; i < p.panel.cycle_chips_layout->count(); ++i) out.append(p.panel.cycle_chips_layout->itemAt(i)->widget());
        return out;
    };
    const auto highlighted = [&chips] {
        QList<int> out;
        for (QWidget *c : chips())
            if (c->property("is_representative").toBool()) out.append(c->property("cycle").toInt());
        return out;
    };
    p.panel.refresh();
    const QList<QWidget *> before = chips();
    ASSERT_EQ(before.size(), 4);
    EXPECT_EQ(highlighted(), QList<int>{3});
    // The test does not fix what the look is called, only that the representative chip's look
    // differs from a plain one and moves with the pick.
    const auto look = [](const QWidget *chip) { return chip->property("look").toString(); };
    const QString rep_look = look(before[2]);
    const QString plain_look = look(before[3]);
    ASSERT_NE(plain_look, rep_look);

    p.host->doc.ai_representative_cycles.insert(QStringLiteral("Press"), 4);
    p.panel.refresh();
    // Equal pointers in equal order: the chips were restyled, not rebuilt.
    EXPECT_EQ(chips(), before);
    EXPECT_EQ(highlighted(), QList<int>{4});
    EXPECT_EQ(look(before[3]), rep_look);
    EXPECT_NE(look(before[2]), rep_look);
    EXPECT_TRUE(p.panel.lbl_interval_info->text().startsWith(QStringLiteral("Selected Interval: Cycle 4 (")))
        << p.panel.lbl_interval_info->text().toStdString();

    // A second move starts from the chip highlighted now.
    p.host->doc.ai_representative_cycles.insert(QStringLiteral("Press"), 1);
    p.panel.refresh();
    EXPECT_EQ(chips(), before);
    EXPECT_EQ(highlighted(), QList<int>{1});

    // The same cycle numbers over other times are other chips: they show other durations.
    const auto name_of = [](QWidget *chip) {
        const auto *name = chip->findChild<QLabel *>(QStringLiteral("cycle_chip_name"));
        return name ? name->text() : QString();
    };
    // The name is copied while the old chip still exists. After the next refresh before[3] may
    // point to a deleted widget, so from then on it is only compared as an address and never read.
    const QString old_name = name_of(before[3]);
    // The last row belongs to cycle 4, whose intervals now add up to 1 + 1 + 9 = 11 instead of 3.
    // The cycle numbers stay the same, so a check on those alone would keep the outdated chip.
    p.host->doc.units.find(QStringLiteral("Press"))->back().interval = 9;
    p.panel.refresh();
    ASSERT_EQ(chips().size(), 4);
    EXPECT_FALSE(chips().contains(before[3]));
    EXPECT_TRUE(name_of(chips()[3]).startsWith(QStringLiteral("Cycle 4 (")));
    EXPECT_NE(name_of(chips()[3]), old_name);
    EXPECT_EQ(highlighted(), QList<int>{1});

    // Other cycles are other chips.
    p.host->doc.units.find(QStringLiteral("Press"))->back().cycle = 5;
    p.panel.refresh();
    // Only row 11 moved to cycle 5; rows 9 and 10 still make up cycle 4, so there are five chips.
    EXPECT_EQ(chips().size(), 5);
    EXPECT_FALSE(chips().contains(before[0]));
}
