// The AI workflow assistant panel through the main window: its fields and
// object names, the card toggles, the texts of a language switch, chip sizes;
// the scope banner and the Azure state; phase 1 on a generated video (the
// classification from the panel, the chips, a chip click that plays its span
// and rewrites the flags, and Ctrl+Z); phase 2's markers and description;
// phase 3's progress, result tiles and cancel.
//
// QOR_TEST_SHOT_DIR, when set, receives a picture of the panel per phase.
#include "app/controllers/ai_controller.h"
#include "app/controllers/analysis_controller.h"
#include "app/controllers/ai_workers.h"
#include "app/i18n.h"
#include "app/ui/ai_assistant_chips.h"
#include "app/ui/flow_layout.h"
#include "app/ui/style_sheet.h"
#include "main/cwidget.h"
#include "gtest_wait.h"
#include "synthetic_video.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <atomic>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// The interval is derived as end - start, so a row can't disagree with itself: start 2 and end 3
// give 1. Fields not set here keep the defaults of WorkRow.
qor::WorkRow work_row(int cycle, double start, double end, bool valid, const QString &type = "VA") {
    qor::WorkRow r;
    r.cycle = cycle;
    r.start = start;
    r.end = end;
    r.interval = end - start;
    r.valid = valid;
    r.type = type;
    return r;
}

// The name goes under both "part_name" and "name". The time is in milliseconds while the chips
// show seconds: 1000 is read back as "1.0s" in the phase 2 test.
QVariantMap part_label(const QString &unit, const QString &name, qint64 ms) {
    QVariantMap e;
    e["unit_name"] = unit;
    e["video_path"] = "";
    e["part_name"] = name;
    e["name"] = name;
    e["marker_type"] = "part";
    e["rect"] = QVariantList{0.1, 0.1, 0.2, 0.2};
    e["position_ms"] = ms;
    return e;
}

// The panel is made in SetUp, before any test body runs, and stays hidden until the AI tab is
// shown. Tests of a panel made later use AssistantMadeLater instead.
class AssistantTest : public qortest::WindowTest {
protected:
    void SetUp() override {
        openWindow();
        w->resize(1500, 950);
        // A few turns of the event loop let the new window size reach the layouts before the panel
        // is made.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        panel = w->ensure_ai_workflow_assistant_panel();
        // A fatal failure in SetUp makes googletest skip the test body, so the tests can use the
        // pointer without checking it.
        ASSERT_TRUE(panel);
    }
    // isVisible() is true only when each parent is shown too, so tests that ask for it call this
    // first. Those that ask isHidden() can do without. A failed ASSERT here leaves this helper,
    // not the test that called it.
    void show_ai_tab() {
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        w->tabs->setCurrentWidget(w->ai_analysis_tab);
        QCoreApplication::processEvents();
    }
    // Fills the four containers that describe a unit under one name, with an empty video path and
    // no rotation. The list on screen isn't told: callers follow with refresh_unit_list.
    void add_unit(const QString &name, qor::WorkRows rows = {}) {
        w->units.insert(name, std::move(rows));
        w->unit_order.append(name);
        w->Video_paths.insert(name, QString());
        w->Video_rotations.insert(name, 0);
    }
    // Runs what a click queued for the next turn of the event loop.
    QString sub_label(QPushButton *step) const {
        QLabel *l = AIWorkflowAssistantPanel::stepper_sub_label(step);
        // A stepper without a label gives "none", so the comparison in the test fails with a
        // readable text where a null pointer would crash.
        return l ? l->text() : QString("none");
    }
    // Reads the chips from their layout, so an index is a position on screen: chip 0 is cycle 1
    // when the cycles count from 1. Other widgets in the row are skipped. A refresh may replace
    // the chips, so take a new list after anything that can cause one.
    QList<FlowChipButton *> cycle_chips() const {
        QList<FlowChipButton *> out;
        for (int i = 0; i < panel->cycle_chips_layout->count(); ++i)
            if (auto *c = qobject_cast<FlowChipButton *>(panel->cycle_chips_layout->itemAt(i)->widget())) out.append(c);
        return out;
    }
    // The marker chips are read the same way, but they are frames with their own small buttons and
    // not buttons themselves.
    QList<FlowChipFrame *> marker_chips() const {
        QList<FlowChipFrame *> out;
        for (int i = 0; i < panel->marker_chips_layout->count(); ++i)
            if (auto *c = qobject_cast<FlowChipFrame *>(panel->marker_chips_layout->itemAt(i)->widget())) out.append(c);
        return out;
    }
    // Does nothing unless the variable is set. The result of save() is not looked at, so a picture
    // that can't be written doesn't fail a test.
    void shot(const QString &name) const {
        const QString dir = qEnvironmentVariable("QOR_TEST_SHOT_DIR");
        if (!dir.isEmpty()) panel->grab().save(QDir(dir).filePath(name + ".png"));
    }

    AIWorkflowAssistantPanel *panel = nullptr;
};

} // namespace

