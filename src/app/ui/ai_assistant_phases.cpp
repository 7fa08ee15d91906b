// What the assistant's three phases show and do: the work area and cycle
// chips, the visual reference markers and description, the runs.
#include "app/ui/ai_workflow_assistant_panel.h"

#include "app/i18n.h"
#include "app/ui/ai_assistant_chips.h"
#include "app/ui/flow_layout.h"
#include "app/ui/prompter.h"
#include "app/ui/shown_together.h"
#include "app/ui/style_sheet.h"
#include "app/vidwork/schema.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <cstring>

using qor::assistant::CycleEntry;
using qor::assistant::Marker;
using qor::i18n::tr_ui;

namespace {

// The scaled size goes out as text because it becomes part of the chips' key: another scale gives
// another key, and the chips are then built anew.
QString px(const AIWorkflowAssistantPanel *p, double v) { return QString::number(p->scale_px(v)); }

// Empties a flow row by taking its first item until takeAt() returns null. Item and widget end
// differently: the item is deleted on the spot, the widget only once control is back in the event
// loop, so a chip whose own signal is still being handled is not destroyed under it.
void clear_flow(FlowLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // deleteLater() leaves the widget alive until the event loop runs. Without hiding it,
            // the old chip would still be drawn among the new ones built in the same call.
            w->hide();
            w->deleteLater();
        }
        // takeAt() hands the item over to the caller. Deleting a widget's layout item does not
        // delete the widget itself.
        delete item;
    }
}

// The dynamic properties on the chips' container: what the chips were built
// from, and the cycle they show as the representative pick.
constexpr char kChipsBuiltFrom[] = "qor_chips_built_from";
// The pick is kept apart from the key on purpose: were it part of kChipsBuiltFrom, every new pick
// would rebuild the whole row and not just restyle the chips concerned.
constexpr char kChipsShownPick[] = "qor_chips_shown_pick";
constexpr char kChipsLanguage[] = "qor_chips_language";

// What a row of chips is built from, as a key two builds can be compared by:
// the unit, scale and recommendation as text, then each cycle's fields as
// their bytes (the same bytes are the same numbers). The language is apart:
// chips in another language only take new words.
QByteArray chips_key(const QString &unit, const QString &scale, std::optional<int> recommended,
                     const std::vector<CycleEntry> &cycles) {
    // The separator keeps neighbouring fields from running together. Without it, unit "Op1" at
    // scale "1" and unit "Op" at scale "11" would both begin the key with "Op11". A missing
    // recommendation is an empty field, so it differs from every cycle number.
    QByteArray key = (unit + QLatin1Char('\x1f') + scale + QLatin1Char('\x1f') +
                      (recommended ? QString::number(*recommended) : QString()) + QLatin1Char('\x1f'))
                         .toUtf8();
    const qsizetype head = key.size();
    // The sizes of the fields are summed, since sizeof(CycleEntry) may count padding, whose bytes
    // are unspecified and could make equal cycles compare as different. The sum must name exactly
    // the fields that put() copies below: a field added there alone would write past the end of
    // the key.
    constexpr qsizetype kEntryBytes = sizeof(CycleEntry::cycle) + sizeof(CycleEntry::row_count) +
                                      sizeof(CycleEntry::start) + sizeof(CycleEntry::end) + sizeof(CycleEntry::duration);
    // The key gets its full length at once, so the pointer taken from data() stays valid for the
    // whole loop. Nothing may resize or copy the key until the last field is in.
    key.resize(head + static_cast<qsizetype>(cycles.size()) * kEntryBytes);
    char *out = key.data() + head;
    // Copies one field's raw bytes and moves the write position on by its size. This suits plain
    // numbers only; a string or another owning type would put its pointers into the key and not
    // its content.
    const auto put = [&out](const auto &field) {
        std::memcpy(out, &field, sizeof field);
        out += sizeof field;
    };
    for (const CycleEntry &c : cycles) {
        put(c.cycle);
        put(c.row_count);
        put(c.start);
        put(c.end);
        put(c.duration);
    }
    return key;
}

QString host_language(const AIAssistantHost *host) { return host ? host->language() : QString(); }

// A chip's words: its cycle and length, and the badge of the recommended,
// first or last cycle (none for the others).
QString cycle_chip_name(const CycleEntry &c) {
    // The length has one decimal: cycle 3 lasting 12.34 s reads "Cycle 3 (12.3s)" with the English
    // words.
    return tr_ui(QStringLiteral("ai.cycle_item"), QStringLiteral("Cycle {cycle}"), {{QStringLiteral("cycle"), c.cycle}}) +
           QStringLiteral(" (") + py::fixed(c.duration, 1) + QStringLiteral("s)");
}
// The order of the tests decides: a recommended first or last cycle is badged as recommended. With
// one or two cycles the edge badges are left out. Of three cycles with the first one recommended,
// the badges are "Rec", none and "Last".
QString cycle_chip_badge(size_t index, size_t count, bool is_rec) {
    if (is_rec) return tr_ui(QStringLiteral("ai.recommended_badge"), QStringLiteral("Rec"));
    if (count >= 3 && index == 0) return tr_ui(QStringLiteral("ai.first_cycle_badge"), QStringLiteral("First"));
    if (count >= 3 && index + 1 == count) return tr_ui(QStringLiteral("ai.last_cycle_badge"), QStringLiteral("Last"));
    return {};
}
// The chip itself says its labels' words to a screen reader.
QString cycle_chip_accessible_name(const QString &name, const QString &badge) {
    return badge.isEmpty() ? name : name + QStringLiteral(", ") + badge;
}

// A label laid over a chip or a seek frame. It lets mouse events through, so a click on the words
// reaches the clickable widget beneath; without that attribute the label would be what the mouse
// hits.
QLabel *passive_label(QWidget *parent, const QString &text, const QString &name) {
    auto *l = new QLabel(text, parent);
    // Marker names are the user's: never markup.
    l->setTextFormat(Qt::PlainText);
    l->setObjectName(name);
    l->setAttribute(Qt::WA_TransparentForMouseEvents);
    return l;
}

// The look of a cycle chip that follows the picks: the representative one is
// highlighted, the recommended one tinted. Shared by a chip's build and by a
// change of pick over the same cycles, which restyles the chips in place:
// the chip and its two labels carry the look the style sheet selects on.
void style_cycle_chip(QWidget *chip, bool is_rep, bool is_rec) {
    // The representative look is tested first, so a chip that is both picked and recommended is
    // highlighted and not tinted. The two properties set at the end still record both facts
    // separately.
    const QString look = is_rep   ? QStringLiteral("representative")
                         : is_rec ? QStringLiteral("recommended")
                                  : QStringLiteral("plain");
    qor::restyle(chip, "look", look);
    // The badge label is not among the restyled parts: its look depends on the recommendation,
    // which belongs to the chips' key and so cannot change while the chips are kept.
    for (const char *part : {"cycle_chip_play", "cycle_chip_name"})
        if (auto *label = chip->findChild<QLabel *>(QLatin1String(part))) qor::restyle(label, "look", look);
    chip->setProperty("is_representative", is_rep);
    chip->setProperty("is_recommended", is_rec);
}

} // namespace

// One text serves three places: the step button's sub label, the status badge and the badge's
// tooltip. The sub label always takes the text when it exists, while the badge can be hidden, as
// it is for the plain "Optional" state.
void AIWorkflowAssistantPanel::set_phase1_state(const QString &text, bool badge_visible) {
    if (QLabel *sub = stepper_sub_label(btn_step1)) sub->setText(text);
    lbl_p1_status_badge->setText(text);
    lbl_p1_status_badge->setToolTip(text);
    lbl_p1_status_badge->setVisible(badge_visible);
}

