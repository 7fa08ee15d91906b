// The widgets of the assistant's three cards, built once with the panel.
#include "app/ui/ai_workflow_assistant_panel.h"

#include "app/ui/flow_layout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

// The cards' looks are the application style sheet's, selected by the
// object names given here and by the fields' names (name_fields).

namespace {

// The label belongs to its parent. An empty name leaves the object name unset, which suits labels
// that are named afterwards; fixed decorations pass one so the style sheet can find them.
QLabel *plain_label(QWidget *parent, const QString &text = QString(), const QString &name = QString()) {
    auto *l = new QLabel(text, parent);
    // The cards show unit, part and file names and model texts: never markup.
    l->setTextFormat(Qt::PlainText);
    if (!name.isEmpty()) l->setObjectName(name);
    return l;
}

} // namespace

// Builds the shell the three cards share and hands its parts back through the reference
// parameters. On return the header layout holds the disc at index 0 and the title at index 1,
// while the chevron exists but is not in the layout yet. The caller therefore adds its badges to
// that layout first and calls finish_header last, which puts the chevron at the right edge.
QFrame *AIWorkflowAssistantPanel::make_card(int phase, QLabel *&title,
                                            QLabel *&chevron, QWidget *&header, QWidget *&body, QHBoxLayout *&badges) {
    auto *card = new QFrame(this);
    const QString name = QStringLiteral("card_phase%1").arg(phase);
    card->setObjectName(name);
    auto *v = new QVBoxLayout(card);
    v->setContentsMargins(scale_px(12), scale_px(10), scale_px(12), scale_px(12));
    v->setSpacing(scale_px(10));

    header = new QWidget(card);
    header->setCursor(Qt::PointingHandCursor);
    auto *h = new QHBoxLayout(header);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(scale_px(6));
    auto *disc = new QLabel(QString::number(phase), header);
    disc->setObjectName(QStringLiteral("card_disc"));
    disc->setFixedSize(scale_px(20), scale_px(20));
    disc->setAlignment(Qt::AlignCenter);
    title = plain_label(header);
    chevron = plain_label(header, QStringLiteral("▲"));
    chevron->setObjectName(QStringLiteral("lbl_p%1_chevron").arg(phase));
    h->addWidget(disc);
    h->addWidget(title);
    badges = h;
    // The header is a plain widget without a clicked signal, so a press on it is seen through the
    // panel's event filter.
    header->installEventFilter(this);
    v->addWidget(header);

    // Everything under the header lives in this one widget, so a single show or hide call folds
    // the card while the header stays visible.
    body = new QWidget(card);
    body->setObjectName(QStringLiteral("body_phase%1").arg(phase));
    // The three builders cast this layout back to QVBoxLayout without a check, so a change of its
    // type here has to be made there too.
    auto *b = new QVBoxLayout(body);
    b->setContentsMargins(0, 0, 0, 0);
    b->setSpacing(scale_px(10));
    v->addWidget(body);
    return card;
}

// The badge starts as a child of the panel and moves to the header once the builder adds it to the
// layout installed there.
QLabel *AIWorkflowAssistantPanel::make_header_badge() { return new QLabel(this); }

// Every label inside a card header lets the press reach the header row; a
// long badge is cut rather than widening the card.
static void finish_header(QHBoxLayout *h, QLabel *chevron, int min_badge_width) {
    // The stretch takes the spare width and so keeps the badges left and the chevron right. A
    // badge added after this call would land behind the chevron and miss the settings below.
    h->addStretch(1);
    h->addWidget(chevron);
    // In card 1 the items are disc 0, title 1, badges 2 and 3, stretch 4 and chevron 5. The
    // stretch has no widget and is skipped.
    for (int i = 0; i < h->count(); ++i)
        if (QWidget *w = h->itemAt(i)->widget()) {
            // The header itself becomes the target of the press, so the filter gets it directly,
            // with positions in header coordinates.
            w->setAttribute(Qt::WA_TransparentForMouseEvents);
            // An explicit minimum replaces the one QLabel derives from its text, which lets the
            // layout squeeze a badge below its full width. Starting at index 2 leaves out the disc
            // and the title; the chevron is excluded by pointer because its index depends on the
            // number of badges.
            if (i >= 2 && w != chevron) w->setMinimumWidth(min_badge_width);
        }
}

