/*
 * Builds and refreshes a panel that leads through three phases: classifying cycles, giving hints
 * for the analysis, and running it with its report. A fixed top part holds the title row, the
 * scope banner and three stepper buttons; each stepper opens or closes one card in the scroll area
 * below. Unit, selection and workflow state are read from the host at each refresh, and a missing
 * host is taken as no unit and no settings. refresh() writes the fixed words first, then the
 * unit's state, and ends with refresh_workflow_status(), which also works when called alone.
 */
#include "app/ui/ai_workflow_assistant_panel.h"

#include "app/i18n.h"
#include "app/ui/analysis_workspace.h"
#include "app/ui/flow_layout.h"
#include "app/ui/panel_minimum.h"
#include "app/ui/style_sheet.h"
#include "app/ui/ui_scale.h"
#include "app/ui/user_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QScopedValueRollback>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Gives the scaled size as text, so it can stand beside other strings in one arg() call with
// several arguments. That form fills its places in a single pass, so a "%3" inside a unit's name
// stays as it is; chained arg() calls would replace it.
QString px(const AIWorkflowAssistantPanel *p, double v) { return QString::number(p->scale_px(v)); }

// The panel's looks are the application style sheet's, selected by object
// name and by the properties set here.

// As many characters of the unit's name as its badge always shows.
constexpr int kUnitBadgeLeastCharacters = 12;

} // namespace

// The host is stored before any widget is built, because scale_px() asks it for the sizes. The
// cards must exist before name_fields(), which would leave null fields unnamed, and before
// retranslate_ui(), which uses its labels unchecked. refresh() is not called here, so the unit
// badge shows "-" until someone calls it.
AIWorkflowAssistantPanel::AIWorkflowAssistantPanel(std::unique_ptr<AIAssistantHost> h, QWidget *parent)
    : QFrame(parent), host(std::move(h)) {
    setObjectName(QStringLiteral("ai_workflow_assistant_panel"));
    setFrameShape(QFrame::NoFrame);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto *main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    main->addWidget(build_top_part());

    scroll_area = new qor::PageScrollArea(this);
    scroll_area->setWidgetResizable(true);
    scroll_area->setFrameShape(QFrame::NoFrame);
    scroll_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget(scroll_area);
    content->setObjectName(QStringLiteral("ai_assistant_cards_content"));
    cards_layout = new QVBoxLayout(content);
    cards_layout->setContentsMargins(scale_px(12), scale_px(8), scale_px(12), scale_px(16));
    cards_layout->setSpacing(scale_px(10));
    // Keeps the content's minimum size equal to its layout's, so the minimum follows when a card
    // opens or closes and the cards are scrolled rather than squeezed.
    cards_layout->setSizeConstraint(QLayout::SetMinimumSize);
    scroll_area->setWidget(content);
    scroll_area->viewport()->setAutoFillBackground(false);
    // setWidget() turns the content's background filling on, so it has to be turned off after that
    // call; done earlier, it would be undone.
    content->setAutoFillBackground(false);
    main->addWidget(scroll_area, 1);

    build_card_phase1();
    build_card_phase2();
    build_card_phase3();
    cards_layout->addWidget(card_phase1);
    cards_layout->addWidget(card_phase2);
    cards_layout->addWidget(card_phase3);
    // Takes up the spare height, so closed cards stay together at the top.
    cards_layout->addStretch(1);
    name_fields();
    retranslate_ui();
}

