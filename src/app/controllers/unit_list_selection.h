#pragma once
// Selecting the current unit in the unit list, shared by the context restores
// of the two workspace pages.
class AnalysisController;
class QString;

namespace qor {
// Selects the unit's row alone, as a refresh of the list would, without
// rebuilding a list that already lists the units in order: a tab switch
// changes no unit, and making the list's cells again is the costly part of
// a refresh.
void select_unit_in_list(AnalysisController &controller, const QString &unit);
} // namespace qor
