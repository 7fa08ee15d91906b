#include "app/ui/ai_workflow_assistant_panel.h"

#include "app/i18n.h"
#include "app/ui/ui_scale.h"
#include "main/cwidget.h"

#include <QLabel>
#include <QVBoxLayout>

using qor::i18n::tr_ui;

AIWorkflowAssistantPanel::AIWorkflowAssistantPanel(CWidget *window, QWidget *parent)
    : QFrame(parent ? parent : window), window_(window) {
    setObjectName(QStringLiteral("ai_workflow_assistant_panel"));
    auto *l = new QVBoxLayout(this);
    const int m = qor::scale_px(12);
    l->setContentsMargins(m, m, m, m);
    l->setSpacing(qor::scale_px(10));
    lbl_title = new QLabel(this);
    lbl_title->setStyleSheet(QStringLiteral("color: #a50034; font-size: %1px; font-weight: 800;").arg(qor::scale_px(15)));
    lbl_unit_badge = new QLabel(this);
    lbl_unit_badge->setStyleSheet(QStringLiteral("color: #0b57d0; background: #e8f0fe; border-radius: 4px; "
                                                 "padding: 2px 8px; font-weight: 700;"));
    lbl_phase_prepare = new QLabel(this);
    lbl_phase_analyze = new QLabel(this);
    lbl_phase_report = new QLabel(this);
    for (QLabel *phase : {lbl_phase_prepare, lbl_phase_analyze, lbl_phase_report}) {
        phase->setWordWrap(true);
        phase->setStyleSheet(QStringLiteral("background: #ffffff; border: 1px solid #e3e5ea; border-radius: 8px; "
                                            "padding: 10px; color: #1f2430; font-weight: 700;"));
    }
    l->addWidget(lbl_title);
    l->addWidget(lbl_unit_badge, 0, Qt::AlignLeft);
    l->addWidget(lbl_phase_prepare);
    l->addWidget(lbl_phase_analyze);
    l->addWidget(lbl_phase_report);
    l->addStretch(1);
    retranslate_ui();
}

void AIWorkflowAssistantPanel::retranslate_ui() {
    lbl_title->setText(tr_ui(QStringLiteral("ai.assistant_title"), QStringLiteral("AI Analysis Assistant")));
    lbl_phase_prepare->setText(tr_ui(QStringLiteral("ai.phase1_header"), QStringLiteral("Auto Cycle Classification & Representative Cycle")));
    lbl_phase_analyze->setText(tr_ui(QStringLiteral("ai.phase2_header"), QStringLiteral("AI Analysis Pre-Guide Setup")));
    lbl_phase_report->setText(tr_ui(QStringLiteral("ai.phase3_header"), QStringLiteral("Run AI Analysis & ECRS Report")));
}

void AIWorkflowAssistantPanel::refresh() {
    retranslate_ui();
    const QString unit = window_ ? window_->current_unit : QString();
    lbl_unit_badge->setText(unit.isEmpty() ? tr_ui(QStringLiteral("ai.no_unit"), QStringLiteral("No Process Selected"))
                                           : unit);
}

void AIWorkflowAssistantPanel::update_video_time(double) {
    // The marker button's time text belongs to the marker phase, built with it.
}
