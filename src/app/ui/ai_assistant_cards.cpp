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

namespace {

QString px(const AIWorkflowAssistantPanel *p, double v) { return QString::number(p->scale_px(v)); }

QLabel *plain_label(QWidget *parent, const QString &style, const QString &text = QString()) {
    auto *l = new QLabel(text, parent);
    // The cards show unit, part and file names and model texts: never markup.
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(style + QStringLiteral(" background: transparent; border: none;"));
    return l;
}

} // namespace

QFrame *AIWorkflowAssistantPanel::make_card(int phase, const QString &border, const QString &accent, QLabel *&title,
                                            QLabel *&chevron, QWidget *&header, QWidget *&body, QHBoxLayout *&badges) {
    auto *card = new QFrame(this);
    const QString name = QStringLiteral("card_phase%1").arg(phase);
    card->setObjectName(name);
    card->setStyleSheet(QStringLiteral("#%1 { background: #ffffff; border: 1px solid %2; border-left: %3px solid %4; "
                                       "border-radius: %5px; }")
                            .arg(name, border, px(this, 4), accent, px(this, 10)));
    auto *v = new QVBoxLayout(card);
    v->setContentsMargins(scale_px(12), scale_px(10), scale_px(12), scale_px(12));
    v->setSpacing(scale_px(10));

    header = new QWidget(card);
    header->setCursor(Qt::PointingHandCursor);
    auto *h = new QHBoxLayout(header);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(scale_px(6));
    auto *disc = new QLabel(QString::number(phase), header);
    disc->setFixedSize(scale_px(20), scale_px(20));
    disc->setAlignment(Qt::AlignCenter);
    disc->setStyleSheet(QStringLiteral("background: %1; color: #ffffff; font-weight: 800; font-size: %2px; "
                                       "border-radius: %3px; border: none;")
                            .arg(accent, px(this, 11), px(this, 10)));
    title = plain_label(header, QStringLiteral("font-weight: 800; font-size: %1px; color: #0f172a;").arg(px(this, 12)));
    chevron = plain_label(header, QStringLiteral("font-size: %1px; color: %2; font-weight: bold;").arg(px(this, 10), accent),
                          QStringLiteral("▲"));
    chevron->setObjectName(QStringLiteral("lbl_p%1_chevron").arg(phase));
    h->addWidget(disc);
    h->addWidget(title);
    badges = h;
    header->installEventFilter(this);
    v->addWidget(header);

    body = new QWidget(card);
    body->setObjectName(QStringLiteral("body_phase%1").arg(phase));
    auto *b = new QVBoxLayout(body);
    b->setContentsMargins(0, 0, 0, 0);
    b->setSpacing(scale_px(10));
    v->addWidget(body);
    return card;
}

QLabel *AIWorkflowAssistantPanel::make_header_badge(const QString &bg, const QString &fg, const QString &border,
                                                    int weight) {
    auto *l = new QLabel(this);
    l->setStyleSheet(QStringLiteral("background: %1; color: %2; border: 1px solid %3; font-size: %4px; font-weight: %5; "
                                    "padding: %6px %7px; border-radius: %8px;")
                         .arg(bg, fg, border, px(this, 10), QString::number(weight), px(this, 2), px(this, 6),
                              px(this, 4)));
    return l;
}

// Every label inside a card header lets the press reach the header row; a
// long badge is cut rather than widening the card.
static void finish_header(QHBoxLayout *h, QLabel *chevron, int min_badge_width) {
    h->addStretch(1);
    h->addWidget(chevron);
    for (int i = 0; i < h->count(); ++i)
        if (QWidget *w = h->itemAt(i)->widget()) {
            w->setAttribute(Qt::WA_TransparentForMouseEvents);
            if (i >= 2 && w != chevron) w->setMinimumWidth(min_badge_width);
        }
}