// Unlike phase 1, the step button and the badge can say different things, such as "Report
// Generated" on the step and "✓ Report Saved" on the badge.
void AIWorkflowAssistantPanel::set_phase3_state(const QString &sub_text, const QString &badge, bool badge_visible) {
    if (QLabel *sub = stepper_sub_label(btn_step3)) sub->setText(sub_text);
    lbl_p3_status_badge->setText(badge);
    lbl_p3_status_badge->setToolTip(badge);
    lbl_p3_status_badge->setVisible(badge_visible);
}

// ---- phase 1

void AIWorkflowAssistantPanel::_refresh_phase1(const QString &active_unit, bool is_batch, int batch_count) {
    // A null pointer stands for "no area set", both for an unknown unit and for a missing host.
    // The status text, the draw button's words and the visibility of the show and delete buttons
    // all follow from this one lookup.
    const std::array<double, 4> *area = host ? host->store().unit_work_areas.find(active_unit) : nullptr;
    if (area) {
        lbl_wa_status->setText(tr_ui(QStringLiteral("ai.roi_defined"), QStringLiteral("Defined")) + QStringLiteral(" (") +
                               qor::assistant::work_area_size_text(*area) + QStringLiteral(")"));
        btn_draw_work_area->setText(tr_ui(QStringLiteral("ai.btn_redraw_work_area"), QStringLiteral("Reset Work Area (Red)")));
    } else {
        lbl_wa_status->setText(tr_ui(QStringLiteral("ai.full_screen_detect"), QStringLiteral("Full Screen Detection")));
        btn_draw_work_area->setText(tr_ui(QStringLiteral("ai.btn_draw_work_area"), QStringLiteral("Set Work Area (Red)")));
    }
    qor::restyle(lbl_wa_status, "area", area != nullptr);
    btn_show_work_area->setVisible(area != nullptr);
    btn_delete_work_area->setVisible(area != nullptr);
    qor::restyle(btn_draw_work_area, "drawing", host && host->drawing_work_area());

    const bool shown = !host || host->work_area_shown();
    btn_show_work_area->setText(QStringLiteral("👁️ ") + (shown ? tr_ui(QStringLiteral("ai.show"), QStringLiteral("Show"))
                                                               : tr_ui(QStringLiteral("ai.hide"), QStringLiteral("Hide"))));

    if (is_batch)
        btn_run_classify->setText(tr_ui(QStringLiteral("ai.btn_run_cycle_batch"),
                                        QStringLiteral("⚡ Batch Cycle Classification ({n} processes)"),
                                        {{QStringLiteral("n"), batch_count}}));
    else
        btn_run_classify->setText(tr_ui(
            QStringLiteral("ai.btn_run_cycle_single"), QStringLiteral("⚡ Cycle Classification ({name})"),
            {{QStringLiteral("name"), active_unit.isEmpty()
                                          ? tr_ui(QStringLiteral("ai.current_process"), QStringLiteral("Current Process"))
                                          : qor::assistant::shorten_unit_name(active_unit)}}));

    // The chips and the "{n} detected" text below use the same list, so the count always matches
    // the chips' source. Filling the chips can also store a representative pick for the unit.
    const std::vector<CycleEntry> cycles = _extract_cycles_list(active_unit);
    _populate_cycle_chips(cycles, active_unit);

    // A failure counts only when the status map has the cycle stage and this unit's entry there
    // says so. A missing host, map or stage leaves it false.
    bool failed = false;
    if (const qor::ai::WorkflowStatusMap *status = host ? host->workflow_status() : nullptr)
        if (const auto *stage = status->find(qor::ai::STAGE_CYCLE))
            failed = stage->value(active_unit) == qor::ai::STATE_FAILED;
    // The first state that applies wins: a running classification, then cycles found, then a
    // failure, then "Optional". A unit that still has 5 cycles after a failed run therefore reads
    // "5 detected" and not "Failed".
    if (is_classifying)
        set_phase1_state(tr_ui(QStringLiteral("ai.step1_progress"), QStringLiteral("Classifying ({n}%)"),
                               {{QStringLiteral("n"), analysis_progress}}),
                         true);
    else if (!cycles.empty())
        set_phase1_state(tr_ui(QStringLiteral("ai.step1_detected"), QStringLiteral("{n} detected"),
                               {{QStringLiteral("n"), static_cast<int>(cycles.size())}}),
                         true);
    else if (failed)
        set_phase1_state(tr_ui(QStringLiteral("lbl_ai_workflow_failed"), QStringLiteral("Failed")), true);
    else
        set_phase1_state(tr_ui(QStringLiteral("ai.step1_optional"), QStringLiteral("Optional")), false);
}

// Reads the cycles afresh from the unit's rows on each call. A missing host and an unknown unit
// both give an empty list, which _populate_cycle_chips() relies on: it uses the host unchecked
// once it has seen at least one cycle.
std::vector<CycleEntry> AIWorkflowAssistantPanel::_extract_cycles_list(const QString &unit_name) const {
    if (!host) return {};
    const qor::WorkRows *rows = host->store().units.find(unit_name);
    return rows ? qor::assistant::extract_cycles_list(*rows) : std::vector<CycleEntry>{};
}

// The answer depends on the cycles alone; the unit name passed in is not used.
qor::assistant::CycleRecommendation AIWorkflowAssistantPanel::_calc_recommended_cycle(
    const std::vector<CycleEntry> &cycles, const QString &) const {
    return qor::assistant::recommend_cycle(cycles);
}