TEST_F(AssistantTest, FieldsTogglesLanguageAndChipSizes) {
    EXPECT_EQ(panel->objectName(), "ai_workflow_assistant_panel");
    EXPECT_TRUE(panel->isHidden());
    // findChild searches the whole tree below the panel, so this checks the object names and not
    // where the widgets sit. EXPECT lets the loop go on and report each missing name.
    for (const char *name : {"card_phase1", "card_phase2", "card_phase3", "btn_step1", "btn_step3", "lbl_unit_badge",
                             "btn_ai_status", "scope_banner", "btn_scope_clear", "cycle_chips_container",
                             "marker_chips_container", "form_add_marker", "btn_run_ai_all", "progress_section",
                             "result_summary_card", "tile_nva", "txt_process_desc", "body_phase2", "lbl_p3_chevron"})
        EXPECT_TRUE(panel->findChild<QWidget *>(name)) << name;
    // 52 is the height at scale 1. The scale test below sees the same button at 1.25 and expects
    // 65.
    EXPECT_EQ(panel->btn_step1->height(), 52);
    // The window isn't shown yet, so isVisible() would be false for everything here. isHidden()
    // tells what the panel itself has hidden.
    EXPECT_TRUE(panel->progress_section->isHidden());
    EXPECT_TRUE(panel->result_summary_card->isHidden());
    EXPECT_TRUE(panel->badge_m_total->isHidden());

    show_ai_tab();
    ASSERT_TRUE(panel->isVisible());
    // A right press on the header row closes the card; its stepper keeps the state text.
    const QString sub_before = sub_label(panel->btn_step1);
    // The press alone must toggle the card: no release is sent, and the button isn't the left one.
    QTest::mousePress(panel->header_phase1, Qt::RightButton);
    EXPECT_FALSE(panel->is_phase1_open);
    EXPECT_TRUE(panel->body_phase1->isHidden());
    EXPECT_EQ(panel->lbl_p1_chevron->text(), "▼");
    // The stepper's colour follows its card: #f8fafc while closed, #f0f9ff once the click below
    // has opened it again.
    EXPECT_EQ(panel->btn_step1->palette().color(QPalette::Button).name(), "#f8fafc");
    // Adding and selecting a unit refreshes the panel. The card that was closed by hand must stay
    // closed through that.
    add_unit("A");
    w->refresh_unit_list("A");
    w->select_unit("A");
    settle();
    EXPECT_FALSE(panel->is_phase1_open);
    EXPECT_EQ(sub_label(panel->btn_step1), sub_before);
    panel->btn_step1->click();
    EXPECT_TRUE(panel->is_phase1_open);
    EXPECT_FALSE(panel->body_phase1->isHidden());
    EXPECT_EQ(panel->lbl_p1_chevron->text(), "▲");
    EXPECT_EQ(panel->btn_step1->palette().color(QPalette::Button).name(), "#f0f9ff");
    shot("phase_empty");

    // English comes last, so the window is left in the language in which the other tests spell out
    // their texts.
    for (const QString &language : {QString("Korean"), QString("Chinese"), QString("English")}) {
        w->change_language(language);
        // The text is looked up in the named language and not in the current one, so a switch that
        // did nothing is noticed. A missing key gives "?", which matches no label.
        auto text = [&](const char *key) { return qor::i18n::lookup_text(language, key).value_or("?"); };
        EXPECT_EQ(panel->lbl_title->text(), text("ai.workflow_title"));
        EXPECT_EQ(panel->btn_step2->findChild<QLabel *>("_lbl_t")->text(), text("ai.stepper_step2"));
        EXPECT_EQ(panel->lbl_p2_title->text(), text("ai.phase2_header"));
        // The arrow is added by the panel and is not part of the translated text, so a switch has
        // to add it again.
        EXPECT_EQ(panel->btn_view_report->text(), text("ai.btn_view_report") + " ↗");
        // A unit's name is data, not a word to translate, and must come through the switch as it
        // is.
        EXPECT_EQ(panel->lbl_unit_badge->text(), "A");
        EXPECT_EQ(sub_label(panel->btn_step2), text("ai.step2_no_markers"));
        EXPECT_EQ(panel->btn_cancel_add_marker->text(), text("btn_cancel"));
    }

    // Chips are as wide as their content, never under their minimum, and as high as fixed.
    FlowChipButton chip;
    auto *h = new QHBoxLayout(&chip);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(new QLabel("x"));
    chip.setFixedHeight(28);
    // "x" needs less than 40 pixels, so the width is the minimum of this chip type. The height is
    // the one fixed above.
    EXPECT_EQ(chip.sizeHint(), QSize(40, 28));
    ClickableSeekFrame seek;
    auto *sh = new QHBoxLayout(&seek);
    sh->setContentsMargins(0, 0, 0, 0);
    auto *wide = new QLabel("a much longer marker name");
    sh->addWidget(wide);
    // The same rule with a minimum of 30: the wider of the minimum and the layout's own hint wins.
    EXPECT_EQ(seek.sizeHint().width(), std::max(30, sh->sizeHint().width()));
    // Proves that the label really is wider than the minimum. Otherwise the line above could pass
    // with the minimum alone.
    EXPECT_GT(seek.sizeHint().width(), 30);
    // Without a layout there is no content to measure, and the chip falls back to the plain
    // frame's hint.
    FlowChipFrame bare;
    EXPECT_EQ(bare.sizeHint(), QFrame().sizeHint());
}

TEST_F(AssistantTest, SizesFollowTheScreenScale) {
    // UI_SCALE is global to the program, so its old value is kept here and put back after the
    // block, once the scaled widgets are gone.
    const double before = qor::UI_SCALE;
    // Set before the sheet is read and before the panel is made, because both take their sizes
    // from it at that moment.
    qor::UI_SCALE = 1.25;
    {
        // The application's sheet, read at this scale, sizes the texts.
        QWidget host;
        host.setStyleSheet(qor::app_style_sheet());
        ASSERT_FALSE(host.styleSheet().isEmpty());
        auto *scaled = new AIWorkflowAssistantPanel(nullptr);
        // The parent gives the panel the host's style sheet and also its owner: the host deletes
        // it at the end of the block.
        scaled->setParent(&host);
        // 52 x 1.25 is exactly 65, so no rounding is involved here.
        EXPECT_EQ(scaled->btn_step1->height(), 65);
        EXPECT_EQ(scaled->btn_run_ai_all->height(), 48);  // 47.5, half to even
        EXPECT_EQ(scaled->btn_delete_work_area->size(), QSize(38, 38));
        // Half to even matters here too: a spacing of 10 gives 12.5, which becomes 12, where
        // rounding halves up would give 13.
        EXPECT_EQ(scaled->cards_layout->spacing(), 12);
        // A style sheet reaches a widget's font when the widget is polished, which normally
        // happens as it is shown. The host is never shown, so it is asked for here. 13 x 1.25 is
        // 16.25, cut to 16.
        scaled->lbl_title->ensurePolished();
        EXPECT_EQ(scaled->lbl_title->font().pixelSize(), 16);  // 13 px at 1.25
    }
    qor::UI_SCALE = before;
}

