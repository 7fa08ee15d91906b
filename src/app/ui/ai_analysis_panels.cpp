#include "app/ui/ai_analysis_panels.h"

#include "app/i18n.h"
#include "app/ui/help_button.h"

#include <QDoubleSpinBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using qor::i18n::tr_ui;

AIDataTableView::AIDataTableView(CWidget *window, const QString &k, QWidget *parent)
    : QTableView(parent), owner(window), kind(k), data_model(new QStandardItemModel(this)) {
    setModel(data_model);
    verticalHeader()->setVisible(false);
    horizontalHeader()->setStretchLastSection(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    connect(data_model, &QStandardItemModel::itemChanged, this, [this](QStandardItem *it) {
        emit itemChanged(AIDataItemProxy{data_model, it->row(), it->column()});
    });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { emit itemSelectionChanged(); });
    connect(this, &QTableView::doubleClicked, this,
            [this](const QModelIndex &i) { emit cellDoubleClicked(i.row(), i.column()); });
}

void AIDataTableView::setHeaderLabels(const QStringList &labels) {
    data_model->setColumnCount(labels.size());
    data_model->setHorizontalHeaderLabels(labels);
}

namespace qor {
namespace {
QPushButton *add_button(WidgetMap &m, const char *key, const char *text_key, const char *def, QWidget *parent,
                        QBoxLayout *layout) {
    auto *b = new QPushButton(tr_ui(QString::fromLatin1(text_key), QString::fromUtf8(def)), parent);
    m[QString::fromLatin1(key)] = b;
    if (layout) layout->addWidget(b);
    return b;
}

QFrame *make_card(QWidget **body, QVBoxLayout **layout, const PxScale &s) {
    auto *f = new QFrame;
    f->setObjectName(QStringLiteral("aiPanelCard"));
    auto *l = new QVBoxLayout(f);
    l->setContentsMargins(s(8), s(8), s(8), s(8));
    l->setSpacing(s(6));
    *body = f;
    *layout = l;
    return f;
}

QTableWidget *make_table(const QStringList &headers, QWidget *parent) {
    auto *t = new QTableWidget(0, headers.size(), parent);
    t->setHorizontalHeaderLabels(headers);
    return t;
}
} // namespace

PanelUi build_ai_unit_range_panel(const PxScale &s, const QString &title, const QString &hint) {
    PanelUi p;
    QWidget *body = nullptr;
    QVBoxLayout *l = nullptr;
    p.panel = make_card(&body, &l, s);
    p.panel->setObjectName(QStringLiteral("ai_range_panel"));
    p.title = new QLabel(title, body);
    p.title->setStyleSheet(QStringLiteral("font-weight: 800; color: #1f2430;"));
    p.hint = new QLabel(hint, body);
    p.hint->setWordWrap(true);
    l->addWidget(p.title);
    l->addWidget(p.hint);
    auto *row = new QHBoxLayout;
    add_button(p.widgets, "btn_add", "btn_ai_range_add", "Add", body, row);
    add_button(p.widgets, "btn_change", "btn_ai_range_change", "Change", body, row);
    add_button(p.widgets, "btn_delete", "btn_ai_range_delete", "Delete", body, row);
    add_button(p.widgets, "btn_toggle_all", "btn_toggle_all", "Toggle All", body, row);
    add_button(p.widgets, "btn_sort", "btn_sort", "Sort", body, row);
    row->addStretch(1);
    l->addLayout(row);
    auto *detail_row = new QHBoxLayout;
    auto *lbl_detail = new QLabel(tr_ui(QStringLiteral("lbl_auto_level"), QStringLiteral("Detail Level")), body);
    p.widgets[QStringLiteral("lbl_detail")] = lbl_detail;
    auto *spin = new QDoubleSpinBox(body);
    spin->setDecimals(1);
    spin->setRange(1.0, 10.0);
    spin->setValue(5.0);
    p.widgets[QStringLiteral("spin_detail")] = spin;
    detail_row->addWidget(lbl_detail);
    detail_row->addWidget(spin);
    add_button(p.widgets, "btn_cycle", "btn_ai_cycle", "Detect Cycles", body, detail_row);
    add_button(p.widgets, "btn_analyze", "btn_ai_analyze", "AI Analysis", body, detail_row);
    add_button(p.widgets, "btn_analyze_report", "btn_ai_analyze_report", "Analysis + Report", body, detail_row);
    detail_row->addStretch(1);
    l->addLayout(detail_row);
    auto *status = new QLabel(body);
    status->setWordWrap(true);
    p.widgets[QStringLiteral("status")] = status;
    l->addWidget(status);
    auto *table = make_table({QStringLiteral("✓"), QStringLiteral("Name"), QStringLiteral("Type"),
                              QStringLiteral("Time"), QStringLiteral("Video")},
                             body);
    p.widgets[QStringLiteral("table")] = table;
    l->addWidget(table, 1);
    return p;
}

PanelUi build_ai_part_labeling_panel(const PxScale &s, const QString &title, const QString &hint) {
    PanelUi p;
    QWidget *body = nullptr;
    QVBoxLayout *l = nullptr;
    p.panel = make_card(&body, &l, s);
    p.panel->setObjectName(QStringLiteral("ai_labeling_panel"));
    p.title = new QLabel(title, body);
    p.title->setStyleSheet(QStringLiteral("font-weight: 800; color: #1f2430;"));
    p.hint = new QLabel(hint, body);
    p.hint->setWordWrap(true);
    l->addWidget(p.title);
    l->addWidget(p.hint);
    auto *row = new QHBoxLayout;
    add_button(p.widgets, "btn_add", "btn_ai_label_add", "Add", body, row);
    add_button(p.widgets, "btn_change", "btn_ai_label_change", "Change", body, row);
    add_button(p.widgets, "btn_delete", "btn_ai_label_delete", "Delete", body, row);
    add_button(p.widgets, "btn_toggle_all", "btn_toggle_all", "Toggle All", body, row);
    add_button(p.widgets, "btn_sort", "btn_sort", "Sort", body, row);
    row->addStretch(1);
    l->addLayout(row);
    auto *status = new QLabel(body);
    status->setWordWrap(true);
    p.widgets[QStringLiteral("status")] = status;
    l->addWidget(status);
    auto *table = make_table({QStringLiteral("✓"), QStringLiteral("Part"), QStringLiteral("Time"),
                              QStringLiteral("Video")},
                             body);
    p.widgets[QStringLiteral("table")] = table;
    l->addWidget(table, 1);
    return p;
}

PanelUi build_ai_unit_status_panel(const PxScale &s, const QString &title) {
    PanelUi p;
    QWidget *body = nullptr;
    QVBoxLayout *l = nullptr;
    p.panel = make_card(&body, &l, s);
    p.panel->setObjectName(QStringLiteral("ai_unit_status_panel"));
    p.title = new QLabel(title, body);
    p.title->setStyleSheet(QStringLiteral("font-weight: 800; color: #1f2430;"));
    p.widgets[QStringLiteral("title")] = p.title;
    l->addWidget(p.title);
    auto *row = new QHBoxLayout;
    add_button(p.widgets, "btn_toggle_all", "btn_toggle_all", "Toggle All", body, row);
    add_button(p.widgets, "btn_sort", "btn_sort", "Sort", body, row);
    row->addStretch(1);
    add_button(p.widgets, "btn_analyze", "btn_ai_analyze", "AI Analysis", body, row);
    add_button(p.widgets, "btn_report", "btn_ai_report", "ECRS Report", body, row);
    add_button(p.widgets, "btn_analyze_report", "btn_ai_analyze_report", "Analysis + Report", body, row);
    l->addLayout(row);
    auto *table = make_table({QStringLiteral("✓"), QStringLiteral("Analysis"), QStringLiteral("Report"),
                              QStringLiteral("Process"), QStringLiteral("Video"), QStringLiteral("Cycles"),
                              QStringLiteral("Rep. Cycle"), QStringLiteral("Description"), QStringLiteral("Parts")},
                             body);
    p.widgets[QStringLiteral("table")] = table;
    l->addWidget(table, 1);
    return p;
}

PanelUi build_ai_workflow_panel(const PxScale &s) {
    PanelUi p;
    QWidget *body = nullptr;
    QVBoxLayout *l = nullptr;
    p.panel = make_card(&body, &l, s);
    p.panel->setObjectName(QStringLiteral("ai_workflow_panel"));
    auto label = [&](const char *key, const QString &text) {
        auto *lb = new QLabel(text, body);
        lb->setWordWrap(true);
        p.widgets[QString::fromLatin1(key)] = lb;
        l->addWidget(lb);
        return lb;
    };
    auto bar = [&](const char *key) {
        auto *b = new QProgressBar(body);
        b->setRange(0, 100);
        b->setValue(0);
        p.widgets[QString::fromLatin1(key)] = b;
        l->addWidget(b);
    };
    label("lbl_total", tr_ui(QStringLiteral("lbl_ai_progress_total"), QStringLiteral("Total progress")));
    bar("bar_total");
    label("lbl_unit", tr_ui(QStringLiteral("lbl_ai_progress_unit"), QStringLiteral("Current unit")));
    bar("bar_unit");
    label("lbl_status", QString());
    label("lbl_disclaimer", tr_ui(QStringLiteral("lbl_ai_result_disclaimer"),
                                  QStringLiteral("AI results are suggestions; check them before use.")));
    return p;
}

PanelUi build_ai_video_card(const PxScale &s, const QString &title) {
    PanelUi p;
    QWidget *body = nullptr;
    QVBoxLayout *l = nullptr;
    p.panel = make_card(&body, &l, s);
    p.panel->setObjectName(QStringLiteral("ai_video_management_panel"));
    auto *head = new QHBoxLayout;
    p.title = new QLabel(title, body);
    p.title->setStyleSheet(QStringLiteral("font-weight: 800; color: #1f2430;"));
    p.widgets[QStringLiteral("title")] = p.title;
    head->addWidget(p.title);
    head->addWidget(make_help_button(QStringLiteral("ai_video_management"), body));
    head->addStretch(1);
    l->addLayout(head);
    auto *row = new QHBoxLayout;
    add_button(p.widgets, "btn_add", "btn_ai_video_add", "Add Video", body, row);
    add_button(p.widgets, "btn_delete", "btn_ai_video_delete", "Delete Video", body, row);
    add_button(p.widgets, "btn_mosaic", "btn_ai_face_mosaic", "Face Mosaic", body, row);
    add_button(p.widgets, "btn_toggle_all", "btn_toggle_all", "Toggle All", body, row);
    add_button(p.widgets, "btn_sort", "btn_sort", "Sort", body, row);
    row->addStretch(1);
    l->addLayout(row);
    auto *table = make_table({QStringLiteral("✓"), QStringLiteral("No"), QStringLiteral("Video Path")}, body);
    p.widgets[QStringLiteral("table")] = table;
    l->addWidget(table, 1);
    return p;
}

} // namespace qor
