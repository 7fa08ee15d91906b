// The open document as one ProjectState record and back, and the LOB tab's
// eleven settings as texts. Every file road (save, load, recovery,
// whole-project undo) goes through these.
#include "app/controllers/analysis_controller.h"

#include "app/controllers/ai_controller.h"
#include "app/json_io.h"
#include "app/media_player.h"
#include "app/models/unit_names.h"
#include "app/controllers/video_service.h"
#include "app/ui/work_table_view.h"
#include "main/cwidget.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGraphicsVideoItem>
#include <QLabel>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <algorithm>
#include <climits>

namespace {

using qor::ojson;

// Sets a flag for the life of a scope and puts the old value back however
// the scope ends (also when it raises).
class FlagGuard {
public:
    explicit FlagGuard(bool &flag) : flag_(flag), old_(flag) { flag_ = true; }
    ~FlagGuard() { flag_ = old_; }
    FlagGuard(const FlagGuard &) = delete;
    FlagGuard &operator=(const FlagGuard &) = delete;

private:
    bool &flag_;
    bool old_;
};

ojson variant_to_json(const QVariant &v) { return qor::json::from_variant(v); }

// ---- the LOB controls by object name

QObject *lob_control(const CWidget *w, const char *name) {
    const std::pair<const char *, QObject *> controls[] = {
        {"spin_lob_tt_current", w->spin_lob_tt_current},   {"spin_lob_tt_target", w->spin_lob_tt_target},
        {"chk_lob_tt_current", w->chk_lob_tt_current},     {"chk_lob_tt_target", w->chk_lob_tt_target},
        {"spin_lob_visible_count", w->spin_lob_visible_count}, {"spin_lob_recovery_rate", w->spin_lob_recovery_rate},
        {"spin_lob_headcount", w->spin_lob_headcount},     {"chk_lob_worst_1", w->chk_lob_worst_1},
        {"chk_lob_worst_2", w->chk_lob_worst_2},           {"chk_lob_worst_3", w->chk_lob_worst_3},
        {"chk_lob_timeline", w->chk_lob_timeline},
    };
    for (const auto &[control, object] : controls)
        if (qstrcmp(control, name) == 0) return object;
    return nullptr;
}

int clamp_to_int(long long v) {
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

} // namespace

// ---- snapshot

qor::ProjectState AnalysisController::build_project_state_snapshot() {
    qor::ProjectState s = build_project_state_without_rows();
    s.units = qor::snapshot_units(*owner);
    return s;
}

qor::ProjectState AnalysisController::build_project_state_without_rows() {
    CWidget *w = owner;
    if (w->ai_controller) {
        w->ai_controller->sync_unchecked_from_table();
        w->ai_controller->sync_unchecked_ranges_from_table();
    }
    // The video mappings over the order and every name the video stores
    // still know, and the per-unit stores.
    qor::ProjectState s = qor::snapshot_unit_store_without_rows(*w);
    s.line_settings_catalog = w->line_settings_catalog;
    s.lob_filter_states = qor::lob_filters_to_record(w->lob_filter_states);
    s.lob_settings = build_lob_settings_dict();
    s.ai_video_paths = w->ai_video_paths;
    s.ai_unit_ranges = qor::ai_ranges_to_record(w->ai_unit_ranges);
    s.ai_part_labels.clear();
    for (const QVariant &label : w->ai_part_labels) s.ai_part_labels.push_back(variant_to_json(label));
    if (w->ai_controller) {
        s.ai_unchecked_units = qor::sorted_code_point(w->ai_controller->get_unchecked_units_set());
        s.ai_unchecked_ranges = qor::sorted_code_point(w->ai_controller->get_unchecked_ranges_set());
    } else {
        s.ai_unchecked_ranges = qor::sorted_code_point(w->ai_unchecked_ranges);
    }
    return s;
}

// ---- LOB settings

qor::LobSettings AnalysisController::build_lob_settings_dict() const {
    qor::LobSettings out;
    for (const qor::LobSettingSpec &spec : qor::lob_setting_specs()) {
        QObject *control = lob_control(owner, spec.control);
        QString text = QString::fromLatin1(spec.missing_value);
        switch (spec.kind) {
        case qor::LobSettingKind::Real:
            if (auto *box = qobject_cast<QDoubleSpinBox *>(control)) text = qor::lob_setting_text(spec.kind, box->value());
            break;
        case qor::LobSettingKind::Integer:
            if (auto *box = qobject_cast<QSpinBox *>(control)) text = qor::lob_setting_text(spec.kind, box->value());
            break;
        case qor::LobSettingKind::Flag:
            if (auto *box = qobject_cast<QCheckBox *>(control))
                text = qor::lob_setting_text(spec.kind, box->isChecked() ? 1.0 : 0.0);
            break;
        }
        out.insert(QString::fromLatin1(spec.key), text);
    }
    return out;
}

void AnalysisController::apply_lob_settings_dict(const qor::LobSettings &settings) {
    if (settings.empty()) return;
    for (const qor::LobSettingSpec &spec : qor::lob_setting_specs()) {
        const QString *value = settings.find(QString::fromLatin1(spec.key));
        QObject *control = lob_control(owner, spec.control);
        if (!value || !control) continue;
        // None of the LOB tab's change handlers may run for these.
        const QSignalBlocker block(control);
        switch (spec.kind) {
        case qor::LobSettingKind::Real:
            if (auto *box = qobject_cast<QDoubleSpinBox *>(control))
                if (const auto v = qor::lob_setting_real(*value)) box->setValue(*v);
            break;
        case qor::LobSettingKind::Integer:
            if (auto *box = qobject_cast<QSpinBox *>(control))
                if (const auto v = qor::lob_setting_integer(*value)) box->setValue(clamp_to_int(*v));
            break;
        case qor::LobSettingKind::Flag:
            if (auto *box = qobject_cast<QCheckBox *>(control)) box->setChecked(qor::lob_setting_flag(*value));
            break;
        }
    }
}

// ---- apply

void AnalysisController::_apply_project_state(const qor::ProjectState &state,
                                              const qor::LobLayoutRows &lob_layout_rows, const QString &load_label,
                                              const std::optional<QString> &unit_to_select) {
    CWidget *w = owner;
    QString video_path;
    {
        // Change marks, LOB refresh requests and the table's and tabs' change
        // handlers wait, so that each view below is rebuilt once.
        FlagGuard bulk(w->bulk_loading);
        FlagGuard lob(w->defer_lob_refresh);

        w->invalidate_lob_cache();
        replace_stores_with(state);
        if (w->ai_controller) w->ai_controller->_workflow_status.clear();
        DocumentShow how;
        how.load_label = load_label;
        how.unit_to_select = unit_to_select;
        video_path = show_replaced_document(how, lob_layout_rows);
    }
    if (!w->bulk_loading) finish_shown_lob_after_load();
    open_document_video(video_path);
}

void AnalysisController::open_document_video(const QString &video_path) {
    if (!video_path.isEmpty() && owner->video_service) owner->video_service->load_video(video_path);
}

void AnalysisController::refresh_lob_for_document(bool preserve_layout, const qor::LobLayoutRows &lob_layout_rows) {
    CWidget *w = owner;
    if (w->tabs && w->lob_tab && w->tabs->currentWidget() == w->lob_tab) {
        if (lob_layout_rows.empty())
            w->refresh_lob_tab(preserve_layout);
        else
            w->apply_lob_layout_rows(lob_layout_rows, false);
        return;
    }
    qor::sync_unit_order(*w);
    if (lob_layout_rows.empty())
        w->lob_model.rebuild_lob_model(*w, preserve_layout);
    else
        w->lob_model.apply_lob_layout_rows(*w, lob_layout_rows, false);
    w->lob_dirty = true;
}

void AnalysisController::finish_shown_lob_after_load() {
    CWidget *w = owner;
    if (w->tabs && w->lob_tab && w->tabs->currentWidget() == w->lob_tab) w->update_lob_highlights();
}

QString AnalysisController::show_replaced_document(const DocumentShow &how, const qor::LobLayoutRows &lob_layout_rows) {
    CWidget *w = owner;
    refresh_area_graphics();
    update_area_button_state();
    // What the status line told was about the document that is gone.
    show_ready_status();
    if (w->lbl_excel_file) w->lbl_excel_file->setText(how.load_label);

    qor::sync_unit_order(*w);
    if (how.unit_to_select && w->unit_order.contains(*how.unit_to_select))
        w->current_unit = *how.unit_to_select;
    else
        w->current_unit = w->unit_order.isEmpty() ? QString() : w->unit_order.first();
    if (how.reset_ai_target) w->ai_analysis_current_unit = w->AI_ANALYSIS_SESSION_KEY;
    refresh_unit_list(w->current_unit);

    QString video_path;
    const bool reset_video =
        how.video == DocumentShow::Video::Always ||
        (how.video == DocumentShow::Video::WhenUnitHasEntry && !w->current_unit.isEmpty() &&
         w->Video_paths.contains(w->current_unit));
    if (reset_video) {
        video_path = w->Video_paths.value(w->current_unit);
        if (how.video == DocumentShow::Video::Always) video_path = video_path.trimmed();
        w->rotation_angle = 0.0;
        if (w->video_item) w->video_item->setRotation(0.0);
        if (video_path.isEmpty() && w->video_service) w->video_service->show_no_video();
    }

    if (!w->current_unit.isEmpty() && w->units.contains(w->current_unit)) {
        w->dataupdate();
    } else if (WorkTableView *t = w->TableWidget_QOR) {
        // No unit to show: the empty table with its picture, as after a reset.
        t->setRowCount(0);
        t->setStyleSheet(w->get_table_background_stylesheet());
    }

    // Pages that are not shown take the document into their models only;
    // their widgets are laid out when the page is next shown (the tab switch
    // refreshes a LOB tab and a Line Settings page marked for it).
    refresh_lob_for_document(how.preserve_lob_layout, lob_layout_rows);

    w->refresh_ai_video_table();
    w->refresh_ai_unit_range_table();
    w->refresh_ai_part_label_table();
    w->refresh_ai_report_units();
    w->refresh_ai_unit_status_table();
    if (w->tabs && w->line_settings_tab && w->tabs->currentWidget() == w->line_settings_tab) {
        w->refresh_line_settings_tab();
    } else {
        w->ensure_line_settings_consistency();
        if (!w->lob_filter_menus.isEmpty()) w->refresh_lob_filter_controls(false);
        w->line_settings_dirty = true;
    }
    // The empty-table picture goes once the table shows rows; an empty
    // document keeps it.
    if (WorkTableView *t = w->TableWidget_QOR; t && t->rowCount() > 0)
        t->setStyleSheet(QStringLiteral("QTableWidget{ background-image: url(); }"));
    return video_path;
}
