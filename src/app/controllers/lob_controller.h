#pragma once
// The registry of LOB contexts (the tab pages that show a LOB view, with
// their widgets and their player) and the LOB side of the main tab changes.
#include "app/ui/widget_map.h"

#include <QString>
#include <optional>

class CWidget;
class QWidget;
namespace qor { class CMultiMedia; }

class LobController {
public:
    explicit LobController(CWidget *owner) : owner(owner) {}
    CWidget *owner;

    // Empties the registry, registers the LOB Analysis tab and makes it the
    // active context. Runs once, during the window's construction.
    void initialize_contexts();
    void register_context_tab(const QString &context_key, QWidget *tab, const qor::WidgetMap &widgets,
                              qor::CMultiMedia *lob_mp);
    // The given page (the current one by default) is the tab of a context.
    bool is_lob_analysis_tab(QWidget *widget = nullptr) const;
    std::optional<QString> get_context_key_for_widget(QWidget *widget) const;
    // Entering a LOB tab applies the preview visibility and lays the tab out;
    // every change applies the F1 shortcut state.
    void on_main_tab_changed(int index);
};