// Every widget field carries its field's name as object name.
void AIWorkflowAssistantPanel::name_fields() {
    // The style sheet selects by these names, so a renamed field needs its entry here and the
    // sheet's rule changed together. The list is kept by hand: a new widget field gets no name
    // here until it is added.
    const std::pair<QObject *, const char *> fields[] = {
        {lbl_title, "lbl_title"}, {lbl_unit_badge, "lbl_unit_badge"}, {btn_ai_status, "btn_ai_status"},
        {lbl_scope_text, "lbl_scope_text"}, {btn_scope_clear, "btn_scope_clear"}, {btn_step1, "btn_step1"},
        {btn_step2, "btn_step2"}, {btn_step3, "btn_step3"}, {scroll_area, "scroll_area"},
        {lbl_p1_title, "lbl_p1_title"}, {lbl_p2_title, "lbl_p2_title"}, {lbl_p3_title, "lbl_p3_title"},
        {lbl_p1_opt, "lbl_p1_opt"}, {lbl_p1_status_badge, "lbl_p1_status_badge"},
        {lbl_p2_unit_badge, "lbl_p2_unit_badge"}, {lbl_p2_opt, "lbl_p2_opt"}, {lbl_p3_instant, "lbl_p3_instant"},
        {lbl_p3_status_badge, "lbl_p3_status_badge"}, {lbl_p1_desc, "lbl_p1_desc"},
        {lbl_p1_wa_title, "lbl_p1_wa_title"}, {lbl_wa_status, "lbl_wa_status"},
        {btn_draw_work_area, "btn_draw_work_area"}, {btn_show_work_area, "btn_show_work_area"},
        {btn_delete_work_area, "btn_delete_work_area"}, {lbl_p1_auto_title, "lbl_p1_auto_title"},
        {lbl_p1_auto_sens, "lbl_p1_auto_sens"}, {btn_run_classify, "btn_run_classify"},
        {lbl_p1_rep_title, "lbl_p1_rep_title"}, {lbl_rec_info, "lbl_rec_info"},
        {lbl_interval_info, "lbl_interval_info"}, {lbl_no_cycles, "lbl_no_cycles"}, {lbl_p2_desc, "lbl_p2_desc"},
        {lbl_p2_markers_title, "lbl_p2_markers_title"}, {badge_m_total, "badge_m_total"},
        {badge_m_parts, "badge_m_parts"}, {badge_m_workers, "badge_m_workers"}, {lbl_no_markers, "lbl_no_markers"},
        {lbl_type_prompt, "lbl_type_prompt"}, {btn_type_part, "btn_type_part"}, {btn_type_worker, "btn_type_worker"},
        {txt_marker_name, "txt_marker_name"}, {btn_draw_roi, "btn_draw_roi"},
        {btn_cancel_add_marker, "btn_cancel_add_marker"}, {btn_open_add_marker, "btn_open_add_marker"},
        {lbl_p2_desc_title, "lbl_p2_desc_title"}, {txt_process_desc, "txt_process_desc"},
        {btn_run_ai_all, "btn_run_ai_all"}, {btn_run_ai_analysis, "btn_run_ai_analysis"},
        {btn_run_ai_report, "btn_run_ai_report"}, {btn_view_report, "btn_view_report"},
        {lbl_progress_msg, "lbl_progress_msg"}, {lbl_progress_pct, "lbl_progress_pct"},
        {btn_cancel_task, "btn_cancel_task"}, {bar_total, "bar_total"}, {bar_unit, "bar_unit"},
        {lbl_queue_detail, "lbl_queue_detail"}, {lbl_success, "lbl_success"}, {tile_total, "tile_total"},
        {tile_va, "tile_va"}, {tile_bva, "tile_bva"}, {tile_nva, "tile_nva"},
    };
    for (const auto &[object, name] : fields)
        if (object) object->setObjectName(QString::fromLatin1(name));
}

// The host's scale comes first; the program-wide one serves a panel without a host.
int AIWorkflowAssistantPanel::scale_px(double value) const {
    return host ? host->scale_px(value) : qor::scale_px(value);
}

QString AIWorkflowAssistantPanel::tr_ui(const QString &key, const QString &def, const py::NamedValues &values) const {
    return qor::i18n::tr_ui(key, def, values);
}

// ---- top part

