#include "app/ui/panel_minimum.h"

#include <QEvent>
#include <QLayout>
#include <QObject>
#include <QWidget>

#include <algorithm>

namespace qor {

namespace {

// Watches the panel's layout requests: whenever a row inside grows or shrinks
// (new texts, fitted buttons, a style sheet applied at polish), the panel's
// minimum width is set again from what the layout now needs.
class MinimumWidthKeeper : public QObject {
public:
    MinimumWidthKeeper(QWidget *panel, int floor) : QObject(panel), panel_(panel), floor_(floor) {
        setObjectName(QStringLiteral("minimum_width_keeper"));
        panel->installEventFilter(this);
    }
    void set_floor(int floor) { floor_ = floor; }
    void apply() {
        QLayout *l = panel_->layout();
        const int need = l ? l->totalMinimumSize().width() : panel_->minimumSizeHint().width();
        const int width = std::max(floor_, need);
        if (panel_->minimumWidth() != width) panel_->setMinimumWidth(width);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == panel_ && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Polish)) apply();
        return false;
    }

private:
    QWidget *panel_;
    int floor_;
};

} // namespace

void hold_content_minimum_width(QWidget *panel, int floor) {
    if (!panel) return;
    auto *keeper = panel->findChild<MinimumWidthKeeper *>(QStringLiteral("minimum_width_keeper"), Qt::FindDirectChildrenOnly);
    if (!keeper) keeper = new MinimumWidthKeeper(panel, floor);
    keeper->set_floor(floor);
    // Style sheets change fonts and paddings at polish: measure what will be drawn.
    panel->ensurePolished();
    if (QLayout *l = panel->layout()) l->invalidate();
    keeper->apply();
}

bool PageScrollArea::event(QEvent *e) {
    const QEvent::Type type = e->type();
    if ((type == QEvent::StyleChange || type == QEvent::LayoutRequest) && !isVisible()) {
        fit_owed_ = true;
        return QAbstractScrollArea::event(e); // all but the fit
    }
    return QScrollArea::event(e);
}

void PageScrollArea::showEvent(QShowEvent *e) {
    if (fit_owed_) {
        fit_owed_ = false;
        QEvent request(QEvent::LayoutRequest);
        QScrollArea::event(&request);
    }
    QScrollArea::showEvent(e);
}

} // namespace qor
