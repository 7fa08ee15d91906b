/*
 * Keeps the window's table of LOB contexts and answers which context a page belongs to.
 * Registration writes records into the window's lob_contexts, and the page check and the tab
 * change handler both look pages up there. A page therefore counts as a LOB page only once it has
 * been registered.
 */
#include "app/controllers/lob_controller.h"

#include "main/cwidget.h"

#include <QPointer>
#include <QTabWidget>
#include <QTimer>

void LobController::initialize_contexts() {
    CWidget *w = owner;
    w->lob_contexts.clear();
    const QString key = QStringLiteral("lob_analysis");
    register_context_tab(key, w->lob_tab, w->lob_widgets, w->lob_mp);
    w->active_lob_context_key = key;
}

void LobController::register_context_tab(const QString &context_key, QWidget *tab, const qor::WidgetMap &widgets,
                                         qor::CMultiMedia *lob_mp) {
    CWidget::LobContext record;
    record.key = context_key;
    record.tab = tab;
    record.widgets = widgets;
    record.lob_mp = lob_mp;
    owner->lob_contexts.insert(context_key, record);
}

std::optional<QString> LobController::get_context_key_for_widget(QWidget *widget) const {
    qor::OrderedMap<QString, const QObject *> tabs;
    // Only the keys and tab pointers go into this temporary map, built anew for each lookup; the
    // service does the matching on it.
    for (const auto &[key, record] : owner->lob_contexts) tabs.insert(key, record.tab);
    return qor::LobStateService::get_context_key_for_widget(tabs, widget);
}

bool LobController::is_lob_analysis_tab(QWidget *widget) const {
    // A null argument stands for the current page; without a tab widget it stays null and the
    // lookup still runs with it.
    if (!widget) widget = owner->tabs ? owner->tabs->currentWidget() : nullptr;
    return get_context_key_for_widget(widget).has_value();
}

void LobController::on_main_tab_changed(int) {
    CWidget *w = owner;
    QWidget *page = w->tabs ? w->tabs->currentWidget() : nullptr;
    if (get_context_key_for_widget(page)) {
        w->update_lob_preview_visibility();
        QPointer<CWidget> guard(w);
        // Waits for the page just made current to be laid out at its size.
        QTimer::singleShot(0, w, [guard] {
            if (guard) guard->refresh_lob_layout_only();
        });
        // Again once the page's splitters have settled on their first sizes.
        QTimer::singleShot(80, w, [guard] {
            if (guard) guard->update_lob_preview_visibility();
        });
    }
    w->update_lob_shortcut_state();
}