QWidget *AIWorkflowAssistantPanel::build_top_part() {
    auto *top = new QWidget(this);
    auto *v = new QVBoxLayout(top);
    v->setContentsMargins(scale_px(12), scale_px(10), scale_px(12), scale_px(10));
    v->setSpacing(scale_px(8));

    // The title row: the title and the unit's badge on the left, the AI
    // status button on the right, on one line while they fit; in a narrow
    // window the button takes a line of its own below rather than holding
    // the page wider than the window.
    auto *header_row = new QWidget(top);
    header_row->setObjectName(QStringLiteral("assistant_header_row"));
    QSizePolicy row_policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Tells the layout above that the row's height depends on its width, since the button may move
    // to a second line.
    row_policy.setHeightForWidth(true);
    header_row->setSizePolicy(row_policy);
    auto *header = new qor::ActionRowLayout(header_row, scale_px(8));
    header->setContentsMargins(0, 0, 0, 0);
    auto *left = new QHBoxLayout();
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(scale_px(6));
    auto *sparkle = new QLabel(QStringLiteral("✨"), header_row);
    sparkle->setObjectName(QStringLiteral("assistant_sparkle"));
    lbl_title = new QLabel(header_row);
    // A long unit name ends in "…" (whole in the tool tip) rather than
    // widening the panel, but keeps a readable start.
    lbl_unit_badge = new qor::ElidingLabel(header_row);
    lbl_unit_badge->set_least_shown_characters(kUnitBadgeLeastCharacters);
    lbl_unit_badge->set_full_text(QStringLiteral("-"));
    left->addWidget(sparkle);
    left->addWidget(lbl_title);
    left->addWidget(lbl_unit_badge);
    left->addStretch(1);
    header->set_lead(left);
    btn_ai_status = new QPushButton(header_row);
    // Takes focus from the Tab key only: a click leaves the keyboard focus where it was, for
    // instance in a text field.
    btn_ai_status->setFocusPolicy(Qt::TabFocus);
    btn_ai_status->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(btn_ai_status, &QPushButton::clicked, this, &AIWorkflowAssistantPanel::on_azure_status_clicked);
    header->set_bar(btn_ai_status);
    v->addWidget(header_row);

    scope_banner = new QFrame(top);
    scope_banner->setObjectName(QStringLiteral("scope_banner"));
    scope_banner_layout = new QHBoxLayout(scope_banner);
    scope_banner_layout->setContentsMargins(scale_px(10), scale_px(6), scale_px(10), scale_px(6));
    scope_banner_layout->setSpacing(scale_px(8));
    lbl_scope_text = new QLabel(scope_banner);
    // Rich text is needed for the bold and coloured parts that refresh() writes, so unit names and
    // translations must be HTML-escaped before they go in.
    lbl_scope_text->setTextFormat(Qt::RichText);
    lbl_scope_text->setWordWrap(true);
    btn_scope_clear = new QPushButton(scope_banner);
    btn_scope_clear->setFocusPolicy(Qt::TabFocus);
    connect(btn_scope_clear, &QPushButton::clicked, this, &AIWorkflowAssistantPanel::on_scope_clear_clicked);
    scope_banner_layout->addWidget(lbl_scope_text, 1);
    scope_banner_layout->addWidget(btn_scope_clear);
    v->addWidget(scope_banner);

    auto *steps = new QHBoxLayout();
    steps->setSpacing(scale_px(6));
    btn_step1 = make_stepper(QStringLiteral("1"), QStringLiteral("ai.stepper_step1"), QStringLiteral("Cycle Classify"),
                             QStringLiteral("#0284c7"), QStringLiteral("#f0f9ff"));
    btn_step2 = make_stepper(QStringLiteral("2"), QStringLiteral("ai.stepper_step2"), QStringLiteral("Pre-Guide"),
                             QStringLiteral("#d97706"), QStringLiteral("#fffbeb"));
    btn_step3 = make_stepper(QStringLiteral("3"), QStringLiteral("ai.stepper_step3"),
                             QStringLiteral("AI Analysis · Report"), QStringLiteral("#9333ea"),
                             QStringLiteral("#faf5ff"));
    // Numbers the steppers 1, 2, 3 in the order of the list. The lambda takes phase by value: the
    // variable goes on counting and ends with this method, so a reference would be invalid by the
    // time of a click.
    int phase = 1;
    for (QPushButton *b : {btn_step1, btn_step2, btn_step3}) {
        steps->addWidget(b, 1);
        connect(b, &QPushButton::clicked, this, [this, phase] { toggle_phase(phase); });
        ++phase;
    }
    v->addLayout(steps);
    return top;
}

