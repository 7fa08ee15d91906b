// The Excel export: the workbook with its dashboard beside it, the export
// dialog, and the LOB figures the dashboard shows.
#include "main/cwidget.h"

#include "app/controllers/background_job.h"
#include "app/i18n.h"
#include "app/pyvalues.h"
#include "app/services/dashboard_page.h"
#include "app/services/dashboard_service.h"
#include "app/services/excel_service.h"
#include "app/services/lob_service.h"

#include <QDebug>
#include <QDoubleSpinBox>
#include <QLabel>

#include <atomic>

nlohmann::ordered_json CWidget::collect_lob_dashboard_dataset() {
    qor::LobModel model;
    try {
        model.rebuild_lob_model(*this, true);
    } catch (const std::exception &) {
        return {{"overall", nlohmann::ordered_json::object()}};
    }
    QVariant rate(100.0);
    if (spin_lob_recovery_rate) rate = spin_lob_recovery_rate->value();
    return qor::LobStateService::build_dashboard_overall(unit_order, model.get_lob_summary_rows(unit_order), rate);
}

QString CWidget::write_dashboard_file(const QString &excel_path) { return dashboard_service->write_file(excel_path); }

bool CWidget::save_excel_to_path(const QString &file) {
    using qor::i18n::tr_ui;
    const QStringList bad = qor::ExcelService::invalid_unit_sheet_names(unit_order);
    if (!bad.isEmpty()) {
        prompter->warning(this, tr_ui(QStringLiteral("title_save_fail"), QStringLiteral("Save Fail")),
                          py::format(tr_ui(QStringLiteral("msg_excel_export_invalid_unit_names")),
                                          {{QStringLiteral("names"), bad.join(QStringLiteral(", "))}}));
        return false;
    }
    // The worker writes from copies taken here; the window is never read
    // off the GUI thread.
    std::atomic<bool> workbook_written{false};
    QString dashboard;
    try {
        if (lob_dirty && !bulk_loading) refresh_lob_tab(true);
        const qor::ProjectState state = build_project_state_snapshot();
        units = state.units;
        const QStringList headers = headerlabels;
        const qor::LobLayoutRows layout_rows = export_lob_layout_rows();
        const nlohmann::ordered_json dataset = dashboard_service->collect_dataset();

        const QString no_cancel = tr_ui(QStringLiteral("msg_progress_no_cancel"),
                                        QStringLiteral("This cannot be cancelled: stopping would leave a half-written file."));
        const QString workbook_step =
            tr_ui(QStringLiteral("msg_progress_export_workbook"), QStringLiteral("Writing the Excel workbook..."));
        const QString dashboard_step =
            tr_ui(QStringLiteral("msg_progress_export_dashboard"), QStringLiteral("Writing the dashboard..."));
        qor::JobOptions options;
        options.name = QStringLiteral("excel export");
        options.window = this;
        options.prompter = prompter.get();
        options.title = tr_ui(QStringLiteral("title_export_excel"), QStringLiteral("Export Excel"));
        options.text = workbook_step + QLatin1Char('\n') + no_cancel;
        options.dialog_text = [no_cancel](int, int, const QString &text) -> QString {
            return text + QLatin1Char('\n') + no_cancel;
        };
        const auto work = [&](const qor::JobContext &job) {
            job.progress(workbook_step, 0);
            qor::ExcelService::write_project_workbook(
                file, state, headers, [](const qor::WorkRow &r) { return qor::normalize_unit_row(r); },
                &CWidget::normalize_ai_target_type, qor::COL_VALID, qor::COL_CYCLE, qor::COL_INTERVAL, qor::COL_TYPE,
                layout_rows);
            workbook_written = true;
            job.progress(dashboard_step, 50);
            dashboard = qor::write_dashboard_page(file, dataset);
        };
        if (qor::BackgroundJob::run(std::move(options), work) == qor::JobEnd::OwnerGone) return true;

        if (lbl_excel_file) lbl_excel_file->setText(file);
        prompter->information(this, tr_ui(QStringLiteral("title_save_complete"), QStringLiteral("Save Complete")),
                              py::format(tr_ui(QStringLiteral("msg_save_ok_with_dashboard")),
                                              {{QStringLiteral("excel"), file}, {QStringLiteral("dashboard"), dashboard}}));
    } catch (const std::exception &e) {
        qWarning().noquote() << "Excel export failed:" << e.what();
        // A workbook already on disk is kept; say which part failed.
        const QString text = workbook_written
                                 ? py::format(tr_ui(QStringLiteral("msg_dashboard_save_fail")),
                                                   {{QStringLiteral("excel"), file}})
                                 : tr_ui(QStringLiteral("msg_save_fail"));
        prompter->information(this, tr_ui(QStringLiteral("title_save_fail"), QStringLiteral("Save Fail")), text);
    }
    return true;
}

void CWidget::click_excel_export() {
    using qor::i18n::tr_ui;
    const QString source = !current_project_path.isEmpty() ? current_project_path : current_excel_source_path;
    const QString chosen = prompter->saveFileName(
        this, tr_ui(QStringLiteral("title_export_excel"), QStringLiteral("Export Excel")),
        qor::excel_export_suggested_path(source),
        tr_ui(QStringLiteral("filter_excel_export"), QStringLiteral("Excel Workbook (*.xlsx)")));
    if (chosen.isEmpty()) return;
    save_excel_to_path(qor::excel_export_target_path(chosen));
}