TEST_F(AssistantTest, ScopeBannerAndAzureState) {
    for (const QString &u : {"A", "B", "C", "D", "E"}) add_unit(u);
    w->refresh_unit_list();
    show_ai_tab();
    // Writing the field directly tells nobody, so the panel has to be refreshed by hand on the
    // next line.
    w->current_unit.clear();
    panel->refresh();
    // The badge shows what fits once its row has been laid out for the new text.
    QCoreApplication::processEvents();
    EXPECT_EQ(panel->lbl_unit_badge->text(), "No Process Selected");
    EXPECT_TRUE(panel->lbl_scope_text->text().contains("<b>No Process Selected</b>"));
    EXPECT_FALSE(panel->btn_scope_clear->isVisible());

    // Two names fit the banner in full, so no dots may appear. The five units further down show
    // where the shortening starts.
    w->analysis_controller->select_unit_rows({"A", "C"}, "A");
    settle();
    EXPECT_TRUE(panel->lbl_scope_text->text().contains("2 processes (A, C) selected")) << panel->lbl_scope_text->text().toStdString();
    EXPECT_FALSE(panel->lbl_scope_text->text().contains("..."));
    EXPECT_EQ(panel->scope_banner->property("batch").toBool(), true);
    // Changing a dynamic property doesn't make Qt apply a style sheet again by itself. The colour
    // shows that the banner really took on its batch look.
    EXPECT_EQ(panel->scope_banner->palette().color(QPalette::Window).name(), "#ecfdf5");
    EXPECT_TRUE(panel->btn_scope_clear->isVisible());
    EXPECT_TRUE(panel->btn_run_ai_all->text().contains("(2 units)"));
    EXPECT_EQ(panel->btn_run_classify->text(), "⚡ Batch Cycle Classification (2 processes)");

    w->analysis_controller->select_unit_rows({"A", "B", "C", "D", "E"}, "A");
    settle();
    // Beyond three names the rest become dots, while the count in front still tells the full
    // number: 5 units, A, B and C named.
    EXPECT_TRUE(panel->lbl_scope_text->text().contains("5 processes (A, B, C...) selected"));
    // Clearing empties the selection in the list itself and not just the banner, and the panel
    // then goes back to its text for a single process.
    panel->btn_scope_clear->click();
    settle();
    EXPECT_TRUE(w->unit_list_widget->selectionModel()->selectedIndexes().isEmpty());
    EXPECT_TRUE(panel->lbl_scope_text->text().contains("Current Process Mode:"));
    EXPECT_FALSE(panel->btn_scope_clear->isVisible());

    // The Azure button only tells whether all four fields are filled.
    auto field = [&](const char *key) { return qor::widget_of<QLineEdit>(w->azure_settings_widgets, key); };
    // The calls below use these pointers at once, so a missing field has to stop the test here.
    ASSERT_TRUE(field("edit_api_key") && field("edit_endpoint") && field("edit_deployment") && field("edit_api_version"));
    field("edit_api_key")->setText("k");
    // Names under .invalid are reserved and never resolve, so "Connected" below can't come from a
    // real answer of a server.
    field("edit_endpoint")->setText("https://unused.invalid");
    field("edit_deployment")->setText("d");
    // Three filled fields and one empty one must still count as not configured.
    field("edit_api_version")->setText("");
    panel->refresh();
    EXPECT_EQ(panel->btn_ai_status->text(), "⚠️ AI Not Configured");
    field("edit_api_version")->setText("2024-06-01");
    panel->refresh();
    EXPECT_EQ(panel->btn_ai_status->text(), "● Azure AI Connected");
    EXPECT_EQ(panel->btn_ai_status->toolTip(), "AI API connected successfully.");
    // The button leads to the settings in the connected state too, not just when something is
    // missing.
    panel->btn_ai_status->click();
    EXPECT_EQ(w->tabs->currentWidget(), w->settings_tab);
}

