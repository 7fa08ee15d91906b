#pragma once
// The small round "?" button that opens a help topic. The topic is carried in
// the dynamic property "help_topic"; the window connects every such button
// once construction is done.
#include <QString>

class QPushButton;
class QWidget;

namespace qor {
QPushButton *make_help_button(const QString &topic_id, QWidget *parent = nullptr);
} // namespace qor
