#pragma once
// Moves the one shared workspace between the Analysis and AI Analysis pages
// and switches it between its plain and its AI mode.
class CWidget;
class QWidget;

class WorkspaceController {
public:
    explicit WorkspaceController(CWidget *owner) : owner(owner) {}
    CWidget *owner;

    // The page (the current one when none is given) is one of the two workspace pages.
    bool is_analysis_workspace_tab(QWidget *page = nullptr) const;
    void mount_analysis_workspace(QWidget *target = nullptr);
    void update_analysis_workspace_mode(QWidget *target = nullptr);
};