// Brings the chips, the recommendation text and the interval text in line with the cycles. It
// first settles which cycle is representative, then takes the cheapest way that fits: keep the
// chips, change their words, restyle the ones whose highlight moved, or rebuild the row.
void AIWorkflowAssistantPanel::_populate_cycle_chips(const std::vector<CycleEntry> &cycles, const QString &unit_name) {
    if (cycles.empty()) {
        clear_flow(cycle_chips_layout);
        // With the key gone, the next non-empty list builds its chips again even if it equals the
        // last one. An unset property reads as an empty byte array, which no real key equals,
        // since a key holds at least its three separators.
        cycle_chips_container->setProperty(kChipsBuiltFrom, QVariant());
        lbl_no_cycles->show();
        lbl_rec_info->clear();
        lbl_interval_info->clear();
        return;
    }
    lbl_no_cycles->hide();
    const qor::assistant::CycleRecommendation rec = _calc_recommended_cycle(cycles, unit_name);
    lbl_rec_info->setText(rec.cycle ? tr_ui(QStringLiteral("ai.rec_cycle_info"), QStringLiteral("(Rec: Cycle {cycle} - {reason})"),
                                            {{QStringLiteral("cycle"), *rec.cycle}, {QStringLiteral("reason"), rec.reason}})
                                    : QString());

    // Copied out of the store as an optional, so "no pick yet" stays distinct from every cycle
    // number and the pointer is not held across the insert further down.
    std::optional<int> stored;
    if (const int *s = host->store().ai_representative_cycles.find(unit_name)) stored = *s;
    // A stored pick among the cycles wins over every other answer (and only
    // then comes out of the rule without them): the window's answer, which
    // reads every row, is asked for only when it does not.
    int rep = qor::assistant::resolve_representative_cycle(cycles, stored, std::nullopt, std::nullopt);
    // A stored pick that comes back unchanged is still valid and settles the matter. If 7 is
    // stored but only cycles 1 to 3 remain, the first answer differs from 7, and the rule is asked
    // again with the window's answer and the recommendation added. With no stored pick the first
    // answer is simply discarded.
    if (!stored || rep != *stored) {
        const std::optional<int> info = qor::vidwork::get_unit_representative_cycle_info(host->store(), unit_name).cycle;
        rep = qor::assistant::resolve_representative_cycle(cycles, stored, info, rec.cycle);
    }
    // A missing or stale pick is replaced by what the chips show, once they
    // are on screen: a refresh of the hidden panel (after an undo or a load)
    // leaves the document as it was put back.
    if (stored != rep && isVisible()) host->store().ai_representative_cycles.insert(unit_name, rep);
    // The recommendation follows the valid flags; a representative cycle
    // picked otherwise (by hand or by Auto Classify) is named with it, so the
    // two never read as a contradiction.
    if (rec.cycle && *rec.cycle != rep)
        lbl_rec_info->setText(lbl_rec_info->text() + QLatin1Char(' ') +
                              tr_ui(QStringLiteral("ai.rec_differs"),
                                    QStringLiteral("(Representative: Cycle {cycle}, as picked by hand or by Auto Classify)"),
                                    {{QStringLiteral("cycle"), rep}}));

    // The interval line uses two decimals where the chips use one: cycle 2 from 1.5 s to 4 s reads
    // "Cycle 2 (1.50s ~ 4.00s, 2.50s)".
    for (const CycleEntry &c : cycles)
        if (c.cycle == rep)
            lbl_interval_info->setText(tr_ui(QStringLiteral("ai.selected_interval_info"),
                                             QStringLiteral("Selected Interval: Cycle {cycle} ({start}s ~ {end}s, {dur}s)"),
                                             {{QStringLiteral("cycle"), c.cycle},
                                              {QStringLiteral("start"), py::fixed(c.start, 2)},
                                              {QStringLiteral("end"), py::fixed(c.end, 2)},
                                              {QStringLiteral("dur"), py::fixed(c.duration, 2)}}));

    // Every table edit that can touch cycles refreshes the panel, and a long
    // table has thousands of chips: chips built from the same cycles,
    // recommendation, language and scale are kept, and a new representative
    // pick only restyles the chips whose highlight changes.
    // The chips stand in the order of the cycles they were built from, so the
    // chip of a cycle is found by its place among the cycles.
    const QByteArray built_from = chips_key(unit_name, px(this, 11), rec.cycle, cycles);
    const QString language = host_language(host.get());
    // The number of items is checked along with the key because the code below looks chips up by
    // index: equal counts guarantee that itemAt() has an item for each cycle.
    if (cycle_chips_container->property(kChipsBuiltFrom).toByteArray() == built_from &&
        cycle_chips_layout->count() == static_cast<int>(cycles.size())) {
        // Only words change here. Whether a chip has a badge depends on its place, the number of
        // cycles and the recommendation, all unchanged under the same key, so no badge label has
        // to be added or removed. A chip without one is skipped by the null check.
        if (cycle_chips_container->property(kChipsLanguage).toString() != language) {
            for (size_t i = 0; i < cycles.size(); ++i) {
                QWidget *chip = cycle_chips_layout->itemAt(static_cast<int>(i))->widget();
                if (!chip) continue;
                const QString name = cycle_chip_name(cycles[i]);
                const QString badge =
                    cycle_chip_badge(i, cycles.size(), rec.cycle && cycles[i].cycle == *rec.cycle);
                if (auto *label = chip->findChild<QLabel *>(QStringLiteral("cycle_chip_name"))) label->setText(name);
                if (auto *label = chip->findChild<QLabel *>(QStringLiteral("cycle_chip_badge"))) label->setText(badge);
                chip->setAccessibleName(cycle_chip_accessible_name(name, badge));
            }
            cycle_chips_container->setProperty(kChipsLanguage, language);
        }
        // The pick the chips currently display, which can differ from the stored one: the store
        // may have been changed elsewhere since the last pass.
        const int shown = cycle_chips_container->property(kChipsShownPick).toInt();
        if (shown == rep) return;
        // Going from pick 2 to pick 5 restyles the chips of cycles 2 and 5 and passes over the
        // rest. The recommendation is handed in again so that the chip losing the highlight gets
        // its tint back if it is the recommended one.
        for (int i = 0; i < static_cast<int>(cycles.size()); ++i) {
            const int cycle = cycles[static_cast<size_t>(i)].cycle;
            if (cycle != rep && cycle != shown) continue;
            if (QWidget *chip = cycle_chips_layout->itemAt(i)->widget())
                style_cycle_chip(chip, cycle == rep, rec.cycle && cycle == *rec.cycle);
        }
        cycle_chips_container->setProperty(kChipsShownPick, rep);
        return;
    }
    // From here on the row is rebuilt: the key differs, or the layout does not hold one item for
    // each cycle.
    clear_flow(cycle_chips_layout);
    if (chips_wait_for_page_) {
        // They would show another unit's cycles in the old words: they go,
        // and the page's refresh makes the new ones when it shows the panel.
        cycle_chips_container->setProperty(kChipsBuiltFrom, QVariant());
        return;
    }
    // These three properties describe the chips about to be made and have to be set together. A
    // new key beside an old pick would make the next pass restyle the wrong chips, or none.
    cycle_chips_container->setProperty(kChipsBuiltFrom, built_from);
    cycle_chips_container->setProperty(kChipsShownPick, rep);
    cycle_chips_container->setProperty(kChipsLanguage, language);
    // The guard lives until the function returns, so it spans the making of all the chips below.
    const qor::ShownTogether together(cycle_chips_container);

    for (size_t i = 0; i < cycles.size(); ++i) {
        const CycleEntry &c = cycles[i];
        const bool is_rep = c.cycle == rep;
        const bool is_rec = rec.cycle && c.cycle == *rec.cycle;
        auto *chip = new FlowChipButton(cycle_chips_container);
        chip->setObjectName(QStringLiteral("cycle_chip_%1").arg(c.cycle));
        // Tab reaches the chip, but a mouse click does not move the keyboard focus to it.
        chip->setFocusPolicy(Qt::TabFocus);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setFixedHeight(scale_px(28));
        auto *h = new QHBoxLayout(chip);
        h->setContentsMargins(scale_px(8), scale_px(2), scale_px(8), scale_px(2));
        h->setSpacing(scale_px(4));
        h->addWidget(passive_label(chip, QStringLiteral("▶"), QStringLiteral("cycle_chip_play")));
        const QString name = cycle_chip_name(c);
        h->addWidget(passive_label(chip, name, QStringLiteral("cycle_chip_name")));
        const QString badge = cycle_chip_badge(i, cycles.size(), is_rec);
        chip->setAccessibleName(cycle_chip_accessible_name(name, badge));
        if (!badge.isEmpty()) {
            auto *b = passive_label(chip, badge, QStringLiteral("cycle_chip_badge"));
            // A badge is either the recommendation's or one of the two edge badges. The property
            // is set once here, as nothing restyles it later.
            b->setProperty("badge", is_rec ? QStringLiteral("recommended") : QStringLiteral("edge"));
            h->addWidget(b);
        }
        chip->setProperty("cycle", c.cycle);
        style_cycle_chip(chip, is_rep, is_rec);
        // The entry is copied because the click comes long after this call, when the caller's
        // vector of cycles no longer exists.
        const CycleEntry entry = c;
        // The refresh its own click runs may delete the chip: act one turn later.
        connect(chip, &QPushButton::clicked, this, [this, entry, unit_name] {
            // The panel may be destroyed between the click and the queued call. The guarded
            // pointer is then null and nothing runs.
            QPointer<AIWorkflowAssistantPanel> self(this);
            QMetaObject::invokeMethod(
                this, [self, entry, unit_name] { if (self) self->_on_cycle_chip_clicked(entry, unit_name); },
                Qt::QueuedConnection);
        });
        cycle_chips_layout->addWidget(chip);
        // The container may be on screen already, and a child created under a visible parent
        // starts out hidden.
        chip->show();
    }
}