// Two boxes stand side by side above the representative-cycle section. The titles, the description
// and the classify button get no text here and stay blank until it is set elsewhere.
void AIWorkflowAssistantPanel::build_card_phase1() {
    QHBoxLayout *badges = nullptr;
    card_phase1 = make_card(1, lbl_p1_title, lbl_p1_chevron,
                            header_phase1, body_phase1, badges);
    lbl_p1_opt = make_header_badge();
    lbl_p1_status_badge = make_header_badge();
    badges->addWidget(lbl_p1_opt);
    badges->addWidget(lbl_p1_status_badge);
    finish_header(badges, lbl_p1_chevron, scale_px(40));
    auto *body = static_cast<QVBoxLayout *>(body_phase1->layout());

    lbl_p1_desc = plain_label(body_phase1);
    lbl_p1_desc->setWordWrap(true);
    body->addWidget(lbl_p1_desc);

    // The row gets a parent only when it is added to the body, after both boxes are in it. The
    // boxes do not depend on that, being created as children of body_phase1. Equal stretch factors
    // share the width between them.
    auto *row = new QHBoxLayout();
    row->setSpacing(scale_px(8));
    // The work-area box.
    auto *wa = new QFrame(body_phase1);
    wa->setObjectName(QStringLiteral("p1_work_area_box"));
    auto *wav = new QVBoxLayout(wa);
    wav->setContentsMargins(scale_px(10), scale_px(8), scale_px(10), scale_px(8));
    wav->setSpacing(scale_px(6));
    auto *wa_top = new QHBoxLayout();
    wa_top->setSpacing(scale_px(4));
    wa_top->addWidget(plain_label(wa, QStringLiteral("●"), QStringLiteral("p1_wa_dot")));
    lbl_p1_wa_title = plain_label(wa);
    wa_top->addWidget(lbl_p1_wa_title);
    wa_top->addStretch(1);
    lbl_wa_status = new QLabel(wa);
    lbl_wa_status->setText(tr_ui(QStringLiteral("ai.full_screen_detect"), QStringLiteral("Full Screen Detection")));
    wa_top->addWidget(lbl_wa_status);
    wav->addLayout(wa_top);
    auto *wa_buttons = new QHBoxLayout();
    wa_buttons->setSpacing(scale_px(4));
    btn_draw_work_area = new QPushButton(wa);
    btn_draw_work_area->setFixedHeight(scale_px(30));
    // Tab can reach the button, but a mouse click does not move the focus to it, so the keyboard
    // focus stays where it was, for instance in a text field. The other buttons of the cards
    // follow the same rule.
    btn_draw_work_area->setFocusPolicy(Qt::TabFocus);
    btn_draw_work_area->setText(tr_ui(QStringLiteral("ai.btn_draw_work_area"), QStringLiteral("Set Work Area (Red)")));
    btn_show_work_area = new QPushButton(wa);
    btn_show_work_area->setFixedHeight(scale_px(30));
    btn_show_work_area->setFocusPolicy(Qt::TabFocus);
    btn_show_work_area->setText(QStringLiteral("👁️ ") + tr_ui(QStringLiteral("ai.show"), QStringLiteral("Show")));
    btn_delete_work_area = new QPushButton(QStringLiteral("🗑️"), wa);
    btn_delete_work_area->setFixedSize(scale_px(30), scale_px(30));
    btn_delete_work_area->setFocusPolicy(Qt::TabFocus);
    wa_buttons->addWidget(btn_draw_work_area, 1);
    wa_buttons->addWidget(btn_show_work_area);
    wa_buttons->addWidget(btn_delete_work_area);
    wav->addLayout(wa_buttons);
    row->addWidget(wa, 1);

    // The auto-classify box.
    auto *ac = new QFrame(body_phase1);
    ac->setObjectName(QStringLiteral("p1_auto_classify_box"));
    auto *acv = new QVBoxLayout(ac);
    acv->setContentsMargins(scale_px(10), scale_px(8), scale_px(10), scale_px(8));
    acv->setSpacing(scale_px(6));
    auto *ac_top = new QHBoxLayout();
    ac_top->setSpacing(scale_px(4));
    ac_top->addWidget(plain_label(ac, QStringLiteral("⚡"), QStringLiteral("p1_auto_bolt")));
    lbl_p1_auto_title = plain_label(ac);
    ac_top->addWidget(lbl_p1_auto_title);
    ac_top->addStretch(1);
    lbl_p1_auto_sens = new QLabel(ac);
    ac_top->addWidget(lbl_p1_auto_sens);
    acv->addLayout(ac_top);
    btn_run_classify = new QPushButton(ac);
    btn_run_classify->setFixedHeight(scale_px(30));
    btn_run_classify->setFocusPolicy(Qt::TabFocus);
    btn_run_classify->setCursor(Qt::PointingHandCursor);
    acv->addWidget(btn_run_classify);
    row->addWidget(ac, 1);
    body->addLayout(row);

    // The representative-cycle section.
    auto *rep = new QFrame(body_phase1);
    rep->setObjectName(QStringLiteral("p1_rep_cycle_box"));
    auto *repv = new QVBoxLayout(rep);
    repv->setContentsMargins(scale_px(8), scale_px(6), scale_px(8), scale_px(6));
    repv->setSpacing(scale_px(6));
    auto *rep_head = new QHBoxLayout();
    rep_head->setSpacing(scale_px(6));
    lbl_p1_rep_title = plain_label(rep);
    lbl_rec_info = plain_label(rep);
    lbl_interval_info = plain_label(rep);
    // Long texts wrap instead of widening the card past the panel.
    for (QLabel *l : {lbl_p1_wa_title, lbl_p1_auto_title, lbl_rec_info, lbl_interval_info}) l->setWordWrap(true);
    rep_head->addWidget(lbl_p1_rep_title);
    rep_head->addWidget(lbl_rec_info);
    rep_head->addStretch(1);
    rep_head->addWidget(lbl_interval_info);
    repv->addLayout(rep_head);
    // The chip container and the no-cycles label are siblings in one column, and no chip is added
    // here. A hidden one gives its space back, so the two can alternate without rebuilding the
    // section.
    cycle_chips_container = new QWidget(rep);
    cycle_chips_container->setObjectName(QStringLiteral("cycle_chips_container"));
    cycle_chips_layout = new FlowLayout(cycle_chips_container, 0, scale_px(6), scale_px(6));
    repv->addWidget(cycle_chips_container);
    lbl_no_cycles = new QLabel(rep);
    lbl_no_cycles->setWordWrap(true);
    repv->addWidget(lbl_no_cycles);
    body->addWidget(rep);

    connect(btn_draw_work_area, &QPushButton::clicked, this, &AIWorkflowAssistantPanel::_on_draw_work_area);
    connect(btn_show_work_area, &QPushButton::clicked, this, &AIWorkflowAssistantPanel::_on_show_work_area);
    connect(btn_delete_work_area, &QPushButton::clicked, this, &AIWorkflowAssistantPanel::_on_delete_work_area);
    connect(btn_run_classify, &QPushButton::clicked, this, &AIWorkflowAssistantPanel::_on_run_classify);
}