void AIWorkflowAssistantPanel::build_card_phase1() {
    QHBoxLayout *badges = nullptr;
    card_phase1 = make_card(1, QStringLiteral("#bae6fd"), QStringLiteral("#0284c7"), lbl_p1_title, lbl_p1_chevron,
                            header_phase1, body_phase1, badges);
    lbl_p1_opt = make_header_badge(QStringLiteral("#f0f9ff"), QStringLiteral("#0369a1"), QStringLiteral("#bae6fd"), 600);
    lbl_p1_status_badge =
        make_header_badge(QStringLiteral("#f0f9ff"), QStringLiteral("#0284c7"), QStringLiteral("#bae6fd"), 600);
    badges->addWidget(lbl_p1_opt);
    badges->addWidget(lbl_p1_status_badge);
    finish_header(badges, lbl_p1_chevron, scale_px(40));
    auto *body = static_cast<QVBoxLayout *>(body_phase1->layout());

    lbl_p1_desc = plain_label(body_phase1, QStringLiteral("color: #475569; font-size: %1px; line-height: 1.4;").arg(px(this, 11)));
    lbl_p1_desc->setWordWrap(true);
    body->addWidget(lbl_p1_desc);

    auto *row = new QHBoxLayout();
    row->setSpacing(scale_px(8));
    // The work-area box.
    auto *wa = new QFrame(body_phase1);
    wa->setObjectName(QStringLiteral("p1_work_area_box"));
    wa->setStyleSheet(QStringLiteral("#p1_work_area_box { background: #f8fafc; border: 1px solid #e2e8f0; "
                                     "border-radius: %1px; }")
                          .arg(px(this, 8)));
    auto *wav = new QVBoxLayout(wa);
    wav->setContentsMargins(scale_px(10), scale_px(8), scale_px(10), scale_px(8));
    wav->setSpacing(scale_px(6));
    auto *wa_top = new QHBoxLayout();
    wa_top->setSpacing(scale_px(4));
    wa_top->addWidget(plain_label(wa, QStringLiteral("color: #c40030; font-size: %1px;").arg(px(this, 9)), QStringLiteral("●")));
    lbl_p1_wa_title =
        plain_label(wa, QStringLiteral("font-weight: 700; font-size: %1px; color: #1e293b;").arg(px(this, 11)));
    wa_top->addWidget(lbl_p1_wa_title);
    wa_top->addStretch(1);
    lbl_wa_status = new QLabel(wa);
    lbl_wa_status->setStyleSheet(QStringLiteral("background: #f1f5f9; color: #64748b; border: 1px solid #cbd5e1; "
                                                "font-size: %1px; font-weight: 600; padding: %2px %3px; border-radius: %4px;")
                                     .arg(px(this, 10), px(this, 2), px(this, 5), px(this, 3)));
    lbl_wa_status->setText(tr_ui(QStringLiteral("ai.full_screen_detect"), QStringLiteral("Full Screen Detection")));
    wa_top->addWidget(lbl_wa_status);
    wav->addLayout(wa_top);
    auto *wa_buttons = new QHBoxLayout();
    wa_buttons->setSpacing(scale_px(4));
    btn_draw_work_area = new QPushButton(wa);
    btn_draw_work_area->setFixedHeight(scale_px(30));
    btn_draw_work_area->setFocusPolicy(Qt::TabFocus);
    btn_draw_work_area->setText(tr_ui(QStringLiteral("ai.btn_draw_work_area"), QStringLiteral("Set Work Area (Red)")));
    btn_show_work_area = new QPushButton(wa);
    btn_show_work_area->setFixedHeight(scale_px(30));
    btn_show_work_area->setFocusPolicy(Qt::TabFocus);
    btn_show_work_area->setText(QStringLiteral("👁️ ") + tr_ui(QStringLiteral("ai.show"), QStringLiteral("Show")));
    btn_show_work_area->setStyleSheet(
        QStringLiteral("QPushButton { background: #ffffff; color: #047857; border: 1px solid #a7f3d0; border-radius: %1px; "
                       "font-size: %2px; font-weight: 600; padding: 0px %3px; } "
                       "QPushButton:hover { background: #ecfdf5; }")
            .arg(px(this, 6), px(this, 11), px(this, 8)));
    btn_delete_work_area = new QPushButton(QStringLiteral("🗑️"), wa);
    btn_delete_work_area->setFixedSize(scale_px(30), scale_px(30));
    btn_delete_work_area->setFocusPolicy(Qt::TabFocus);
    btn_delete_work_area->setStyleSheet(
        QStringLiteral("QPushButton { background: #fff1f2; color: #e11d48; border: 1px solid #fecdd3; border-radius: %1px; "
                       "font-size: %2px; "
                       "padding: 0px; } QPushButton:hover { background: #ffe4e6; }")
            .arg(px(this, 6), px(this, 11)));
    wa_buttons->addWidget(btn_draw_work_area, 1);
    wa_buttons->addWidget(btn_show_work_area);
    wa_buttons->addWidget(btn_delete_work_area);
    wav->addLayout(wa_buttons);
    row->addWidget(wa, 1);

    // The auto-classify box.
    auto *ac = new QFrame(body_phase1);
    ac->setObjectName(QStringLiteral("p1_auto_classify_box"));
    ac->setStyleSheet(QStringLiteral("#p1_auto_classify_box { background: #f8fafc; border: 1px solid #bae6fd; "
                                     "border-radius: %1px; }")
                          .arg(px(this, 8)));
    auto *acv = new QVBoxLayout(ac);
    acv->setContentsMargins(scale_px(10), scale_px(8), scale_px(10), scale_px(8));
    acv->setSpacing(scale_px(6));
    auto *ac_top = new QHBoxLayout();
    ac_top->setSpacing(scale_px(4));
    ac_top->addWidget(plain_label(ac, QStringLiteral("color: #0284c7; font-size: %1px;").arg(px(this, 11)), QStringLiteral("⚡")));
    lbl_p1_auto_title =
        plain_label(ac, QStringLiteral("font-weight: 700; font-size: %1px; color: #1e293b;").arg(px(this, 11)));
    ac_top->addWidget(lbl_p1_auto_title);
    ac_top->addStretch(1);
    lbl_p1_auto_sens = new QLabel(ac);
    lbl_p1_auto_sens->setStyleSheet(QStringLiteral("background: #f0f9ff; color: #0284c7; border: 1px solid #bae6fd; "
                                                   "font-size: %1px; font-weight: 600; padding: %2px %3px; "
                                                   "border-radius: %4px;")
                                        .arg(px(this, 10), px(this, 2), px(this, 5), px(this, 3)));
    ac_top->addWidget(lbl_p1_auto_sens);
    acv->addLayout(ac_top);
    btn_run_classify = new QPushButton(ac);
    btn_run_classify->setFixedHeight(scale_px(30));
    btn_run_classify->setFocusPolicy(Qt::TabFocus);
    btn_run_classify->setCursor(Qt::PointingHandCursor);
    btn_run_classify->setStyleSheet(
        QStringLiteral("QPushButton { background: #0284c7; color: #ffffff; border: 1px solid #0369a1; border-radius: %1px; "
                       "font-size: %2px; font-weight: 700; } "
                       "QPushButton:hover { background: #0369a1; }")
            .arg(px(this, 6), px(this, 11)));
    acv->addWidget(btn_run_classify);
    row->addWidget(ac, 1);
    body->addLayout(row);

    // The representative-cycle section.
    auto *rep = new QFrame(body_phase1);
    rep->setObjectName(QStringLiteral("p1_rep_cycle_box"));
    rep->setStyleSheet(QStringLiteral("#p1_rep_cycle_box { background: #ffffff; border: 1px solid #e2e8f0; "
                                      "border-radius: %1px; padding: %2px; }")
                           .arg(px(this, 8), px(this, 6)));
    auto *repv = new QVBoxLayout(rep);
    repv->setContentsMargins(scale_px(8), scale_px(6), scale_px(8), scale_px(6));
    repv->setSpacing(scale_px(6));
    auto *rep_head = new QHBoxLayout();
    rep_head->setSpacing(scale_px(6));
    lbl_p1_rep_title =
        plain_label(rep, QStringLiteral("font-weight: 700; font-size: %1px; color: #1e293b;").arg(px(this, 11)));
    lbl_rec_info = plain_label(rep, QStringLiteral("font-size: %1px; color: #059669; font-weight: 600;").arg(px(this, 10)));
    lbl_interval_info = plain_label(
        rep, QStringLiteral("font-size: %1px; color: #0284c7; font-family: monospace; font-weight: 600;").arg(px(this, 10)));
    // Long texts wrap instead of widening the card past the panel.
    for (QLabel *l : {lbl_p1_wa_title, lbl_p1_auto_title, lbl_rec_info, lbl_interval_info}) l->setWordWrap(true);
    rep_head->addWidget(lbl_p1_rep_title);
    rep_head->addWidget(lbl_rec_info);
    rep_head->addStretch(1);
    rep_head->addWidget(lbl_interval_info);
    repv->addLayout(rep_head);
    cycle_chips_container = new QWidget(rep);
    cycle_chips_container->setObjectName(QStringLiteral("cycle_chips_container"));
    cycle_chips_layout = new FlowLayout(cycle_chips_container, 0, scale_px(6), scale_px(6));
    repv->addWidget(cycle_chips_container);
    lbl_no_cycles = new QLabel(rep);
    lbl_no_cycles->setWordWrap(true);
    lbl_no_cycles->setStyleSheet(QStringLiteral("color: #64748b; font-size: %1px; line-height: 1.4; background: #f8fafc; "
                                                "border: 1px solid #e2e8f0; border-radius: %2px; padding: %3px;")
                                     .arg(px(this, 11), px(this, 6), px(this, 8)));
    repv->addWidget(lbl_no_cycles);
    body->addWidget(rep);

    connect(btn_draw_work_area, &QPushButton::clicked, this, &AIWorkflowAssistantPanel::_on_draw_work_area);
    connect(btn_show_work_area, &QPushButton::clicked, this, &AIWorkflowAssistantPanel::_on_show_work_area);
    connect(btn_delete_work_area, &QPushButton::clicked, this, &AIWorkflowAssistantPanel::_on_delete_work_area);
    connect(btn_run_classify, &QPushButton::clicked, this, &AIWorkflowAssistantPanel::_on_run_classify);
}

