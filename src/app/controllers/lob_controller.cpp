#include "app/controllers/lob_controller.h"

#include "main/cwidget.h"

#include <QPointer>
#include <QTabWidget>
#include <QTimer>

void LobController::on_main_tab_changed(int) {
    CWidget *w = owner;
    QWidget *page = w->tabs ? w->tabs->currentWidget() : nullptr;
    const QString key = w->lob_context_key_for_page(page);
    if (!key.isEmpty()) {
        w->active_lob_context_key = key;
        w->update_lob_preview_visibility();
        QPointer<CWidget> guard(w);
        QTimer::singleShot(0, w, [guard] {
            if (guard) guard->refresh_lob_layout_only();
        });
        QTimer::singleShot(80, w, [guard] {
            if (guard) guard->update_lob_preview_visibility();
        });
    } else {
        w->store_active_lob_context_state();
    }
    w->update_lob_shortcut_state();
}
