/*
 * Builds the cards of the AI analysis page: unit ranges, videos, part labels, unit status and
 * workflow progress. Each build function creates a frame without a parent, fills it from top to
 * bottom and returns it in a PanelUi, so the caller has to place the frame, which owns the widgets
 * inside it. Controls are handed out through the widgets map under short keys such as "btn_add" or
 * "table", which repeat from card to card, while buttons and tables also get object names of their
 * own. No signal is connected here, and the tables start without rows.
 */
#include "app/ui/ai_analysis_panels.h"

#include "app/i18n.h"
#include "app/ui/help_button.h"

#include <QDoubleSpinBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using qor::i18n::tr_ui;

namespace qor {

namespace {

// Three names with different jobs: `key` finds the button in the card's map, `object_name`
// identifies the widget, and `text_key` picks the translation, with `english` passed along as its
// text. A key used twice in one card would replace the earlier button in the map, though both
// would stay on screen.
QPushButton *add_button(WidgetMap &m, const char *key, const char *object_name, const char *text_key,
                        const char *english, QWidget *parent) {
    auto *b = new QPushButton(tr_ui(QString::fromLatin1(text_key), QString::fromUtf8(english)), parent);
    b->setObjectName(QString::fromLatin1(object_name));
    // Reached with Tab but not focused by a click, so clicking a button leaves the keyboard focus
    // where it was.
    b->setFocusPolicy(Qt::TabFocus);
    m[QString::fromLatin1(key)] = b;
    return b;
}

// Object names are shared between labels ("ai_card_status" on two cards, "ai_progress_caption"
// twice on one), so a label is found through the map or the PanelUi fields, not by its object name
// alone.
QLabel *plain_label(const QString &text, const char *object_name, QWidget *parent) {
    auto *l = new QLabel(text, parent);
    // Status lines name the user's ranges and parts: never markup.
    l->setTextFormat(Qt::PlainText);
    l->setObjectName(QString::fromLatin1(object_name));
    return l;
}

// A title row: the title, its help button, then a stretch.
QHBoxLayout *title_row(QLabel *title, const char *topic, QWidget *parent, const PxScale &s) {
    auto *row = new QHBoxLayout;
    row->setSpacing(s(6));
    row->addWidget(title);
    row->addWidget(make_help_button(QString::fromLatin1(topic), parent));
    row->addStretch(1);
    return row;
}

// `kind` selects the column headers, and their number fixes the column count, so the two cannot
// drift apart. `min_height` is unscaled; it goes through `s` here.
QTableWidget *placeholder_table(const char *object_name, const QString &kind, int min_height, QWidget *parent,
                                const PxScale &s) {
    const QStringList headers = ai_table_headers(kind);
    auto *t = new QTableWidget(0, static_cast<int>(headers.size()), parent);
    // Tab moves on to the next control instead of from cell to cell, so keyboard users are not
    // held in the table.
    t->setTabKeyNavigation(false);
    t->setObjectName(QString::fromLatin1(object_name));
    t->setHorizontalHeaderLabels(headers);
    t->setMinimumHeight(s(min_height));
    return t;
}

// Every widget gets stretch 1 and so an equal share of the spare width. The callers create the
// buttons inside the braced list, which is evaluated left to right, so Qt's default tab order
// follows the order on screen.
void add_equal(QHBoxLayout *row, std::initializer_list<QWidget *> widgets) {
    for (QWidget *w : widgets) row->addWidget(w, 1);
}

// The Add / Change / Delete row of a card whose entries are edited in place;
// the object names carry the card's kind ("range", "label").
QHBoxLayout *edit_buttons_row(const PxScale &s, WidgetMap &m, const char *kind, QWidget *card) {
    // For kind "range" this gives "btn_ai_range_add". It serves as the translation key too, so Add
    // can be worded per card, while Change and Delete use keys common to both cards. The arrays
    // are named variables because add_button takes bare pointers into them.
    const QByteArray add = QByteArray("btn_ai_") + kind + "_add";
    const QByteArray change = QByteArray("btn_ai_") + kind + "_change";
    const QByteArray remove = QByteArray("btn_ai_") + kind + "_delete";
    auto *row = new QHBoxLayout;
    row->setSpacing(s(6));
    add_equal(row, {add_button(m, "btn_add", add.constData(), add.constData(), "Add", card),
                    add_button(m, "btn_change", change.constData(), "btn_change", "Change", card),
                    add_button(m, "btn_delete", remove.constData(), "btn_delete", "Delete", card)});
    return row;
}

// What the range and part-label cards share: the frame, the title row with
// its help, the hint, the Add / Change / Delete row and an action row that
// starts with Toggle All and Sort; the object names carry the card's kind.
struct EditCard {
    // Plain pointers into a tree that the card owns; they let the caller append below the shared
    // part and at the right end of the action row.
    QFrame *card = nullptr;
    QVBoxLayout *column = nullptr;
    QHBoxLayout *action_row = nullptr;
};

// Fills p.panel, p.title, p.hint and five buttons of p.widgets. Rows appear in the order they are
// added, so whatever the caller adds to `column` lands below the action row. `kind` only shapes
// object names and the translation key of Add; the table's columns are chosen separately.
EditCard begin_edit_card(const PxScale &s, PanelUi &p, const char *object_name, const char *help_topic,
                         const char *kind, const QString &title, const QString &hint) {
    EditCard e;
    e.card = new QFrame;
    QFrame *card = e.card;
    card->setObjectName(QString::fromLatin1(object_name));
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    p.panel = card;
    auto *l = new QVBoxLayout(card);
    e.column = l;
    l->setContentsMargins(s(16), s(16), s(16), s(16));
    l->setSpacing(s(8));
    p.title = plain_label(title, "ai_card_title", card);
    l->addLayout(title_row(p.title, help_topic, card, s));
    p.hint = plain_label(hint, "ai_card_hint", card);
    p.hint->setWordWrap(true);
    l->addWidget(p.hint);

    WidgetMap &m = p.widgets;
    l->addLayout(edit_buttons_row(s, m, kind, card));
    const QByteArray toggle = QByteArray("btn_ai_") + kind + "_toggle_all";
    const QByteArray sort = QByteArray("btn_ai_") + kind + "_sort";
    e.action_row = new QHBoxLayout;
    e.action_row->setSpacing(s(6));
    e.action_row->addWidget(
        add_button(m, "btn_toggle_all", toggle.constData(), "btn_ai_status_toggle_all", "Toggle All", card));
    e.action_row->addWidget(add_button(m, "btn_sort", sort.constData(), "btn_sort", "Sort", card));
    // The stretch keeps Toggle All and Sort at the left; widgets that a caller appends afterwards
    // are pushed to the right edge.
    e.action_row->addStretch(1);
    l->addLayout(e.action_row);
    return e;
}

} // namespace

// Extends the shared edit card with the detail level and three analysis buttons in the action row,
// then the status line and the table below it.
PanelUi build_ai_unit_range_panel(const PxScale &s, const QString &title, const QString &hint) {
    PanelUi p;
    const EditCard e = begin_edit_card(s, p, "ai_range_panel", "ai_unit_range", "range", title, hint);
    QFrame *card = e.card;
    QVBoxLayout *l = e.column;
    QHBoxLayout *action_row = e.action_row;
    WidgetMap &m = p.widgets;
    auto *lbl_detail =
        plain_label(tr_ui(QStringLiteral("lbl_auto_level"), QStringLiteral("Detail Level")), "ai_card_detail", card);
    m[QStringLiteral("lbl_detail")] = lbl_detail;
    action_row->addWidget(lbl_detail);
    auto *spin = new QDoubleSpinBox(card);
    // Decimals come first because Qt rounds the range and the value to them, and the range comes
    // before the value, which is clamped to it. The box shows whole levels from 1 to 10 and starts
    // at 5, but its value is still read as a double.
    spin->setDecimals(0);
    spin->setRange(1.0, 10.0);
    spin->setSingleStep(1.0);
    spin->setValue(5.0);
    spin->setMinimumWidth(s(64));
    spin->setMinimumHeight(s(34));
    spin->setToolTip(tr_ui(QStringLiteral("tip_ai_detail_level"),
                           QStringLiteral("Detail level 1-10 (motion smoothing 0.1-1.0 s). Lower values split more finely.")));
    m[QStringLiteral("spin_detail")] = spin;
    action_row->addWidget(spin);
    action_row->addWidget(make_help_button(QStringLiteral("ai_detail_level"), card));
    // The map keys and object names belong to this card, while the text keys are the workflow
    // ones, so the status card's analysis buttons read the same.
    for (QPushButton *b :
         {add_button(m, "btn_cycle", "btn_ai_range_cycle", "btn_ai_workflow_cycle", "Cycle Analysis", card),
          add_button(m, "btn_analyze", "btn_ai_range_analyze", "btn_ai_workflow_analyze", "AI Analysis", card),
          add_button(m, "btn_analyze_report", "btn_ai_range_analyze_report", "btn_ai_workflow_analyze_report",
                     "AI Analysis + Report", card)})
        action_row->addWidget(b);

    auto *status = plain_label(tr_ui(QStringLiteral("lbl_ai_range_status_ready"),
                                     QStringLiteral("Click Add and drag on the video to define a unit range.")),
                               "ai_card_status", card);
    // Wrapping lets a long message grow downwards instead of forcing the card wider.
    status->setWordWrap(true);
    m[QStringLiteral("status")] = status;
    l->addWidget(status);
    QTableWidget *table = placeholder_table("table_ai_unit_ranges", QStringLiteral("range"), 180, card, s);
    m[QStringLiteral("table")] = table;
    // The table is the one item of the column with a stretch factor, so extra height goes to it
    // and the rows above keep theirs.
    l->addWidget(table, 1);
    return p;
}

// Does not use the shared edit card: there is no hint, status line or Change button, and all
// buttons share their row's width equally.
PanelUi build_ai_video_management_panel(const PxScale &s, const QString &title) {
    PanelUi p;
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("ai_video_management_panel"));
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    p.panel = card;
    auto *l = new QVBoxLayout(card);
    l->setContentsMargins(s(8), s(8), s(8), s(8));
    l->setSpacing(s(6));
    p.title = plain_label(title, "ai_video_title", card);
    WidgetMap &m = p.widgets;
    // The same label is reachable as p.title and under "title" in the map; the range and
    // part-label cards set p.title only.
    m[QStringLiteral("title")] = p.title;
    l->addLayout(title_row(p.title, "ai_video_management", card, s));
    auto *row = new QHBoxLayout;
    add_equal(row, {add_button(m, "btn_add", "btn_ai_video_add", "btn_ai_video_add", "Add Video", card),
                    add_button(m, "btn_delete", "btn_ai_video_delete", "btn_ai_video_delete", "Delete Video", card),
                    add_button(m, "btn_mosaic", "btn_ai_video_mosaic", "btn_ai_video_mosaic", "Face Mosaic", card)});
    l->addLayout(row);
    auto *row2 = new QHBoxLayout;
    add_equal(row2, {add_button(m, "btn_toggle_all", "btn_ai_video_toggle_all", "btn_ai_status_toggle_all",
                                "Toggle All", card),
                     add_button(m, "btn_sort", "btn_ai_video_sort", "btn_sort", "Sort", card)});
    l->addLayout(row2);
    QTableWidget *table = placeholder_table("table_ai_video_management", QStringLiteral("video"), 150, card, s);
    m[QStringLiteral("table")] = table;
    l->addWidget(table, 1);
    return p;
}