TEST_F(AssistantTest, PhaseOneClassifiesChipsPlayTheSpanRewriteFlagsAndUndo) {
    QTemporaryDir dir;
    // The plan paints each frame of the generated video. The classification is expected to find
    // seven cycles in it.
    const qortest::BlockBursts plan = qortest::sevenCycleBursts();
    const QString video =
        qortest::writeVideo(dir, "bursts", qortest::kSevenCycleFrames, [&](int i, cv::Mat &m) { plan.paint(i, m); });
    ASSERT_FALSE(video.isEmpty());
    show_ai_tab();
    // The answer is queued before the click, because the file dialog is asked for and answered
    // inside it. The new unit takes its name from the file, "bursts" without its ending.
    prompter->files.push_back({video});
    w->btn_unit_add->click();
    const QString unit = w->current_unit;
    ASSERT_EQ(unit, "bursts");
    settle();
    EXPECT_TRUE(panel->lbl_no_cycles->isVisible());
    EXPECT_EQ(panel->btn_run_classify->text(), "⚡ Cycle Classification (bursts)");

    // Answers the question that the classification asks before it starts. Like the file above, it
    // has to be queued before the click.
    prompter->buttons.push_back(QMessageBox::Yes);
    panel->btn_run_classify->click();
    // The classification runs as a background job. Its end is waited for first, and settle() then
    // lets the panel take in the result.
    ASSERT_TRUE(qortest::waitForJobs());
    settle();
    QList<FlowChipButton *> chips = cycle_chips();
    // Fatal, because chips 0 to 6 are indexed below.
    ASSERT_EQ(chips.size(), 7);
    EXPECT_FALSE(panel->lbl_no_cycles->isVisible());
    // Chips count from 0 and cycles from 1, so chip 1 is cycle 2, the same cycle that the window
    // stores as representative on the next line.
    EXPECT_TRUE(chips[1]->property("is_representative").toBool());
    EXPECT_EQ(w->ai_representative_cycles.value(unit, 0), 2);
    EXPECT_EQ(chips[0]->findChild<QLabel *>("cycle_chip_badge")->text(), "First");
    EXPECT_EQ(chips[6]->findChild<QLabel *>("cycle_chip_badge")->text(), "Last");
    EXPECT_TRUE(panel->lbl_interval_info->text().startsWith("Selected Interval: Cycle 2 (")) << panel->lbl_interval_info->text().toStdString();
    EXPECT_TRUE(panel->lbl_rec_info->text().startsWith("(Rec: Cycle "));
    EXPECT_TRUE(sub_label(panel->btn_step1).contains("7")) << sub_label(panel->btn_step1).toStdString();
    for (FlowChipButton *c : chips) EXPECT_EQ(c->sizeHint().height(), 28);
    shot("phase1");

    // A stale pick gives way to what the chips resolve, and is stored.
    w->ai_representative_cycles.insert(unit, 99);
    panel->refresh();
    EXPECT_EQ(w->ai_representative_cycles.value(unit, 0), 2);

    // Copies of the rows as they were before the click: the click rewrites the flags in the
    // window's own rows, and the end of the test compares against these.
    const qor::WorkRows before = w->units.value(unit);
    const qor::WorkRow fourth = before.at(3);
    ASSERT_EQ(fourth.cycle, 4);
    const size_t undo_points = w->undo_history->undo_stack().size();
    // Cleared so that the check further down sees the mark set by the chip click and not one left
    // by the classification.
    w->project_dirty = false;
    cycle_chips()[3]->click();
    settle();
    EXPECT_TRUE(w->mp->loop_active);
    // Rows hold seconds and the player works in milliseconds on whole frames. The expected value
    // takes the same path: times 1000, rounded, then moved to a frame. A comparison with the raw
    // time would fail wherever a cycle starts between two frames.
    EXPECT_EQ(w->mp->loop_start, w->mp->snap_to_frame(py::round0(fourth.start * 1000.0)));
    EXPECT_EQ(w->mp->loop_end, w->mp->snap_to_frame(py::round0(fourth.end * 1000.0)));
    // The picked cycle becomes the only valid one: rows of cycle 4 are switched on and those of
    // the other cycles off.
    for (const qor::WorkRow &r : w->units.value(unit)) EXPECT_EQ(r.valid, r.cycle == 4) << r.cycle;
    EXPECT_EQ(w->ai_representative_cycles.value(unit, 0), 4);
    EXPECT_TRUE(w->ai_cycle_classified.value(unit, false));
    // The flags of many rows change, but they make a single undo point, so one Ctrl+Z takes back
    // the whole pick.
    EXPECT_EQ(w->undo_history->undo_stack().size(), undo_points + 1);
    EXPECT_TRUE(w->project_dirty);
    EXPECT_TRUE(cycle_chips()[3]->property("is_representative").toBool());

    // Picking the only valid cycle again changes no row and records nothing.
    cycle_chips()[3]->click();
    settle();
    EXPECT_EQ(w->undo_history->undo_stack().size(), undo_points + 1);

    // Ctrl+Z as the platform delivers it brings the flags back.
    QKeyEvent override_event(QEvent::ShortcutOverride, Qt::Key_Z, Qt::ControlModifier);
    override_event.ignore();
    QCoreApplication::sendEvent(w->TableWidget_QOR, &override_event);
    const qor::WorkRows restored = w->units.value(unit);
    // Checked first, because the loop below uses one index for both lists.
    ASSERT_EQ(restored.size(), before.size());
    for (size_t i = 0; i < restored.size(); ++i) EXPECT_EQ(restored[i].valid, before[i].valid) << i;
}