QPushButton *AIWorkflowAssistantPanel::make_stepper(const QString &number, const QString &title_key,
                                                    const QString &title_default, const QString &color,
                                                    const QString &tint) {
    auto *b = new QPushButton(this);
    b->setFocusPolicy(Qt::TabFocus);
    b->setCursor(Qt::PointingHandCursor);
    // A push button works out its size hint from its own text and icon, not from a layout placed
    // in it. This one has no text of its own, so the height for its two lines is set by hand.
    b->setFixedHeight(scale_px(52));
    // Key and default text travel with the button, so retranslate_ui() can look up each title in a
    // loop without knowing which step it has.
    b->setProperty("_title_key", title_key);
    b->setProperty("_title_default", title_default);
    b->setProperty("_color_hex", color);
    b->setProperty("_bg_tint", tint);
    auto *h = new QHBoxLayout(b);
    h->setContentsMargins(scale_px(8), scale_px(5), scale_px(8), scale_px(5));
    h->setSpacing(scale_px(6));
    auto *disc = new QLabel(number, b);
    // The three steppers use the same inner names, and lookups start from one button with
    // findChild(). The strings must match those in set_stepper_look(), stepper_sub_label() and
    // retranslate_ui().
    disc->setObjectName(QStringLiteral("_lbl_disc"));
    disc->setFixedSize(scale_px(18), scale_px(18));
    disc->setAlignment(Qt::AlignCenter);
    auto *col = new QVBoxLayout();
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(scale_px(2));
    // A title too long for the stepper ends in "…" with the whole in its tool tip.
    auto *title_text = new qor::ElidingLabel(b);
    title_text->set_full_text(title_default);
    QLabel *title = title_text;
    title->setObjectName(QStringLiteral("_lbl_t"));
    auto *sub = new QLabel(QStringLiteral("-"), b);
    sub->setObjectName(QStringLiteral("_lbl_sub"));
    col->addWidget(title);
    col->addWidget(sub);
    auto *chev = new QLabel(QStringLiteral("▲"), b);
    chev->setObjectName(QStringLiteral("_lbl_chev"));
    chev->setAlignment(Qt::AlignCenter);
    // The labels lie over the button; letting the mouse through makes clicks and hovering reach
    // the button itself.
    for (QLabel *l : {disc, title, sub, chev}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A long state text is cut inside the stepper rather than widening the panel.
    for (QLabel *l : {title, sub}) l->setMinimumWidth(scale_px(20));
    h->addWidget(disc);
    h->addLayout(col, 1);
    h->addWidget(chev);
    // Comes last because the look also sets the arrow, which is found by name among the children
    // and must already be there.
    set_stepper_look(b, true);
    return b;
}

void AIWorkflowAssistantPanel::set_stepper_look(QPushButton *step, bool open) {
    // Its accent colour and tint are the sheet's, by the stepper's name.
    qor::restyle(step, "open", open);
    if (auto *chev = step->findChild<QLabel *>(QStringLiteral("_lbl_chev"))) {
        chev->setText(open ? QStringLiteral("▲") : QStringLiteral("▼"));
        qor::restyle(chev, "open", open);
    }
}

// Gives null for a number outside 1 to 3.
QPushButton *AIWorkflowAssistantPanel::stepper(int phase) const {
    return phase == 1 ? btn_step1 : phase == 2 ? btn_step2 : phase == 3 ? btn_step3 : nullptr;
}

QLabel *AIWorkflowAssistantPanel::stepper_sub_label(QPushButton *step) {
    return step ? step->findChild<QLabel *>(QStringLiteral("_lbl_sub")) : nullptr;
}

// Works like stepper_sub_label(): a null tile gives null, and the label is found by its inner
// name, which the code that builds the tiles has to keep.
QLabel *AIWorkflowAssistantPanel::tile_value_label(QFrame *tile) {
    return tile ? tile->findChild<QLabel *>(QStringLiteral("_lbl_val")) : nullptr;
}

// Shared by the steppers and the card headers, so either click keeps the flag, the body, the
// card's arrow and the stepper in agreement. With phase 2 open, a call turns is_phase2_open to
// false, hides body_phase2 and turns both arrows to "▼"; the next call reverses that. Other phase
// numbers return before anything is touched, which is why the choices below can treat the last
// case as 3.
void AIWorkflowAssistantPanel::toggle_phase(int phase) {
    bool *open = phase == 1 ? &is_phase1_open : phase == 2 ? &is_phase2_open : phase == 3 ? &is_phase3_open : nullptr;
    if (!open) return;
    *open = !*open;
    QWidget *body = phase == 1 ? body_phase1 : phase == 2 ? body_phase2 : body_phase3;
    QLabel *chevron = phase == 1 ? lbl_p1_chevron : phase == 2 ? lbl_p2_chevron : lbl_p3_chevron;
    QFrame *card = phase == 1 ? card_phase1 : phase == 2 ? card_phase2 : card_phase3;
    if (body) body->setVisible(*open);
    if (chevron) chevron->setText(*open ? QStringLiteral("▲") : QStringLiteral("▼"));
    set_stepper_look(stepper(phase), *open);
    // Scrolls only on opening, since a card low in the list could otherwise open out of view.
    if (*open && scroll_area && card) scroll_area->ensureWidgetVisible(card);
}

// Turns a press on a card header into a toggle of its phase, provided the panel is installed as
// that header's event filter. Any mouse button counts, as only the event type is looked at.
// Returning true ends the press there; other events go on to the base class.
bool AIWorkflowAssistantPanel::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == header_phase1) return toggle_phase(1), true;
        if (watched == header_phase2) return toggle_phase(2), true;
        if (watched == header_phase3) return toggle_phase(3), true;
    }
    return QFrame::eventFilter(watched, event);
}