// Makes the clicked cycle the unit's representative, plays it, and sets the rows' valid flags to
// match. The picks are stored before refresh() runs, since refresh() reads them back to highlight
// the chip.
void AIWorkflowAssistantPanel::_on_cycle_chip_clicked(const CycleEntry &cycle_info, const QString &unit_name) {
    if (!host || unit_name.isEmpty()) return;
    // Worked out before the two inserts, which would make both comparisons come out as unchanged.
    // A unit without a stored pick reads as -1, and a pick not yet marked as classified counts as
    // a change even when the number stays the same.
    const bool pick_changed = host->store().ai_representative_cycles.value(unit_name, -1) != cycle_info.cycle ||
                              !host->store().ai_cycle_classified.value(unit_name, false);
    host->store().ai_representative_cycles.insert(unit_name, cycle_info.cycle);
    host->store().ai_cycle_classified.insert(unit_name, true);

    // Cycle times are in seconds and the player takes whole milliseconds: 12.34 s becomes 12340.
    // Rounding comes before the cast, which would otherwise cut 12339.999 down to 12339.
    host->play_interval(static_cast<qint64>(py::round0(cycle_info.start * 1000.0)),
                        static_cast<qint64>(py::round0(cycle_info.end * 1000.0)));

    qor::WorkRows *rows = host->store().units.find(unit_name);
    // The flags are counted before anything is written, so a click on a cycle whose flags are
    // already right replays the interval without adding an undo point.
    const bool rows_change = rows && qor::assistant::count_valid_flag_changes(*rows, cycle_info.cycle) > 0;
    if (rows_change) {
        // The flags are the user's work: an undo point first, which also marks the change.
        if (unit_name == host->store().current_unit) host->save_undo_state(QStringLiteral("unit"));
        else host->mark_project_dirty(QStringLiteral("unit"), QStringList{unit_name});
        // Looked up again so that the pointer from before does not have to survive the host calls
        // above. The flags are written only now, which lets the undo point hold the rows as they
        // were.
        rows = host->store().units.find(unit_name);
        qor::assistant::apply_valid_flags(*rows, cycle_info.cycle);
        // The row view is refreshed only when the changed unit is the current one; for another
        // unit the flags change in the store alone.
        if (unit_name == host->store().current_unit) host->refresh_current_unit_rows();
    } else if (pick_changed) {
        // No row changes in this case, so there is nothing to put into an undo point, but the new
        // pick still counts as a change to the project.
        host->mark_project_dirty(QStringLiteral("unit"), QStringList{unit_name});
    }
    // The cache for this unit is dropped before the refresh is scheduled, so the refresh cannot
    // pick up figures from the old flags and pick.
    host->invalidate_lob_cache(unit_name);
    host->schedule_lob_refresh();
    refresh();
    host->refresh_unit_list_row(unit_name);
    host->refresh_ai_unit_status_table();
}

// The host owns the drawing mode. The button is not switched here: refresh() asks the host for the
// mode and styles the button by the answer.
void AIWorkflowAssistantPanel::_on_draw_work_area() {
    if (host) host->toggle_work_area_drawing();
    refresh();
}

void AIWorkflowAssistantPanel::_on_show_work_area() {
    if (host) host->toggle_work_area_display();
    refresh();
}

void AIWorkflowAssistantPanel::_on_delete_work_area() {
    if (host) host->clear_current_unit_area();
    refresh();
}

// The panel does not mark itself busy here. set_progress() with the mode "classify" does that once
// the run reports.
void AIWorkflowAssistantPanel::_on_run_classify() {
    if (host) host->run_auto_classify();
}

// ---- phase 2

QString AIWorkflowAssistantPanel::add_marker_button_text(double seconds) const {
    // Shared by the phase 2 refresh and the video clock, so both write the same words. A position
    // of 12.34 s shows as "12.3s".
    return tr_ui(QStringLiteral("ai.btn_add_marker"), QStringLiteral("+ Add Visual Marker (Target · Subject - Current {time}s)"),
                 {{QStringLiteral("time"), py::fixed(seconds, 1)}});
}

// Gathers the unit's markers from its video ranges and the part labels. This is a read with a side
// effect: while the panel is visible, ids filled in along the way are kept in the stores; while it
// is hidden they are thrown away with the local copies.
std::vector<Marker> AIWorkflowAssistantPanel::_extract_markers(const QString &unit_name) {
    if (!host || unit_name.isEmpty()) return {};
    QVariantList ranges = host->unit_ranges().value(unit_name).toList();
    // Kept for comparison after the extraction, which may write into the list it is given. It is
    // the only way here to tell whether anything was filled in.
    const QVariantList ranges_before = ranges;
    // Ids are filled into the stores only for chips on screen, as the pick is.
    QVariantList labels_copy;
    // On a visible panel the extraction works on the host's own list of labels; on a hidden one it
    // works on a copy that ends with this call.
    const bool shown = isVisible();
    if (!shown) labels_copy = host->part_labels();
    std::vector<Marker> markers = qor::assistant::extract_markers(
        unit_name, host->store().Video_paths.value(unit_name), shown ? host->part_labels() : labels_copy, &ranges);
    // The ranges are a local copy in either case and need writing back. The comparison keeps an
    // ordinary refresh from touching the store when no id was added.
    if (shown && ranges != ranges_before) host->unit_ranges().insert(unit_name, ranges);
    return markers;
}

void AIWorkflowAssistantPanel::_update_type_pills() {
    // Only "part" lights the part pill; any other value lights the worker pill, so exactly one of
    // the two is chosen.
    const bool part = new_marker_type == QLatin1String("part");
    qor::restyle(btn_type_part, "chosen", part);
    qor::restyle(btn_type_worker, "chosen", !part);
}

