// The Excel export: the project workbook and the dashboard beside it.
#include "app/controllers/analysis_controller.h"

#include "app/controllers/background_job.h"
#include "app/i18n.h"
#include "app/pyvalues.h"
#include "app/services/dashboard_page.h"
#include "app/services/dashboard_service.h"
#include "app/services/excel_service.h"
#include "main/cwidget.h"

#include <QDebug>
#include <QLabel>

#include <atomic>

using qor::i18n::tr_ui;

bool AnalysisController::save_excel_to_path(const QString &file) {
    CWidget *w = owner;
    const QStringList bad = qor::ExcelService::invalid_unit_sheet_names(w->unit_order);
    if (!bad.isEmpty()) {
        w->prompter->warning(w, tr_ui(QStringLiteral("title_save_fail"), QStringLiteral("Save Fail")),
                          py::format(tr_ui(QStringLiteral("msg_excel_export_invalid_unit_names")),
                                          {{QStringLiteral("names"), bad.join(QStringLiteral(", "))}}));
        return false;
    }
    // The worker writes from copies taken here; the window is never read
    // off the GUI thread.
    std::atomic<bool> workbook_written{false};
    QString dashboard;
    try {
        if (w->lob_dirty && !w->bulk_loading) w->refresh_lob_tab(true);
        const qor::ProjectState state = build_project_state_snapshot();
        w->units = state.units;
        const QStringList headers = w->headerlabels;
        const qor::LobLayoutRows layout_rows = w->export_lob_layout_rows();
        const nlohmann::ordered_json dataset = w->dashboard_service->collect_dataset();

        const QString no_cancel = tr_ui(QStringLiteral("msg_progress_no_cancel"),
                                        QStringLiteral("This cannot be cancelled: stopping would leave a half-written file."));
        const QString workbook_step =
            tr_ui(QStringLiteral("msg_progress_export_workbook"), QStringLiteral("Writing the Excel workbook..."));
        const QString dashboard_step =
            tr_ui(QStringLiteral("msg_progress_export_dashboard"), QStringLiteral("Writing the dashboard..."));
        qor::JobOptions options;
        options.name = QStringLiteral("excel export");
        options.window = w;
        options.prompter = w->prompter.get();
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

        if (w->lbl_excel_file) w->lbl_excel_file->setText(file);
        w->prompter->information(w, tr_ui(QStringLiteral("title_save_complete"), QStringLiteral("Save Complete")),
                              py::format(tr_ui(QStringLiteral("msg_save_ok_with_dashboard")),
                                              {{QStringLiteral("excel"), file}, {QStringLiteral("dashboard"), dashboard}}));
    } catch (const std::exception &e) {
        qWarning().noquote() << "Excel export failed:" << e.what();
        // A workbook already on disk is kept; say which part failed.
        const QString text = workbook_written
                                 ? py::format(tr_ui(QStringLiteral("msg_dashboard_save_fail")),
                                                   {{QStringLiteral("excel"), file}})
                                 : tr_ui(QStringLiteral("msg_save_fail"));
        w->prompter->information(w, tr_ui(QStringLiteral("title_save_fail"), QStringLiteral("Save Fail")), text);
    }
    return true;
}
