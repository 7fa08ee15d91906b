#pragma once
// The LOB Analysis page: the widget classes it is made of and its builder.
#include "app/ui/lob_views.h"
#include "app/ui/tab_action_bar.h"
#include "app/ui/widget_map.h"

#include <QGraphicsView>
#include <QHash>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

class QGraphicsVideoItem;
class QLabel;

namespace qor {

// What the builder returns: the page, its named widgets, plus the baseline
// values that are not widgets.
struct LobContextUi {
    QWidget *tab = nullptr;
    WidgetMap widgets;
    QStringList lob_baseline_keys;                              // worst, current, target
    QHash<QString, QLabel *> lob_baseline_group_labels;         // key -> title label
    QHash<QString, QList<QLabel *>> lob_baseline_metric_labels; // key -> four captions
    QHash<QString, QList<QLabel *>> lob_baseline_metric_values; // key -> four values
};

// `parent` is the main window: it owns the preview scene and the group header.
LobContextUi build_lob_context_ui(QWidget *parent, const PxScale &scale);

// The preview's video item, put in the scene of `gv` (the page's "lob_gv"):
// made when the first segment is previewed, since a video surface loads the
// media backend.
QGraphicsVideoItem *make_lob_video_item(QGraphicsView *gv);

} // namespace qor