TEST_F(AssistantTest, PhaseTwoMarkersRenameDeleteAndDescription) {
    add_unit("U", {work_row(1, 0, 2, true)});
    // The stored order differs from the order of the chips, which goes by time: Cover at 0.5 s,
    // then Screw at 1.0, 2.0 and 3.0 s. So chip 0 is entry 3 of this list and chip 1 is entry 1.
    w->ai_part_labels = {part_label("U", "Screw", 3000), part_label("U", "Screw", 1000), part_label("U", "Screw", 2000),
                         part_label("U", "Cover", 500)};
    w->refresh_unit_list("U");
    w->select_unit("U");
    show_ai_tab();
    panel->refresh();
    ASSERT_EQ(marker_chips().size(), 4);
    EXPECT_EQ(marker_chips()[0]->findChild<QLabel *>("marker_name")->text(), "Cover");
    // "Cover" exists once, so it gets no angle label. "Screw" exists three times, and its earliest
    // is angle 1 of 3.
    EXPECT_FALSE(marker_chips()[0]->findChild<QLabel *>("marker_angle"));
    EXPECT_EQ(marker_chips()[1]->findChild<QLabel *>("marker_angle")->text(), "Angle 1/3");
    EXPECT_EQ(marker_chips()[1]->findChild<QLabel *>("marker_time")->text(), "1.0s");
    EXPECT_EQ(panel->badge_m_total->text(), "Total 4 registered");
    // The badge counts markers and not names: there are two names, but four markers.
    EXPECT_EQ(panel->badge_m_parts->text(), "Target 4");
    EXPECT_TRUE(panel->badge_m_workers->isHidden());
    EXPECT_EQ(sub_label(panel->btn_step2), "4 Markers Registered");
    shot("phase2");

    // Renaming asks for the new name and then, for a name used several times, how far the change
    // goes. Both answers are queued before the click, which acts on chip 1.
    auto rename_first_screw = [&](QMessageBox::StandardButton answer, const QString &name) {
        prompter->texts.push_back(name);
        prompter->buttons.push_back(answer);
        marker_chips()[1]->findChild<QToolButton *>("btn_marker_edit")->click();
        settle();
    };
    // The names in stored order, not in chip order, so that a test sees exactly which entry
    // changed.
    auto names = [&] {
        QStringList out;
        for (const QVariant &v : w->ai_part_labels) out.append(v.toMap().value("part_name").toString());
        return out;
    };
    // Cancel at the second question drops the rename entirely, although a new name was already
    // given.
    rename_first_screw(QMessageBox::Cancel, "Bolt");
    EXPECT_EQ(names(), (QStringList{"Screw", "Screw", "Screw", "Cover"}));
    EXPECT_EQ(prompter->asked.back().title, "Batch Rename Confirmation");
    EXPECT_TRUE(prompter->asked.back().text.startsWith("There are 3 angles registered with the name 'Screw'"));
    w->project_dirty = false;
    // No renames just the clicked marker. Chip 1 is the Screw at 1.0 s, which is entry 1 of the
    // stored list; the other two keep their name.
    rename_first_screw(QMessageBox::No, "Bolt");
    EXPECT_EQ(names(), (QStringList{"Screw", "Bolt", "Screw", "Cover"}));
    EXPECT_TRUE(w->project_dirty);
    // Now "Bolt" is alone and "Screw" has two: Yes renames both.
    prompter->texts.push_back(QString("Nut"));
    prompter->buttons.push_back(QMessageBox::Yes);
    // Chip 2 is now the Screw at 2.0 s. Yes also reaches the one at 3.0 s, while Bolt, split off
    // before, is left alone.
    marker_chips()[2]->findChild<QToolButton *>("btn_marker_edit")->click();
    settle();
    EXPECT_EQ(names(), (QStringList{"Nut", "Bolt", "Nut", "Cover"}));

    // Delete asks nothing and records no undo point, but the change is marked.
    const size_t asked = prompter->asked.size();
    const size_t undo_points = w->undo_history->undo_stack().size();
    w->project_dirty = false;
    // Chip 0 is Cover at 0.5 s, although Bolt would come first by name: the chips go by time. The
    // last stored entry disappears.
    marker_chips()[0]->findChild<QToolButton *>("btn_marker_delete")->click();
    settle();
    EXPECT_EQ(names(), (QStringList{"Nut", "Bolt", "Nut"}));
    EXPECT_EQ(prompter->asked.size(), asked);
    EXPECT_EQ(w->undo_history->undo_stack().size(), undo_points);
    EXPECT_TRUE(w->project_dirty);

    // Retyping a label twice brings it back to a work target.
    marker_chips()[0]->findChild<QToolButton *>("btn_marker_type")->click();
    settle();
    EXPECT_EQ(panel->badge_m_workers->text(), "Subject 1");
    EXPECT_FALSE(panel->badge_m_workers->isHidden());
    marker_chips()[0]->findChild<QToolButton *>("btn_marker_type")->click();
    settle();
    EXPECT_TRUE(panel->badge_m_workers->isHidden());

    // The add form: an empty name is refused with a box and the form stays open.
    panel->btn_open_add_marker->click();
    EXPECT_TRUE(panel->is_adding_marker);
    EXPECT_FALSE(panel->form_add_marker->isHidden());
    EXPECT_TRUE(panel->btn_open_add_marker->isHidden());
    // Return in the name field submits the form just as the draw button does, so it meets the same
    // check for an empty name.
    QTest::keyClick(panel->txt_marker_name, Qt::Key_Return);
    EXPECT_EQ(prompter->asked.back().title, "Add Marker");
    EXPECT_EQ(prompter->asked.back().text, "Please enter a marker name first.");
    EXPECT_TRUE(panel->is_adding_marker);
    // The blanks around the name must be gone when it is handed over: " Scanner " arrives as
    // "Scanner".
    panel->txt_marker_name->setText(" Scanner ");
    panel->btn_type_worker->click();
    EXPECT_EQ(panel->txt_marker_name->placeholderText(), "Subject name (e.g. Worker, Robot, Screwdriver)");
    // Drawing closes the form and leaves name, type and mode with the window, which needs them
    // once the area has been drawn. The type is stored as "worker", although the panel's texts say
    // "Subject".
    panel->btn_draw_roi->click();
    EXPECT_FALSE(panel->is_adding_marker);
    EXPECT_EQ(w->ai_part_label_pending_name.value_or(""), "Scanner");
    EXPECT_EQ(w->ai_part_label_pending_type.value_or(""), "worker");
    EXPECT_EQ(w->ai_part_label_mode.value_or(""), "add");
    // Leaves the drawing mode, so the rest of the test doesn't run with a marker still pending.
    w->set_ai_part_label_mode(std::nullopt);

    // The description is kept for the current unit on every change.
    w->project_dirty = false;
    // Unlike a marker's name, the description is stored exactly as typed, with its blank at the
    // end.
    panel->txt_process_desc->setPlainText("Screw 4x ");
    EXPECT_EQ(w->process_descriptions.value("U"), "Screw 4x ");
    EXPECT_TRUE(w->project_dirty);
    w->current_unit.clear();
    panel->refresh();
    EXPECT_EQ(panel->lbl_p2_unit_badge->text(), "Process: No Process Selected");
    EXPECT_TRUE(marker_chips().isEmpty());
    EXPECT_TRUE(panel->txt_process_desc->toPlainText().isEmpty());
}

TEST_F(AssistantTest, PhaseThreeProgressTilesAndCancel) {
    // All four rows belong to cycle 1 and cover 0 to 5 s, which is the "5.0s" on the run button. "
    // va " has blanks and small letters and must still count as VA.
    add_unit("U", {work_row(1, 0, 2, true, "VA"), work_row(1, 2, 3, true, " va "), work_row(1, 3, 4, true, "BVA"),
                   work_row(1, 4, 5, true, "NVA")});
    add_unit("V");
    w->refresh_unit_list("U");
    w->select_unit("U");
    show_ai_tab();
    panel->refresh();
    EXPECT_EQ(panel->btn_run_ai_analysis->text(), "⚡ Run AI Analysis (Rep Cycle 1: 5.0s)");
    EXPECT_EQ(sub_label(panel->btn_step3), "Ready");
    EXPECT_TRUE(panel->lbl_p3_status_badge->isHidden());
    EXPECT_TRUE(panel->btn_view_report->isHidden());

    // The first report comes before the controller enters its units: the section shows.
    panel->bar_unit->setValue(30);
    // The percentage is cut and not rounded: 40.7 gives 40 in the bar, the label and the stepper
    // alike.
    panel->set_progress(40.7, -1, "U", "Sampling frames");
    EXPECT_TRUE(panel->is_analyzing);
    EXPECT_FALSE(panel->progress_section->isHidden());
    EXPECT_EQ(panel->bar_total->value(), 40);
    EXPECT_EQ(panel->bar_unit->value(), 30);
    EXPECT_EQ(panel->lbl_progress_pct->text(), "40%");
    EXPECT_EQ(sub_label(panel->btn_step3), "Analyzing (40%)");

    // While the stage holds waiting units the panel stays busy; the cancel clears them.
    w->ai_controller->begin_workflow_status("analysis", {"U", "V"});
    w->ai_controller->progress_workflow_status("analysis", "U");
    panel->set_progress(55, 20, "U", "Asking the model");
    EXPECT_EQ(panel->bar_unit->value(), 20);
    EXPECT_TRUE(panel->lbl_p3_status_badge->text().startsWith("AI Analysis: In progress · AI Report: "))
        << panel->lbl_p3_status_badge->text().toStdString();
    shot("phase3");
    // The cancel has to empty the controller's stage as well as the panel. Units left in it would
    // make the next status refresh show the panel as busy again.
    panel->btn_cancel_task->click();
    EXPECT_FALSE(panel->is_analyzing);
    EXPECT_TRUE(panel->progress_section->isHidden());
    EXPECT_TRUE(w->ai_controller->_workflow_status.value("analysis").empty());
    // This refresh reads the controller's stages again, and with the stage empty it must not bring
    // the busy state back.
    panel->refresh_workflow_status();
    EXPECT_FALSE(panel->is_analyzing);
    EXPECT_EQ(sub_label(panel->btn_step3), "Ready");

    // An analysis that imported rows shows the current unit's counts; a report keeps them.
    panel->set_finished(1);
    EXPECT_FALSE(panel->result_summary_card->isHidden());
    auto tile = [&](QFrame *t) { return AIWorkflowAssistantPanel::tile_value_label(t)->text(); };
    // Total, VA, BVA and NVA: 4 = 2 + 1 + 1, with " va " counted in the 2.
    EXPECT_EQ((QStringList{tile(panel->tile_total), tile(panel->tile_va), tile(panel->tile_bva), tile(panel->tile_nva)}),
              (QStringList{"4", "2", "1", "1"}));
    w->ai_reports.insert("U", "<p>report</p>");
    // No count is given, but the "report" mode tells the panel that this was no analysis, so the
    // tiles stay. The same call without the mode, at the end of the test, hides them.
    panel->set_finished(std::nullopt, "report");
    EXPECT_FALSE(panel->result_summary_card->isHidden());
    EXPECT_FALSE(panel->btn_view_report->isHidden());
    EXPECT_EQ(panel->lbl_p3_status_badge->text(), "✓ Report Saved");
    panel->btn_view_report->click();
    EXPECT_EQ(w->tabs->currentWidget(), w->ai_report_tab);
    panel->set_finished(std::nullopt);
    EXPECT_TRUE(panel->result_summary_card->isHidden());
}