void AIWorkflowAssistantPanel::build_card_phase2() {
    QHBoxLayout *badges = nullptr;
    card_phase2 = make_card(2, QStringLiteral("#fde68a"), QStringLiteral("#d97706"), lbl_p2_title, lbl_p2_chevron,
                            header_phase2, body_phase2, badges);
    lbl_p2_unit_badge =
        make_header_badge(QStringLiteral("#fef3c7"), QStringLiteral("#92400e"), QStringLiteral("#fcd34d"), 600);
    lbl_p2_opt = make_header_badge(QStringLiteral("#fffbeb"), QStringLiteral("#b45309"), QStringLiteral("#fde68a"), 600);
    badges->addWidget(lbl_p2_unit_badge);
    badges->addWidget(lbl_p2_opt);
    finish_header(badges, lbl_p2_chevron, scale_px(40));
    auto *body = static_cast<QVBoxLayout *>(body_phase2->layout());

    lbl_p2_desc = plain_label(body_phase2, QStringLiteral("color: #475569; font-size: %1px; line-height: 1.4;").arg(px(this, 11)));
    lbl_p2_desc->setWordWrap(true);
    body->addWidget(lbl_p2_desc);

    auto *box = new QFrame(body_phase2);
    box->setObjectName(QStringLiteral("p2_marker_box"));
    box->setStyleSheet(QStringLiteral("#p2_marker_box { background: #ffffff; border: 1px solid #e2e8f0; "
                                      "border-radius: %1px; }")
                           .arg(px(this, 8)));
    auto *bv = new QVBoxLayout(box);
    bv->setContentsMargins(scale_px(10), scale_px(8), scale_px(10), scale_px(8));
    bv->setSpacing(scale_px(8));
    auto *head = new QHBoxLayout();
    head->setSpacing(scale_px(6));
    head->addWidget(plain_label(box, QStringLiteral("color: #6366f1; font-size: %1px;").arg(px(this, 9)), QStringLiteral("●")));
    lbl_p2_markers_title =
        plain_label(box, QStringLiteral("font-weight: 700; font-size: %1px; color: #1e293b;").arg(px(this, 11)));
    head->addWidget(lbl_p2_markers_title);
    head->addStretch(1);
    auto count_badge = [this, box](const QString &bg, const QString &fg, const QString &border) {
        auto *l = new QLabel(box);
        l->setStyleSheet(QStringLiteral("background: %1; color: %2; border: %3; border-radius: %4px; padding: %5px %6px; "
                                        "font-weight: 700; font-size: %7px;")
                             .arg(bg, fg, border, px(this, 4), px(this, 1), px(this, 6), px(this, 10)));
        l->hide();
        return l;
    };
    badge_m_total = count_badge(QStringLiteral("#ffffff"), QStringLiteral("#0f172a"), QStringLiteral("1.5px solid #0f172a"));
    badge_m_parts = count_badge(QStringLiteral("#f0f9ff"), QStringLiteral("#0284c7"), QStringLiteral("1px solid #bae6fd"));
    badge_m_workers =
        count_badge(QStringLiteral("#fef3c7"), QStringLiteral("#d97706"), QStringLiteral("1px solid #fde68a"));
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
    lbl_no_markers->setStyleSheet(QStringLiteral("color: #94a3b8; font-size: %1px; background: #f8fafc; border: 1px solid "
                                                 "#e2e8f0; border-radius: %2px; padding: %3px;")
                                      .arg(px(this, 11), px(this, 6), px(this, 10)));
    bv->addWidget(lbl_no_markers);

    form_add_marker = new QWidget(box);
    form_add_marker->setObjectName(QStringLiteral("form_add_marker"));
    form_add_marker->setAttribute(Qt::WA_StyledBackground);
    form_add_marker->setStyleSheet(QStringLiteral("#form_add_marker { background: #f8fafc; border: 1px solid #cbd5e1; "
                                                  "border-radius: %1px; }")
                                       .arg(px(this, 6)));
    auto *fv = new QVBoxLayout(form_add_marker);
    fv->setContentsMargins(scale_px(8), scale_px(8), scale_px(8), scale_px(8));
    fv->setSpacing(scale_px(6));
    auto *pills = new QHBoxLayout();
    pills->setSpacing(scale_px(6));
    lbl_type_prompt = plain_label(form_add_marker,
                                  QStringLiteral("font-weight: 600; font-size: %1px; color: #334155;").arg(px(this, 11)));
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
    btn_draw_roi->setStyleSheet(
        QStringLiteral("QPushButton { background: #4f46e5; color: #ffffff; border: 1px solid #4338ca; border-radius: %1px; "
                       "font-weight: 700; font-size: %2px; padding: 0px %3px; } "
                       "QPushButton:hover { background: #4338ca; }")
            .arg(px(this, 4), px(this, 11), px(this, 10)));
    btn_cancel_add_marker = new QPushButton(form_add_marker);
    btn_cancel_add_marker->setFixedHeight(scale_px(28));
    btn_cancel_add_marker->setFocusPolicy(Qt::TabFocus);
    btn_cancel_add_marker->setStyleSheet(
        QStringLiteral("QPushButton { background: #ffffff; color: #64748b; border: 1px solid #cbd5e1; border-radius: %1px; "
                       "font-size: %2px; padding: 0px %3px; } "
                       "QPushButton:hover { background: #f1f5f9; }")
            .arg(px(this, 4), px(this, 11), px(this, 8)));
    input->addWidget(txt_marker_name, 1);
    input->addWidget(btn_draw_roi);
    input->addWidget(btn_cancel_add_marker);
    fv->addLayout(input);
    bv->addWidget(form_add_marker);
    form_add_marker->hide();

    btn_open_add_marker = new QPushButton(box);
    btn_open_add_marker->setFixedHeight(scale_px(32));
    btn_open_add_marker->setFocusPolicy(Qt::TabFocus);
    btn_open_add_marker->setCursor(Qt::PointingHandCursor);
    btn_open_add_marker->setStyleSheet(
        QStringLiteral("QPushButton { background: #eef2ff; color: #4338ca; border: 1px solid #c7d2fe; border-radius: %1px; "
                       "font-weight: 700; font-size: %2px; } "
                       "QPushButton:hover { background: #e0e7ff; border-color: #a5b4fc; }")
            .arg(px(this, 6), px(this, 11)));
    btn_open_add_marker->setText(add_marker_button_text(0.0));
    bv->addWidget(btn_open_add_marker);
    body->addWidget(box);

    auto *desc = new QFrame(body_phase2);
    desc->setObjectName(QStringLiteral("p2_description_box"));
    desc->setStyleSheet(QStringLiteral("#p2_description_box { background: #ffffff; border: 1px solid #e2e8f0; "
                                       "border-radius: %1px; }")
                            .arg(px(this, 8)));
    auto *dv = new QVBoxLayout(desc);
    dv->setContentsMargins(scale_px(10), scale_px(8), scale_px(10), scale_px(8));
    dv->setSpacing(scale_px(4));
    lbl_p2_desc_title =
        plain_label(desc, QStringLiteral("font-weight: 700; font-size: %1px; color: #1e293b;").arg(px(this, 11)));
    txt_process_desc = new QTextEdit(desc);
    txt_process_desc->setAcceptRichText(false);
    // Tab leaves the field instead of typing a tab character.
    txt_process_desc->setTabChangesFocus(true);
    txt_process_desc->setFixedHeight(scale_px(55));
    txt_process_desc->setStyleSheet(
        QStringLiteral("QTextEdit { background: #f8fafc; color: #0f172a; border: 1px solid #cbd5e1; border-radius: %1px; "
                       "font-size: %2px; padding: %3px; } QTextEdit:focus { border-color: #f59e0b; background: #ffffff; }")
            .arg(px(this, 6), px(this, 11), px(this, 4)));
    // The field is named by its title, in whatever language the title is in.
    lbl_p2_desc_title->setBuddy(txt_process_desc);
    dv->addWidget(lbl_p2_desc_title);
    dv->addWidget(txt_process_desc);
    body->addWidget(desc);

    _update_type_pills();
    connect(btn_type_part, &QPushButton::clicked, this, [this] { _on_choose_marker_type(QStringLiteral("part")); });
    connect(btn_type_worker, &QPushButton::clicked, this, [this] { _on_choose_marker_type(QStringLiteral("worker")); });
    connect(txt_marker_name, &QLineEdit::returnPressed, this, &AIWorkflowAssistantPanel::_on_draw_new_marker);
    connect(btn_draw_roi, &QPushButton::clicked, this, &AIWorkflowAssistantPanel::_on_draw_new_marker);
    connect(btn_cancel_add_marker, &QPushButton::clicked, this, &AIWorkflowAssistantPanel::_on_cancel_add_marker);
    connect(btn_open_add_marker, &QPushButton::clicked, this, &AIWorkflowAssistantPanel::_on_open_add_marker);
    connect(txt_process_desc, &QTextEdit::textChanged, this, &AIWorkflowAssistantPanel::_on_description_changed);
}

