#pragma once
// Reactions of the LOB pages to the main window's tab changes.
class CWidget;

class LobController {
public:
    explicit LobController(CWidget *owner) : owner(owner) {}
    CWidget *owner;

    // Entering a LOB page activates its context; leaving stores the active context's state.
    void on_main_tab_changed(int index);
};