// A language switch gives the cycle chips their words in the new language,
// shown or not, and keeps the chips themselves: only the words change.
// A language switch while the AI page is away from a unit switched to
// meanwhile makes no chips for a page nobody sees: the old unit's chips go
// (they would show its cycles in the old words), and the page's refresh
// makes the new unit's chips, in the new words, when it shows the panel.
TEST_F(AssistantTest, ALanguageSwitchOffThePageLeavesTheNewUnitsChipsToThePage) {
    // Different numbers of cycles, five and three, tell from the count alone whose chips are in
    // the row.
    qor::WorkRows five, three;
    for (int c = 1; c <= 5; ++c) five.push_back(work_row(c, c * 2.0, c * 2.0 + 1.5, true));
    for (int c = 1; c <= 3; ++c) three.push_back(work_row(c, c * 3.0, c * 3.0 + 2.5, true));
    add_unit("U", five);
    add_unit("V", three);
    w->refresh_unit_list("U");
    w->select_unit("U");
    show_ai_tab();
    settle();
    ASSERT_EQ(cycle_chips().size(), 5);
    // The first tab is not the AI page, so the panel is hidden while the unit and then the
    // language change.
    w->tabs->setCurrentIndex(0);
    settle();
    w->select_unit("V");
    settle();
    // Only chips are made in the chips' row.
    struct Made : QObject {
        int chips = 0;
        bool eventFilter(QObject *, QEvent *e) override {
            chips += e->type() == QEvent::ChildAdded;
            return false;
        }
    } made;
    QWidget *container = w->ai_workflow_assistant_panel->cycle_chips_container;
    container->installEventFilter(&made);
    w->change_language("Korean");
    // Taken off before the page is shown again: the chips made then are wanted and must not be
    // counted.
    container->removeEventFilter(&made);
    EXPECT_EQ(made.chips, 0) << "chips were made for a page nobody sees";
    // A widget passed to deleteLater() lives until this event reaches it, so it is delivered by
    // hand before looking for leftovers.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(cycle_chips().isEmpty()) << "the old unit's chips stayed";

    show_ai_tab();
    settle();
    const QList<FlowChipButton *> chips = cycle_chips();
    ASSERT_EQ(chips.size(), 3);
    // Chip i must name cycle i + 1 in Korean, followed by its time in brackets.
    for (int i = 0; i < chips.size(); ++i)
        EXPECT_TRUE(chips[i]->findChild<QLabel *>("cycle_chip_name")->text().startsWith(
            qor::i18n::tr_ui_in("Korean", "ai.cycle_item", std::nullopt, {{"cycle", i + 1}}) + " ("));
    w->change_language("English");
}

