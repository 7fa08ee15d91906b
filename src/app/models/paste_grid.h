#pragma once
// Text pasted into the work table, read into the cells it addresses: lines of
// values separated by tabs, as spreadsheets and the table itself copy them.
// Only the reading is here; which values a cell takes is the table's rule.
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace qor {

struct PasteGrid {
    // One value without a line or cell break: it fills every selected cell.
    bool single_value = false;
    // Each line's values, from the first line on.
    std::vector<QStringList> lines;
};

// Line ends CR LF and a lone CR count as LF, the line ends at the end are
// dropped, empty values and lines in between are kept (they keep a block in
// place). Lines past `max_lines` and values past `max_values` in a line have
// no cell and are not read. `cancelled`, when given, is asked now and then;
// once it says yes the grid stops where it is.
PasteGrid read_paste_text(const QString &text, qsizetype max_lines, qsizetype max_values,
                          const std::function<bool()> &cancelled = {});

// Texts up to this many characters are read and written at once; longer ones
// are read off the GUI thread, with progress shown.
inline constexpr qsizetype kPasteTextReadAtOnce = 64 * 1024;

} // namespace qor
