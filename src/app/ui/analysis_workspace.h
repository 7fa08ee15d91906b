#pragma once
// The right half of the shared workspace: a splitter of the (hidden) AI upper
// panel over the work-table panel, with room below for the assistant panel.
#include "app/ui/tab_action_bar.h"

class QSplitter;
class QVBoxLayout;
class QWidget;

namespace qor {
struct AnalysisRightShell {
    QWidget *right_panel = nullptr;
    QVBoxLayout *right_layout = nullptr;
    QSplitter *analysis_right_splitter = nullptr;
    QWidget *ai_analysis_upper_panel = nullptr;
    QVBoxLayout *ai_analysis_upper_layout = nullptr;
    QSplitter *ai_analysis_top_splitter = nullptr;
    QWidget *analysis_right_bottom_panel = nullptr;
    QVBoxLayout *analysis_right_bottom_layout = nullptr;
};
AnalysisRightShell build_analysis_right_shell(const PxScale &scale);
} // namespace qor