TEST_F(AssistantTest, ALanguageSwitchRewordsTheCycleChipsInPlace) {
    qor::WorkRows rows;
    for (int c = 1; c <= 5; ++c) rows.push_back(work_row(c, c * 2.0, c * 2.0 + 1.5, true));
    add_unit("U", rows);
    w->refresh_unit_list("U");
    w->select_unit("U");
    show_ai_tab();
    settle();
    ASSERT_EQ(cycle_chips().size(), 5);
    using qor::i18n::tr_ui;
    // tr_ui reads the current language, so the same check serves after each switch. A failed
    // ASSERT leaves just this lambda.
    const auto check_words = [&] {
        const QList<FlowChipButton *> chips = cycle_chips();
        ASSERT_EQ(chips.size(), 5);
        // A badge may be any of these three, since the recommended cycle isn't fixed by this test.
        // Which chip has which word is left open.
        const QStringList badges{tr_ui("ai.recommended_badge"), tr_ui("ai.first_cycle_badge"),
                                 tr_ui("ai.last_cycle_badge")};
        int with_badge = 0;
        for (int i = 0; i < chips.size(); ++i) {
            const QString name = chips[i]->findChild<QLabel *>("cycle_chip_name")->text();
            EXPECT_TRUE(name.startsWith(tr_ui("ai.cycle_item", std::nullopt, {{"cycle", i + 1}}) + " ("))
                << name.toStdString();
            const auto *badge = chips[i]->findChild<QLabel *>("cycle_chip_badge");
            if (!badge) {
                // A screen reader gets the whole chip in one text: the name alone, or the name, a
                // comma and the badge. A switch has to reword it along with the labels.
                EXPECT_EQ(chips[i]->accessibleName(), name);
                continue;
            }
            ++with_badge;
            EXPECT_TRUE(badges.contains(badge->text())) << badge->text().toStdString();
            EXPECT_EQ(chips[i]->accessibleName(), name + ", " + badge->text());
        }
        EXPECT_GE(with_badge, 2) << "the first and the last";
    };
    for (const bool shown : {true, false}) {
        if (!shown) {
            // The Analysis page puts the rows in order for the unit's video
            // (none here), which changes the cycles' lengths once.
            w->tabs->setCurrentIndex(0);
            settle();
            w->change_language("English");
            // Back to the page once, so that chips for the changed lengths are made before the
            // loop takes its list. Otherwise the first comparison would see new chips for a reason
            // other than the language.
            show_ai_tab();
            settle();
        }
        // The window is in English here, so each of the three steps is a real change of language.
        for (const QString language : {"Korean", "Chinese", "English"}) {
            SCOPED_TRACE(language.toStdString() + (shown ? " shown" : " hidden"));
            if (!shown) {
                w->tabs->setCurrentIndex(0);
                settle();
            }
            // The list holds pointers, so comparing it later tells whether these are the very same
            // chips. New ones with the right words would fail.
            const QList<FlowChipButton *> before = cycle_chips();
            w->change_language(language);
            EXPECT_EQ(cycle_chips(), before) << "the same chips, with new words";
            check_words();
            if (!shown) {
                show_ai_tab();
                settle();
                // Showing the page refreshes the panel. That must not bring back the words of the
                // language before.
                check_words();
            }
        }
    }
    // If both languages had the same text, the checks above would pass without any translation
    // taking place.
    EXPECT_NE(qor::i18n::tr_ui_in("Korean", "ai.cycle_item"), qor::i18n::tr_ui_in("English", "ai.cycle_item"));
}

// The cancel button names the run it stops, in the current language.
TEST_F(AssistantTest, CancelButtonNamesTheRunInProgress) {
    add_unit("U", {work_row(1, 0, 2, true, "VA")});
    w->refresh_unit_list("U");
    w->select_unit("U");
    show_ai_tab();
    for (const QString language : {"English", "Korean", "Chinese"}) {
        w->change_language(language);
        // Each mode that set_progress takes is paired with the text key its button must show.
        for (const auto &[mode, key] : {std::pair{"analysis", "ai.btn_cancel_analysis"}, std::pair{"report", "ai.btn_cancel_report"},
                                        std::pair{"classify", "ai.btn_cancel_cycle"}}) {
            // Ends the run of the round before, so each mode starts from an idle panel and can't
            // pass on the name left by the last one.
            panel->set_finished(std::nullopt, "report");
            panel->set_progress(10, -1, "U", "working", mode);
            EXPECT_FALSE(panel->progress_section->isHidden()) << mode;
            EXPECT_EQ(panel->btn_cancel_task->text(), qor::i18n::tr_ui(key)) << language.toStdString() << " " << mode;
            // A refresh while the run goes on keeps the name.
            panel->refresh();
            EXPECT_EQ(panel->btn_cancel_task->text(), qor::i18n::tr_ui(key)) << language.toStdString() << " " << mode;
        }
    }
    // Guards the loop: with equal texts, a button stuck on one mode would go unnoticed.
    EXPECT_NE(qor::i18n::tr_ui_in("Korean", "ai.btn_cancel_report"), qor::i18n::tr_ui_in("Korean", "ai.btn_cancel_analysis"));
    panel->set_finished(std::nullopt, "report");
    w->change_language("English");
}

// A run started from the panel with a fake engine: its progress shows, the
// cancel button ends the busy state and the run buttons come back.
TEST_F(AssistantTest, PhaseThreeRunFromThePanelAndItsCancel) {
    // Any text will do, as the state depends on the fields being filled. With one left empty the
    // panel would count as not configured.
    for (const char *key : {"edit_api_key", "edit_endpoint", "edit_deployment", "edit_api_version"})
        qor::widget_of<QLineEdit>(w->azure_settings_widgets, key)->setText("set");
    QTemporaryDir dir;
    const QString video = dir.filePath("U.mp4");
    ASSERT_TRUE(qortest::writeFile(video, "the fake engine reads nothing"));
    add_unit("U", {work_row(1, 0, 2, true)});
    w->Video_paths.insert("U", video);
    w->refresh_unit_list("U");
    w->select_unit("U");
    // Shared between the worker's thread and the test's, hence atomic. The runner holds them by
    // reference, so the job has to be over before the test returns.
    std::atomic<bool> waiting{false}, release{false};
    // The controller hands over its workers here, and the analysis worker gets a runner that
    // contacts no service. Other kinds of worker fail the cast and stay as they are.
    w->ai_controller->configure_worker = [&](QObject *worker) {
        if (auto *a = qobject_cast<qor::ai::AIAnalysisWorker *>(worker))
            a->runner = [&](const QString &, const qor::vidwork::AzureConfig &, const qor::vidwork::AnalysisOptions &o) {
                // Progress is sent before "waiting" is set, so once the test sees the flag a
                // report is already on its way to the panel.
                o.on_progress(2, 5, "frames");
                waiting = true;
                // Limits the wait to 20 seconds, so a test that fails before it sets "release"
                // doesn't leave the worker's thread looping for good.
                QDeadlineTimer cap(20000);
                while (!release && !cap.hasExpired()) QThread::msleep(2);
                return qor::vidwork::Analysis{};
            };
    };
    show_ai_tab();
    panel->refresh();
    EXPECT_EQ(panel->btn_ai_status->text(), "● Azure AI Connected");
    prompter->buttons.push_back(QMessageBox::Yes);
    panel->btn_run_ai_analysis->click();
    // The flag comes from the worker's thread, while the panel changes through the event loop,
    // which qWaitFor keeps running. Both are needed before the cancel is worth testing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiting && !panel->progress_section->isHidden() && panel->is_analyzing; },
                                20000));
    EXPECT_FALSE(panel->btn_run_ai_analysis->isEnabled());
    QOR_WAIT_VERIFY(panel->bar_total->value() > 0, 20000);

    // The runner is still blocked at this point. The panel has to become idle at once and not wait
    // for the thread to end.
    panel->btn_cancel_task->click();
    EXPECT_FALSE(panel->is_analyzing || panel->is_classifying || panel->is_generating_report);
    EXPECT_TRUE(panel->progress_section->isHidden());
    EXPECT_TRUE(panel->btn_run_ai_analysis->isEnabled());
    EXPECT_FALSE(w->ai_controller->_workflow_status.value("analysis").contains("U"));
    EXPECT_EQ(sub_label(panel->btn_step3), "Ready");
    // Only now can the runner return. Its late result arrives after the cancel and must not make
    // the panel busy again.
    release = true;
    QOR_WAIT_VERIFY(!w->ai_controller->has_running_jobs(), 20000);
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel->is_analyzing);
    EXPECT_TRUE(panel->progress_section->isHidden());
}

