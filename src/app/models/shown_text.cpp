#include "app/models/shown_text.h"

#include <algorithm>

namespace qor {

QString shown_text(const QString &text, int limit) {
    limit = std::max(0, limit);
    // A text of no more UTF-16 units than the limit has no more code points.
    if (text.size() <= limit) return text;
    qsizetype end = 0;
    for (int points = 0; points < limit && end < text.size(); ++points)
        end += (text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate()) ? 2 : 1;
    if (end >= text.size()) return text;
    return text.left(end) + QChar(0x2026);
}

} // namespace qor
