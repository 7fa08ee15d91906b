// The Excel export: the workbook with its dashboard beside it, the export
// dialog, and the LOB figures the dashboard shows.
#include "main/cwidget.h"

#include "app/controllers/analysis_controller.h"
#include "app/i18n.h"
#include "app/models/project_state.h"
#include "app/pyvalues.h"
#include "app/services/dashboard_service.h"
#include "app/services/excel_service.h"
#include "app/services/lob_service.h"

#include <QDoubleSpinBox>

#include <exception>

// The dashboard shows the line the LOB tab and the workbook show: the
// window's own arrangement, segments moved between lanes included. Only a
// model without segments (the LOB tab never built) is built here, keeping the
// lane layout. All units count, whatever the LOB filter; the page says which
// filter it leaves out, since the workbook's LOB sheet applies it.
nlohmann::ordered_json CWidget::collect_lob_dashboard_dataset() {
    if (lob_model.lob_segments.empty()) {
        try {
            lob_model.rebuild_lob_model(*this, true);
        } catch (const std::exception &) {
            return {{"overall", nlohmann::ordered_json::object()}};
        }
    }
    QVariant rate(100.0);
    if (spin_lob_recovery_rate) rate = spin_lob_recovery_rate->value();
    nlohmann::ordered_json lob =
        qor::LobStateService::build_dashboard_overall(unit_order, lob_model.get_lob_summary_rows(unit_order), rate);
    const auto selected = qor::lob_filters_to_record(lob_filter_states);
    nlohmann::ordered_json filters = nlohmann::ordered_json::object();
    for (const char *level : {"line", "model", "section"}) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const QString &v : selected.value(QString::fromLatin1(level))) list.push_back(v.toStdString());
        filters[level] = std::move(list);
    }
    lob["filters"] = std::move(filters);
    return lob;
}

QString CWidget::write_dashboard_file(const QString &excel_path) { return dashboard_service->write_file(excel_path); }

void CWidget::save_excel_to_path(const QString &file, qor::CommandDone done) {
    if (analysis_controller) analysis_controller->save_excel_to_path(file, std::move(done));
    // The export's delivery works on the window alone, not on this controller.
    else AnalysisController(this).save_excel_to_path(file, std::move(done));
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