void AIWorkflowAssistantPanel::_refresh_phase2(const QString &active_unit) {
    lbl_p2_unit_badge->setText(tr_ui(QStringLiteral("ai.process_label"), QStringLiteral("Process:")) + QStringLiteral(" ") +
                               (active_unit.isEmpty() ? tr_ui(QStringLiteral("ai.no_unit"), QStringLiteral("No Process Selected"))
                                                      : active_unit));
    const std::vector<Marker> markers = _extract_markers(active_unit);
    // Marker chips are made anew on each refresh, unlike the cycle chips: a chip carries its
    // marker's index in the store, which shifts when an earlier marker is deleted.
    clear_flow(marker_chips_layout);
    int parts = 0, workers = 0;
    // The position in seconds, or 0 without a host. It is used in the add-angle tooltips and on
    // the button that opens the form.
    const double now = host ? static_cast<double>(host->position_ms()) / 1000.0 : 0.0;
    for (const Marker &m : markers) {
        const bool is_part = m.type == QLatin1String("part");
        // The two counts test for their own type, so a marker of some third type would be counted
        // in the total only, while its chip takes the worker look.
        parts += is_part ? 1 : 0;
        workers += m.type == QLatin1String("worker") ? 1 : 0;
        // The test for an empty id matters when nothing is selected: the selected id is then empty
        // too, and every marker without an id would show as selected.
        const bool selected = host && !m.id.isEmpty() && host->selected_marker_id() == m.id;
        auto *chip = new FlowChipFrame(marker_chips_container);
        chip->setObjectName(QStringLiteral("marker_chip"));
        chip->setProperty("marker_id", m.id);
        const QString kind = is_part ? QStringLiteral("part") : QStringLiteral("worker");
        chip->setProperty("kind", kind);
        chip->setProperty("selected", selected);
        auto *h = new QHBoxLayout(chip);
        h->setContentsMargins(scale_px(6), scale_px(2), scale_px(6), scale_px(2));
        h->setSpacing(scale_px(4));
        auto make_button = [this, chip](const QString &text, int size, const QString &name, const QString &tip) {
            auto *b = new QToolButton(chip);
            b->setObjectName(name);
            b->setText(text);
            b->setFixedSize(scale_px(size), scale_px(size));
            b->setFocusPolicy(Qt::TabFocus);
            b->setCursor(Qt::PointingHandCursor);
            b->setAutoRaise(true);
            b->setToolTip(tip);
            return b;
        };
        const QString type_label = is_part ? tr_ui(QStringLiteral("ai.marker_type_part"), QStringLiteral("Work Target (Part · Tool)"))
                                           : tr_ui(QStringLiteral("ai.marker_type_worker"),
                                                   QStringLiteral("Work Subject (Worker · Equipment)"));
        auto *type_btn = make_button(
            is_part ? QStringLiteral("🏷️") : QStringLiteral("👤"), 20, QStringLiteral("btn_marker_type"),
            tr_ui(QStringLiteral("ai.tip_toggle_marker_type"), QStringLiteral("Current: {label} (Click to toggle)"),
                  {{QStringLiteral("label"), type_label}}));
        h->addWidget(type_btn);

        // Made without an action for now; on_click is filled in further down, once the helper that
        // delays actions exists.
        auto *seek = new ClickableSeekFrame({}, chip);
        seek->setObjectName(QStringLiteral("marker_seek"));
        seek->setToolTip(tr_ui(QStringLiteral("ai.tip_seek_to_marker"), QStringLiteral("Click to jump to {time:.1f}s frame"),
                               {{QStringLiteral("time"), m.time}}));
        auto *sh = new QHBoxLayout(seek);
        sh->setContentsMargins(0, 0, 0, 0);
        sh->setSpacing(scale_px(4));
        auto *name = passive_label(seek, m.name, QStringLiteral("marker_name"));
        name->setProperty("kind", kind);
        sh->addWidget(name);
        // Only a part seen from several angles gets this badge, for example "Angle 2/3".
        if (is_part && m.is_multi_angle) {
            auto *angle = passive_label(
                seek,
                tr_ui(QStringLiteral("ai.angle_badge"), QStringLiteral("Angle {idx}/{total}"),
                      {{QStringLiteral("idx"), m.angle_index}, {QStringLiteral("total"), m.total_angles}}),
                QStringLiteral("marker_angle"));
            sh->addWidget(angle);
        }
        sh->addWidget(passive_label(seek, py::fixed(m.time, 1) + QStringLiteral("s"), QStringLiteral("marker_time")));
        h->addWidget(seek);

        // Further angles exist for parts only, so other markers have no such button.
        if (is_part) {
            auto *add = make_button(QStringLiteral("+"), 18, QStringLiteral("btn_marker_add_angle"),
                                    tr_ui(QStringLiteral("ai.tip_add_angle"),
                                          QStringLiteral("Register another angle/view of '{name}' at current frame ({time:.1f}s)"),
                                          {{QStringLiteral("name"), m.name}, {QStringLiteral("time"), now}}));
            h->addWidget(add);
            connect(add, &QToolButton::clicked, this, [this, m] { _on_marker_add_angle(m); });
        }
        auto *edit = make_button(QStringLiteral("✏️"), 18, QStringLiteral("btn_marker_edit"),
                                 tr_ui(QStringLiteral("ai.tip_edit_marker_name"), QStringLiteral("Edit name")));
        auto *redraw = make_button(QStringLiteral("🎯"), 18, QStringLiteral("btn_marker_redraw"),
                                   tr_ui(QStringLiteral("ai.tip_redraw_marker"),
                                         QStringLiteral("Redraw position/bounding box on video")));
        auto *del = make_button(QStringLiteral("🗑️"), 18, QStringLiteral("btn_marker_delete"),
                                tr_ui(QStringLiteral("ai.tip_delete_marker"), QStringLiteral("Delete marker")));
        h->addWidget(edit);
        h->addWidget(redraw);
        h->addWidget(del);

        // Every action ends in a refresh that deletes this chip: act one turn later.
        auto later = [this](std::function<void(AIWorkflowAssistantPanel *)> act) {
            // The same guard as on the cycle chips: a panel destroyed before the queued turn
            // leaves a null pointer, and the action is dropped.
            QPointer<AIWorkflowAssistantPanel> self(this);
            QMetaObject::invokeMethod(this, [self, act] { if (self) act(self); }, Qt::QueuedConnection);
        };
        // The marker is copied into both closures, because the vector it comes from is gone when
        // the click arrives. Its index can be out of date by then, which is why the handlers that
        // edit a store check it against the list first.
        seek->on_click = [later, m] { later([m](AIWorkflowAssistantPanel *p) { p->_on_marker_seek(m); }); };
        connect(type_btn, &QToolButton::clicked, this,
                [later, m] { later([m](AIWorkflowAssistantPanel *p) { p->_on_marker_toggle_type(m); }); });
        connect(edit, &QToolButton::clicked, this,
                [later, m] { later([m](AIWorkflowAssistantPanel *p) { p->_on_marker_rename(m); }); });
        connect(redraw, &QToolButton::clicked, this,
                [later, m] { later([m](AIWorkflowAssistantPanel *p) { p->_on_marker_redraw(m); }); });
        connect(del, &QToolButton::clicked, this,
                [later, m] { later([m](AIWorkflowAssistantPanel *p) { p->_on_marker_delete(m); }); });
        marker_chips_layout->addWidget(chip);
        chip->show();
    }

    const int n = static_cast<int>(markers.size());
    QLabel *sub = stepper_sub_label(btn_step2);
    // A group without markers hides its badge: three parts and no worker show "Total 3 registered"
    // and "Target 3" only.
    if (n > 0) {
        lbl_no_markers->hide();
        badge_m_total->setText(tr_ui(QStringLiteral("ai.total_markers"), QStringLiteral("Total {n} registered"),
                                     {{QStringLiteral("n"), n}}));
        badge_m_total->show();
        badge_m_parts->setText(tr_ui(QStringLiteral("ai.target_count"), QStringLiteral("Target {n}"), {{QStringLiteral("n"), parts}}));
        badge_m_parts->setVisible(parts > 0);
        badge_m_workers->setText(
            tr_ui(QStringLiteral("ai.subject_count"), QStringLiteral("Subject {n}"), {{QStringLiteral("n"), workers}}));
        badge_m_workers->setVisible(workers > 0);
        if (sub)
            sub->setText(tr_ui(QStringLiteral("ai.step2_markers"), QStringLiteral("{n} Markers Registered"),
                               {{QStringLiteral("n"), n}}));
    } else {
        lbl_no_markers->show();
        badge_m_total->hide();
        badge_m_parts->hide();
        badge_m_workers->hide();
        if (sub) sub->setText(tr_ui(QStringLiteral("ai.step2_no_markers"), QStringLiteral("No markers")));
    }
    // The form and the button that opens it share one place: is_adding_marker shows exactly one of
    // them.
    form_add_marker->setVisible(is_adding_marker);
    btn_open_add_marker->setVisible(!is_adding_marker);
    btn_open_add_marker->setText(add_marker_button_text(now));

    const QString desc = host ? host->store().process_descriptions.value(active_unit) : QString();
    // The text is replaced only if it differs. setPlainText() moves the cursor to the start and
    // clears the editor's undo history, so doing it on every refresh would disturb someone typing.
    if (txt_process_desc->toPlainText() != desc) {
        // Without the blocker, loading another unit's description would emit textChanged as if the
        // user had typed it.
        const QSignalBlocker block(txt_process_desc);
        txt_process_desc->setPlainText(desc);
    }
}

