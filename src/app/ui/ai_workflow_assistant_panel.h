#pragma once
// The three-phase assistant of the AI Analysis page: prepare the unit,
// run the analysis, read the report.
#include <QFrame>

class CWidget;
class QLabel;

class AIWorkflowAssistantPanel : public QFrame {
    Q_OBJECT
public:
    explicit AIWorkflowAssistantPanel(CWidget *window, QWidget *parent = nullptr);

    // Re-texts the panel and redraws it from the window's state.
    void refresh();
    // Re-reads every fixed text through the window's language.
    void retranslate_ui();
    // Position report of the main player, in seconds.
    void update_video_time(double seconds);

    CWidget *window_ = nullptr;
    QLabel *lbl_title = nullptr;
    QLabel *lbl_unit_badge = nullptr;
    QLabel *lbl_phase_prepare = nullptr;
    QLabel *lbl_phase_analyze = nullptr;
    QLabel *lbl_phase_report = nullptr;
};