// The panel is made the first time it is needed; one made in the middle of
// runs shows what they had shown on a panel made at start.
class AssistantMadeLater : public qortest::WindowTest {
protected:
    // No panel is made here, so a test can drive the controller first and make the panel
    // afterwards.
    void SetUp() override { openWindow(); }
};

TEST_F(AssistantMadeLater, NotBuiltAtStartAndMadeWithTheRunsSoFar) {
    EXPECT_EQ(w->ai_workflow_assistant_panel, nullptr);

    // These three calls come while there is no panel. The controller has to keep what they say and
    // pass it to the panel when it is made.
    w->ai_controller->set_workflow_progress(40, 10, QStringLiteral("Analysing u1"), QStringLiteral("analysis"));
    w->ai_controller->panel_set_queue_detail(QStringLiteral("Queue: 2 waiting"));
    w->ai_controller->set_ai_action_buttons_enabled(false);
    AIWorkflowAssistantPanel *panel = w->ensure_ai_workflow_assistant_panel();
    ASSERT_NE(panel, nullptr);
    // Asking again gives the same panel, so callers can ask whenever they need it without making a
    // second one.
    EXPECT_EQ(w->ensure_ai_workflow_assistant_panel(), panel);
    // Being made doesn't show it, even with a run going on: that is left to entering the tab.
    EXPECT_TRUE(panel->isHidden());
    EXPECT_TRUE(panel->is_analyzing);
    EXPECT_FALSE(panel->progress_section->isHidden());
    EXPECT_EQ(panel->lbl_progress_pct->text(), QStringLiteral("40%"));
    EXPECT_EQ(panel->lbl_progress_msg->text(), QStringLiteral("Analysing u1"));
    EXPECT_EQ(panel->lbl_queue_detail->text(), QStringLiteral("Queue: 2 waiting"));
    EXPECT_FALSE(panel->btn_run_ai_all->isEnabled());
    EXPECT_FALSE(panel->btn_run_ai_report->isEnabled());

    // Entering the AI tab shows it; leaving hides it again.
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    w->tabs->setCurrentWidget(w->ai_analysis_tab);
    settle();
    EXPECT_FALSE(panel->isHidden());
    w->tabs->setCurrentWidget(w->analysis_tab);
    settle();
    EXPECT_TRUE(panel->isHidden());
}

TEST_F(AssistantMadeLater, AFinishedRunLeavesANewPanelIdle) {
    // The finish has to undo what this progress left behind. If the controller still remembered
    // it, a panel made afterwards would show a report at 100% as running.
    w->ai_controller->set_workflow_progress(100, 100, QStringLiteral("Completed"), QStringLiteral("report"));
    w->ai_controller->panel_set_finished({QStringLiteral("u1")}, QStringLiteral("report"));
    w->ai_controller->set_ai_action_buttons_enabled(true);
    AIWorkflowAssistantPanel *panel = w->ensure_ai_workflow_assistant_panel();
    EXPECT_FALSE(panel->is_generating_report);
    EXPECT_TRUE(panel->progress_section->isHidden());
    EXPECT_TRUE(panel->btn_run_ai_all->isEnabled());
    // Its scroll area is named like every other view of the window.
    auto *area = panel->findChild<QScrollArea *>(QStringLiteral("scroll_area"));
    ASSERT_NE(area, nullptr);
    EXPECT_FALSE(area->accessibleName().isEmpty());
    EXPECT_EQ(area->viewport()->accessibleName(), area->accessibleName());
}

namespace {
// Counts the resizes a widget receives.
class ResizeCounter : public QObject {
public:
    // Counts from this moment on, so it is created after the set-up whose resizes don't matter. It
    // watches the widget without owning it.
    explicit ResizeCounter(QWidget *watched) { watched->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Resize) ++count;
        return false;
    }
};
} // namespace

// A long table has many cycles: their chips, made while the panel is shown,
// are laid out once and not one by one (each chip shown in a shown row would
// lay out the row and every layout above it, up to the window).
TEST_F(AssistantTest, CycleChipsMadeInTheShownPanelAreLaidOutOnce) {
    constexpr int kCycles = 40;
    qor::WorkRows rows;
    for (int c = 1; c <= kCycles; ++c) rows.push_back(work_row(c, c * 2.0, c * 2.0 + 1.5, true));
    add_unit("long", rows);
    w->refresh_unit_list("long");
    w->select_unit("long");
    show_ai_tab();
    settle();
    ASSERT_TRUE(panel->isVisible());
    ASSERT_EQ(cycle_chips().size(), kCycles);

    // Other cycle times make every chip anew.
    for (qor::WorkRow &r : *w->units.find(QStringLiteral("long"))) r.end += 0.25;
    ResizeCounter resizes(panel->cycle_chips_container);
    panel->refresh();
    // Checked before settle() runs the event loop. None is fine, as the one layout may still be
    // waiting; a resize for each chip would count up towards 40.
    EXPECT_LE(resizes.count, 1);
    settle();
    const QList<FlowChipButton *> chips = cycle_chips();
    ASSERT_EQ(chips.size(), kCycles);
    EXPECT_TRUE(panel->cycle_chips_container->isVisible());
    // Saving layouts must not cost visibility: chips that were added while hidden have to be shown
    // by the end.
    for (FlowChipButton *chip : chips) EXPECT_TRUE(chip->isVisible());
}