// ---- texts

void AIWorkflowAssistantPanel::retranslate_ui() {
    // Sets the words that depend on the language alone, plus two that follow state: the draw
    // button's time and the name field's placeholder. The AI status button and the scope banner
    // get their words in refresh(), so after a language change this call alone would leave them in
    // the old language.
    lbl_title->setText(tr_ui(QStringLiteral("ai.workflow_title"), QStringLiteral("AI Agent Process Analysis Workflow")));
    btn_scope_clear->setText(tr_ui(QStringLiteral("ai.scope_clear"), QStringLiteral("Clear Selection")));
    for (QPushButton *b : {btn_step1, btn_step2, btn_step3}) {
        // The stepper's text is on its labels: the button itself is named by its title.
        const QString title = tr_ui(b->property("_title_key").toString(), b->property("_title_default").toString());
        b->setAccessibleName(title);
        if (auto *t = b->findChild<qor::ElidingLabel *>(QStringLiteral("_lbl_t"))) t->set_full_text(title);
    }

    lbl_p1_title->setText(tr_ui(QStringLiteral("ai.phase1_header"),
                                QStringLiteral("Auto Cycle Classification & Representative Cycle")));
    lbl_p2_title->setText(tr_ui(QStringLiteral("ai.phase2_header"), QStringLiteral("AI Analysis Pre-Guide Setup")));
    lbl_p3_title->setText(tr_ui(QStringLiteral("ai.phase3_header"), QStringLiteral("Run AI Analysis & ECRS Report")));
    const QString optional = tr_ui(QStringLiteral("ai.opt_badge"), QStringLiteral("Optional"));
    lbl_p1_opt->setText(optional);
    lbl_p2_opt->setText(optional);
    lbl_p1_desc->setText(tr_ui(
        QStringLiteral("ai.phase1_desc"),
        QStringLiteral("You can pre-classify cycles and select a representative cycle. (If unclassified, clicking Step 3 "
                       "[Run AI Process Analysis] will auto-classify and analyze using the representative cycle)")));
    lbl_p1_wa_title->setText(tr_ui(QStringLiteral("ai.cycle_roi_title"), QStringLiteral("Cycle Reference Area")));
    btn_delete_work_area->setToolTip(tr_ui(QStringLiteral("ai.tip_delete_work_area"),
                                           QStringLiteral("Delete work area (restore to full screen)")));
    lbl_p1_auto_title->setText(tr_ui(QStringLiteral("ai.btn_run_cycle"), QStringLiteral("Run Auto Cycle Classification")));
    lbl_p1_auto_sens->setText(tr_ui(QStringLiteral("ai.default_sensitivity"), QStringLiteral("Default Sensitivity 5")));
    lbl_p1_rep_title->setText(tr_ui(QStringLiteral("ai.rep_cycle_select_title"), QStringLiteral("Select Representative Cycle:")));
    lbl_no_cycles->setText(tr_ui(
        QStringLiteral("ai.no_cycles_hint"),
        QStringLiteral("No cycles classified yet. Run [Run Auto Cycle Classification] above to preview intervals, or "
                       "click [Run AI Agent Analysis] in Step 3 to auto-classify and analyze.")));

    lbl_p2_desc->setText(tr_ui(QStringLiteral("ai.guide_desc"),
                               QStringLiteral("Designating [Work Target (parts/tools)] and [Work Subject "
                                              "(operator/equipment)] significantly improves AI recognition accuracy.")));
    lbl_p2_markers_title->setText(
        tr_ui(QStringLiteral("ai.markers_title"), QStringLiteral("AI Visual Reference Markers (Target · Subject)")));
    lbl_no_markers->setText(
        tr_ui(QStringLiteral("ai.no_markers_desc"), QStringLiteral("No visual reference markers registered (Optional)")));
    lbl_type_prompt->setText(tr_ui(QStringLiteral("ai.marker_type_select"), QStringLiteral("Select Marker Type:")));
    btn_type_part->setText(QStringLiteral("🏷️ ") +
                           tr_ui(QStringLiteral("ai.marker_type_part"), QStringLiteral("Work Target (Part · Tool)")));
    btn_type_worker->setText(QStringLiteral("👤 ") + tr_ui(QStringLiteral("ai.marker_type_worker"),
                                                          QStringLiteral("Work Subject (Worker · Equipment)")));
    // The draw button names the frame the marker is drawn on.
    const double seconds = host ? static_cast<double>(host->position_ms()) / 1000.0 : 0.0;
    // The time is the playback position at the moment of this call: 12300 ms gives 12.3, and no
    // host gives 0.0. It does not follow playback by itself.
    btn_draw_roi->setText(tr_ui(QStringLiteral("ai.btn_draw_roi"), QStringLiteral("Draw Screen RoI ({time}s)"),
                                {{QStringLiteral("time"), py::fixed(seconds, 1)}}));
    btn_cancel_add_marker->setText(tr_ui(QStringLiteral("btn_cancel"), QStringLiteral("Cancel")));
    // A type other than exactly "part", an empty one included, gets the example for a subject.
    txt_marker_name->setPlaceholderText(
        new_marker_type == QLatin1String("part")
            ? tr_ui(QStringLiteral("ai.placeholder_part"), QStringLiteral("Target name (e.g. Cabinet Cover, Screw, Scanner)"))
            : tr_ui(QStringLiteral("ai.placeholder_worker"),
                    QStringLiteral("Subject name (e.g. Worker, Robot, Screwdriver)")));
    // The caption names the field below it (its buddy), so "&" would mark a shortcut letter.
    lbl_p2_desc_title->setText(qor::ui::literal_ampersands(
        tr_ui(QStringLiteral("ai.process_desc_label"), QStringLiteral("Process Description & Notes (Optional)"))));
    txt_process_desc->setPlaceholderText(
        tr_ui(QStringLiteral("ai.process_desc_placeholder"),
              QStringLiteral("Enter detailed process notes (e.g., Electric screwdriver 4x fastening, thermal pad "
                             "attachment, barcode scanning, etc.)")));

    lbl_p3_instant->setText(tr_ui(QStringLiteral("ai.badge_instant_run"), QStringLiteral("Instant Run")));
    btn_view_report->setText(tr_ui(QStringLiteral("ai.btn_view_report"), QStringLiteral("View Report")) +
                             QStringLiteral(" ↗"));
    lbl_success->setText(tr_ui(QStringLiteral("ai.analysis_success"),
                               QStringLiteral("AI Agent process analysis completed successfully!")));
    if (lbl_tile_total_title)
        lbl_tile_total_title->setText(tr_ui(QStringLiteral("ai.total_elements"), QStringLiteral("Total Elements")));
}

