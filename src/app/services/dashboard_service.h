#pragma once
// Writes the HTML dashboard beside an exported workbook, from the window's
// unit store, AI reports and LOB figures; the page itself is built in the
// core (dashboard_page.h).
#include <QString>
#include <nlohmann/json.hpp>

class CWidget;

class DashboardService {
public:
    explicit DashboardService(CWidget *owner) : owner(owner) {}
    CWidget *owner;

    // Writes the page and returns its path; errors of the write propagate.
    QString write_file(const QString &excel_path);
    nlohmann::ordered_json collect_dataset();
};
