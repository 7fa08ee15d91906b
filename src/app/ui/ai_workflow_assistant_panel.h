#pragma once
// The AI workflow assistant of the AI Analysis page. It leads through three
// phases, each in a collapsible card: (1) the work area, the automatic cycle
// classification and the representative cycle; (2) the visual reference
// markers and the process description; (3) the AI runs, their progress and
// result tiles. It keeps no document data: every refresh rebuilds its texts
// from the document behind its host, and its handlers ask the host (the
// window, in the program) for everything done outside the panel.
//
// ai_workflow_assistant_panel.cpp: structure, header, scope, steppers, refresh
// ai_assistant_cards.cpp: the widgets of the three cards
// ai_assistant_phases.cpp: what the phases show and do
#include "app/ai/ai_assistant_rules.h"
#include "app/ui/ai_assistant_host.h"
#include "app/ui/analysis_workspace.h"
#include "app/pyvalues.h"

#include <QFrame>
#include <QString>
#include <memory>
#include <optional>

class FlowLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTextEdit;
class QVBoxLayout;
class QWidget;

class AIWorkflowAssistantPanel : public QFrame {
    Q_OBJECT
public:
    AIWorkflowAssistantPanel(std::unique_ptr<AIAssistantHost> host, QWidget *parent = nullptr);

    int scale_px(double value) const;
    QString tr_ui(const QString &key, const QString &def, const py::NamedValues &values = {}) const;

    // Re-sets every static text in the current language.
    void retranslate_ui();
    // Rebuilds every state-dependent text from the host's document.
    void refresh();
    // The refresh for changes made elsewhere (a unit switch, an edit): a
    // panel not on screen is skipped, since the AI page refreshes it each
    // time it shows it.
    void refresh_if_shown();
    // The refresh of a language switch: a panel not on screen is reworded,
    // and chips of other cycles than it shows (a unit switched to while the
    // page was away) wait for the refresh its page gives it when shown.
    void refresh_words();
    // Busy flags from the workflow status map, then phase 3.
    void refresh_workflow_status();

    // Reports of the AI runs (through the AI controller).
    void set_progress(double total_percent, double unit_percent, const QString &unit_name, const QString &message,
                      const QString &mode = QStringLiteral("analysis"));
    void set_queue_detail(const QString &text);
    // `results`: what the run produced (empty or none when it produced nothing or failed).
    void set_finished(const std::optional<int> &result_count, const QString &mode = QStringLiteral("analysis"));
    // Position report of the main player, in seconds.
    void update_video_time(double seconds);

    // The card toggles (stepper click, any press on a card's header row).
    void toggle_phase(int phase);
    // The target units: selected unit-list rows in unit order, else the
    // analysis controller's selected names, else the current unit.
    QStringList _get_checked_units() const;

    // ---- phase 1
    void _refresh_phase1(const QString &active_unit, bool is_batch, int batch_count);
    std::vector<qor::assistant::CycleEntry> _extract_cycles_list(const QString &unit_name) const;
    qor::assistant::CycleRecommendation _calc_recommended_cycle(const std::vector<qor::assistant::CycleEntry> &cycles,
                                                                const QString &unit_name) const;
    void _populate_cycle_chips(const std::vector<qor::assistant::CycleEntry> &cycles, const QString &unit_name);
    void _on_cycle_chip_clicked(const qor::assistant::CycleEntry &cycle_info, const QString &unit_name);
    void _on_draw_work_area();
    void _on_show_work_area();
    void _on_delete_work_area();
    void _on_run_classify();

    // ---- phase 2
    void _refresh_phase2(const QString &active_unit);
    std::vector<qor::assistant::Marker> _extract_markers(const QString &unit_name);
    void _update_type_pills();
    void _on_open_add_marker();
    void _on_choose_marker_type(const QString &type);
    void _on_draw_new_marker();
    void _on_cancel_add_marker();
    void _on_marker_toggle_type(const qor::assistant::Marker &marker);
    void _on_marker_seek(const qor::assistant::Marker &marker);
    void _on_marker_add_angle(const qor::assistant::Marker &marker);
    void _on_marker_redraw(const qor::assistant::Marker &marker);
    void _on_marker_rename(const qor::assistant::Marker &marker);
    void _on_marker_delete(const qor::assistant::Marker &marker);
    void _on_description_changed();

    // ---- phase 3
    void _refresh_phase3(const QString &active_unit, bool is_batch, int batch_count);
    void _on_run_all();
    void _on_run_analysis();
    void _on_run_report();
    void _on_view_report();
    void _on_cancel_task();

    std::unique_ptr<AIAssistantHost> host;

    // State.
    bool is_phase1_open = true;
    bool is_phase2_open = true;
    bool is_phase3_open = true;
    bool is_adding_marker = false;
    QString new_marker_type = QStringLiteral("part");
    bool is_analyzing = false;
    bool is_classifying = false;
    bool is_generating_report = false;
    int analysis_progress = 0;
    QString analysis_message;
    std::optional<qor::assistant::ResultSummary> analysis_result_summary;

