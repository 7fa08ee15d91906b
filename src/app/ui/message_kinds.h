#pragma once
// The message boxes of the document commands, each named by what it is
// about: one table gives every kind its title and icon in the current
// language, so a failure is never titled as a success, nor shown with the
// icon of a plain notice.
#include "app/ui/prompter.h"

#include <QString>

class QWidget;

namespace qor::ui {

enum class MessageKind {
    ResetQuestion,        // the question before the project is reset
    ProjectSaveFailed,    // a project file or bundle could not be written
    ProjectLoadFailed,    // a project file or bundle could not be opened
    DataLoadFailed,       // data files could not be read for a load
    DataAddFailed,        // data files could not be read for an add
    ExcelExportFailed,    // the workbook or its dashboard could not be written
    UndoFailed,           // an undo step could not be read back
};

struct MessageLook {
    QString title;
    Prompter::Icon icon = Prompter::Icon::Information;
};

// The title and icon of a kind of box, in the current language.
MessageLook message_look(MessageKind kind);

// Shows a box of the kind through the prompter; nothing without one.
QMessageBox::StandardButton show_message(Prompter *prompter, QWidget *parent, MessageKind kind, const QString &text,
                                         QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                         QMessageBox::StandardButton default_button = QMessageBox::NoButton);

} // namespace qor::ui