// Adds only a status line and a table to the shared edit card, so nothing follows the stretch in
// its action row.
PanelUi build_ai_part_labeling_panel(const PxScale &s, const QString &title, const QString &hint) {
    PanelUi p;
    const EditCard e = begin_edit_card(s, p, "ai_labeling_panel", "ai_part_labeling", "label", title, hint);
    QFrame *card = e.card;
    QVBoxLayout *l = e.column;
    WidgetMap &m = p.widgets;
    auto *status = plain_label(tr_ui(QStringLiteral("lbl_ai_label_status_ready"),
                                     QStringLiteral("Click Add to register a labeled part for the current video.")),
                               "ai_card_status", card);
    status->setWordWrap(true);
    m[QStringLiteral("status")] = status;
    l->addWidget(status);
    // Two kinds meet on this card: "label" in the button names above, "part" for the table
    // headers. Passing one for the other would change object names or ask for different columns.
    QTableWidget *table = placeholder_table("table_ai_part_labels", QStringLiteral("part"), 180, card, s);
    m[QStringLiteral("table")] = table;
    l->addWidget(table, 1);
    return p;
}

// Has no Add, Change or Delete: its buttons only toggle, sort, analyze and report. p.hint is not
// set here.
PanelUi build_ai_unit_status_panel(const PxScale &s, const QString &title) {
    PanelUi p;
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("ai_unit_status_panel"));
    p.panel = card;
    auto *l = new QVBoxLayout(card);
    l->setContentsMargins(s(16), s(12), s(16), s(12));
    l->setSpacing(s(8));
    p.title = plain_label(title, "ai_card_title", card);
    WidgetMap &m = p.widgets;
    m[QStringLiteral("title")] = p.title;
    l->addLayout(title_row(p.title, "ai_unit_status", card, s));
    auto *row = new QHBoxLayout;
    row->setSpacing(s(6));
    row->addWidget(add_button(m, "btn_toggle_all", "btn_ai_status_toggle_all", "btn_ai_status_toggle_all",
                              "Toggle All", card));
    row->addWidget(add_button(m, "btn_sort", "btn_ai_status_sort", "btn_sort", "Sort", card));
    // Splits the row: Toggle All and Sort stay left, the analysis and report buttons move right.
    row->addStretch(1);
    for (QPushButton *b :
         {add_button(m, "btn_analyze", "btn_ai_status_analyze", "btn_ai_workflow_analyze", "AI Analysis", card),
          add_button(m, "btn_report", "btn_ai_status_report", "btn_ai_workflow_report", "AI Report", card),
          add_button(m, "btn_analyze_report", "btn_ai_status_analyze_report", "btn_ai_workflow_analyze_report",
                     "AI Analysis + Report", card)})
        row->addWidget(b);
    l->addLayout(row);
    QTableWidget *table = placeholder_table("table_ai_unit_status", QStringLiteral("status"), 160, card, s);
    m[QStringLiteral("table")] = table;
    l->addWidget(table, 1);
    return p;
}