    // Top part.
    QLabel *lbl_title = nullptr;
    qor::ElidingLabel *lbl_unit_badge = nullptr;
    QPushButton *btn_ai_status = nullptr;
    QFrame *scope_banner = nullptr;
    QHBoxLayout *scope_banner_layout = nullptr;
    QLabel *lbl_scope_text = nullptr;
    QPushButton *btn_scope_clear = nullptr;
    QPushButton *btn_step1 = nullptr, *btn_step2 = nullptr, *btn_step3 = nullptr;
    QScrollArea *scroll_area = nullptr;
    QVBoxLayout *cards_layout = nullptr;
    QFrame *card_phase1 = nullptr, *card_phase2 = nullptr, *card_phase3 = nullptr;

    // Cards: header rows.
    QLabel *lbl_p1_title = nullptr, *lbl_p2_title = nullptr, *lbl_p3_title = nullptr;
    QLabel *lbl_p1_chevron = nullptr, *lbl_p2_chevron = nullptr, *lbl_p3_chevron = nullptr;
    QWidget *body_phase1 = nullptr, *body_phase2 = nullptr, *body_phase3 = nullptr;
    QWidget *header_phase1 = nullptr, *header_phase2 = nullptr, *header_phase3 = nullptr;
    QLabel *lbl_p1_opt = nullptr, *lbl_p1_status_badge = nullptr;
    QLabel *lbl_p2_unit_badge = nullptr, *lbl_p2_opt = nullptr;
    QLabel *lbl_p3_instant = nullptr, *lbl_p3_status_badge = nullptr;

    // Card 1.
    QLabel *lbl_p1_desc = nullptr;
    QLabel *lbl_p1_wa_title = nullptr;
    QLabel *lbl_wa_status = nullptr;
    QPushButton *btn_draw_work_area = nullptr, *btn_show_work_area = nullptr, *btn_delete_work_area = nullptr;
    QLabel *lbl_p1_auto_title = nullptr, *lbl_p1_auto_sens = nullptr;
    QPushButton *btn_run_classify = nullptr;
    QLabel *lbl_p1_rep_title = nullptr, *lbl_rec_info = nullptr, *lbl_interval_info = nullptr;
    QWidget *cycle_chips_container = nullptr;
    FlowLayout *cycle_chips_layout = nullptr;
    QLabel *lbl_no_cycles = nullptr;

    // Card 2.
    QLabel *lbl_p2_desc = nullptr;
    QLabel *lbl_p2_markers_title = nullptr;
    QLabel *badge_m_total = nullptr, *badge_m_parts = nullptr, *badge_m_workers = nullptr;
    QWidget *marker_chips_container = nullptr;
    FlowLayout *marker_chips_layout = nullptr;
    QLabel *lbl_no_markers = nullptr;
    QWidget *form_add_marker = nullptr;
    QLabel *lbl_type_prompt = nullptr;
    QPushButton *btn_type_part = nullptr, *btn_type_worker = nullptr;
    QLineEdit *txt_marker_name = nullptr;
    QPushButton *btn_draw_roi = nullptr, *btn_cancel_add_marker = nullptr;
    QPushButton *btn_open_add_marker = nullptr;
    QLabel *lbl_p2_desc_title = nullptr;
    QTextEdit *txt_process_desc = nullptr;

    // Card 3.
    QPushButton *btn_run_ai_all = nullptr, *btn_run_ai_analysis = nullptr, *btn_run_ai_report = nullptr,
                *btn_view_report = nullptr;
    QFrame *progress_section = nullptr;
    QLabel *lbl_progress_msg = nullptr, *lbl_progress_pct = nullptr;
    QPushButton *btn_cancel_task = nullptr;
    QProgressBar *bar_total = nullptr, *bar_unit = nullptr;
    QLabel *lbl_queue_detail = nullptr;
    QFrame *result_summary_card = nullptr;
    QLabel *lbl_success = nullptr;
    QFrame *tile_total = nullptr, *tile_va = nullptr, *tile_bva = nullptr, *tile_nva = nullptr;

    // The stepper of a phase (1..3) and the pieces of a stepper or tile.
    QPushButton *stepper(int phase) const;
    static QLabel *stepper_sub_label(QPushButton *step);
    static QLabel *tile_value_label(QFrame *tile);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Set while refresh_words runs on a panel not on screen.
    bool chips_wait_for_page_ = false;
    QWidget *build_top_part();
    void name_fields();
    QPushButton *make_stepper(const QString &number, const QString &title_key, const QString &title_default,
                              const QString &color, const QString &tint);
    void set_stepper_look(QPushButton *step, bool open);
    void build_card_phase1();
    void build_card_phase2();
    void build_card_phase3();
    // The card of a phase, drawn by the style sheet by its name card_phase<n>.
    QFrame *make_card(int phase, QLabel *&title, QLabel *&chevron, QWidget *&header, QWidget *&body,
                      QHBoxLayout *&badges);
    QLabel *make_header_badge();
    QFrame *make_tile(const QString &title, QLabel *&title_label);
    void set_phase1_state(const QString &text, bool badge_visible);
    void set_phase3_state(const QString &sub, const QString &badge, bool badge_visible);
    QString add_marker_button_text(double seconds) const;
    void on_azure_status_clicked();
    void on_scope_clear_clicked();
    void after_marker_store_change();

    QLabel *lbl_tile_total_title = nullptr;
};