// ---- refresh

QStringList AIWorkflowAssistantPanel::_get_checked_units() const {
    // Without a host there are no targets, and a count of 0 is treated as single mode.
    if (!host) return {};
    const std::function<bool(int)> row_selected = host->unit_row_selection();
    const QStringList names = host->analysis_selected_units();
    const qor::UnitStore &s = host->store();
    // Row selection, selected names and the active unit go into one decision, made with the
    // store's unit order. refresh() and refresh_workflow_status() both take their scope from this
    // result, so the banner and the phase 3 card agree on what is a batch.
    return qor::ai::resolve_target_units(s.unit_order, row_selected, names, s.current_unit, {});
}

// A hidden panel keeps its old contents, so whoever shows it later has to refresh it.
void AIWorkflowAssistantPanel::refresh_if_shown() {
    if (isVisible()) refresh();
}

// Unlike refresh_if_shown(), this also rewrites a hidden panel, so its words are right before it
// is next shown.
void AIWorkflowAssistantPanel::refresh_words() {
    // The flag is true during this call only if the panel is hidden. The rollback object puts the
    // former value back when the method ends, so it has to be declared before refresh() is called.
    const QScopedValueRollback<bool> wait(chips_wait_for_page_, !isVisible());
    refresh();
}

// Rewrites the panel from the host; the texts here are set anew rather than added to, so calls can
// be repeated. The targets are handed to phase 1 as a batch flag and a count, while phase 3 is
// left to refresh_workflow_status() at the end.
void AIWorkflowAssistantPanel::refresh() {
    retranslate_ui();
    const QString active = host ? host->store().current_unit : QString();
    const QString no_unit = tr_ui(QStringLiteral("ai.no_unit"), QStringLiteral("No Process Selected"));
    lbl_unit_badge->set_full_text(active.isEmpty() ? no_unit : active);

    // Filled-in settings only: no request is made.
    const bool configured = host && host->ai_configured();
    qor::restyle(btn_ai_status, "configured", configured);
    if (configured) {
        btn_ai_status->setText(QStringLiteral("● ") +
                               tr_ui(QStringLiteral("ai.azure_connected"), QStringLiteral("Azure AI Connected")));
        btn_ai_status->setToolTip(
            tr_ui(QStringLiteral("ai.tip_azure_connected"), QStringLiteral("AI API connected successfully.")));
    } else {
        btn_ai_status->setText(QStringLiteral("⚠️ ") +
                               tr_ui(QStringLiteral("ai.azure_missing"), QStringLiteral("AI Not Configured")));
        btn_ai_status->setToolTip(tr_ui(QStringLiteral("ai.tip_azure_missing"),
                                        QStringLiteral("Click to configure AI API settings in Settings tab.")));
    }

    const QStringList targets = _get_checked_units();
    // A batch begins at two targets; none or one is shown as single mode.
    const bool batch = targets.size() > 1;
    qor::restyle(scope_banner, "batch", batch);
    qor::restyle(lbl_scope_text, "batch", batch);
    if (batch) {
        const QString head = tr_ui(QStringLiteral("ai.scope_multiple"),
                                   QStringLiteral("{n} processes ({names}) selected from Process List"),
                                   {{QStringLiteral("n"), static_cast<int>(targets.size())},
                                    {QStringLiteral("names"), qor::assistant::scope_names_text(targets)}});
        const QString hint = tr_ui(QStringLiteral("ai.scope_batch_hint"),
                                   QStringLiteral("(Batch preprocessing, cycle classify, AI analysis, report)"));
        // Unit names are free text, so the "<" of a unit called "A<B" is escaped and shown as
        // written instead of being read as the start of a tag.
        lbl_scope_text->setText(QStringLiteral("<b>☑ %1</b> <span style=\"color:#047857; font-size:%2px;\">%3</span>")
                                    .arg(py::html_escape(head), px(this, 10), py::html_escape(hint)));
        btn_scope_clear->show();
    } else {
        const QString mode = tr_ui(QStringLiteral("ai.scope_single_mode"), QStringLiteral("Current Process Mode:"));
        const QString hint = tr_ui(QStringLiteral("ai.scope_single_hint"),
                                   QStringLiteral("(Select several processes in the Process List for batch mode)"));
        lbl_scope_text->setText(QStringLiteral("● %1 <b>%2</b> <span style=\"color:#94a3b8; font-size:%3px;\">%4</span>")
                                    .arg(py::html_escape(mode), py::html_escape(active.isEmpty() ? no_unit : active),
                                         px(this, 10), py::html_escape(hint)));
        btn_scope_clear->hide();
    }

    _refresh_phase1(active, batch, static_cast<int>(targets.size()));
    _refresh_phase2(active);
    // Has to stay after _refresh_phase1(): when the cycle stage has a status, this call sets the
    // phase 1 state itself, and that must not be overwritten.
    refresh_workflow_status();
}

