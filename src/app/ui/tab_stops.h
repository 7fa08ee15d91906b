#pragma once
// Keyboard use of tables and text fields: each is one stop of the window's
// Tab chain. Inside, the arrow keys move and typing edits; Tab and Shift+Tab
// always leave, so a keyboard user is never held in a table of many cells or
// in a text field that would take the Tab as a character.
class QWidget;

namespace qor {

// Makes every table view and every editable text field under `root` (and
// `root` itself) a single Tab stop. Cheap, and safe to run again over
// widgets made later.
void make_single_tab_stops(QWidget *root);

} // namespace qor
