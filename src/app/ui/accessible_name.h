#pragma once
// Names of controls that show no words of their own (tables, trees, lists,
// spin boxes): each takes the words of the caption it sits under, and takes
// them again whenever the caption changes.
#include <QString>

class QObject;
class QWidget;

namespace qor::ui {

// A label's or button's text as a name: no mnemonic, no trailing colon.
QString caption_name(const QObject *caption);

// Names `field` after `caption` (a view together with its viewport);
// nothing when either is missing.
void name_after(QWidget *field, const QObject *caption);

} // namespace qor::ui
