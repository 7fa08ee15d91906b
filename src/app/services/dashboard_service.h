#pragma once
// Writes the HTML dashboard beside an exported workbook.
class CWidget;

class DashboardService {
public:
    explicit DashboardService(CWidget *owner) : owner(owner) {}
    CWidget *owner;
};
