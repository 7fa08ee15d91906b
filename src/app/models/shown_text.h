#pragma once
// What a view lays out of a text the user typed or a file brought: a work
// element may hold megabytes, and laying out (or answering the accessibility
// tree with) all of it would stall the window for every box, list item and
// label that shows it. Views show a prefix of bounded length instead; the
// document keeps the whole text.
#include <QString>

namespace qor {

// Code points a view shows of one user text at most.
inline constexpr int kShownTextLimit = 200;

// `text` itself when it has at most `limit` code points, else its first
// `limit` code points followed by "…". Reads no more of the text than that.
QString shown_text(const QString &text, int limit = kShownTextLimit);

} // namespace qor
