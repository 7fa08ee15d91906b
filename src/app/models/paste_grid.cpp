/*
 * Turns clipboard text into a grid of cells by unifying the line ends first and then splitting on
 * line feeds and tabs within the caller's limits.
 */
#include "app/models/paste_grid.h"

#include <QStringTokenizer>

namespace qor {

PasteGrid read_paste_text(const QString &clipboard, qsizetype max_lines, qsizetype max_values,
                          const std::function<bool()> &cancelled) {
    PasteGrid grid;
    QString text = clipboard;
    // The pair has to be replaced before the lone CR, or each CR LF would become two line feeds
    // and leave an empty line after every row.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    while (text.endsWith(QLatin1Char('\n'))) text.chop(1);
    if (text.isEmpty() || max_lines <= 0 || max_values <= 0) return grid;
    const QStringView all(text);
    if (!all.contains(QLatin1Char('\n')) && !all.contains(QLatin1Char('\t'))) {
        grid.single_value = true;
        grid.lines.push_back({text});
        return grid;
    }
    for (const QStringView line : all.tokenize(QLatin1Char('\n'))) {
        if (static_cast<qsizetype>(grid.lines.size()) >= max_lines) break;
        // Polls when 1023, 2047 and so on lines are stored; lines read before a yes stay in the
        // grid.
        if (cancelled && grid.lines.size() % 1024 == 1023 && cancelled()) break;
        QStringList values;
        for (const QStringView value : line.tokenize(QLatin1Char('\t'))) {
            if (values.size() >= max_values) break;
            values.append(value.toString());
        }
        grid.lines.push_back(std::move(values));
    }
    return grid;
}

} // namespace qor