// Shows progress only, without a table or buttons, and sets neither p.title nor p.hint. Its
// vertical policy is fixed, so it keeps its natural height and leaves spare room to its
// neighbours.
PanelUi build_ai_workflow_panel(const PxScale &s) {
    PanelUi p;
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("ai_workflow_panel"));
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    p.panel = card;
    auto *l = new QVBoxLayout(card);
    l->setContentsMargins(s(10), s(10), s(10), s(10));
    l->setSpacing(s(8));
    WidgetMap &m = p.widgets;
    // Adds one caption and bar pair to the column and registers both in the map. `label_key` and
    // `bar_key` are map keys, `text_key` is the translation key. It captures the local variables
    // by reference and must not outlive this function.
    auto bar_row = [&](const char *label_key, const char *text_key, const char *english, const char *bar_key) {
        auto *row = new QHBoxLayout;
        row->setSpacing(s(8));
        auto *caption =
            plain_label(tr_ui(QString::fromLatin1(text_key), QString::fromUtf8(english)), "ai_progress_caption", card);
        // A common minimum width lines up the left ends of both bars as long as neither caption
        // needs more room.
        caption->setMinimumWidth(s(72));
        auto *bar = new QProgressBar(card);
        bar->setRange(0, 100);
        bar->setValue(0);
        // Qt replaces "%p" with the percentage and the last "%" is shown as it is, so a value of
        // 45 in the range 0 to 100 reads "45%".
        bar->setFormat(QStringLiteral("%p%"));
        m[QString::fromLatin1(label_key)] = caption;
        m[QString::fromLatin1(bar_key)] = bar;
        row->addWidget(caption, 0);
        row->addWidget(bar, 1);
        l->addLayout(row);
    };
    bar_row("lbl_total", "lbl_ai_progress_total", "Total Progress", "bar_total");
    bar_row("lbl_unit", "lbl_ai_progress_unit", "Unit Progress", "bar_unit");
    auto *status = plain_label(tr_ui(QStringLiteral("lbl_ai_progress_ready"),
                                     QStringLiteral("Ready to analyze the configured AI units.")),
                               "ai_progress_status", card);
    status->setWordWrap(true);
    m[QStringLiteral("lbl_status")] = status;
    l->addWidget(status);
    auto *disclaimer = plain_label(
        tr_ui(QStringLiteral("lbl_ai_result_disclaimer"),
              QStringLiteral("AI results are advisory. Review and finalize the process names, work elements, and "
                             "classifications yourself.")),
        "ai_progress_disclaimer", card);
    disclaimer->setWordWrap(true);
    // Kept under a key apart from "lbl_status", so that changing the status text leaves the
    // advisory note in place.
    m[QStringLiteral("lbl_disclaimer")] = disclaimer;
    l->addWidget(disclaimer);
    return p;
}

} // namespace qor
