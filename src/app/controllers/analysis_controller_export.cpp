// The Excel export: the project workbook and the dashboard beside it.
#include "app/controllers/analysis_controller.h"

#include "app/controllers/background_job.h"
#include "app/i18n.h"
#include "app/pyvalues.h"
#include "app/services/dashboard_page.h"
#include "app/services/dashboard_service.h"
#include "app/services/excel_service.h"
#include "app/services/write_failure.h"
#include "app/ui/message_kinds.h"
#include "main/cwidget.h"

#include <QDebug>
#include <QFileInfo>
#include <QLabel>

#include <atomic>

using qor::i18n::tr_ui;

namespace {

// Says why the export failed: a workbook already on disk is kept; which part
// failed, and why when it is a full disk or a folder that cannot be written
// (a new file name would not help then).
void tell_export_failure(CWidget *w, const std::exception_ptr &error, const QString &file, bool workbook_written,
                         bool workbook_existed, bool dashboard_existed) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        qWarning().noquote() << "Excel export failed:" << e.what();
    } catch (...) {
        qWarning().noquote() << "Excel export failed";
    }
    const QString failed = workbook_written ? qor::dashboard_output_path(file) : file;
    const QString why =
        qor::write_failure_explanation(error, failed, workbook_written ? dashboard_existed : workbook_existed);
    QString text;
    if (workbook_written)
        text = py::format(tr_ui(QStringLiteral("msg_dashboard_save_fail")), {{QStringLiteral("excel"), file}});
    else
        text = why.isEmpty() ? tr_ui(QStringLiteral("msg_save_fail"))
                             : tr_ui(QStringLiteral("msg_excel_export_failed"),
                                     QStringLiteral("The Excel workbook could not be saved."));
    if (!why.isEmpty()) text += QLatin1Char('\n') + why;
    qor::ui::show_message(w->prompter.get(), w, qor::ui::MessageKind::ExcelExportFailed, text);
}

} // namespace

void AnalysisController::save_excel_to_path(const QString &file, qor::CommandDone done) {
    CWidget *w = owner;
    const auto finish = [done](bool ok) {
        if (done) done(ok);
    };
    const QStringList bad = qor::ExcelService::invalid_unit_sheet_names(w->unit_order);
    if (!bad.isEmpty()) {
        qor::ui::show_message(w->prompter.get(), w, qor::ui::MessageKind::ExcelExportFailed,
                              py::format(tr_ui(QStringLiteral("msg_excel_export_invalid_unit_names")),
                                         {{QStringLiteral("names"), bad.join(QStringLiteral(", "))}}));
        finish(false);
        return;
    }
    // The worker owns what it writes from: copies taken here, and its results
    // in a record it shares with the delivery. The window is never read off
    // the GUI thread, and nothing the work touches goes away before it ends.
    struct Export {
        QString file;
        qor::ProjectState state;
        QStringList headers;
        qor::LobLayoutRows layout_rows;
        DashboardService::Inputs dataset_inputs;
        std::atomic<bool> workbook_written{false};
        QString dashboard;
        bool workbook_existed = false;
        bool dashboard_existed = false;
    };
    const auto job_data = std::make_shared<Export>();
    job_data->file = file;
    job_data->workbook_existed = QFileInfo::exists(file);
    job_data->dashboard_existed = QFileInfo::exists(qor::dashboard_output_path(file));
    try {
        // The workbook and the dashboard take the LOB model; a hidden LOB
        // tab's widgets wait until the tab is shown.
        if (w->lob_dirty && !w->bulk_loading) refresh_lob_for_document(true, {});
        job_data->state = build_project_state_snapshot();
        w->units = job_data->state.units;
        job_data->headers = w->headerlabels;
        job_data->layout_rows = w->export_lob_layout_rows();
        // The dashboard's figures are summed on the worker, from a copy of
        // the store taken here.
        job_data->dataset_inputs = w->dashboard_service->take_inputs();
    } catch (...) {
        tell_export_failure(w, std::current_exception(), file, false, job_data->workbook_existed,
                            job_data->dashboard_existed);
        finish(false);
        return;
    }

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
    const auto work = [job_data, workbook_step, dashboard_step](const qor::JobContext &job) {
        Export &d = *job_data;
        job.progress(workbook_step, 0);
        qor::ExcelService::write_project_workbook(
            d.file, d.state, d.headers, [](const qor::WorkRow &r) { return qor::normalize_unit_row(r); },
            &CWidget::normalize_ai_target_type, qor::COL_VALID, qor::COL_CYCLE, qor::COL_INTERVAL, qor::COL_TYPE,
            d.layout_rows);
        d.workbook_written = true;
        job.progress(dashboard_step, 50);
        d.dashboard = qor::write_dashboard_page(d.file, DashboardService::dataset_of(d.dataset_inputs));
    };
    qor::BackgroundJob::start(w, std::move(options), work, [w, job_data, finish](const qor::JobOutcome &outcome) {
        const Export &d = *job_data;
        if (outcome.error) {
            tell_export_failure(w, outcome.error, d.file, d.workbook_written, d.workbook_existed, d.dashboard_existed);
            finish(false);
            return;
        }
        if (w->lbl_excel_file) w->lbl_excel_file->setText(d.file);
        w->prompter->information(w, tr_ui(QStringLiteral("title_save_complete"), QStringLiteral("Save Complete")),
                                 py::format(tr_ui(QStringLiteral("msg_save_ok_with_dashboard")),
                                            {{QStringLiteral("excel"), d.file}, {QStringLiteral("dashboard"), d.dashboard}}));
        finish(true);
    });
}