void AIWorkflowAssistantPanel::_on_open_add_marker() {
    // The flag only opens the form once refresh() runs at the end. The form starts each time with
    // the type "part" and an empty name, whatever was left in it before.
    is_adding_marker = true;
    new_marker_type = QStringLiteral("part");
    _update_type_pills();
    txt_marker_name->clear();
    txt_marker_name->setFocus();
    refresh();
}

// Changes the form alone. The type reaches the host only when _on_draw_new_marker() starts the
// drawing.
void AIWorkflowAssistantPanel::_on_choose_marker_type(const QString &type) {
    new_marker_type = type;
    _update_type_pills();
    txt_marker_name->setPlaceholderText(
        type == QLatin1String("part")
            ? tr_ui(QStringLiteral("ai.placeholder_part"), QStringLiteral("Target name (e.g. Cabinet Cover, Screw, Scanner)"))
            : tr_ui(QStringLiteral("ai.placeholder_worker"),
                    QStringLiteral("Subject name (e.g. Worker, Robot, Screwdriver)")));
}

void AIWorkflowAssistantPanel::_on_draw_new_marker() {
    const QString name = txt_marker_name->text().trimmed();
    // A name of nothing but spaces counts as empty. The form stays open with is_adding_marker
    // still set, so the user can go on typing after the message.
    if (name.isEmpty()) {
        if (host && host->prompter())
            host->prompter()->information(host->dialog_parent(), tr_ui(QStringLiteral("ai.dlg_add_marker_title"), QStringLiteral("Add Marker")),
                                         tr_ui(QStringLiteral("ai.dlg_add_marker_prompt"),
                                               QStringLiteral("Please enter a marker name first.")));
        return;
    }
    if (!host) return;
    host->reveal_work_area();
    // Nothing is stored here: the host takes the name and type into its drawing mode. The form
    // closes at once, without waiting for the drawing to be finished.
    host->start_part_label_mode(QStringLiteral("add"), name, new_marker_type);
    is_adding_marker = false;
    refresh();
}

void AIWorkflowAssistantPanel::_on_cancel_add_marker() {
    // The typed name is left in the field; _on_open_add_marker() clears it when the form opens
    // next.
    is_adding_marker = false;
    refresh();
}

// The common end of each marker edit, to be called after the store was written and only if it
// really changed. It uses the host unchecked, so callers must have tested it. The refresh comes
// last and replaces the chips, including the one that started the edit.
void AIWorkflowAssistantPanel::after_marker_store_change() {
    // Marker edits are the user's work: crash recovery keeps them.
    host->mark_project_dirty(QStringLiteral("project"));
    host->refresh_ai_part_label_graphics();
    host->refresh_ai_unit_status_table();
    refresh();
}

void AIWorkflowAssistantPanel::_on_marker_toggle_type(const Marker &marker) {
    if (!host) return;
    const QString next = marker.type == QLatin1String("part") ? QStringLiteral("worker") : QStringLiteral("part");
    bool changed = false;
    // A marker lives in one of two stores, and its index is only valid in its own: the host's list
    // of part labels, or the current unit's list of ranges.
    if (marker.source == qor::assistant::SOURCE_PART_LABEL) {
        // The click acts a turn after it was made, and the list may have shrunk since. An index
        // out of range changes nothing and leads to a plain refresh, which brings the chips back
        // in line.
        if (marker.index >= 0 && marker.index < host->part_labels().size()) {
            // toMap() gives a copy, so the edited map has to be put back into the list or the
            // change is lost.
            QVariantMap e = host->part_labels()[marker.index].toMap();
            // The type is stored under two keys. Both are written so that they cannot disagree.
            e.insert(QStringLiteral("marker_type"), next);
            e.insert(QStringLiteral("type"), next);
            host->part_labels()[marker.index] = e;
            changed = true;
        }
    } else {
        QVariantList ranges = host->unit_ranges().value(host->store().current_unit).toList();
        if (marker.index >= 0 && marker.index < ranges.size()) {
            QVariantMap e = ranges[marker.index].toMap();
            e.insert(QStringLiteral("target_type"), QStringLiteral("part"));
            ranges[marker.index] = e;
            // There are two levels of copies here: the map goes back into the list, then the list
            // back into the unit's entry.
            host->unit_ranges().insert(host->store().current_unit, ranges);
            changed = true;
        }
    }
    if (changed) after_marker_store_change();
    else refresh();
}

void AIWorkflowAssistantPanel::_on_marker_seek(const Marker &marker) {
    if (!host) return;
    host->reveal_work_area();
    // The selection is set before the graphics and the chips are refreshed, since both steps come
    // after it and the chips compare their ids with it.
    host->set_selected_marker_id(marker.id);
    const qint64 target = static_cast<qint64>(py::round0(marker.time * 1000.0));
    host->seek_and_pause(target);
    host->refresh_ai_part_label_graphics();
    refresh();
}

// Another angle is one more label with the same name, so this starts the same "add" mode as a new
// marker, with the name given and the type fixed to "part". An open form is closed, as its own
// name plays no part in this drawing.
void AIWorkflowAssistantPanel::_on_marker_add_angle(const Marker &marker) {
    if (!host) return;
    host->reveal_work_area();
    host->start_part_label_mode(QStringLiteral("add"), marker.name, QStringLiteral("part"));
    is_adding_marker = false;
    refresh();
}

void AIWorkflowAssistantPanel::_on_marker_redraw(const Marker &marker) {
    if (!host) return;
    host->reveal_work_area();
    // A label is redrawn through the label mode, which gets its name, type and index; a range
    // needs only its index and has a mode of its own.
    if (marker.source == qor::assistant::SOURCE_PART_LABEL) {
        host->start_part_label_mode(QStringLiteral("change"), marker.name, marker.type, marker.index);
    } else {
        host->start_range_mode(QStringLiteral("change"), marker.index);
    }
    refresh();
}

