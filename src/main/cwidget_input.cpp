// Input routing: the application-wide event filter, the window's key and
// mouse handlers, drops and closing.
#include "main/cwidget.h"

#include "app/controllers/ai_controller.h"
#include "app/controllers/analysis_controller.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMouseEvent>

bool CWidget::eventFilter(QObject *watched, QEvent *event) {
    // Stages run in order; the first that consumes the event ends the routing.
    if (ai_controller && ai_controller->handle_event_filter(watched, event)) return true;
    if (analysis_controller && analysis_controller->handle_event_filter(watched, event)) return true;
    return QWidget::eventFilter(watched, event);
}

void CWidget::on_overlay_click(QMouseEvent *) {
    // A click on the video: the work-area and AI drawing tools take it when active.
}

void CWidget::mouseDoubleClickEvent(QMouseEvent *event) { QWidget::mouseDoubleClickEvent(event); }
void CWidget::keyPressEvent(QKeyEvent *event) { QWidget::keyPressEvent(event); }
void CWidget::closeEvent(QCloseEvent *event) { QWidget::closeEvent(event); }
void CWidget::dragEnterEvent(QDragEnterEvent *event) { QWidget::dragEnterEvent(event); }
void CWidget::dragMoveEvent(QDragMoveEvent *event) { QWidget::dragMoveEvent(event); }
void CWidget::dropEvent(QDropEvent *event) { QWidget::dropEvent(event); }
