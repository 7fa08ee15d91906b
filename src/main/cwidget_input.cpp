// Input routing: the application-wide event filter, the window's key and
// mouse handlers, files dropped on the window and closing.
#include "main/cwidget.h"

#include "app/controllers/ai_job_queue.h"
#include "app/controllers/background_job.h"

#include "app/controllers/ai_controller.h"
#include "app/controllers/analysis_controller.h"
#include "app/i18n.h"
#include "app/controllers/video_service.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {

QStringList dropped_paths(const QMimeData *data) {
    QStringList out;
    if (!data) return out;
    for (const QUrl &url : data->urls()) out << url.toLocalFile();
    return out;
}

// The page keys of a tab widget, taken for the whole window: Ctrl+Tab and
// Ctrl+PgDn turn to the next page, Ctrl+Shift+Tab and Ctrl+PgUp to the
// previous one. 0 for any other key.
int page_key_step(const QKeyEvent *ke) {
    const Qt::KeyboardModifiers mods = ke->modifiers() & ~Qt::KeypadModifier;
    if (!(mods & Qt::ControlModifier) || (mods & (Qt::AltModifier | Qt::MetaModifier))) return 0;
    const bool shift = mods & Qt::ShiftModifier;
    switch (ke->key()) {
    case Qt::Key_Tab: return shift ? -1 : 1;
    case Qt::Key_Backtab: return -1;
    case Qt::Key_PageDown: return shift ? 0 : 1;
    case Qt::Key_PageUp: return shift ? 0 : -1;
    default: return 0;
    }
}

// The next enabled page in the direction of `step`, wrapping, as the tab
// widget itself turns them; the page bar takes the focus when nothing holds
// it afterwards.
void turn_page(QTabWidget *tabs, int step) {
    const int count = tabs->count();
    int page = tabs->currentIndex();
    for (int pass = 0; pass < count; ++pass) {
        page = ((page + step) % count + count) % count;
        if (tabs->isTabEnabled(page)) {
            tabs->setCurrentIndex(page);
            break;
        }
    }
    if (!QApplication::focusWidget()) tabs->tabBar()->setFocus(Qt::TabFocusReason);
}

} // namespace

bool CWidget::eventFilter(QObject *watched, QEvent *event) {
    // During construction the controllers are not there yet.
    if (!ai_controller || !analysis_controller) return QWidget::eventFilter(watched, event);
    if (analysis_controller->blocks_input_during_classification(watched, event)) return true;

    // The page keys work wherever the focus is in this window: the widgets of
    // a page would otherwise take Ctrl+Tab or Ctrl+PgDn for themselves, or
    // leave the focus where the tab widget never hears them. The override
    // is accepted too, so no shortcut of a page runs on them.
    if ((event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) && tabs &&
        tabs->count() > 1) {
        auto *receiver = qobject_cast<QWidget *>(watched);
        auto *ke = static_cast<QKeyEvent *>(event);
        if (receiver && receiver->window() == this) {
            if (const int step = page_key_step(ke)) {
                ke->accept();
                if (event->type() == QEvent::KeyPress) turn_page(tabs, step);
                return true;
            }
        }
    }

    // The wheel over the LOB summary scrolls the timeline by lanes.
    if (event->type() == QEvent::Wheel && watched &&
        ((lob_summary_scroll && watched == lob_summary_scroll->viewport()) ||
         (lob_summary_table && watched == lob_summary_table->viewport()) || (lob_chart && watched == lob_chart))) {
        auto *we = static_cast<QWheelEvent *>(event);
        const int delta = we->angleDelta().y() != 0 ? we->angleDelta().y() : we->angleDelta().x();
        if (delta != 0) {
            const int lane = lob_timeline ? lob_timeline->lane_width : 0;
            const int step = std::max(24, static_cast<int>(std::floor(lane * 0.35)));
            if (lob_timeline) {
                QScrollBar *bar = lob_timeline->horizontalScrollBar();
                bar->setValue(bar->value() + (delta > 0 ? -step : step));
            }
            we->accept();
            return true;
        }
    }

    if (ai_controller->handle_event_filter(watched, event)) return true;
    if (analysis_controller->handle_event_filter(watched, event)) return true;
    return QWidget::eventFilter(watched, event);
}

