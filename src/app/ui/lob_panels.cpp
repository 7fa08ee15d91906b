#include "app/ui/lob_panels.h"

#include "app/vidwork/display_size.h"

#include "app/i18n.h"
#include "app/ui/flow_layout.h"
#include "app/ui/help_button.h"
#include "app/ui/panel_minimum.h"
#include "app/ui/hooked_widgets.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QFrame>
#include <QGraphicsScene>
#include <QGraphicsVideoItem>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

using qor::i18n::tr_ui;

namespace qor {
namespace {
// The width of a cell's number in its font, measured once per number and
// font: a repaint of the table after a re-ranking covers every cell, and
// measuring each text again would cost more than the rest of the repaint.
class LobTextWidths {
public:
    int width(const QFont &font, const QString &text) const {
        QHash<QString, int> &of_font = widths_[font];
        const auto it = of_font.constFind(text);
        if (it != of_font.constEnd()) return *it;
        if (of_font.size() > 4096) of_font.clear();
        const int w = QFontMetrics(font).horizontalAdvance(text);
        of_font.insert(text, w);
        return w;
    }

private:
    mutable QHash<QFont, QHash<QString, int>> widths_;
};

// The summary cells follow the lane width. A number wider than its column is
// left out, as the lane boxes leave out their text: narrow lanes would show
// an ellipsis in every cell and spend most of a repaint working them out.
class LobSummaryCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        const QVariant font_value = index.data(Qt::FontRole);
        const QFont font = font_value.canConvert<QFont>() ? font_value.value<QFont>() : option.font;
        const QStyle *style = option.widget ? option.widget->style() : nullptr;
        const int margin = style ? style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, option.widget) + 1 : 4;
        if (widths_.width(font, index.data(Qt::DisplayRole).toString()) + 2 * margin > option.rect.width()) {
            const QVariant background = index.data(Qt::BackgroundRole);
            if (background.canConvert<QBrush>()) painter->fillRect(option.rect, background.value<QBrush>());
            return;
        }
        QStyledItemDelegate::paint(painter, option, index);
    }

private:
    LobTextWidths widths_;
};


// The column headers' sizes for their contents, measured once per name,
// font and width: the header measures every section again whenever any
// header cell changes (a move that re-ranks the Worst units restyles a few),
// although the others look as they did.
class LobSummaryHeader : public QHeaderView {
public:
    using QHeaderView::QHeaderView;

protected:
    QSize sectionSizeFromContents(int logical) const override {
        const QAbstractItemModel *m = model();
        if (!m) return QHeaderView::sectionSizeFromContents(logical);
        const QVariant font = m->headerData(logical, orientation(), Qt::FontRole);
        const Key key{m->headerData(logical, orientation(), Qt::DisplayRole).toString(),
                      font.isValid() ? font.value<QFont>() : QFont(), font.isValid(), sectionSize(logical)};
        const auto it = sizes_.constFind(key);
        if (it != sizes_.constEnd()) return *it;
        if (sizes_.size() > 4096) sizes_.clear();
        const QSize size = QHeaderView::sectionSizeFromContents(logical);
        sizes_.insert(key, size);
        return size;
    }
    void changeEvent(QEvent *event) override {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) sizes_.clear();
        QHeaderView::changeEvent(event);
    }
    // The header paints every section under the bounding rect of what it
    // repaints; a move restyles a few sections far apart, and each group of
    // neighbours is painted on its own instead of all sections between.
    void paintEvent(QPaintEvent *event) override {
        const int gap = count() > 0 ? sectionSize(logicalIndex(0)) + 1 : 1;
        const std::vector<QRegion> columns =
            orientation() == Qt::Horizontal ? lob_paint_columns(event->region(), gap) : std::vector<QRegion>{};
        if (columns.size() < 2) {
            QHeaderView::paintEvent(event);
            return;
        }
        for (const QRegion &column : columns) {
            QPaintEvent part(column);
            QHeaderView::paintEvent(&part);
        }
    }

private:
    struct Key {
        QString text;
        QFont font;
        bool has_font = false;
        int width = 0;
        bool operator==(const Key &o) const = default;
    };
    friend size_t qHash(const Key &k, size_t seed = 0) { return qHashMulti(seed, k.text, k.font, k.has_font, k.width); }
    mutable QHash<Key, QSize> sizes_;
};

// Keeps a metric card at a fixed size: the size a layout would give it for
// its texts within its bounds. The values change with every move; a fixed
// card repaints alone when a new value needs no other size, where a card
// that may grow lays out its row and everything around it again. The card is
// refitted when it is shown (its texts polished) and whenever its texts ask
// for a new layout; only a change of size lays out the row. The row is taller
// than a card may be, so a card is always as tall as it may be.
class LobMetricCardFitter : public QObject {
public:
    LobMetricCardFitter(QWidget *card, QSize least, QSize most) : QObject(card), card_(card), least_(least), most_(most) {
        card->setFixedSize(least.width(), most.height());
        card->installEventFilter(this);
    }
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == card_ && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)) fit();
        return false;
    }