// Updates what depends on running work without redoing the words and the first two cards. It
// fetches the unit and the targets itself, so it needs nothing from refresh(). The busy flags are
// stored before _refresh_phase3() runs, so the new values are in place by then.
void AIWorkflowAssistantPanel::refresh_workflow_status() {
    static const qor::ai::WorkflowStatusMap empty;
    const qor::ai::WorkflowStatusMap &map =
        host && host->workflow_status() ? *host->workflow_status() : empty;
    // The present flags go in with the map, so the result can depend on both. They are matched by
    // position: classifying, analyzing, report. Swapping two would mix up the stages.
    const qor::assistant::BusyFlags flags =
        qor::assistant::recompute_busy_flags(map, {is_classifying, is_analyzing, is_generating_report});
    is_classifying = flags.classifying;
    is_analyzing = flags.analyzing;
    is_generating_report = flags.generating_report;

    const QString active = host ? host->store().current_unit : QString();
    const QStringList targets = _get_checked_units();
    _refresh_phase3(active, targets.size() > 1, static_cast<int>(targets.size()));

    if (map.contains(qor::ai::STAGE_CYCLE) && host && host->workflow_status()) {
        const QStringList row = host->workflow_status_values(active);
        // Takes the sixth text of the row; value() gives an empty string when the row is shorter.
        // Line breaks are then replaced to fit one line: "Done" above "3 cycles" becomes "Done · 3
        // cycles".
        QString text = row.value(5);
        text.replace(QLatin1Char('\n'), QStringLiteral(" · "));
        set_phase1_state(text, true);
    }
}

// ---- header actions

void AIWorkflowAssistantPanel::on_azure_status_clicked() {
    // The click does the same whether or not the AI is configured, and nothing without a host.
    if (host) host->open_settings_tab();
}

void AIWorkflowAssistantPanel::on_scope_clear_clicked() {
    // The selection is cleared first, since refresh() reads it again from the host to choose
    // between batch and single mode.
    if (host) host->clear_unit_selection();
    refresh();
}