// Asks for a name and writes it to the marker's store. For a part with several angles it first
// asks whether the others of that name should follow. Cancelling either dialog leaves everything
// as it was.
void AIWorkflowAssistantPanel::_on_marker_rename(const Marker &marker) {
    if (!host || !host->prompter()) return;
    const std::optional<QString> answer =
        host->prompter()->getText(host->dialog_parent(), tr_ui(QStringLiteral("ai.dlg_edit_marker_title"), QStringLiteral("Edit Marker Name")),
                                 tr_ui(QStringLiteral("ai.dlg_edit_marker_prompt"), QStringLiteral("Enter new marker name:")),
                                 marker.name);
    if (!answer) return;
    const QString name = answer->trimmed();
    // The old name is trimmed too, so a confirmed but unedited name with stray spaces is not taken
    // for a change.
    if (name.isEmpty() || name == marker.name.trimmed()) return;
    // Renames one label under both of its name keys and tells whether it did. An index outside the
    // list gives false and writes nothing, so the caller marks the project as changed only for a
    // real edit.
    auto rename_label = [this, &name](int index) {
        if (index < 0 || index >= host->part_labels().size()) return false;
        QVariantMap e = host->part_labels()[index].toMap();
        e.insert(QStringLiteral("part_name"), name);
        e.insert(QStringLiteral("name"), name);
        host->part_labels()[index] = e;
        return true;
    };
    bool changed = false;
    if (marker.source == qor::assistant::SOURCE_PART_LABEL && marker.type == QLatin1String("part")) {
        // The search uses the old name and runs before any label is rewritten; afterwards the
        // other angles could no longer be found by it.
        const QList<int> same = qor::assistant::same_name_labels(host->part_labels(), host->store().current_unit, marker.name);
        // The question is worth asking only if there is another label to rename: a single "Screw"
        // is renamed directly, three of them bring up the dialog with a count of 3.
        if (same.size() > 1) {
            const auto choice = host->prompter()->question(
                host->dialog_parent(), tr_ui(QStringLiteral("ai.dlg_batch_rename_title"), QStringLiteral("Batch Rename Confirmation")),
                tr_ui(QStringLiteral("ai.dlg_batch_rename_prompt"),
                      QStringLiteral("There are {count} angles registered with the name '{old}' in this process.\n\n"
                                     "Do you want to batch rename all angles to '{new}'?\n\n"
                                     "[Yes]: Batch rename all angles\n[No]: Rename only selected item"),
                      {{QStringLiteral("count"), static_cast<int>(same.size())},
                       {QStringLiteral("old"), marker.name},
                       {QStringLiteral("new"), name}}),
                QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
            if (choice == QMessageBox::Cancel) return;
            if (choice == QMessageBox::Yes) {
                // The call stands on the left of the "or" on purpose. Written the other way round,
                // the first success would short-circuit the rest and rename one angle only.
                for (int i : same) changed = rename_label(i) || changed;
            } else {
                changed = rename_label(marker.index);
            }
        } else {
            changed = rename_label(marker.index);
        }
    } else if (marker.source == qor::assistant::SOURCE_PART_LABEL) {
        // Labels that are not parts have no angles, so only the chosen one is renamed.
        changed = rename_label(marker.index);
    } else {
        QVariantList ranges = host->unit_ranges().value(host->store().current_unit).toList();
        if (marker.index >= 0 && marker.index < ranges.size()) {
            QVariantMap e = ranges[marker.index].toMap();
            // A range keeps its name under one key, unlike a label.
            e.insert(QStringLiteral("name"), name);
            ranges[marker.index] = e;
            host->unit_ranges().insert(host->store().current_unit, ranges);
            changed = true;
        }
    }
    if (changed) after_marker_store_change();
    else refresh();
}

void AIWorkflowAssistantPanel::_on_marker_delete(const Marker &marker) {
    if (!host) return;
    bool changed = false;
    if (marker.source == qor::assistant::SOURCE_PART_LABEL) {
        if (marker.index >= 0 && marker.index < host->part_labels().size()) {
            // Removal moves each later label down by one: after index 1 goes, the former index 2
            // is 1. The chips still hold the old indexes until the refresh in
            // after_marker_store_change() rebuilds them.
            host->part_labels().removeAt(marker.index);
            changed = true;
        }
    } else {
        QVariantList ranges = host->unit_ranges().value(host->store().current_unit).toList();
        if (marker.index >= 0 && marker.index < ranges.size()) {
            ranges.removeAt(marker.index);
            host->unit_ranges().insert(host->store().current_unit, ranges);
            changed = true;
        }
    }
    // The selection is dropped before the graphics are refreshed, so they are not redrawn with the
    // id of a marker that is gone.
    if (changed && host->selected_marker_id() == marker.id) host->set_selected_marker_id(QString());
    if (changed) after_marker_store_change();
    else refresh();
}

void AIWorkflowAssistantPanel::_on_description_changed() {
    if (!host || host->store().current_unit.isEmpty()) return;
    const QString text = txt_process_desc->toPlainText();
    // Text equal to the stored one is no edit and must not mark the project as changed. Clearing
    // the description of a unit that has none ends here too, as a missing entry reads as empty.
    if (host->store().process_descriptions.value(host->store().current_unit) == text) return;
    host->store().process_descriptions.insert(host->store().current_unit, text);
    host->mark_project_dirty(QStringLiteral("project"));
    // Only the status table is refreshed. A full refresh() here would rebuild the marker chips
    // with every edit of the text.
    host->refresh_ai_unit_status_table();
}

void AIWorkflowAssistantPanel::update_video_time(double seconds) {
    // While the form is open the button is hidden and its text is left alone; the refresh that
    // closes the form writes the current time again.
    if (!is_adding_marker) btn_open_add_marker->setText(add_marker_button_text(seconds));
}

// ---- phase 3

void AIWorkflowAssistantPanel::_refresh_phase3(const QString &active_unit, bool is_batch, int batch_count) {
    // An empty unit name never counts as having a report, even if the store held an entry under
    // it.
    const bool has_report = host && !active_unit.isEmpty() && host->store().ai_reports.contains(active_unit);
    btn_view_report->setVisible(has_report);

    // A batch names how many units it covers and no cycle, since each unit has a representative
    // cycle of its own.
    if (is_batch) {
        const py::NamedValues n{{QStringLiteral("n"), batch_count}};
        btn_run_ai_all->setText(tr_ui(QStringLiteral("ai.btn_run_ai_all_batch"),
                                      QStringLiteral("🚀 Batch Run AI Analysis + ECRS Reports ({n} units)"), n));
        btn_run_ai_analysis->setText(
            tr_ui(QStringLiteral("ai.btn_run_ai_batch"), QStringLiteral("⚡ Batch AI Analysis ({n} processes)"), n));
        btn_run_ai_report->setText(
            tr_ui(QStringLiteral("ai.btn_gen_ecrs_batch"), QStringLiteral("📄 Batch Generate ECRS Reports ({n})"), n));
    } else {
        // Without a host the default value has no cycle, and the buttons fall back to their plain
        // words.
        const qor::vidwork::RepresentativeCycleInfo rep =
            host ? qor::vidwork::get_unit_representative_cycle_info(host->store(), active_unit)
                  : qor::vidwork::RepresentativeCycleInfo{};
        if (rep.cycle) {
            const py::NamedValues v{{QStringLiteral("cycle"), *rep.cycle},
                                    {QStringLiteral("dur"), py::fixed(rep.duration, 1)}};
            btn_run_ai_all->setText(tr_ui(QStringLiteral("ai.btn_run_ai_all_rep"),
                                          QStringLiteral("🚀 Run AI Analysis + Report (Rep Cycle {cycle}: {dur}s)"), v));
            btn_run_ai_analysis->setText(tr_ui(QStringLiteral("ai.btn_run_ai_rep"),
                                               QStringLiteral("⚡ Run AI Analysis (Rep Cycle {cycle}: {dur}s)"), v));
        } else {
            btn_run_ai_all->setText(
                tr_ui(QStringLiteral("ai.btn_run_ai_all_single"), QStringLiteral("🚀 Run AI Analysis + ECRS Report")));
            btn_run_ai_analysis->setText(
                tr_ui(QStringLiteral("ai.btn_run_ai_single"), QStringLiteral("⚡ Run AI Agent Analysis")));
        }
        btn_run_ai_report->setText(
            tr_ui(QStringLiteral("ai.btn_gen_ecrs_single"), QStringLiteral("📄 Generate AI ECRS Report")));
    }

    // True if the unit is listed under the analysis or the report stage; one of the two is enough.
    bool in_map = false;
    if (host && host->workflow_status() && !active_unit.isEmpty()) {
        const auto &map = *host->workflow_status();
        for (const QString &stage : {qor::ai::STAGE_ANALYSIS, qor::ai::STAGE_REPORT})
            if (const auto *units = map.find(stage)) in_map = in_map || units->contains(active_unit);
    }
    // The first state that applies wins: the status map's entries, then a running analysis, a
    // report being made, a saved report, and "Ready". A unit listed in the map therefore shows the
    // map's values even when it already has a report.
    if (in_map) {
        const QStringList row = host->workflow_status_values(active_unit);
        // Index 1 of the row is the analysis value and index 2 the report value. Only the first
        // line of the analysis value fits the badge, so "70%\nstep 2" is cut to "70%". value()
        // returns an empty string for a row that is too short, where indexing would fail.
        const QString text = tr_ui(QStringLiteral("btn_ai_workflow_analyze"), QStringLiteral("AI Analysis")) +
                             QStringLiteral(": ") + row.value(1).section(QLatin1Char('\n'), 0, 0) +
                             QStringLiteral(" · ") +
                             tr_ui(QStringLiteral("btn_ai_workflow_report"), QStringLiteral("AI Report")) +
                             QStringLiteral(": ") + row.value(2);
        set_phase3_state(text, text, true);
    } else if (is_analyzing) {
        const QString text = tr_ui(QStringLiteral("ai.step3_analyzing"), QStringLiteral("Analyzing ({n}%)"),
                                   {{QStringLiteral("n"), analysis_progress}});
        set_phase3_state(text, text, true);
    } else if (is_generating_report) {
        const QString text = tr_ui(QStringLiteral("ai.step3_report_generating"), QStringLiteral("Generating Report..."));
        set_phase3_state(text, text, true);
    } else if (has_report) {
        set_phase3_state(tr_ui(QStringLiteral("ai.step3_report_done"), QStringLiteral("Report Generated")),
                         tr_ui(QStringLiteral("ai.badge_report_saved"), QStringLiteral("✓ Report Saved")), true);
    } else {
        set_phase3_state(tr_ui(QStringLiteral("ai.step3_ready"), QStringLiteral("Ready")), QString(), false);
    }

    // Classification belongs to phase 1 but shares this progress section, so all three flags
    // count.
    const bool busy = is_analyzing || is_classifying || is_generating_report;
    progress_section->setVisible(busy);
    // The cancel button names the run it stops.
    if (is_analyzing || !busy)
        btn_cancel_task->setText(tr_ui(QStringLiteral("ai.btn_cancel_analysis"), QStringLiteral("Cancel Analysis")));
    else if (is_generating_report)
        btn_cancel_task->setText(tr_ui(QStringLiteral("ai.btn_cancel_report"), QStringLiteral("Cancel Report")));
    else
        btn_cancel_task->setText(
            tr_ui(QStringLiteral("ai.btn_cancel_cycle"), QStringLiteral("Cancel Cycle Classification")));
    // An idle panel keeps the last texts and bar value, which are hidden along with the section.
    if (busy) {
        lbl_progress_msg->setText(analysis_message);
        lbl_progress_pct->setText(QString::number(analysis_progress) + QStringLiteral("%"));
        bar_total->setValue(analysis_progress);
    }

    // The card is tied to the summary itself and not to a run: it stays through later refreshes
    // until set_finished() replaces or resets the summary.
    result_summary_card->setVisible(analysis_result_summary.has_value());
    if (analysis_result_summary) {
        const qor::assistant::ResultSummary &s = *analysis_result_summary;
        const std::pair<QFrame *, int> tiles[] = {
            {tile_total, s.rowCount}, {tile_va, s.vaCount}, {tile_bva, s.bvaCount}, {tile_nva, s.nvaCount}};
        for (const auto &[tile, value] : tiles)
            if (QLabel *l = tile_value_label(tile)) l->setText(QString::number(value));
    }
}

// Takes in one progress report. The report also switches the panel to busy, with any mode other
// than "classify" or "report" counted as an analysis. The flags are only set here; set_finished()
// and _on_cancel_task() clear them.
void AIWorkflowAssistantPanel::set_progress(double total_percent, double unit_percent, const QString &,
                                            const QString &message, const QString &mode) {
    if (mode == QLatin1String("classify")) is_classifying = true;
    else if (mode == QLatin1String("report")) is_generating_report = true;
    else is_analyzing = true;
    // Cuts to whole percent, so 99.9 shows as 99 and 100 is not shown early. NaN and infinity
    // become 0, as converting them to int is undefined.
    auto whole = [](double v) { return std::isfinite(v) ? static_cast<int>(std::trunc(v)) : 0; };
    analysis_progress = whole(total_percent);
    analysis_message = message;
    // The bar is held to 0 to 100, while the text below shows the reported number.
    bar_total->setValue(std::clamp(analysis_progress, 0, 100));
    // A unit busy without a measurable share reports -1: its bar stays.
    if (std::isfinite(unit_percent) && unit_percent >= 0.0 && unit_percent <= 100.0) bar_unit->setValue(whole(unit_percent));
    lbl_progress_pct->setText(QString::number(analysis_progress) + QStringLiteral("%"));
    lbl_progress_msg->setText(message);
    progress_section->show();
    refresh_workflow_status();
}

void AIWorkflowAssistantPanel::set_queue_detail(const QString &text) {
    lbl_queue_detail->setText(text);
    lbl_queue_detail->setVisible(!text.isEmpty());
}

// Ends the busy state, whichever run it was, and refreshes last so that the labels and the
// progress section are drawn with the flags already cleared.
void AIWorkflowAssistantPanel::set_finished(const std::optional<int> &result_count, const QString &mode) {
    is_analyzing = false;
    is_classifying = false;
    is_generating_report = false;
    progress_section->hide();
    lbl_queue_detail->hide();
    // Only an analysis touches the summary; the end of a classification or a report leaves the
    // tiles of the last analysis in place.
    if (mode == QLatin1String("analysis")) {
        analysis_result_summary.reset();
        // An analysis that ends with no count or a count of 0 leaves the summary empty, which
        // hides the card.
        if (result_count && *result_count > 0 && host) {
            const qor::WorkRows *rows = host->store().units.find(host->store().current_unit);
            // The tiles count the rows of the unit that is current now. If it has no rows in the
            // store, an empty list is summarised in their place.
            analysis_result_summary = qor::assistant::summarize_rows(rows ? *rows : qor::WorkRows{});
        }
    }
    refresh();
}

// Like the other run buttons, this only passes the request on; the panel turns busy with the first
// progress report.
void AIWorkflowAssistantPanel::_on_run_all() {
    if (host) host->start_analysis_and_report();
}

void AIWorkflowAssistantPanel::_on_run_analysis() {
    if (host) host->start_analysis();
}

void AIWorkflowAssistantPanel::_on_run_report() {
    if (host) host->start_report();
}

void AIWorkflowAssistantPanel::_on_view_report() {
    if (host) host->open_report_tab();
}

void AIWorkflowAssistantPanel::_on_cancel_task() {
    if (host) host->cancel_analysis();
    // The cancelled units are waiting again in the status map; they leave it,
    // so the panel does not stay busy at 0 % after the cancel.
    if (host) host->drop_cancelled_workflow_entries();
    // The flags are cleared here without waiting for set_finished(), so this refresh already hides
    // the progress section. The summary of an earlier analysis is kept.
    is_analyzing = false;
    is_classifying = false;
    is_generating_report = false;
    refresh();
}