private:
    void fit() {
        const QSize hint = card_->sizeHint().expandedTo(card_->minimumSizeHint());
        const QSize wanted(std::clamp(hint.width(), least_.width(), most_.width()), most_.height());
        if (card_->minimumSize() != wanted || card_->maximumSize() != wanted) card_->setFixedSize(wanted);
    }
    QWidget *card_;
    QSize least_, most_;
};

// A group title of the analysis row, its last word on a line of its own:
// the row stays narrow enough for the page at 1280 px while every metric
// card keeps its width. Its size follows its text only, never the width it
// is given, so a new value in a card lays out nothing but that card's row.
class LobTwoLineTitle : public QLabel {
public:
    using QLabel::QLabel;
    QSize sizeHint() const override { return two_line_size(); }
    QSize minimumSizeHint() const override { return two_line_size(); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        p.setFont(font());
        p.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, shown());
    }

private:
    QString shown() const {
        QString t = text().simplified();
        const qsizetype cut = t.lastIndexOf(QLatin1Char(' '));
        if (cut > 0) t[cut] = QLatin1Char('\n');
        return t;
    }
    QSize two_line_size() const {
        ensurePolished();
        const QRect r = fontMetrics().boundingRect(QRect(0, 0, 4000, 400), Qt::AlignLeft, shown());
        const QMargins m = contentsMargins();
        return {r.width() + m.left() + m.right() + 2, r.height() + m.top() + m.bottom()};
    }
};

QFrame *card(const QString &object_name, const PxScale &s, QWidget *parent, QHBoxLayout **layout_out) {
    auto *f = new QFrame(parent);
    f->setObjectName(object_name);
    f->setMinimumHeight(s(34));
    f->setMaximumHeight(s(38));
    f->setProperty("lob_card", true);
    auto *l = new QHBoxLayout(f);
    l->setContentsMargins(s(8), s(2), s(8), s(2));
    l->setSpacing(s(6));
    *layout_out = l;
    return f;
}
// A plain group for a wrapping row, as high as the row's cards, so that its
// label and controls sit level with the cards' contents.
QWidget *row_group(QWidget *parent, const PxScale &s, const QList<QWidget *> &members) {
    auto *g = new QWidget(parent);
    g->setMinimumHeight(s(34));
    g->setMaximumHeight(s(38));
    auto *l = new QHBoxLayout(g);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(s(8));
    for (QWidget *m : members) {
        m->setParent(g);
        l->addWidget(m);
    }
    return g;
}
// Runs `fit` whenever a watched widget is resized or lays out anew (a pane
// shown or hidden lays out the page again), and when the view that shows the
// page (found once the page is in one) is resized.
class RefitOnLayout : public QObject {
public:
    using QObject::QObject;
    std::function<void()> fit;
    void watch(QWidget *w) { w->installEventFilter(this); }
    // The viewport of the first scroll area around `page`, watched from then on.
    QWidget *view_of(QWidget *page) {
        if (!view_)
            for (QWidget *p = page->parentWidget(); p; p = p->parentWidget())
                if (auto *area = qobject_cast<QAbstractScrollArea *>(p)) {
                    view_ = area->viewport();
                    watch(view_);
                    break;
                }
        return view_;
    }
    bool eventFilter(QObject *, QEvent *event) override {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::LayoutRequest:
            if (fit) fit();
            break;
        default: break;
        }
        return false;
    }

private:
    QPointer<QWidget> view_;
};

// The splitter of the chart over the timeline asks the page for no more
// height than its panes' minimums and shares out what the page leaves it.
// Its panes' own size hints follow what they show at their present size: the
// summary's scroll area hints its content, which takes the area's height,
// and the graphics views hint their scenes (a portrait video in the preview
// most of the screen's height). The page deals out its height by its rows'
// hints, so it would only ever grow with them, past the window's bottom edge,
// and never shrink again when the window does.
class LobMainSplitter : public QSplitter {
public:
    using QSplitter::QSplitter;
    QSize sizeHint() const override {
        QSize s = QSplitter::sizeHint();
        s.setHeight(minimumSizeHint().height());
        return s;
    }
};

} // namespace

