/*
 * Gives a message box its title and icon by kind and shows it through the prompter it is handed.
 * show_message asks message_look anew for each box, so the title is looked up at the moment the
 * box is shown.
 */
#include "app/ui/message_kinds.h"

#include "app/i18n.h"

namespace qor::ui {

MessageLook message_look(MessageKind kind) {
    using Icon = Prompter::Icon;
    const auto look = [](const char *key, const char *english, Icon icon) {
        return MessageLook{i18n::tr_ui(QString::fromLatin1(key), QString::fromUtf8(english)), icon};
    };
    switch (kind) {
    case MessageKind::ResetQuestion: return look("title_reset_project", "Reset Project", Icon::Question);
    case MessageKind::ProjectSaveFailed: return look("msg_project_save_failed", "Project Save Failed", Icon::Critical);
    case MessageKind::ProjectLoadFailed: return look("msg_project_load_failed", "Project Load Failed", Icon::Critical);
    case MessageKind::DataLoadFailed: return look("title_data_load_failed", "Project Data Load Failed", Icon::Warning);
    case MessageKind::DataAddFailed: return look("title_data_add_failed", "Project Data Add Failed", Icon::Warning);
    case MessageKind::ExcelExportFailed: return look("title_excel_export_failed", "Excel Export Failed", Icon::Warning);
    case MessageKind::UndoFailed: return look("title_undo_failed", "Undo Failed", Icon::Warning);
    }
    // Reached only by a value that is no enumerator, as each kind returns above. Such a box would
    // have an empty title and the Information icon. With no default case, compilers can warn when
    // a new kind is left out of the switch.
    return {};
}

QMessageBox::StandardButton show_message(Prompter *prompter, QWidget *parent, MessageKind kind, const QString &text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton default_button) {
    // Nobody is asked without a prompter: the default button stands as the answer, NoButton where
    // the caller gave none.
    if (!prompter) return default_button;
    const MessageLook l = message_look(kind);
    return prompter->message(parent, l.icon, l.title, text, buttons, default_button);
}

} // namespace qor::ui
