// Live language switching: tab titles, workspace captions, button states and
// the video placeholder. The text areas of the other pages are added to
// apply_language by their own features.
#include "main/cwidget.h"

#include "app/i18n.h"
#include "app/pyvalues.h"
#include "app/ui/tab_action_bar.h"

#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>

using qor::i18n::tr_ui;

void CWidget::change_language(const QString &language) {
    apply_language(language);
    update_language_button_states();
    update_video_placeholder_text();
    if (ai_workflow_assistant_panel) ai_workflow_assistant_panel->refresh();
    if (!is_initializing) save_app_settings();
}

void CWidget::apply_language(const QString &language) {
    current_lang = qor::i18n::normalize_language(language);
    qor::i18n::set_language(current_lang);

    // Tab titles.
    struct Title { QWidget *page; const char *key; const char *def; };
    for (const Title &t : {Title{analysis_tab, "tab_analysis", "Analysis"},
                           Title{ai_analysis_tab, "tab_ai_analysis", "AI Analysis"},
                           Title{line_settings_tab, "tab_line_settings", "Line Settings"},
                           Title{lob_tab, "tab_lob", "LOB Analysis"}, Title{ai_report_tab, "tab_ai_report", "AI Report"},
                           Title{manual_tab_widget, "tab_manual", "Manual"},
                           Title{settings_tab, "tab_settings", "Settings"}}) {
        const int index = (tabs && t.page) ? tabs->indexOf(t.page) : -1;
        if (index >= 0) tabs->setTabText(index, tr_ui(QString::fromLatin1(t.key), QString::fromLatin1(t.def)));
    }

    // Workspace controls.
    if (label_2) label_2->setText(tr_ui(QStringLiteral("lbl_analysis"), QStringLiteral("Process List")));
    if (TableWidget_QOR) {
        const QStringList header = qor::i18n::tr_list(QStringLiteral("header"));
        if (header.size() == ROW_FIELD_COUNT) {
            headerlabels = header;
            TableWidget_QOR->setHorizontalHeaderLabels(headerlabels);
        }
        TableWidget_QOR->setColumnHidden(COL_UNIT, true);
        TableWidget_QOR->setColumnHidden(COL_PROCESS, true);
    }
    update_work_table_title_label();
    update_unit_selection_count();
    apply_azure_settings_language();
    fit_unit_list_title_row();

    // The analysis toolbar's file commands.
    struct Caption { QPushButton *button; const char *key; const char *def; };
    for (const Caption &c : {Caption{btn_load_excel, "btn_load", "Load"}, Caption{btn_add_excel, "btn_add", "Add"},
                             Caption{btn_save_excel, "btn_save_project", "Save Project"},
                             Caption{btn_export_excel, "btn_export_excel", "Export Excel"},
                             Caption{btn_reset, "btn_reset", "Reset"}})
        if (c.button) c.button->setText(tr_ui(QString::fromLatin1(c.key), QString::fromLatin1(c.def)));

    // Tab action buttons keep fitting their texts.
    const qor::PxScale s = [](double v) { return qor::scale_px(v); };
    const QList<QPushButton *> analysis_group = {btn_load_excel, btn_add_excel, btn_save_excel, btn_export_excel,
                                                 btn_reset};
    QList<QPushButton *> present;
    for (QPushButton *b : analysis_group)
        if (b) present.append(b);
    const QList<int> widths = qor::fit_tab_action_buttons(present, s);
    QList<QPushButton *> line_group;
    for (const char *key : {"btn_load", "btn_add", "btn_save", "btn_export", "btn_reset"})
        if (auto *b = qor::widget_of<QPushButton>(line_settings_widgets, QString::fromLatin1(key))) line_group.append(b);
    qor::fit_tab_action_buttons(line_group, s);
    QList<QPushButton *> lob_group;
    for (QPushButton *b : {btn_lob_load, btn_lob_add, btn_lob_save, btn_lob_export, btn_lob_reset})
        if (b) lob_group.append(b);
    qor::fit_tab_action_buttons(lob_group, s);
    if (table_file_actions_bar && table_file_actions_bar->layout()) {
        int total = 0;
        for (int w : widths) total += w;
        total += table_file_actions_bar->layout()->spacing() * std::max(0, static_cast<int>(widths.size()) - 1);
        table_file_actions_bar->setFixedWidth(total + scale_px(4));
    }
}

void CWidget::update_language_button_states() {
    struct Button { QPushButton *button; const char *language; };
    for (const Button &b : {Button{btn_kr, "Korean"}, Button{btn_cn, "Chinese"}, Button{btn_en, "English"}}) {
        if (!b.button) continue;
        b.button->setProperty("langActive", current_lang == QLatin1String(b.language) ? QStringLiteral("true")
                                                                                     : QStringLiteral("false"));
        b.button->style()->unpolish(b.button);
        b.button->style()->polish(b.button);
    }
}

QString CWidget::update_video_placeholder_text() {
    const QString html =
        QStringLiteral("<div align=\"center\" style=\"color:#aeb6c2; font-size:26pt; font-weight:800;\">&#9658;</div>"
                       "<div align=\"center\" style=\"color:#9aa3b0; font-size:12pt; font-weight:700; "
                       "margin-top:6px;\">%1</div>"
                       "<div align=\"center\" style=\"color:#6b7480; font-size:9pt; margin-top:3px;\">%2</div>")
            .arg(py::html_escape(tr_ui(QStringLiteral("video_placeholder_title"), QStringLiteral("Open a video to begin"))),
                 py::html_escape(tr_ui(QStringLiteral("video_placeholder_hint"), QStringLiteral("Drag a file here, or press Open"))));
    if (video_placeholder) {
        video_placeholder->setTextFormat(Qt::RichText);
        video_placeholder->setText(html);
    }
    return html;
}

void CWidget::update_video_placeholder() {
    if (!video_placeholder) return;
    const bool no_source = !mp || !mp->player || mp->player->source().isEmpty();
    video_placeholder->setVisible(no_source);
    if (no_source && video_container) {
        video_placeholder->resize(video_container->size());
        video_placeholder->raise();
    }
}

void CWidget::update_work_table_title_label() {
    if (!lbl_work_table_title) return;
    const bool ai_tab = tabs && ai_analysis_tab && tabs->currentWidget() == ai_analysis_tab;
    lbl_work_table_title->setText(ai_tab ? tr_ui(QStringLiteral("lbl_ai_project_file"), QStringLiteral("Project File"))
                                         : tr_ui(QStringLiteral("lbl_analysis_work_table"), QStringLiteral("Work Table")));
}