// The marker box stacks heading, chips, empty-state label, add form and the button that opens the
// form. The type pills are updated and the signals connected last, when all the widgets those
// steps may touch exist.
void AIWorkflowAssistantPanel::build_card_phase2() {
    QHBoxLayout *badges = nullptr;
    card_phase2 = make_card(2, lbl_p2_title, lbl_p2_chevron,
                            header_phase2, body_phase2, badges);
    lbl_p2_unit_badge = make_header_badge();
    lbl_p2_opt = make_header_badge();
    badges->addWidget(lbl_p2_unit_badge);
    badges->addWidget(lbl_p2_opt);
    finish_header(badges, lbl_p2_chevron, scale_px(40));
    auto *body = static_cast<QVBoxLayout *>(body_phase2->layout());

    lbl_p2_desc = plain_label(body_phase2);
    lbl_p2_desc->setWordWrap(true);
    body->addWidget(lbl_p2_desc);

    auto *box = new QFrame(body_phase2);
    box->setObjectName(QStringLiteral("p2_marker_box"));
    auto *bv = new QVBoxLayout(box);
    bv->setContentsMargins(scale_px(10), scale_px(8), scale_px(10), scale_px(8));
    bv->setSpacing(scale_px(8));
    auto *head = new QHBoxLayout();
    head->setSpacing(scale_px(6));
    head->addWidget(plain_label(box, QStringLiteral("●"), QStringLiteral("p2_marker_dot")));
    lbl_p2_markers_title = plain_label(box);
    head->addWidget(lbl_p2_markers_title);
    head->addStretch(1);
    // The count badges are hidden explicitly, and Qt keeps such a child hidden when its parent is
    // shown. Whoever fills in a count must therefore also show the badge.
    auto count_badge = [box] {
        auto *l = new QLabel(box);
        l->hide();
        return l;
    };
    badge_m_total = count_badge();
    badge_m_parts = count_badge();
    badge_m_workers = count_badge();
    head->addWidget(badge_m_total);
    head->addWidget(badge_m_parts);
    head->addWidget(badge_m_workers);
    bv->addLayout(head);

    marker_chips_container = new QWidget(box);
    marker_chips_container->setObjectName(QStringLiteral("marker_chips_container"));
    marker_chips_layout = new FlowLayout(marker_chips_container, 0, scale_px(6), scale_px(6));
    bv->addWidget(marker_chips_container);
    lbl_no_markers = new QLabel(box);
    lbl_no_markers->setAlignment(Qt::AlignCenter);
    bv->addWidget(lbl_no_markers);

    form_add_marker = new QWidget(box);
    form_add_marker->setObjectName(QStringLiteral("form_add_marker"));
    form_add_marker->setAttribute(Qt::WA_StyledBackground);
    auto *fv = new QVBoxLayout(form_add_marker);
    fv->setContentsMargins(scale_px(8), scale_px(8), scale_px(8), scale_px(8));
    fv->setSpacing(scale_px(6));
    auto *pills = new QHBoxLayout();
    pills->setSpacing(scale_px(6));
    lbl_type_prompt = plain_label(form_add_marker);
    btn_type_part = new QPushButton(form_add_marker);
    btn_type_worker = new QPushButton(form_add_marker);
    for (QPushButton *b : {btn_type_part, btn_type_worker}) {
        b->setFixedHeight(scale_px(26));
        b->setFocusPolicy(Qt::TabFocus);
    }
    pills->addWidget(lbl_type_prompt);
    pills->addWidget(btn_type_part);
    pills->addWidget(btn_type_worker);
    pills->addStretch(1);
    fv->addLayout(pills);
    auto *input = new QHBoxLayout();
    input->setSpacing(scale_px(6));
    txt_marker_name = new QLineEdit(form_add_marker);
    txt_marker_name->setFixedHeight(scale_px(28));
    btn_draw_roi = new QPushButton(form_add_marker);
    btn_draw_roi->setFixedHeight(scale_px(28));
    btn_draw_roi->setFocusPolicy(Qt::TabFocus);
    btn_cancel_add_marker = new QPushButton(form_add_marker);
    btn_cancel_add_marker->setFixedHeight(scale_px(28));
    btn_cancel_add_marker->setFocusPolicy(Qt::TabFocus);
    input->addWidget(txt_marker_name, 1);
    input->addWidget(btn_draw_roi);
    input->addWidget(btn_cancel_add_marker);
    fv->addLayout(input);
    bv->addWidget(form_add_marker);
    // Hidden explicitly, so showing the card does not bring the form up. It takes no room while
    // hidden, which leaves the open button directly under the chips or the empty-state label.
    form_add_marker->hide();

    btn_open_add_marker = new QPushButton(box);
    btn_open_add_marker->setFixedHeight(scale_px(32));
    btn_open_add_marker->setFocusPolicy(Qt::TabFocus);
    btn_open_add_marker->setCursor(Qt::PointingHandCursor);
    btn_open_add_marker->setText(add_marker_button_text(0.0));
    bv->addWidget(btn_open_add_marker);
    body->addWidget(box);

    auto *desc = new QFrame(body_phase2);
    desc->setObjectName(QStringLiteral("p2_description_box"));
    auto *dv = new QVBoxLayout(desc);
    dv->setContentsMargins(scale_px(10), scale_px(8), scale_px(10), scale_px(8));
    dv->setSpacing(scale_px(4));
    lbl_p2_desc_title = plain_label(desc);
    txt_process_desc = new QTextEdit(desc);
    // Formatted text that is pasted in arrives as plain text, so reading the description as plain
    // text loses nothing.
    txt_process_desc->setAcceptRichText(false);
    // Tab leaves the field instead of typing a tab character.
    txt_process_desc->setTabChangesFocus(true);
    txt_process_desc->setFixedHeight(scale_px(55));
    // The field is named by its title, in whatever language the title is in.
    lbl_p2_desc_title->setBuddy(txt_process_desc);
    dv->addWidget(lbl_p2_desc_title);
    dv->addWidget(txt_process_desc);
    body->addWidget(desc);

    _update_type_pills();
    // The handler receives the fixed strings "part" and "worker", not the captions of the buttons,
    // so the type does not change with the interface language.
    connect(btn_type_part, &QPushButton::clicked, this, [this] { _on_choose_marker_type(QStringLiteral("part")); });
    connect(btn_type_worker, &QPushButton::clicked, this, [this] { _on_choose_marker_type(QStringLiteral("worker")); });
    // Return in the name field and the draw button share one slot, so a check on the name belongs
    // in that slot to cover both.
    connect(txt_marker_name, &QLineEdit::returnPressed, this, &AIWorkflowAssistantPanel::_on_draw_new_marker);
    connect(btn_draw_roi, &QPushButton::clicked, this, &AIWorkflowAssistantPanel::_on_draw_new_marker);
    connect(btn_cancel_add_marker, &QPushButton::clicked, this, &AIWorkflowAssistantPanel::_on_cancel_add_marker);
    connect(btn_open_add_marker, &QPushButton::clicked, this, &AIWorkflowAssistantPanel::_on_open_add_marker);
    // QTextEdit emits textChanged for changes made by code as well as by typing, so code that
    // fills the field must block the signal if the slot should not take that for an edit.
    // Connecting after the set-up keeps the set-up from firing it.
    connect(txt_process_desc, &QTextEdit::textChanged, this, &AIWorkflowAssistantPanel::_on_description_changed);
}

