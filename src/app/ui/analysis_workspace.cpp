#include "app/ui/analysis_workspace.h"

#include <QSplitter>
#include <QVBoxLayout>
#include <QWidget>

namespace qor {
AnalysisRightShell build_analysis_right_shell(const PxScale &s) {
    AnalysisRightShell r;
    r.right_panel = new QWidget;
    r.right_panel->setObjectName(QStringLiteral("right_panel"));
    r.right_layout = new QVBoxLayout(r.right_panel);
    r.right_layout->setContentsMargins(5, 5, 5, 5);
    r.right_layout->setSpacing(5);

    r.analysis_right_splitter = new QSplitter(Qt::Vertical, r.right_panel);
    r.analysis_right_splitter->setChildrenCollapsible(false);
    r.right_layout->addWidget(r.analysis_right_splitter, 1);

    r.ai_analysis_upper_panel = new QWidget;
    r.ai_analysis_upper_layout = new QVBoxLayout(r.ai_analysis_upper_panel);
    r.ai_analysis_upper_layout->setContentsMargins(0, 0, 0, 0);
    r.ai_analysis_upper_layout->setSpacing(s(8));
    r.ai_analysis_top_splitter = new QSplitter(Qt::Horizontal, r.ai_analysis_upper_panel);
    r.ai_analysis_top_splitter->setChildrenCollapsible(false);
    r.ai_analysis_upper_layout->addWidget(r.ai_analysis_top_splitter, 1);

    r.analysis_right_bottom_panel = new QWidget;
    r.analysis_right_bottom_layout = new QVBoxLayout(r.analysis_right_bottom_panel);
    r.analysis_right_bottom_layout->setContentsMargins(0, 0, 0, 0);
    r.analysis_right_bottom_layout->setSpacing(5);

    r.analysis_right_splitter->addWidget(r.ai_analysis_upper_panel);
    r.analysis_right_splitter->addWidget(r.analysis_right_bottom_panel);
    r.analysis_right_splitter->setStretchFactor(0, 1);
    r.analysis_right_splitter->setStretchFactor(1, 1);
    r.analysis_right_splitter->setSizes({s(260), s(320)});
    r.ai_analysis_upper_panel->hide();
    return r;
}
} // namespace qor
