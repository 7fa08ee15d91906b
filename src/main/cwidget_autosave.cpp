// Autosave and crash recovery: every change of the document is marked here;
// 1.5 s after the last mark of a burst the recovery copy is written, only the
// changed units after work-table edits, in full after anything else. The next
// start offers the copy back.
#include "main/cwidget.h"

#include "app/controllers/analysis_controller.h"
#include "app/i18n.h"
#include "app/services/project_db_service.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <exception>

namespace {

using qor::ProjectDatabaseService;

void print_trace(const char *what, const std::exception *e = nullptr) {
    qWarning().noquote() << QStringLiteral("[autosave] %1: %2")
                                .arg(QString::fromLatin1(what),
                                     e ? QString::fromUtf8(e->what()) : QStringLiteral("unknown error"));
}

} // namespace

void CWidget::mark_project_dirty(const QString &scope, const std::optional<QStringList> &unit_names) {
    // Construction, whole-document loads and the write itself change the
    // stores without being edits of the user.
    if (is_initializing || bulk_loading || project_autosave_in_progress) return;
    project_dirty = true;
    if (scope == QLatin1String("unit")) {
        const QStringList names = unit_names ? *unit_names : QStringList{current_unit};
        for (const QString &name : names)
            if (!name.isEmpty()) project_autosave_dirty_units.insert(name);
    } else {
        project_autosave_full_required = true;
        project_autosave_dirty_units.clear();
    }
    if (project_autosave_timer) project_autosave_timer->start();
}

void CWidget::flush_project_autosave() { flush_project_autosave(false); }

bool CWidget::flush_project_autosave(bool force) {
    if (!force && !project_dirty) return true;
    if (project_autosave_in_progress) return false;
    project_autosave_in_progress = true;
    struct ClearFlag {
        bool &flag;
        ~ClearFlag() { flag = false; }
    } clear_flag{project_autosave_in_progress};

    const QString path = project_recovery_path;
    // A copy this run has not written yet may be unreadable (damaged, cut
    // off): writing into it would fail every time and turn autosave off for
    // good. It is kept beside under another name and a fresh one is written.
    if (!project_recovery_ready) {
        const QString moved = ProjectDatabaseService::move_aside_unreadable(path);
        if (!moved.isEmpty())
            qWarning().noquote() << QStringLiteral("[autosave] unreadable recovery copy moved to %1").arg(moved);
    }
    const bool partial = !force && project_recovery_ready && !project_autosave_full_required &&
                         !project_autosave_dirty_units.isEmpty() && QFileInfo::exists(path);
    bool written = false;
    if (partial) written = update_recovery_units(path, QStringList(project_autosave_dirty_units.begin(),
                                                                   project_autosave_dirty_units.end()));
    if (!written) {
        try {
            written = analysis_controller && analysis_controller->save_project_to_path(path, true);
        } catch (const std::exception &e) {
            print_trace("full recovery write failed", &e);
        } catch (...) {
            print_trace("full recovery write failed");
        }
        if (written) project_recovery_ready = true;
    }
    if (written) {
        project_dirty = false;
        project_autosave_full_required = false;
        project_autosave_dirty_units.clear();
    }
    return written;
}

bool CWidget::update_recovery_units(const QString &recovery_path, const QStringList &unit_names) {
    qor::OrderedMap<QString, std::vector<qor::WorkRow>> changed;
    for (const QString &name : unit_names) {
        if (changed.contains(name) || !units.contains(name)) continue;
        std::vector<qor::WorkRow> rows;
        for (const qor::WorkRow &row : units.value(name)) rows.push_back(qor::normalize_unit_row(row));
        changed.insert(name, std::move(rows));
    }
    if (changed.empty()) return false;
    // A work-table edit can change a unit's cycle state too; the copy keeps
    // it beside the rows so that a recovered unit keeps its cycles.
    qor::ojson metadata = qor::ojson::object();
    qor::ojson classified = qor::ojson::object();
    for (const auto &[unit, flag] : ai_cycle_classified) classified[unit.toStdString()] = flag;
    qor::ojson representative = qor::ojson::object();
    for (const auto &[unit, cycle] : ai_representative_cycles) representative[unit.toStdString()] = cycle;
    metadata["ai_cycle_classified"] = std::move(classified);
    metadata["ai_representative_cycles"] = std::move(representative);
    try {
        ProjectDatabaseService::update_units(recovery_path, unit_order, changed, Video_paths, Video_rotations,
                                             metadata);
    } catch (const std::exception &e) {
        print_trace("partial recovery write failed", &e);
        return false;
    } catch (...) {
        print_trace("partial recovery write failed");
        return false;
    }
    return true;
}

void CWidget::discard_project_recovery() {
    if (project_autosave_timer) project_autosave_timer->stop();
    QFile file(project_recovery_path);
    if (file.exists() && !file.remove())
        qWarning().noquote() << QStringLiteral("[autosave] cannot delete %1: %2")
                                    .arg(project_recovery_path, file.errorString());
    project_recovery_ready = false;
    project_autosave_full_required = true;
    project_autosave_dirty_units.clear();
}

void CWidget::offer_project_recovery() {
    const QString path = project_recovery_path;
    // A missing, foreign or newer file is left alone and asks nothing.
    if (!ProjectDatabaseService::is_project_file(path)) return;
    const QString title = qor::i18n::tr_text(QStringLiteral("Recover Previous Work"), QStringLiteral("이전 작업 복구"),
                                             QStringLiteral("恢复先前工作"));
    const QString text = qor::i18n::tr_text(
        QStringLiteral("QOR found work saved from a previous session. Restore it?"),
        QStringLiteral("QOR가 이전 작업에서 저장된 내용을 찾았습니다. 복구하시겠습니까?"),
        QStringLiteral("QOR 找到了上次会话保存的工作。要恢复吗？"));
    const auto answer = prompter->question(this, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes) {
        discard_project_recovery();
        return;
    }
    bool loaded = false;
    try {
        loaded = analysis_controller && analysis_controller->load_project_from_path(path, true);
    } catch (const std::exception &e) {
        print_trace("recovery load failed", &e);
    } catch (...) {
        print_trace("recovery load failed");
    }
    // The copy stays when it could not be loaded, so the next start asks again.
    if (loaded) mark_project_dirty(QStringLiteral("project"));
}

bool CWidget::write_recovery_before_close() {
    if (window_settings_timer) window_settings_timer->stop();
    const bool had_changes = project_dirty;
    if (flush_project_autosave(true) || !had_changes) return true;
    // The copy is the only place unsaved work survives the close: say so
    // instead of losing it silently.
    const QString title = qor::i18n::tr_text(QStringLiteral("Recovery Copy Not Written"),
                                             QStringLiteral("복구 사본 저장 실패"), QStringLiteral("未能写入恢复副本"));
    const QString text = qor::i18n::tr_text(
        QStringLiteral("QOR could not write the recovery copy of your unsaved work. Close anyway?"),
        QStringLiteral("저장하지 않은 작업의 복구 사본을 쓸 수 없습니다. 그래도 닫으시겠습니까?"),
        QStringLiteral("QOR 无法写入未保存工作的恢复副本。仍要关闭吗？"));
    const auto answer = prompter->message(this, Prompter::Icon::Warning, title, text,
                                          QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return answer == QMessageBox::Yes;
}