// Hands only the title label back. The value label has to be looked up by its name, and because
// the four tiles use the same child names, the search must start at the tile: from the panel it
// could return the value of another tile. The tile is a child of the panel until the caller moves
// it.
QFrame *AIWorkflowAssistantPanel::make_tile(const QString &title, QLabel *&title_label) {
    // Its value's colour is the sheet's, by the tile's name.
    auto *tile = new QFrame(this);
    auto *v = new QVBoxLayout(tile);
    const int m = scale_px(4);
    v->setContentsMargins(m, m, m, m);
    v->setSpacing(scale_px(2));
    title_label = plain_label(tile, title, QStringLiteral("_lbl_title"));
    title_label->setAlignment(Qt::AlignCenter);
    auto *value = plain_label(tile, QStringLiteral("0"), QStringLiteral("_lbl_val"));
    value->setAlignment(Qt::AlignCenter);
    v->addWidget(title_label);
    v->addWidget(value);
    return tile;
}

// The progress section and the result summary both start hidden and are independent of each other,
// so each needs its own show or hide call as a run proceeds.
void AIWorkflowAssistantPanel::build_card_phase3() {
    QHBoxLayout *badges = nullptr;
    card_phase3 = make_card(3, lbl_p3_title, lbl_p3_chevron,
                            header_phase3, body_phase3, badges);
    lbl_p3_instant = make_header_badge();
    lbl_p3_status_badge = make_header_badge();
    badges->addWidget(lbl_p3_instant);
    badges->addWidget(lbl_p3_status_badge);
    finish_header(badges, lbl_p3_chevron, scale_px(40));
    auto *body = static_cast<QVBoxLayout *>(body_phase3->layout());

    btn_run_ai_all = new QPushButton(body_phase3);
    btn_run_ai_all->setFixedHeight(scale_px(38));
    body->addWidget(btn_run_ai_all);

    auto *actions = new QHBoxLayout();
    actions->setSpacing(scale_px(8));
    btn_run_ai_analysis = new QPushButton(body_phase3);
    btn_run_ai_report = new QPushButton(body_phase3);
    btn_view_report = new QPushButton(body_phase3);
    for (QPushButton *b : {btn_run_ai_all, btn_run_ai_analysis, btn_run_ai_report, btn_view_report}) {
        b->setFocusPolicy(Qt::TabFocus);
        b->setCursor(Qt::PointingHandCursor);
    }
    for (QPushButton *b : {btn_run_ai_analysis, btn_run_ai_report, btn_view_report}) b->setFixedHeight(scale_px(34));
    actions->addWidget(btn_run_ai_analysis, 1);
    actions->addWidget(btn_run_ai_report, 1);
    actions->addWidget(btn_view_report);
    body->addLayout(actions);

    progress_section = new QFrame(body_phase3);
    progress_section->setObjectName(QStringLiteral("progress_section"));
    auto *pv = new QVBoxLayout(progress_section);
    pv->setContentsMargins(scale_px(8), scale_px(6), scale_px(8), scale_px(6));
    pv->setSpacing(scale_px(6));
    auto *info = new QHBoxLayout();
    lbl_progress_msg = plain_label(progress_section);
    lbl_progress_pct = plain_label(progress_section, QStringLiteral("0%"));
    btn_cancel_task = new QPushButton(progress_section);
    btn_cancel_task->setFocusPolicy(Qt::TabFocus);
    info->addWidget(lbl_progress_msg, 1);
    info->addWidget(lbl_progress_pct);
    info->addWidget(btn_cancel_task);
    pv->addLayout(info);
    // Takes the height unscaled. The range makes setValue a percentage, and QProgressBar ignores
    // values outside 0 to 100. A new bar has no value yet, so setting 0 gives it a defined start.
    // The bar's own text is off; the percentage has a separate label.
    auto make_bar = [this](int height) {
        auto *bar = new QProgressBar(progress_section);
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setFixedHeight(scale_px(height));
        bar->setTextVisible(false);
        return bar;
    };
    bar_total = make_bar(8);
    bar_unit = make_bar(6);
    pv->addWidget(bar_total);
    pv->addWidget(bar_unit);
    lbl_queue_detail = plain_label(progress_section);
    // Hidden separately from the section, so showing progress_section does not reveal it.
    lbl_queue_detail->hide();
    pv->addWidget(lbl_queue_detail);
    progress_section->hide();
    body->addWidget(progress_section);

    result_summary_card = new QFrame(body_phase3);
    result_summary_card->setObjectName(QStringLiteral("result_summary_card"));
    auto *rv = new QVBoxLayout(result_summary_card);
    rv->setContentsMargins(scale_px(8), scale_px(6), scale_px(8), scale_px(6));
    rv->setSpacing(scale_px(6));
    auto *rhead = new QHBoxLayout();
    rhead->setSpacing(scale_px(6));
    rhead->addWidget(plain_label(result_summary_card, QStringLiteral("✓"), QStringLiteral("result_check")));
    lbl_success = plain_label(result_summary_card);
    rhead->addWidget(lbl_success);
    rhead->addStretch(1);
    rv->addLayout(rhead);
    auto *tiles = new QHBoxLayout();
    tiles->setSpacing(scale_px(6));
    // The titles VA, BVA and NVA are untranslated literals, so their labels are not kept in
    // fields; the tiles still own them, and each call overwrites this variable. The total's title
    // is translated, and its label is kept.
    QLabel *ignored = nullptr;
    tile_total = make_tile(tr_ui(QStringLiteral("ai.total_elements"), QStringLiteral("Total Elements")),
                           lbl_tile_total_title);
    tile_va = make_tile(QStringLiteral("VA"), ignored);
    tile_bva = make_tile(QStringLiteral("BVA"), ignored);
    tile_nva = make_tile(QStringLiteral("NVA"), ignored);
    for (QFrame *t : {tile_total, tile_va, tile_bva, tile_nva}) {
        // The tiles layout is not attached to a widget until it is added to the summary card's
        // layout below, so adding a tile to it would not yet move the tile there; the parent is
        // set by hand.
        t->setParent(result_summary_card);
        tiles->addWidget(t, 1);
    }
    rv->addLayout(tiles);
    result_summary_card->hide();
    body->addWidget(result_summary_card);

    connect(btn_run_ai_all, &QPushButton::clicked, this, &AIWorkflowAssistantPanel::_on_run_all);
    connect(btn_run_ai_analysis, &QPushButton::clicked, this, &AIWorkflowAssistantPanel::_on_run_analysis);
    connect(btn_run_ai_report, &QPushButton::clicked, this, &AIWorkflowAssistantPanel::_on_run_report);
    connect(btn_view_report, &QPushButton::clicked, this, &AIWorkflowAssistantPanel::_on_view_report);
    connect(btn_cancel_task, &QPushButton::clicked, this, &AIWorkflowAssistantPanel::_on_cancel_task);
}