void CWidget::on_overlay_click(QMouseEvent *event) {
    // The keys of the workspace then reach the window; the press itself goes
    // on to the widget below.
    setFocus(Qt::MouseFocusReason);
    if (event) event->ignore();
}

void CWidget::keyPressEvent(QKeyEvent *event) {
    if (tabs && lob_tab && tabs->currentWidget() == lob_tab) {
        if (event->key() == Qt::Key_F1) {
            play_lob_selected_segment();
            return;
        }
        if (event->key() == Qt::Key_Delete) {
            move_selected_segment_to_temp();
            return;
        }
    }
    if (analysis_controller) analysis_controller->handle_keypress(event);
}

void CWidget::mouseDoubleClickEvent(QMouseEvent *event) {
    if (analysis_controller) analysis_controller->handle_mouse_double_click(event);
}

void CWidget::dragEnterEvent(QDragEnterEvent *event) {
    const QMimeData *data = event->mimeData();
    if (!data || !data->hasUrls()) return;
    const QStringList paths = dropped_paths(data);
    if (std::any_of(paths.begin(), paths.end(), qor::is_droppable_file_path)) event->acceptProposedAction();
}

void CWidget::dragMoveEvent(QDragMoveEvent *event) {
    if (event->mimeData() && event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CWidget::dropEvent(QDropEvent *event) {
    const QMimeData *data = event->mimeData();
    if (!data || !data->hasUrls() || !analysis_controller) return;
    const QStringList paths = dropped_paths(data);
    if (!paths.isEmpty() && std::all_of(paths.begin(), paths.end(), qor::is_data_file_path)) {
        event->acceptProposedAction();
        analysis_controller->load_dropped_data_files(paths);
        return;
    }
    QStringList videos;
    for (const QString &p : paths)
        if (qor::is_video_file_path(p)) videos << p;
    if (videos.size() >= 2) {
        event->acceptProposedAction();
        analysis_controller->add_units_from_videos(videos);
    } else if (videos.size() == 1) {
        event->acceptProposedAction();
        analysis_controller->open_dropped_video(videos.first(), true);
    }
}

bool CWidget::any_background_thread_running() const {
    if (azure_test_job && !azure_test_job->delivered()) return true;
    // Every AI run, the mosaic and the queue's stages run as jobs under the
    // AI controller, a cancelled one until its work has returned.
    if (ai_controller && ai_controller->has_running_jobs()) return true;
    // An export, a data-file read, a project save or load, a classification:
    // their work writes or reads what the window handed it, and each counts
    // until the window has taken its result.
    return qor::BackgroundJob::running_blocking_close() > 0;
}

void CWidget::closeEvent(QCloseEvent *event) {
    using qor::i18n::tr_ui;
    // One rule for every job: a close while one runs is refused, and said so.
    if (any_background_thread_running()) {
        if (prompter)
            prompter->message(this, Prompter::Icon::Information, tr_ui(QStringLiteral("title_quit"), QStringLiteral("Quit")),
                              tr_ui(QStringLiteral("msg_quit_worker_running"),
                                    QStringLiteral("A background task is still running. Wait for it to finish, "
                                                   "then close the app.")));
        event->ignore();
        return;
    }
    const QMessageBox::StandardButton answer =
        prompter ? prompter->message(this, Prompter::Icon::Question, tr_ui(QStringLiteral("title_quit"), QStringLiteral("Quit")),
                                     tr_ui(QStringLiteral("msg_quit"), QStringLiteral("Are you sure you want to quit?")),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                 : QMessageBox::No;
    if (answer != QMessageBox::Yes) {
        event->ignore();
        return;
    }
    if (close_step_probe) close_step_probe(QStringLiteral("stop_settings_timer"));
    if (window_settings_timer) window_settings_timer->stop();
    if (close_step_probe) close_step_probe(QStringLiteral("flush_project_autosave"));
    // A recovery copy that cannot be written would lose unsaved work: the
    // user may stay.
    if (!write_recovery_before_close()) {
        event->ignore();
        return;
    }
    if (close_step_probe) close_step_probe(QStringLiteral("cleanup_undo_snapshots"));
    cleanup_undo_snapshots();
    if (close_step_probe) close_step_probe(QStringLiteral("save_app_settings"));
    save_app_settings();
    event->accept();
}
