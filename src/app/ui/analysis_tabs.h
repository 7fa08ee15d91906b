#pragma once
// The pages of the main tab widget. The two workspace pages share the one
// workspace form: whichever is current holds it.
#include "app/ui/ai_report_tab.h"
#include "app/ui/lob_panels.h"
#include "app/ui/tab_action_bar.h"
#include "app/ui/widget_map.h"

#include <QWidget>

#include <optional>

class QLabel;
class QTextBrowser;
class QVBoxLayout;

namespace qor {
// Moves what the page's layout holds into a scroll area that fills the page,
// so that a page needing more room than the window has scrolls instead of
// holding the window larger than the screen or squeezing its widgets over
// each other; returns the layout that now holds the content.
QVBoxLayout *scroll_page_content(QWidget *page);
} // namespace qor

class WorkspaceTab : public QWidget {
    Q_OBJECT
public:
    explicit WorkspaceTab(QWidget *workspace = nullptr, QWidget *parent = nullptr);
    // Moves the widget into this page (nothing for none or when it is already here).
    void mount_workspace(QWidget *widget);
    bool contains_workspace(QWidget *widget) const;
    QVBoxLayout *content_layout = nullptr;
};

class AnalysisTab : public WorkspaceTab {
    Q_OBJECT
public:
    explicit AnalysisTab(QWidget *workspace, QWidget *parent = nullptr) : WorkspaceTab(workspace, parent) {}
};

class AIAnalysisTab : public WorkspaceTab {
    Q_OBJECT
public:
    explicit AIAnalysisTab(QWidget *parent = nullptr) : WorkspaceTab(nullptr, parent) {}
};

class LineSettingsTab : public QWidget {
    Q_OBJECT
public:
    explicit LineSettingsTab(const qor::PxScale &scale, QWidget *parent = nullptr);
    qor::WidgetMap widgets;
    QWidget *inner_tab = nullptr;
    QLabel *title_label = nullptr;
    QLabel *hint_label = nullptr;
};

class ManualTab : public QWidget {
    Q_OBJECT
public:
    explicit ManualTab(QWidget *parent = nullptr);
    QWidget *inner_tab = nullptr;
    QTextBrowser *browser = nullptr;
    // The user guide's page, shown from its top. A hidden tab takes it when
    // it is next shown: the guide is long to parse, and the window sets it at
    // every start and language change.
    void set_page(const QString &html);

protected:
    void showEvent(QShowEvent *e) override;

private:
    void settle_page();
    std::optional<QString> pending_page_; // a page the browser has not taken yet
};

class SettingsTab : public QWidget {
    Q_OBJECT
public:
    SettingsTab(const qor::PxScale &scale, double input_cost_per_1m_usd, double output_cost_per_1m_usd,
                double exchange_rate_krw, QWidget *parent = nullptr);
    qor::WidgetMap widgets;
    QWidget *inner_tab = nullptr;
};

class LobContextTab : public QWidget {
    Q_OBJECT
public:
    LobContextTab(QWidget *window, const qor::PxScale &scale, QWidget *parent = nullptr);
    qor::LobContextUi context;
    qor::WidgetMap widgets;
    QWidget *inner_tab = nullptr;
};

class LobAnalysisTab : public LobContextTab {
    Q_OBJECT
public:
    using LobContextTab::LobContextTab;
};