LobContextUi build_lob_context_ui(QWidget *parent, const PxScale &s) {
    configure_lob_chart_scale(s);
    configure_lob_group_header_scale(s);
    configure_lob_timeline_scale(s);
    LobContextUi out;
    WidgetMap &m = out.widgets;
    auto put = [&m](const char *key, QObject *o) { m[QString::fromLatin1(key)] = o; return o; };

    auto *tab = new QWidget;
    tab->setObjectName(QStringLiteral("lob_page"));
    // The page's layout keeps every panel at least as large as its own
    // layout needs (the page scrolls when the window is smaller), so no
    // panel is squeezed until its rows are painted over each other.
    tab->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    out.tab = tab;
    auto *root = new QVBoxLayout(tab);
    root->setContentsMargins(8, 8, 8, 8);
    root->setSpacing(8);

    // Header row: the title and its hint, the action bar beside them or,
    // when the page is narrow, on its own line below.
    auto *head_row = new QWidget(tab);
    head_row->setObjectName(QStringLiteral("lob_header_row"));
    QSizePolicy head_policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    head_policy.setHeightForWidth(true);
    head_row->setSizePolicy(head_policy);
    auto *head_layout = new ActionRowLayout(head_row, s(8));
    head_layout->setContentsMargins(s(4), 0, s(4), 0);
    auto *head = new QHBoxLayout;
    head->setContentsMargins(0, 0, 0, 0);
    head->setSpacing(s(8));
    head_layout->set_lead(head);
    auto *title = new QLabel(tr_ui(QStringLiteral("lbl_lob_title"), QStringLiteral("LOB Overview")), tab);
    title->setObjectName(QStringLiteral("lobPageTitle"));
    put("lbl_lob_title", title);
    head->addWidget(title);
    head->addWidget(static_cast<QWidget *>(put("btn_help_lob_overview", make_help_button(QStringLiteral("lob_overview"), tab))));
    auto *hint = new QLabel(tr_ui(QStringLiteral("lbl_lob_hint"),
                                  QStringLiteral("Drag segments between unit lanes to simulate balance. Select a "
                                                 "segment and press F1 to preview.")),
                            tab);
    hint->setObjectName(QStringLiteral("lobPageHint"));
    // The hint wraps rather than holding the page as wide as its sentence.
    hint->setWordWrap(true);
    hint->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    put("lbl_lob_hint", hint);
    head->addWidget(hint, 1);
    auto *action_bar = new QWidget(head_row);
    action_bar->setObjectName(QStringLiteral("lob_action_bar"));
    auto *action_layout = new QHBoxLayout(action_bar);
    action_layout->setContentsMargins(0, 0, 0, 0);
    action_layout->setSpacing(s(8));
    auto make_action = [&](const char *key, const char *object_name, const char *text_key, const char *def) {
        auto *b = new QPushButton(tr_ui(QString::fromLatin1(text_key), QString::fromUtf8(def)), action_bar);
        b->setObjectName(QString::fromLatin1(object_name));
        put(key, b);
        return b;
    };
    QList<QPushButton *> actions = {
        make_action("btn_lob_load", "btn_lob_load", "btn_load", "Load"),
        make_action("btn_lob_add", "btn_lob_add", "btn_add_short", "Add"),
        make_action("btn_lob_save", "btn_lob_save", "btn_save_project", "Save Project"),
        make_action("btn_lob_export", "btn_lob_export_excel", "btn_export_excel", "Export Excel"),
        make_action("btn_lob_reset", "btn_lob_reset", "btn_reset", "Reset"),
    };
    actions.last()->setToolTip(tr_ui(QStringLiteral("btn_reset_layout"), QStringLiteral("Reset Layout")));
    for (QPushButton *b : actions) action_layout->addWidget(b);
    configure_tab_action_buttons(actions, s);
    head_layout->set_bar(action_bar);
    root->addWidget(head_row);

    // Splitters.
    auto *main_split = new LobMainSplitter(Qt::Vertical, tab);
    main_split->setChildrenCollapsible(true);
    main_split->setMinimumHeight(0);
    put("lob_main_splitter", main_split);
    auto *top_split = new QSplitter(Qt::Horizontal, main_split);
    put("lob_top_splitter", top_split);
    auto *bottom_split = new QSplitter(Qt::Horizontal, main_split);
    put("lob_bottom_splitter", bottom_split);
    main_split->addWidget(top_split);
    main_split->addWidget(bottom_split);
    main_split->setStretchFactor(0, 2);
    main_split->setStretchFactor(1, 1);
    root->addWidget(main_split, 1);

    // Summary panel.
    auto *summary = new QWidget(top_split);
    summary->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    put("lob_summary_panel", summary);
    top_split->addWidget(summary);
    auto *sl = new QVBoxLayout(summary);
    sl->setContentsMargins(0, 0, 0, 0);
    sl->setSpacing(8);
    // The panel is held at least as tall as its wrapping rows need at its
    // present width. A layout's own minimum is that of its rows each on one
    // line; a splitter that gave the panel only that would paint the wrapped
    // rows over each other.
    auto *summary_fit = new RefitOnLayout(summary);
    summary_fit->fit = [summary, sl] {
        if (summary->width() <= 0) return;
        const int need = sl->hasHeightForWidth() ? sl->minimumHeightForWidth(summary->width()) : sl->minimumSize().height();
        if (summary->minimumHeight() != need) summary->setMinimumHeight(need);
    };
    summary_fit->watch(summary);

    // The display options and the selection row wrap onto further lines
    // when the page is narrower than their cards side by side.
    auto *options = new FlowLayout(nullptr, 0, s(8), s(6));
    QWidget *options_help = make_help_button(QStringLiteral("lob_display_options"), summary);
    auto *lbl_visible = new QLabel(tr_ui(QStringLiteral("lbl_lob_visible_count"), QStringLiteral("Visible Count")), summary);
    put("lbl_lob_visible_count", lbl_visible);
    auto *spin_visible = new QSpinBox(summary);
    spin_visible->setRange(0, 999);
    spin_visible->setValue(0);
    spin_visible->setSpecialValueText(QStringLiteral("AUTO"));
    spin_visible->setMinimumWidth(82);
    put("spin_lob_visible_count", spin_visible);
    options->addWidget(row_group(summary, s, {options_help, lbl_visible, spin_visible}));

    QHBoxLayout *worst_layout = nullptr;
    auto *worst = card(QStringLiteral("lob_worst_group"), s, summary, &worst_layout);
    put("lob_worst_group", worst);
    auto *lbl_worst = new QLabel(tr_ui(QStringLiteral("lbl_lob_worst_group"), QStringLiteral("Worst :")), worst);
    put("lbl_lob_worst_group", lbl_worst);
    worst_layout->addWidget(lbl_worst);
    for (int i = 1; i <= 3; ++i) {
        const QString key = QStringLiteral("chk_lob_worst_%1").arg(i);
        auto *c = new QCheckBox(tr_ui(key, QStringLiteral("Worst%1").arg(i)), worst);
        c->setChecked(true);
        m[key] = c;
        worst_layout->addWidget(c);
    }
    options->addWidget(worst);

    QHBoxLayout *target_layout = nullptr;
    auto *target = card(QStringLiteral("lob_target_group"), s, summary, &target_layout);
    put("lob_target_group", target);
    auto *lbl_target = new QLabel(tr_ui(QStringLiteral("lbl_lob_tt_group"), QStringLiteral("T/Time :")), target);
    put("lbl_lob_target_group", lbl_target);
    target_layout->addWidget(lbl_target);
    for (const char *which : {"current", "target"}) {
        const QString w = QString::fromLatin1(which);
        auto *c = new QCheckBox(tr_ui(QStringLiteral("chk_lob_tt_") + w,
                                      w == QLatin1String("current") ? QStringLiteral("Current T/Time")
                                                                    : QStringLiteral("Target T/Time")),
                                target);
        c->setChecked(false);
        m[QStringLiteral("chk_lob_tt_") + w] = c;
        auto *sp = new QDoubleSpinBox(target);
        sp->setDecimals(2);
        sp->setRange(0.0, 9999.0);
        sp->setSingleStep(0.1);
        sp->setValue(0.0);
        sp->setMinimumWidth(78);
        sp->setMaximumWidth(90);
        m[QStringLiteral("spin_lob_tt_") + w] = sp;
        target_layout->addWidget(c);
        target_layout->addWidget(sp);
    }
    options->addWidget(target);
    auto *chk_timeline = new QCheckBox(tr_ui(QStringLiteral("chk_lob_timeline"), QStringLiteral("LOB Timeline")), summary);
    chk_timeline->setChecked(true);
    put("chk_lob_timeline", chk_timeline);
    options->addWidget(row_group(summary, s, {chk_timeline}));
    sl->addLayout(options);

    // Preview switch: set by code only.
    auto *chk_preview = new QCheckBox(tr_ui(QStringLiteral("chk_lob_preview"), QStringLiteral("Segment Preview")), tab);
    chk_preview->setChecked(false);
    chk_preview->hide();
    put("chk_lob_preview", chk_preview);

    auto *selection = new FlowLayout(nullptr, 0, s(8), s(6));
    auto *lbl_sel = new QLabel(tr_ui(QStringLiteral("lbl_lob_selection"), QStringLiteral("Selection")), summary);
    lbl_sel->setObjectName(QStringLiteral("lobSectionTitle"));
    put("lbl_lob_selection", lbl_sel);
    auto *selection_help =
        static_cast<QWidget *>(put("btn_help_lob_selection", make_help_button(QStringLiteral("lob_selection"), summary)));
    selection->addWidget(row_group(summary, s, {lbl_sel, selection_help}));
    for (const char *level : {"line", "model", "section"}) {
        const QString lv = QString::fromLatin1(level);
        QHBoxLayout *cl = nullptr;
        auto *c = card(QStringLiteral("lob_") + lv + QStringLiteral("_filter_card"), s, summary, &cl);
        c->setObjectName(QStringLiteral("lobFilterCard"));
        m[QStringLiteral("lob_") + lv + QStringLiteral("_filter_card")] = c;
        QString def = lv;
        def[0] = def[0].toUpper();
        auto *l = new QLabel(tr_ui(QStringLiteral("lbl_lob_filter_") + lv, def), c);
        m[QStringLiteral("lbl_lob_filter_") + lv] = l;
        auto *b = new QToolButton(c);
        b->setObjectName(QStringLiteral("lobFilterButton"));
        b->setPopupMode(QToolButton::InstantPopup);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setText(tr_ui(QStringLiteral("lob_filter_all"), QStringLiteral("All")));
        b->setMinimumWidth(96);
        m[QStringLiteral("btn_lob_filter_") + lv] = b;
        cl->addWidget(l);
        cl->addWidget(b);
        selection->addWidget(c);
    }
    {
        QHBoxLayout *cl = nullptr;
        auto *c = card(QStringLiteral("lobSummaryInputCard"), s, summary, &cl);
        put("lob_recovery_card", c);
        auto *l = new QLabel(tr_ui(QStringLiteral("lbl_lob_recovery_rate"), QStringLiteral("Recovery")), c);
        put("lbl_lob_recovery_rate", l);
        auto *sp = new QDoubleSpinBox(c);
        sp->setDecimals(1);
        sp->setRange(0.0, 100.0);
        sp->setSingleStep(1.0);
        sp->setSuffix(QStringLiteral("%"));
        sp->setValue(85.0);
        sp->setMinimumWidth(s(84));
        sp->setMaximumWidth(s(100));
        put("spin_lob_recovery_rate", sp);
        cl->addWidget(l);
        cl->addWidget(sp);
        selection->addWidget(c);
    }
    {
        QHBoxLayout *cl = nullptr;
        auto *c = card(QStringLiteral("lobSummaryInputCard"), s, summary, &cl);
        put("lob_headcount_card", c);
        auto *l = new QLabel(tr_ui(QStringLiteral("lbl_lob_headcount"), QStringLiteral("Headcount")), c);
        put("lbl_lob_headcount", l);
        auto *sp = new QSpinBox(c);
        sp->setRange(0, 999);
        sp->setValue(0);
        sp->setSpecialValueText(tr_ui(QStringLiteral("lob_headcount_auto"), QStringLiteral("AUTO")));
        sp->setMinimumWidth(s(84));
        sp->setMaximumWidth(s(100));
        put("spin_lob_headcount", sp);
        cl->addWidget(l);
        cl->addWidget(sp);
        selection->addWidget(c);
    }
    sl->addLayout(selection);

    // Analysis area inside the scroll area.
    auto *scroll = new QScrollArea(summary);
    scroll->setWidgetResizable(false);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    put("lob_summary_scroll", scroll);
    auto *content = new QWidget;
    content->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    put("lob_summary_scroll_content", content);
    auto *cl = new QVBoxLayout(content);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(8);

    auto *stats_row = new QFrame(content);
    stats_row->setObjectName(QStringLiteral("lobAnalysisCard"));
    stats_row->setMinimumHeight(s(44));
    stats_row->setMaximumHeight(s(48));
    put("lob_summary_stats_row", stats_row);
    auto *rl = new QHBoxLayout(stats_row);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(s(6));
    auto *lbl_summary = new QLabel(tr_ui(QStringLiteral("lbl_lob_summary"), QStringLiteral("Analysis")), stats_row);
    lbl_summary->setObjectName(QStringLiteral("lobAnalysisTitle"));
    put("lbl_lob_summary", lbl_summary);
    rl->addWidget(lbl_summary);
    rl->addWidget(static_cast<QWidget *>(put("btn_help_lob_analysis", make_help_button(QStringLiteral("lob_analysis"), stats_row))));
    out.lob_baseline_keys = {QStringLiteral("worst"), QStringLiteral("current"), QStringLiteral("target")};
    const QStringList base_keys = {QStringLiteral("lbl_lob_base_worst"), QStringLiteral("lbl_lob_base_current"),
                                   QStringLiteral("lbl_lob_base_target")};
    const QStringList base_defaults = {QStringLiteral("Worst T/Time"), QStringLiteral("Current T/Time"),
                                       QStringLiteral("Target T/Time")};
    for (int i = 0; i < 3; ++i) {
        auto *divider = new QFrame(stats_row);
        divider->setObjectName(QStringLiteral("lobAnalysisDivider"));
        divider->setFixedSize(s(1), s(30));
        rl->addWidget(divider);
        auto *bt = new LobTwoLineTitle(stats_row);
        bt->setText(tr_ui(base_keys[i], base_defaults[i]));
        bt->setObjectName(QStringLiteral("lobBaselineTitle"));
        rl->addWidget(bt);
        out.lob_baseline_group_labels.insert(out.lob_baseline_keys[i], bt);
        for (int min_w : {56, 68, 66, 68}) {
            auto *mc = new QFrame(stats_row);
            mc->setObjectName(QStringLiteral("lobMetricCard"));
            new LobMetricCardFitter(mc, QSize(s(min_w), s(38)), QSize(s(min_w + 22), s(42)));
            auto *ml = new QVBoxLayout(mc);
            ml->setContentsMargins(s(8), s(3), s(8), s(3));
            ml->setSpacing(0);
            auto *cap = new QLabel(QStringLiteral("-"), mc);
            cap->setObjectName(QStringLiteral("lobMetricLabel"));
            cap->setAlignment(Qt::AlignCenter);
            auto *val = new QLabel(QStringLiteral("-"), mc);
            val->setObjectName(QStringLiteral("lobMetricValue"));
            val->setAlignment(Qt::AlignCenter);
            ml->addWidget(cap);
            ml->addWidget(val);
            out.lob_baseline_metric_labels[out.lob_baseline_keys[i]].append(cap);
            out.lob_baseline_metric_values[out.lob_baseline_keys[i]].append(val);
            rl->addWidget(mc);
        }
    }
    cl->addWidget(stats_row, 0, Qt::AlignLeft);

    auto *chart = new LobBarChartWidget(content);
    chart->setMinimumHeight(156);
    chart->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    put("lob_chart", chart);
    cl->addWidget(chart, 1);

    auto *table = new QTableWidget(4, 0, content);
    table->setObjectName(QStringLiteral("lob_summary_table"));
    // One Tab stop: the arrows move between the cells, Tab leaves.
    table->setTabKeyNavigation(false);
    {
        // Set up as the table's own header is.
        auto *header = new LobSummaryHeader(Qt::Horizontal, table);
        header->setSectionsClickable(true);
        header->setHighlightSections(true);
        table->setHorizontalHeader(header);
    }
    QStringList row_titles = i18n::tr_list(QStringLiteral("lob_summary_headers"));
    if (row_titles.size() != 4)
        row_titles = {QStringLiteral("Total"), QStringLiteral("VA"), QStringLiteral("BVA"), QStringLiteral("NVA")};
    table->setVerticalHeaderLabels(row_titles);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The columns take the lane width however narrow the lanes get: the
    // header's own floor would push them out of line with the chart and the
    // timeline, and every refresh would resize each column again.
    table->horizontalHeader()->setMinimumSectionSize(1);
    table->setItemDelegate(new LobSummaryCellDelegate(table));
    table->verticalHeader()->setDefaultSectionSize(22);
    table->verticalHeader()->setFixedWidth(48);
    table->setMinimumHeight(0);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    put("lob_summary_table", table);
    cl->addWidget(table, 0);
    scroll->setWidget(content);
    // The lanes set the content's width; it never goes below what its rows
    // need (the area scrolls instead), now that the page itself may get
    // narrower than the analysis row.
    hold_content_minimum_width(content, 0);
    sl->addWidget(scroll, 1);

    // Hidden holders of values.
    auto *group_header = new LobGroupHeaderWidget(parent);
    group_header->hide();
    put("lob_group_header", group_header);
    auto *stats = new QLabel(tab);
    stats->hide();
    put("lbl_lob_summary_stats", stats);
    auto *selected = new QLabel(tr_ui(QStringLiteral("lbl_lob_select_prompt"), QStringLiteral("Select a segment in the LOB chart.")), tab);
    selected->setWordWrap(true);
    selected->hide();
    put("lbl_lob_selected", selected);
    auto *source = new QLabel(tab);
    source->setWordWrap(true);
    source->hide();
    put("lbl_lob_source", source);
    auto *lbl_temp = new QLabel(tr_ui(QStringLiteral("lbl_lob_temp"), QStringLiteral("Temp")), tab);
    lbl_temp->hide();
    put("lbl_lob_temp", lbl_temp);

    // Timeline panel.
    auto *timeline_panel = new QFrame(bottom_split);
    timeline_panel->setObjectName(QStringLiteral("lobTimelinePanel"));
    timeline_panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto *tl = new QVBoxLayout(timeline_panel);
    tl->setContentsMargins(s(12), s(12), s(12), s(12));
    tl->setSpacing(s(10));
    auto *timeline = new LobTimelineView(timeline_panel);
    timeline->setMinimumHeight(180);
    put("lob_timeline", timeline);
    tl->addWidget(timeline, 1);
    auto *footer = new QHBoxLayout;
    footer->setSpacing(s(12));
    auto *lbl_tl = new QLabel(QStringLiteral("LOB\nTimeline"), timeline_panel);
    lbl_tl->setObjectName(QStringLiteral("lobTimelineTitle"));
    put("lbl_lob_timeline", lbl_tl);
    footer->addWidget(lbl_tl);
    footer->addWidget(static_cast<QWidget *>(put("btn_help_lob_timeline", make_help_button(QStringLiteral("lob_timeline"), timeline_panel))));
    auto *info = new QLabel(timeline_panel);
    info->setObjectName(QStringLiteral("lobTimelineInfo"));
    info->setTextFormat(Qt::RichText);
    info->setWordWrap(false);
    info->setMinimumHeight(s(104));
    info->setMaximumHeight(s(118));
    info->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    info->setMinimumWidth(s(160)); // until fitted to the page's view below
    info->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    put("lbl_lob_timeline_info", info);
    footer->addWidget(info, 1);
    auto *temp_panel = new QFrame(timeline_panel);
    temp_panel->setObjectName(QStringLiteral("lobTempPanel"));
    temp_panel->setMinimumSize(s(320), s(104));
    temp_panel->setMaximumSize(s(380), s(118));
    put("lob_temp_panel", temp_panel);
    auto *tpl = new QHBoxLayout(temp_panel);
    tpl->setContentsMargins(s(12), s(10), s(12), s(10));
    tpl->setSpacing(s(10));
    auto *col = new QVBoxLayout;
    col->setSpacing(s(4));
    auto temp_button = [&](const char *key, const char *text_key, const char *def) {
        auto *b = new QPushButton(tr_ui(QString::fromLatin1(text_key), QString::fromLatin1(def)), temp_panel);
        b->setObjectName(QString::fromLatin1(key));
        b->setMinimumSize(s(108), s(24));
        b->setMaximumWidth(s(132));
        put(key, b);
        col->addWidget(b);
        return b;
    };
    temp_button("btn_lob_to_temp", "btn_lob_to_temp", "To Temp");
    temp_button("btn_lob_from_temp", "btn_lob_from_temp", "Return");
    auto *reset_tl = temp_button("btn_lob_reset_temp", "btn_reset_timeline", "Reset Timeline");
    tpl->addLayout(col);
    auto *temp_list = new QListWidget(temp_panel);
    temp_list->setMinimumHeight(s(72));
    temp_list->setMaximumHeight(s(88));
    put("lob_temp_list", temp_list);
    tpl->addWidget(temp_list, 1);
    footer->addWidget(temp_panel);
    tl->addLayout(footer);
    bottom_split->addWidget(timeline_panel);

    // Preview panel.
    auto *preview = new QWidget(bottom_split);
    preview->setMinimumHeight(0);
    preview->setMinimumWidth(300);
    preview->setMaximumWidth(760);
    preview->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    put("lob_preview_panel", preview);
    auto *pl = new QVBoxLayout(preview);
    pl->setContentsMargins(0, 0, 0, 0);
    pl->setSpacing(6);
    auto *ptitle = new QHBoxLayout;
    ptitle->setSpacing(6);
    auto *lbl_prev = new QLabel(tr_ui(QStringLiteral("lbl_lob_preview"), QStringLiteral("Segment Preview")), preview);
    lbl_prev->setObjectName(QStringLiteral("lobSectionTitle"));
    put("lbl_lob_preview", lbl_prev);
    ptitle->addWidget(lbl_prev);
    ptitle->addWidget(static_cast<QWidget *>(put("btn_help_lob_preview", make_help_button(QStringLiteral("lob_preview"), preview))));
    ptitle->addStretch(1);
    pl->addLayout(ptitle);
    auto *scene = new QGraphicsScene(parent);
    put("lob_scene", scene);
    auto *gv = new HookedGraphicsView(scene, preview);
    gv->setBackgroundBrush(Qt::black);
    gv->setFrameShape(QFrame::NoFrame);
    gv->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    gv->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    gv->setMinimumHeight(240);
    put("lob_gv", gv);
    pl->addWidget(gv, 1);
    // The video item comes with the first segment previewed (make_lob_video_item).
    auto *state = new QLabel(QStringLiteral("Stopped"), preview);
    // Player error texts come from outside: shown as they are, never as markup.
    state->setTextFormat(Qt::PlainText);
    put("lob_state", state);
    pl->addWidget(state);
    auto *playtime = new QLabel(QStringLiteral("0:00:00.00 / 0:00:00.00"), preview);
    put("lob_playtime", playtime);
    pl->addWidget(playtime);
    bottom_split->addWidget(preview);
    bottom_split->setStretchFactor(0, 1);
    bottom_split->setStretchFactor(1, 0);

    // A selected segment's details are one row of columns as wide as their
    // texts. The label keeps that width while the page's view has room for
    // it and gets narrower (its last columns cut, never below s(160)) only
    // as far as the page needs to fit the view: at its whole width it would
    // hold the page wider than the window and push the preview beside the
    // timeline past the window's right edge. Its room is what the view
    // leaves after everything else beside it, so that it never depends on
    // the label's own minimum.
    auto *details_fit = new RefitOnLayout(info);
    details_fit->fit = [tab, root, tl, footer, timeline_panel, info, preview, bottom_split, details_fit, floor = s(160)] {
        QWidget *view = details_fit->view_of(tab);
        const int whole = std::max(floor, info->minimumSizeHint().width());
        int want = whole;
        if (view) {
            const auto sides = [](const QMargins &m) { return m.left() + m.right(); };
            int others = sides(root->contentsMargins()) + sides(tl->contentsMargins()) +
                         (timeline_panel->width() - timeline_panel->contentsRect().width()) + sides(footer->contentsMargins());
            int shown = 0;
            for (int i = 0; i < footer->count(); ++i) {
                QLayoutItem *item = footer->itemAt(i);
                if (item->isEmpty()) continue;
                ++shown;
                if (item->widget() != info) others += item->minimumSize().width();
            }
            others += std::max(0, shown - 1) * footer->spacing();
            if (preview->isVisibleTo(tab))
                others += std::max(preview->minimumWidth(), preview->minimumSizeHint().width()) + bottom_split->handleWidth();
            want = std::clamp(view->width() - others, floor, whole);
        }
        if (info->minimumWidth() != want) info->setMinimumWidth(want);
    };
    for (QWidget *watched : {static_cast<QWidget *>(timeline_panel), static_cast<QWidget *>(preview), tab})
        details_fit->watch(watched);

    // The analysis area (cards, chart and table) keeps its content's height
    // while the page's view has room for it; in a shorter view it gets only
    // as much shorter (and scrolls) as lets the page fit the view. A view too
    // short for the page even so scrolls the page, and then nothing is
    // squeezed. The room is what the view leaves after the other rows'
    // least heights at their widths, never from the area's own minimum.
    auto *analysis_fit = new RefitOnLayout(scroll);
    analysis_fit->fit = [tab, root, head_row, summary, sl, options, selection, scroll, content, main_split, bottom_split,
                         analysis_fit] {
        QWidget *view = analysis_fit->view_of(tab);
        const int width = summary->width();
        if (!view || width <= 0) return;
        const QMargins rm = root->contentsMargins();
        int others = rm.top() + rm.bottom() + root->spacing() +
                     head_row->heightForWidth(std::max(1, tab->width() - rm.left() - rm.right())) +
                     options->heightForWidth(width) + selection->heightForWidth(width) + 2 * sl->spacing();
        if (!bottom_split->isHidden()) others += main_split->handleWidth() + bottom_split->minimumSizeHint().height();
        QScrollBar *bar = scroll->horizontalScrollBar();
        const int whole = content->minimumSizeHint().height() + (bar && bar->isVisibleTo(scroll) ? bar->sizeHint().height() : 0);
        const int least = scroll->minimumSizeHint().height();
        const int room = view->height() - others;
        const int want = room >= least ? std::clamp(room, least, std::max(least, whole)) : whole;
        if (scroll->minimumHeight() != want) scroll->setMinimumHeight(want);
    };
    for (QWidget *watched : {summary, tab, static_cast<QWidget *>(bottom_split)}) analysis_fit->watch(watched);
    return out;
}

QGraphicsVideoItem *make_lob_video_item(QGraphicsView *gv) {
    auto *item = new QGraphicsVideoItem;
    item->setAspectRatioMode(Qt::IgnoreAspectRatio);
    if (gv->scene()) gv->scene()->addItem(item);
    // Once the video's own size is known the item takes the decoded frame
    // size of its file and is fitted into the black view, keeping its shape.
    QObject::connect(item, &QGraphicsVideoItem::nativeSizeChanged, gv, [item, gv](const QSizeF &) {
        const auto size = known_display_video_size(item->property("media_path").toString());
        if (!size) return;
        if (item->size() != *size) item->setSize(*size);
        if (gv->viewport()->rect().isEmpty()) return;
        const QRectF rect = item->mapToScene(item->boundingRect()).boundingRect();
        if (!rect.isEmpty() && gv->scene()) gv->scene()->setSceneRect(rect);
        gv->fitInView(item, Qt::KeepAspectRatio);
    });
    return item;
}

} // namespace qor