QFrame *AIWorkflowAssistantPanel::make_tile(const QString &title, const QString &color, QLabel *&title_label) {
    auto *tile = new QFrame(this);
    tile->setStyleSheet(QStringLiteral(".QFrame { background: #ffffff; border: 1px solid #e2e8f0; "
                                       "border-radius: %1px; }")
                            .arg(px(this, 6)));
    auto *v = new QVBoxLayout(tile);
    const int m = scale_px(4);
    v->setContentsMargins(m, m, m, m);
    v->setSpacing(scale_px(2));
    title_label = plain_label(tile, QStringLiteral("color: #64748b; font-size: %1px; font-weight: 600;").arg(px(this, 10)), title);
    title_label->setObjectName(QStringLiteral("_lbl_title"));
    title_label->setAlignment(Qt::AlignCenter);
    auto *value = plain_label(
        tile, QStringLiteral("color: %1; font-size: %2px; font-weight: 800; font-family: monospace;").arg(color, px(this, 12)),
        QStringLiteral("0"));
    value->setObjectName(QStringLiteral("_lbl_val"));
    value->setAlignment(Qt::AlignCenter);
    v->addWidget(title_label);
    v->addWidget(value);
    return tile;
}

void AIWorkflowAssistantPanel::build_card_phase3() {
    QHBoxLayout *badges = nullptr;
    card_phase3 = make_card(3, QStringLiteral("#d8b4fe"), QStringLiteral("#9333ea"), lbl_p3_title, lbl_p3_chevron,
                            header_phase3, body_phase3, badges);
    lbl_p3_instant =
        make_header_badge(QStringLiteral("#ecfdf5"), QStringLiteral("#059669"), QStringLiteral("#a7f3d0"), 700);
    lbl_p3_status_badge =
        make_header_badge(QStringLiteral("#f3e8ff"), QStringLiteral("#7e22ce"), QStringLiteral("#d8b4fe"), 600);
    badges->addWidget(lbl_p3_instant);
    badges->addWidget(lbl_p3_status_badge);
    finish_header(badges, lbl_p3_chevron, scale_px(40));
    auto *body = static_cast<QVBoxLayout *>(body_phase3->layout());

    const QString disabled =
        QStringLiteral(" QPushButton:disabled { background: #f1f5f9; color: #94a3b8; border-color: #cbd5e1; }");
    btn_run_ai_all = new QPushButton(body_phase3);
    btn_run_ai_all->setFixedHeight(scale_px(38));
    btn_run_ai_all->setStyleSheet(
        QStringLiteral("QPushButton { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #6d28d9, stop:1 #8b5cf6); "
                       "color: #ffffff; border: 1px solid #5b21b6; border-radius: %1px; font-size: %2px; font-weight: 800; "
                       "padding: 0px %3px; } QPushButton:hover { background: "
                       "qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #7c3aed, stop:1 #a78bfa); }")
            .arg(px(this, 8), px(this, 12), px(this, 12)) +
        disabled);
    body->addWidget(btn_run_ai_all);

    auto *actions = new QHBoxLayout();
    actions->setSpacing(scale_px(8));
    btn_run_ai_analysis = new QPushButton(body_phase3);
    btn_run_ai_analysis->setStyleSheet(
        QStringLiteral("QPushButton { background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #a50034, stop:1 #c40030); "
                       "color: #ffffff; border: 1px solid #880022; border-radius: %1px; font-size: %2px; font-weight: 800; "
                       "padding: 0px %3px; } QPushButton:hover { background: "
                       "qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #c40030, stop:1 #e60044); }")
            .arg(px(this, 8), px(this, 11), px(this, 12)) +
        disabled);
    btn_run_ai_report = new QPushButton(body_phase3);
    btn_run_ai_report->setStyleSheet(
        QStringLiteral("QPushButton { background: #059669; color: #ffffff; border: 1px solid #047857; border-radius: %1px; "
                       "font-size: %2px; font-weight: 700; padding: 0px %3px; } "
                       "QPushButton:hover { background: #047857; }")
            .arg(px(this, 8), px(this, 11), px(this, 12)) +
        disabled);
    btn_view_report = new QPushButton(body_phase3);
    btn_view_report->setStyleSheet(
        QStringLiteral("QPushButton { background: #ffffff; color: #0f172a; border: 1px solid #cbd5e1; border-radius: %1px; "
                       "font-size: %2px; font-weight: 600; padding: 0px %3px; } "
                       "QPushButton:hover { background: #f8fafc; border-color: #94a3b8; }")
            .arg(px(this, 8), px(this, 11), px(this, 10)));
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
    progress_section->setStyleSheet(QStringLiteral("#progress_section { background: #ffffff; border: 1px solid #cbd5e1; "
                                                   "border-radius: %1px; padding: %2px; }")
                                        .arg(px(this, 8), px(this, 8)));
    auto *pv = new QVBoxLayout(progress_section);
    pv->setContentsMargins(scale_px(8), scale_px(6), scale_px(8), scale_px(6));
    pv->setSpacing(scale_px(6));
    auto *info = new QHBoxLayout();
    lbl_progress_msg = plain_label(progress_section,
                                   QStringLiteral("font-size: %1px; color: #334155; font-weight: 600;").arg(px(this, 11)));
    lbl_progress_pct = plain_label(
        progress_section,
        QStringLiteral("font-size: %1px; color: #c40030; font-family: monospace; font-weight: 800;").arg(px(this, 12)),
        QStringLiteral("0%"));
    btn_cancel_task = new QPushButton(progress_section);
    btn_cancel_task->setFocusPolicy(Qt::TabFocus);
    btn_cancel_task->setStyleSheet(
        QStringLiteral("QPushButton { background: #fff1f2; color: #e11d48; border: 1px solid #fecdd3; border-radius: %1px; "
                       "font-size: %2px; font-weight: 700; padding: %3px %4px; } QPushButton:hover { background: #ffe4e6; }")
            .arg(px(this, 4), px(this, 10), px(this, 2), px(this, 8)));
    info->addWidget(lbl_progress_msg, 1);
    info->addWidget(lbl_progress_pct);
    info->addWidget(btn_cancel_task);
    pv->addLayout(info);
    auto make_bar = [this](int height, int groove_radius, const QString &chunk, int chunk_radius) {
        auto *bar = new QProgressBar(progress_section);
        bar->setRange(0, 100);
        bar->setValue(0);
        bar->setFixedHeight(scale_px(height));
        bar->setTextVisible(false);
        bar->setStyleSheet(QStringLiteral("QProgressBar { background: #f1f5f9; border: 1px solid #e2e8f0; border-radius: %1px; } "
                                          "QProgressBar::chunk { background: %2; border-radius: %3px; }")
                               .arg(px(this, groove_radius), chunk, px(this, chunk_radius)));
        return bar;
    };
    bar_total = make_bar(8, 4, QStringLiteral("qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #a50034, stop:1 #c40030)"), 3);
    bar_unit = make_bar(6, 3, QStringLiteral("#9333ea"), 2);
    pv->addWidget(bar_total);
    pv->addWidget(bar_unit);
    lbl_queue_detail = plain_label(progress_section,
                                   QStringLiteral("font-size: %1px; color: #64748b; font-weight: 600;").arg(px(this, 10)));
    lbl_queue_detail->hide();
    pv->addWidget(lbl_queue_detail);
    progress_section->hide();
    body->addWidget(progress_section);

    result_summary_card = new QFrame(body_phase3);
    result_summary_card->setObjectName(QStringLiteral("result_summary_card"));
    result_summary_card->setStyleSheet(QStringLiteral("#result_summary_card { background: #f0fdf4; border: 1px solid #bbf7d0; "
                                                      "border-radius: %1px; padding: %2px; }")
                                           .arg(px(this, 8), px(this, 8)));
    auto *rv = new QVBoxLayout(result_summary_card);
    rv->setContentsMargins(scale_px(8), scale_px(6), scale_px(8), scale_px(6));
    rv->setSpacing(scale_px(6));
    auto *rhead = new QHBoxLayout();
    rhead->setSpacing(scale_px(6));
    rhead->addWidget(plain_label(result_summary_card,
                                 QStringLiteral("color: #16a34a; font-size: %1px; font-weight: bold;").arg(px(this, 13)),
                                 QStringLiteral("✓")));
    lbl_success = plain_label(result_summary_card,
                              QStringLiteral("color: #14532d; font-size: %1px; font-weight: 700;").arg(px(this, 11)));
    rhead->addWidget(lbl_success);
    rhead->addStretch(1);
    rv->addLayout(rhead);
    auto *tiles = new QHBoxLayout();
    tiles->setSpacing(scale_px(6));
    QLabel *ignored = nullptr;
    tile_total = make_tile(tr_ui(QStringLiteral("ai.total_elements"), QStringLiteral("Total Elements")),
                           QStringLiteral("#0f172a"), lbl_tile_total_title);
    tile_va = make_tile(QStringLiteral("VA"), QStringLiteral("#059669"), ignored);
    tile_bva = make_tile(QStringLiteral("BVA"), QStringLiteral("#d97706"), ignored);
    tile_nva = make_tile(QStringLiteral("NVA"), QStringLiteral("#e11d48"), ignored);
    for (QFrame *t : {tile_total, tile_va, tile_bva, tile_nva}) {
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
