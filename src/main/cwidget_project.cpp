// Project files: the reset command and the window's forwards to the project
// save and load; the data-file, export and save-dialog commands.
#include "main/cwidget.h"

#include "app/controllers/analysis_controller.h"
#include "app/i18n.h"
#include "app/ui/message_kinds.h"

#include <QFileInfo>

// The reset goes on only after an explicit Yes. Any other answer returns before the controller is
// reached and leaves the project as it is; without a controller, even Yes changes nothing.
void CWidget::click_Reset() {
    const auto answer = qor::ui::show_message(prompter.get(), this, qor::ui::MessageKind::ResetQuestion,
                                              qor::i18n::tr_ui(QStringLiteral("msg_reset")),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    if (analysis_controller) analysis_controller->reset_project_state();
}

namespace {
// A command the window cannot run without its controller ends at once.
void not_run(const qor::CommandDone &done) {
    // The callback is optional: callers such as click_excel_load pass none, so it is tested before
    // it is called with false for failure.
    if (done) done(false);
}
} // namespace

void CWidget::save_project_to_path(const QString &path, qor::CommandDone done) {
    // The callback is still whole here, because it is moved only in the call below. The caller is
    // therefore answered either by not_run or through the controller, not by both.
    if (!analysis_controller) return not_run(done);
    analysis_controller->save_project_to_path(path, false, std::move(done));
}

void CWidget::load_project_file(const QString &path, bool recovery, qor::CommandDone done) {
    if (!analysis_controller) return not_run(done);
    analysis_controller->load_project_from_path(path, recovery, std::move(done));
}

namespace {
// Both open commands take their file types from here, so loading and adding accept the same files.
// Entries are separated by ";;", and the first one covers all four extensions at once.
QString project_data_filter() {
    return qor::i18n::tr_ui(QStringLiteral("filter_project_data"),
                            QStringLiteral("QOR / ZIP / Excel (*.qor *.zip *.xls *.xlsx);;QOR Project Bundle (*.zip);;"
                                           "QOR Project (*.qor);;Excel (*.xls *.xlsx)"));
}
} // namespace

void CWidget::click_excel_load() {
    const QStringList files = prompter->openFileNames(
        this, qor::i18n::tr_ui(QStringLiteral("title_file_open_project_data"), QStringLiteral("Open QOR or Excel file(s)")),
        QString(), project_data_filter());
    // A cancelled dialog gives an empty list, and the open project is then left untouched.
    if (!files.isEmpty()) load_data_files(files);
}

void CWidget::click_excel_add() {
    const QStringList files = prompter->openFileNames(
        this, qor::i18n::tr_ui(QStringLiteral("title_file_add_project_data"), QStringLiteral("Add QOR or Excel file(s)")),
        QString(), project_data_filter());
    if (!files.isEmpty()) add_data_files(files);
}

void CWidget::load_data_files(const QStringList &paths, qor::CommandDone done) {
    if (!analysis_controller) return not_run(done);
    analysis_controller->load_data_files(paths, std::move(done));
}

void CWidget::add_data_files(const QStringList &paths, qor::CommandDone done) {
    if (!analysis_controller) return not_run(done);
    analysis_controller->add_excel_files(paths, std::move(done));
}

void CWidget::click_excel_save() {
    using qor::i18n::tr_ui;
    // Only a project path is proposed again as the save target. "Plan.ZIP" counts, since case is
    // ignored, while "plan.xlsx" makes the dialog start with an empty path.
    const bool known = current_project_path.endsWith(QStringLiteral(".qor"), Qt::CaseInsensitive) ||
                       current_project_path.endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive);
    QString path = prompter->saveFileName(
        this, tr_ui(QStringLiteral("title_save_qor_project"), QStringLiteral("Save QOR Project")),
        known ? current_project_path : QString(),
        tr_ui(QStringLiteral("filter_qor_project"), QStringLiteral("QOR Project (*.qor);;QOR Project Bundle (*.zip)")));
    // This check has to come before the extension is added: a cancelled dialog would otherwise
    // turn the empty path into ".qor" and go on to save.
    if (path.isEmpty()) return;
    // Only the project type is offered, so a name without extension is a project file.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".qor");
    // By now "plan" has become "plan.qor", while "plan.zip" is unchanged. "plan.v2" is unchanged
    // too, because "v2" already counts as an extension.
    save_project_to_path(path);
}
// The autosave and the recovery offer live in cwidget_autosave.cpp.
