// The analysis workspace's layout set-up: the unit list and its title row,
// the left column, the work-table toolbar row and the work table's columns;
// the selection-count badge and the unit badge; the work-area display button.
#include "main/cwidget.h"

#include "app/controllers/analysis_controller.h"
#include "app/i18n.h"
#include "app/ui/analysis_workspace.h"
#include "app/ui/flow_layout.h"
#include "app/ui/hooked_widgets.h"
#include "app/ui/style_sheet.h"
#include "app/ui/tab_action_bar.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyle>
#include <QVBoxLayout>

using qor::i18n::tr_ui;

namespace {

// How much of the current unit's name the work table's badge always shows.
constexpr int kUnitBadgeLeastCharacters = 12;

// Takes the item holding `target` (a widget or a layout) out of `layout`; true
// when found. A layout taken out has no owner any more and is deleted with
// its items (the widgets it arranged stay with their parent widget): the
// caller must forget its pointer.
bool take_item_of(QLayout *layout, QObject *target) {
    // The null target check matters: an item's widget() or layout() is null when it holds the
    // other kind, so a null target would match the first item of the layout and delete it.
    if (!layout || !target) return false;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (item->widget() == target || item->layout() == target) {
            // The loop ends with the first match, so the indexes that shift down after takeAt()
            // are not used again.
            delete layout->takeAt(i);
            return true;
        }
    }
    return false;
}

// The same, searching nested layouts too.
bool take_item_of_recursive(QLayout *layout, QObject *target) {
    if (!layout || !target) return false;
    if (take_item_of(layout, target)) return true;
    // For a widget or a spacer, layout() is null and the nested call returns false at once, so
    // only real sub-layouts are descended into. The layout's own items were tried first, and the
    // search stops at the first match.
    for (int i = 0; i < layout->count(); ++i)
        if (take_item_of_recursive(layout->itemAt(i)->layout(), target)) return true;
    return false;
}

} // namespace

// Puts the unit list into its basic form: headers, size limits, selection, row dragging and event
// filters. The calls set state rather than add to it, so the method can run again.
// normalize_left_controls_layout sets some of the same size limits, and whichever runs last wins.
void CWidget::setup_unit_list_widget() {
    UnitListView *v = unit_list_widget;
    v->set_ai_analysis_mode(false);
    const QStringList basic = qor::i18n::tr_list(QStringLiteral("unit_list_basic_headers"));
    // An empty translated list falls back to the four English names, so the columns do not lose
    // their titles when the language has no entry for them.
    v->setHorizontalHeaderLabels(basic.isEmpty() ? QStringList{QStringLiteral("No"), QStringLiteral("Process Name"),
                                                               QStringLiteral("Cycle Classify"),
                                                               QStringLiteral("Representative Cycle T/T")}
                                                 : basic);
    v->setColumnHidden(0, false);
    v->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // normalize_left_controls_layout lowers this minimum to 60 when it runs later.
    v->setMinimumHeight(110);
    // This value is Qt's QWIDGETSIZE_MAX, so it lifts a maximum height set before instead of
    // setting a real limit.
    v->setMaximumHeight(16777215);
    v->setSelectionBehavior(QAbstractItemView::SelectRows);
    v->setSelectionMode(QAbstractItemView::ExtendedSelection);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setDragEnabled(true);
    v->setAcceptDrops(true);
    v->viewport()->setAcceptDrops(true);
    // InternalMove takes drops from this view alone and treats them as moves. With overwrite mode
    // off below, a drop lands between rows instead of replacing the cells under the pointer.
    v->setDragDropMode(QAbstractItemView::InternalMove);
    v->setDefaultDropAction(Qt::MoveAction);
    v->setDragDropOverwriteMode(false);
    v->setDropIndicatorShown(true);
    // Both objects need the filter: key events reach the view itself, while mouse and drag events
    // arrive at its viewport. Installing the same filter again does not make events pass through
    // it twice.
    v->installEventFilter(this);
    v->viewport()->installEventFilter(this);
    v->setShowGrid(true);
    v->setCornerButtonEnabled(false);
    v->verticalHeader()->setVisible(false);
    v->apply_column_layout();
    v->setFocusPolicy(Qt::StrongFocus);
}

// Wraps label_2 in a row widget of its own, which takes over the label's place in the parent's box
// layout. The first fill here is provisional, since configure_unit_list_buttons empties the row
// and fills it again with the buttons.
void CWidget::setup_unit_list_title() {
    if (_unit_list_title_ready) return;
    QWidget *parent = label_2->parentWidget();
    QLayout *layout = parent ? parent->layout() : nullptr;
    auto *box = qobject_cast<QBoxLayout *>(layout);
    // This returns before the ready flag is set, so when label_2 is not a direct item of a box
    // layout nothing changes and a later call tries again.
    if (!box || box->indexOf(label_2) < 0) return;
    // The index is read before the label is taken out. With the label at index 2, removing it
    // moves the later items down by one, and inserting the row at 2 puts it exactly where the
    // label was.
    const int at = box->indexOf(label_2);
    auto *row = new HookedWidget(parent);
    // A new width can mean that more or fewer buttons have room for their text, so the row is
    // fitted again on resize.
    row->resize_handler = [this](QResizeEvent *) { fit_unit_list_title_row(); };
    unit_list_title_row = row;
    unit_list_title_row->setObjectName(QStringLiteral("unit_list_title_row"));
    unit_list_title_layout = new QHBoxLayout(unit_list_title_row);
    unit_list_title_layout->setContentsMargins(0, 0, 0, 0);
    unit_list_title_layout->setSpacing(6);
    box->removeWidget(label_2);
    label_2->setParent(unit_list_title_row);
    unit_list_title_layout->addWidget(label_2);
    btn_help_analysis_units = create_help_button(QStringLiteral("analysis_units"), unit_list_title_row);
    unit_list_title_layout->addWidget(btn_help_analysis_units);
    unit_list_title_layout->addStretch(1);
    lbl_unit_selection_count = new QLabel(unit_list_title_row);
    lbl_unit_selection_count->setObjectName(QStringLiteral("lbl_unit_selection_count"));
    lbl_unit_selection_count->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    unit_list_title_layout->addWidget(lbl_unit_selection_count);
    box->insertWidget(at, unit_list_title_row);
    _unit_list_title_ready = true;
    // The count label has no text until this call, which needs the label created above.
    update_unit_selection_count();
}

// Creates the buttons that are missing, gives them their look, takes them out of their former
// layouts and rebuilds the title row around them. It can be called repeatedly. label_2,
// btn_unit_add, btn_unit_remove, btn_unit_up and btn_unit_down must exist, as they are used
// without a check; btn_open, btn_auto_classify and btn_unit_rename may be null.
void CWidget::configure_unit_list_buttons() {
    // Buttons the form may lack.
    if (!btn_unit_select_all) {
        btn_unit_select_all = new QPushButton(tr_ui(QStringLiteral("btn_unit_select_all"), QStringLiteral("Select All")),
                                              unit_list_panel);
        btn_unit_select_all->setObjectName(QStringLiteral("btn_unit_select_all"));
    }
    if (!btn_unit_sort) {
        btn_unit_sort = new QPushButton(tr_ui(QStringLiteral("btn_unit_sort"), QStringLiteral("Sort")), unit_list_panel);
        btn_unit_sort->setObjectName(QStringLiteral("btn_unit_sort"));
    }
    if (!btn_toggle_area_display) {
        btn_toggle_area_display = new QPushButton(unit_list_panel);
        btn_toggle_area_display->setObjectName(QStringLiteral("btn_toggle_area_display"));
        // Connected only when the button is created. A second connection from a repeated call
        // would toggle twice for one click and so cancel itself. When probe() returns true the
        // toggle is skipped.
        connect(btn_toggle_area_display, &QPushButton::clicked, this, [this] {
            if (!probe(QStringLiteral("toggle_area_display"))) toggle_area_display();
        });
        wiring_records.push_back({btn_toggle_area_display, QStringLiteral("btn_toggle_area_display"), QStringLiteral("clicked"),
                                  QStringLiteral("toggle_area_display")});
    }

    // Font, height, icons, texts and styles.
    QStyle *st = style();
    // One line of the button table. The text and tip come as a translation key with an English
    // default, a null tip_key leaves the tool tip alone, and kind is the value given to the
    // "title_button" style property.
    struct Row {
        QPushButton *button;
        const char *text_key, *text_def, *tip_key, *tip_def;
        QStyle::StandardPixmap icon;
        const char *kind;
    };
    // The display button is listed with its hidden-state text whatever show_work_area says;
    // update_area_display_button corrects it further down.
    const Row rows[] = {
        {btn_toggle_area_display, "btn_toggle_area_hide", "Hide Area", "tip_toggle_area_hide",
         "Work area hidden (click to show)", QStyle::SP_FileDialogContentsView, "unified"},
        {btn_unit_select_all, "btn_unit_select_all", "Select All", nullptr, nullptr, QStyle::SP_DialogApplyButton,
         "compact"},
        {btn_unit_sort, "btn_unit_sort", "Sort", nullptr, nullptr, QStyle::SP_ArrowDown, "unified"},
        {btn_auto_classify, "btn_auto_classify_toolbar", "Auto Classify", nullptr, nullptr, QStyle::SP_MediaPlay,
         "unified"},
        {btn_unit_add, "btn_unit_add", "+ Add Process", nullptr, nullptr, QStyle::SP_FileDialogNewFolder, "primary"},
        {btn_open, "btn_open_change_video", "Replace Video", nullptr, nullptr, QStyle::SP_DialogOpenButton, "unified"},
        {btn_unit_rename, "btn_unit_rename", "Rename", "tip_unit_rename", "Rename selected process",
         QStyle::SP_FileDialogDetailedView, "unified"},
    };
    for (const Row &r : rows) {
        if (!r.button) continue;
        r.button->setFont(qor::app_font());
        r.button->setFixedHeight(24);
        r.button->setIconSize(QSize(13, 13));
        r.button->setIcon(st->standardIcon(r.icon));
        // This also gives a text back to a button that fit_unit_list_title_row had emptied. Its
        // "qor_compact" mark stays set until the row is fitted again.
        r.button->setText(tr_ui(QString::fromLatin1(r.text_key), QString::fromUtf8(r.text_def)));
        if (r.tip_key) r.button->setToolTip(tr_ui(QString::fromLatin1(r.tip_key), QString::fromUtf8(r.tip_def)));
        // Each mount of the workspace comes here: an unchanged look is left as it is.
        qor::restyle(r.button, "title_button", QString::fromLatin1(r.kind));
    }
    // The remove button is handled outside the table because it is a 24 by 24 square with no
    // caption.
    btn_unit_remove->setFont(qor::app_font());
    btn_unit_remove->setFixedHeight(24);
    btn_unit_remove->setFixedWidth(24);
    btn_unit_remove->setIconSize(QSize(13, 13));
    const QIcon trash = st->standardIcon(QStyle::SP_TrashIcon);
    // Not each style supplies a trash icon. Without one the glyph stands in as text, as the button
    // would otherwise be blank; with one the text is cleared so that both do not show.
    if (trash.isNull()) {
        btn_unit_remove->setIcon(QIcon());
        btn_unit_remove->setText(QStringLiteral("🗑"));
    } else {
        btn_unit_remove->setIcon(trash);
        btn_unit_remove->setText(QString());
    }
    btn_unit_remove->setToolTip(tr_ui(QStringLiteral("tip_unit_remove"), QStringLiteral("Delete selected process(es)")));
    qor::restyle(btn_unit_remove, "title_button", QStringLiteral("danger"));

    // Out of their old places.
    if (verticalLayout_unit_buttons) {
        verticalLayout_unit_buttons->removeWidget(btn_unit_add);
        verticalLayout_unit_buttons->removeWidget(btn_unit_remove);
    }
    // The search goes through nested layouts because a button's parent widget may arrange it
    // several levels down. On a later call the parent is the title row itself, which is emptied
    // below anyway.
    for (QPushButton *b : {btn_open, btn_auto_classify})
        if (b && b->parentWidget() && b->parentWidget()->layout()) take_item_of_recursive(b->parentWidget()->layout(), b);
    if (btn_unit_rename && btn_unit_rename->parentWidget() && btn_unit_rename->parentWidget()->layout() &&
        btn_unit_rename->parentWidget()->layout() != unit_list_title_layout)
        take_item_of_recursive(btn_unit_rename->parentWidget()->layout(), btn_unit_rename);
    if (verticalLayout_unit_buttons && btn_unit_rename) verticalLayout_unit_buttons->removeWidget(btn_unit_rename);

    // The title row, emptied and filled again in its fixed order.
    QHBoxLayout *title = unit_list_title_layout;
    // Finds the layout through the row widget when the member pointer is not set.
    if (!title && unit_list_title_row) title = qobject_cast<QHBoxLayout *>(unit_list_title_row->layout());
    if (title) {
        while (QLayoutItem *item = title->takeAt(0)) delete item;
        // Hidden at once: the old dividers are only deleted once control
        // returns to the event loop, and must not be painted over the row.
        for (QFrame *d : _unit_title_dividers) {
            d->hide();
            d->deleteLater();
        }
        _unit_title_dividers.clear();
        // Each divider is recorded in _unit_title_dividers, which is how the next rebuild finds
        // and removes it.
        auto divider = [this] {
            auto *d = new QFrame(unit_list_title_row);
            d->setFrameShape(QFrame::VLine);
            d->setFrameShadow(QFrame::Plain);
            d->setProperty("title_divider", true);
            d->setFixedWidth(1);
            d->setFixedHeight(16);
            _unit_title_dividers.append(d);
            return d;
        };
        auto place = [title, this](QWidget *w) {
            // QWidget::setParent hides the widget it moves, hence the show() after it is added.
            if (w->parentWidget() != unit_list_title_row) w->setParent(unit_list_title_row);
            title->addWidget(w);
            w->show();
        };
        place(label_2);
        if (btn_help_analysis_units) place(btn_help_analysis_units);
        if (lbl_unit_selection_count) {
            title->addSpacing(2);
            place(lbl_unit_selection_count);
        }
        title->addSpacing(4);
        place(btn_unit_select_all);
        place(btn_unit_sort);
        title->addSpacing(4);
        place(divider());
        title->addSpacing(4);
        place(btn_toggle_area_display);
        if (btn_auto_classify) place(btn_auto_classify);
        title->addSpacing(4);
        place(divider());
        title->addSpacing(4);
        place(btn_unit_add);
        if (btn_open) place(btn_open);
        if (btn_unit_rename) place(btn_unit_rename);
        place(btn_unit_remove);
        title->addStretch(1);
        // Buttons that may show only their icon are named for screen readers by
        // their tool tips; the help button is named after its topic.
        for (QPushButton *b : {btn_unit_select_all, btn_unit_sort, btn_toggle_area_display,
                               btn_auto_classify, btn_unit_add, btn_open, btn_unit_rename, btn_unit_remove})
            qor::name_button_by_tool_tip(b);
    }

    // 6 to 8.
    update_area_display_button();
    fit_unit_list_title_row();
    btn_unit_up->hide();
    btn_unit_down->hide();
    if (unit_move_widget) unit_move_widget->hide();
    if (auto_classify_panel) auto_classify_panel->hide();
    // Taking the layout out deletes it, so the pointer is cleared. The checks earlier in this
    // method then skip it on the next call instead of using a deleted object.
    if (verticalLayout_unit_buttons && take_item_of(horizontalLayout_4, verticalLayout_unit_buttons))
        verticalLayout_unit_buttons = nullptr;
}

// Moves nothing itself: it hides the standard controls and takes their former row apart, once. The
// button is placed in the title row by configure_unit_list_buttons.
void CWidget::relocate_auto_classify_into_unit_panel() {
    if (_auto_classify_moved_into_unit_panel) return;
    for (QWidget *w : {static_cast<QWidget *>(lbl_auto_std), static_cast<QWidget *>(spin_auto_std),
                       static_cast<QWidget *>(lbl_auto_classify_title), auto_classify_panel})
        if (w) w->hide();
    if (horizontalLayout_auto_classify) {
        horizontalLayout_auto_classify->setContentsMargins(0, 0, 0, 0);
        while (QLayoutItem *item = horizontalLayout_auto_classify->takeAt(0)) delete item;
        // The pointer is cleared only if the layout was a direct item of verticalLayout and so has
        // been deleted. Otherwise the emptied layout lives on and the pointer remains valid.
        if (verticalLayout && take_item_of(verticalLayout, horizontalLayout_auto_classify))
            horizontalLayout_auto_classify = nullptr;
    }
    _auto_classify_moved_into_unit_panel = true;
}

// Hides the video path labels and takes them and their row out of verticalLayout, once. The labels
// stay with their parent widget; just the layout items go.
void CWidget::relocate_video_path_into_unit_panel() {
    if (_video_path_moved_into_unit_panel) return;
    label->hide();
    lbl_playlist->hide();
    if (verticalLayout) {
        // Runs from the end because takeAt() moves later items down. Going forward, removing index
        // 1 would bring the old index 2 to 1, and the next step would miss it.
        for (int i = verticalLayout->count() - 1; i >= 0; --i) {
            QLayoutItem *item = verticalLayout->itemAt(i);
            // horizontalLayout_7 is tested for null first, as layout() is null for widgets and
            // spacers too and a null pointer would otherwise match them. That also covers the
            // rounds after the pointer is cleared below.
            if (item->widget() == label || item->widget() == lbl_playlist ||
                (horizontalLayout_7 && item->layout() == horizontalLayout_7)) {
                // A taken layout has no owner left: it goes with its item.
                if (item->layout()) horizontalLayout_7 = nullptr;
                delete verticalLayout->takeAt(i);
            }
        }
    }
    // The AI video card joins these controls when first needed (ensure_ai_hidden_panels).
    _video_path_moved_into_unit_panel = true;
}

// Settles how the left column shares out its height: the stretch goes to the unit list panel and
// the AI video panel, and inside the unit list panel to the list. Without controls_layout nothing
// is changed.
void CWidget::normalize_left_controls_layout() {
    if (!controls_layout) return;
    controls_layout->setContentsMargins(4, 4, 4, 4);
    controls_layout->setSpacing(4);
    // Spacers would compete with the panels for free height. The loop runs backwards so that
    // removing one does not make it skip the next.
    for (int i = controls_layout->count() - 1; i >= 0; --i)
        if (controls_layout->itemAt(i)->spacerItem()) delete controls_layout->takeAt(i);
    label->hide();
    lbl_playlist->hide();
    if (unit_list_panel) {
        unit_list_panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        if (auto *ul = qobject_cast<QBoxLayout *>(unit_list_panel->layout())) {
            ul->setContentsMargins(4, 4, 4, 4);
            ul->setSpacing(4);
            for (int i = 0; i < ul->count(); ++i) {
                QLayoutItem *item = ul->itemAt(i);
                // The list may sit in the panel directly or inside horizontalLayout_4, so either
                // one receives the stretch.
                const bool list_item = item->layout() == horizontalLayout_4 || item->widget() == unit_list_widget;
                ul->setStretch(i, list_item ? 1 : 0);
            }
        }
        if (video_path_panel) video_path_panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        if (ai_video_management_panel)
            ai_video_management_panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
        if (auto_classify_panel) {
            auto_classify_panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            auto_classify_panel->hide();
        }
        unit_list_widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        unit_list_widget->setMinimumWidth(0);
        unit_list_widget->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        unit_list_widget->setMaximumHeight(16777215);
        // Replaces the 110 set by setup_unit_list_widget, so the list can shrink further when the
        // column is short.
        unit_list_widget->setMinimumHeight(60);
    }
    for (int i = 0; i < controls_layout->count(); ++i) {
        QWidget *w = controls_layout->itemAt(i)->widget();
        // Both panels get a stretch of 1 and share the free height when both are visible; a hidden
        // one takes no space, which leaves it to the other. Nested layouts have no widget and get
        // 0.
        controls_layout->setStretch(i, (w && (w == unit_list_panel || w == ai_video_management_panel)) ? 1 : 0);
    }
}

// Builds the work table's toolbar row once: title, help button and unit badge as the lead part,
// and the five file buttons in a bar of fixed width. position_excel_actions_bar then puts the row
// into the panel. btn_load_excel, btn_save_excel and btn_reset must exist already, since only the
// add and export buttons are created here.
void CWidget::relocate_excel_actions_to_table_toolbar() {
    if (_excel_actions_moved_to_table_toolbar) return;
    lbl_excel_text->hide();
    lbl_excel_file->hide();
    table_file_toolbar_row = new QWidget(analysis_right_bottom_panel);
    table_file_toolbar_row->setObjectName(QStringLiteral("analysis_table_toolbar_row"));
    // The row is as high as its lines: one while the title, the unit's badge
    // and the file buttons fit side by side, two when the buttons need a line
    // of their own.
    QSizePolicy row_policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // A parent layout asks a widget for its height at a given width only when the size policy
    // announces it; without this the row could not grow to a second line.
    row_policy.setHeightForWidth(true);
    table_file_toolbar_row->setSizePolicy(row_policy);
    auto *toolbar = new qor::ActionRowLayout(table_file_toolbar_row, 8);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    toolbar->set_lead(row);
    lbl_work_table_title = new QLabel(tr_ui(QStringLiteral("lbl_analysis_work_table"), QStringLiteral("Work Table")),
                                      table_file_toolbar_row);
    lbl_work_table_title->setObjectName(QStringLiteral("lbl_work_table_title"));
    row->addWidget(lbl_work_table_title);
    btn_help_analysis_table = create_help_button(QStringLiteral("analysis_work_table"), table_file_toolbar_row);
    row->addWidget(btn_help_analysis_table);
    // A long unit name is cut short here rather than pushing the action bar
    // out of the window, but never below a readable start of the name.
    auto *badge = new qor::ElidingLabel(table_file_toolbar_row);
    badge->set_least_shown_characters(kUnitBadgeLeastCharacters);
    lbl_work_table_process = badge;
    lbl_work_table_process->setObjectName(QStringLiteral("lbl_work_table_process"));
    // Hidden until update_work_table_process_title has a unit name to show.
    lbl_work_table_process->hide();
    row->addWidget(lbl_work_table_process);
    row->addStretch(1);

    table_file_actions_bar = new QWidget(table_file_toolbar_row);
    table_file_actions_bar->setObjectName(QStringLiteral("analysis_table_action_bar"));
    table_file_actions_bar->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    auto *bar_layout = new QHBoxLayout(table_file_actions_bar);
    bar_layout->setContentsMargins(0, 0, 0, 0);
    bar_layout->setSpacing(8);
    if (!btn_add_excel) {
        btn_add_excel = new QPushButton(tr_ui(QStringLiteral("btn_add"), QStringLiteral("Add")), table_file_actions_bar);
        btn_add_excel->setObjectName(QStringLiteral("btn_add_excel"));
    }
    if (!btn_export_excel) {
        btn_export_excel = new QPushButton(tr_ui(QStringLiteral("btn_export_excel"), QStringLiteral("Export Excel")),
                                           table_file_actions_bar);
        btn_export_excel->setObjectName(QStringLiteral("btn_export_excel"));
    }
    const QList<QPushButton *> buttons = {btn_load_excel, btn_add_excel, btn_save_excel, btn_export_excel, btn_reset};
    const qor::PxScale s = [](double v) { return qor::scale_px(v); };
    // This comes before the loop below, which adds up the buttons' current widths.
    qor::configure_tab_action_buttons(buttons, s);
    int total = 0;
    for (QPushButton *b : buttons) {
        // A button still listed in its former layout would be arranged by two layouts, so it is
        // taken out before it changes parent.
        if (b->parentWidget() && b->parentWidget()->layout()) take_item_of_recursive(b->parentWidget()->layout(), b);
        b->setParent(table_file_actions_bar);
        bar_layout->addWidget(b);
        b->show();
        total += b->width();
    }
    // Five buttons have four gaps. With buttons 80 wide and a spacing of 8 the bar is 400 + 32
    // plus the scaled 4. The factor 4 has to follow the number of buttons in the list above.
    table_file_actions_bar->setFixedWidth(total + bar_layout->spacing() * 4 + scale_px(4));
    toolbar->set_bar(table_file_actions_bar);
    _excel_actions_moved_to_table_toolbar = true;
    position_excel_actions_bar(false);
}

// Puts the toolbar row directly above the work table, or takes it out of the layout and hides it
// for AI analysis. It does nothing until relocate_excel_actions_to_table_toolbar has built the
// row, and it can be called for each change of mode.
void CWidget::position_excel_actions_bar(bool is_ai_analysis) {
    if (!table_file_toolbar_row) return;
    // The row leaves its present layout first in both cases, so repeated calls do not list it
    // twice.
    if (QWidget *p = table_file_toolbar_row->parentWidget())
        if (p->layout()) take_item_of_recursive(p->layout(), table_file_toolbar_row);
    if (is_ai_analysis) {
        table_file_toolbar_row->hide();
        return;
    }
    if (analysis_right_bottom_panel && analysis_right_bottom_layout) {
        table_file_toolbar_row->setParent(analysis_right_bottom_panel);
        // The index is looked up after the row was taken out. With the row at 0 and the table at
        // 1, the table has moved to 0 by now, and inserting at 0 puts the row above it again. If
        // the table is not a direct item, the index is -1 and the row goes to the top.
        const int at = analysis_right_bottom_layout->indexOf(TableWidget_QOR);
        analysis_right_bottom_layout->insertWidget(at >= 0 ? at : 0, table_file_toolbar_row);
    }
    // Needed after the change of parent, which hides the row, and after an earlier AI mode.
    table_file_toolbar_row->show();
}

// Sets the work table's column titles, sizes and selection rules. The columns are created first,
// because the resize modes below are set on sections that must already exist.
void CWidget::configure_analysis_table() {
    QStringList header;
    if (auto stored = qor::i18n::lookup_list(current_lang, QStringLiteral("header"))) header = *stored;
    // The titles are matched to columns by position, so a stored list of another length, or none
    // at all, is replaced as a whole by the English names rather than used in part.
    if (header.size() != ROW_FIELD_COUNT)
        header = {QStringLiteral("Valid"), QStringLiteral("Unit"), QStringLiteral("Process"),
                  QStringLiteral("Cycle"), QStringLiteral("Work Element"), QStringLiteral("Unit Motion"),
                  QStringLiteral("Start"), QStringLiteral("End"), QStringLiteral("Interval"), QStringLiteral("Type")};
    headerlabels = header;
    WorkTableView *t = TableWidget_QOR;
    t->setColumnCount(ROW_FIELD_COUNT);
    t->setHorizontalHeaderLabels(headerlabels);
    QHeaderView *h = t->horizontalHeader();
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setMinimumSectionSize(0);
    h->setHighlightSections(true);
    QHeaderView *vh = t->verticalHeader();
    vh->setSectionResizeMode(QHeaderView::Interactive);
    vh->setVisible(true);
    vh->setHighlightSections(true);
    // With sorting off, a click on a header does not rearrange the rows.
    t->setSortingEnabled(false);
    t->setSelectionBehavior(QAbstractItemView::SelectItems);
    t->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A width of -1 means that none is set here: the stretch column is sized by the header, and
    // the process column is hidden.
    struct Col { int index; QHeaderView::ResizeMode mode; int width; bool hidden; };
    for (const Col &c : {Col{COL_VALID, QHeaderView::Fixed, 48, false}, Col{COL_UNIT, QHeaderView::Interactive, 120, true},
                         Col{COL_PROCESS, QHeaderView::Interactive, -1, true}, Col{COL_CYCLE, QHeaderView::Fixed, 50, false},
                         Col{COL_WORK_ELEMENT, QHeaderView::Fixed, 160, false},
                         Col{COL_UNIT_MOTION, QHeaderView::Stretch, -1, false}, Col{COL_START, QHeaderView::Fixed, 60, false},
                         Col{COL_END, QHeaderView::Fixed, 60, false}, Col{COL_INTERVAL, QHeaderView::Fixed, 78, false},
                         Col{COL_TYPE, QHeaderView::Fixed, 76, false}}) {
        h->setSectionResizeMode(c.index, c.mode);
        // Fixed stops the user from dragging a column but not this call. The visible fixed columns
        // add up to 532, so in a view 1000 wide the unit motion column gets the remaining 468. The
        // hidden unit column keeps its 120 for when it is shown.
        if (c.width > 0) t->setColumnWidth(c.index, c.width);
        t->setColumnHidden(c.index, c.hidden);
    }
}

// Writes the number of selected units into the title row, with 0 while there is no controller, and
// lets the assistant panel follow. With three units the default text reads "Selected 3". Without
// the label it returns before either step.
void CWidget::update_unit_selection_count() {
    if (!lbl_unit_selection_count) return;
    const int count = analysis_controller ? static_cast<int>(analysis_controller->get_selected_unit_names().size()) : 0;
    lbl_unit_selection_count->setText(
        tr_ui(QStringLiteral("unit_selection_count"), QStringLiteral("Selected {count}"), {{QStringLiteral("count"), count}}));
    if (ai_workflow_assistant_panel) ai_workflow_assistant_panel->refresh_if_shown();
}

void CWidget::update_work_table_process_title() {
    if (!lbl_work_table_process) return;
    const QString &name = current_unit;
    // The eliding badge is given the whole name and shortens what it shows by itself; a plain
    // label just takes the text.
    if (auto *badge = qobject_cast<qor::ElidingLabel *>(lbl_work_table_process))
        badge->set_full_text(name);
    else
        lbl_work_table_process->setText(name);
    // An empty name hides the badge, so no empty label is left beside the title.
    lbl_work_table_process->setVisible(!name.isEmpty());
}

// Brings the display button in line with show_work_area. The caption names the present state:
// "Area View" while the area is shown, "Hide Area" while it is hidden.
void CWidget::update_area_display_button() {
    if (!btn_toggle_area_display) return;
    QPushButton *b = btn_toggle_area_display;
    const QString text = show_work_area
                             ? tr_ui(QStringLiteral("btn_toggle_area_display"), QStringLiteral("Area View"))
                             : tr_ui(QStringLiteral("btn_toggle_area_hide"), QStringLiteral("Hide Area"));
    const QString tip =
        show_work_area ? tr_ui(QStringLiteral("tip_toggle_area_display"), QStringLiteral("Work area displayed (click to hide)"))
                       : tr_ui(QStringLiteral("tip_toggle_area_hide"), QStringLiteral("Work area hidden (click to show)"));
    const QString look = show_work_area ? QStringLiteral("shown") : QStringLiteral("hidden");
    // Clearing the work area and other refreshes ask again with nothing
    // changed; the row is measured again on a change, so an unchanged button
    // is left as it is.
    if (!b->property("qor_compact").toBool() && b->text() == text && b->toolTip() == tip &&
        b->property("area_display").toString() == look)
        return;
    b->setText(text);
    b->setToolTip(tip);
    qor::restyle(b, "area_display", look);
    // Cleared before the fit, which would otherwise treat the button as still shortened. The fit
    // then decides afresh from the new text.
    b->setProperty("qor_compact", false);
    fit_unit_list_title_row();
}

// The flag is flipped first, since update_area_display_button reads it to choose the text, tip and
// look.
void CWidget::toggle_area_display() {
    show_work_area = !show_work_area;
    refresh_analysis_area_graphics();
    refresh_ai_part_label_graphics();
    refresh_ai_range_graphics();
    update_area_display_button();
    if (ai_workflow_assistant_panel) ai_workflow_assistant_panel->refresh_if_shown();
    schedule_app_settings_save();
}

void CWidget::refresh_analysis_area_graphics() {
    if (analysis_controller) analysis_controller->refresh_area_graphics();
}

// Makes the title row fit its width by reducing buttons to their icons. It first undoes the
// previous reduction, then measures and removes texts one at a time until the row fits, so a wider
// row gets its texts back.
void CWidget::fit_unit_list_title_row() {
    // Changing texts can resize the row, whose resize handler calls this method again; the flag
    // ends such a nested call at once.
    if (!unit_list_title_row || !unit_list_title_layout || _fitting_unit_title_row) return;
    _fitting_unit_title_row = true;
    // Buttons that give up their text first when the row is too narrow; the text stays as tool tip.
    const QList<QPushButton *> collapsible = {btn_unit_rename, btn_open, btn_auto_classify,
                                              btn_unit_sort, btn_unit_select_all, btn_toggle_area_display};
    for (QPushButton *b : collapsible) {
        if (!b || !b->property("qor_compact").toBool()) continue;
        // The stored text is put back only if the button is still empty.
        // configure_unit_list_buttons may have set a newer text in the meantime, and that one is
        // kept.
        if (b->text().isEmpty()) b->setText(b->property("qor_full_text").toString());
        // A tip that was merely copied from the text is removed, so that the next reduction copies
        // the current text and not an outdated one.
        if (b->property("qor_tip_from_text").toBool()) b->setToolTip(QString());
        b->setProperty("qor_compact", false);
        b->setProperty("qor_tip_from_text", false);
    }
    // The row is measured with each text at its widest in the three
    // languages, so the same buttons keep their text in every language.
    const QList<QPair<QWidget *, QString>> keyed = {
        {label_2, QStringLiteral("lbl_analysis")},
        {btn_unit_select_all, QStringLiteral("btn_unit_select_all")},
        {btn_unit_sort, QStringLiteral("btn_unit_sort")},
        {btn_toggle_area_display,
         show_work_area ? QStringLiteral("btn_toggle_area_display") : QStringLiteral("btn_toggle_area_hide")},
        {btn_auto_classify, QStringLiteral("btn_auto_classify_toolbar")},
        {btn_unit_add, QStringLiteral("btn_unit_add")},
        {btn_open, QStringLiteral("btn_open_change_video")},
        {btn_unit_rename, QStringLiteral("btn_unit_rename")},
    };
    // Gives the width a widget would need in its widest language. With a hint of 90, a shown text
    // of 50 and a longest translation of 64, the result is 90 + 14 = 104. Widgets without text or
    // without a key keep their plain hint.
    auto widest = [&keyed](QWidget *w) {
        // The minimum width counts as well, because a fixed width may be larger than the size
        // hint.
        const int hint = std::max(w->sizeHint().width(), w->minimumWidth());
        QString shown;
        if (auto *b = qobject_cast<QAbstractButton *>(w)) shown = b->text();
        else if (auto *l = qobject_cast<QLabel *>(w)) shown = l->text();
        if (shown.isEmpty()) return hint;
        for (const auto &[widget, key] : keyed) {
            if (widget != w) continue;
            const QFontMetrics fm(w->font());
            int longest = 0;
            for (const QString &language : qor::i18n::languages())
                longest = std::max(longest, fm.horizontalAdvance(qor::i18n::tr_ui_in(language, key, shown)));
            // The difference is kept at zero or above, so a shown text wider than the translations
            // does not make the result smaller than the hint.
            return hint + std::max(0, longest - fm.horizontalAdvance(shown));
        }
        return hint;
    };
    auto needed = [this, &widest] {
        QHBoxLayout *l = unit_list_title_layout;
        int total = 0, items = 0;
        for (int i = 0; i < l->count(); ++i) {
            QLayoutItem *item = l->itemAt(i);
            if (QWidget *w = item->widget()) {
                // isHidden() rather than isVisible(): before the window appears its widgets are
                // not visible yet, although they will need their room.
                if (w->isHidden()) continue;
                total += widest(w);
            } else if (QSpacerItem *sp = item->spacerItem()) {
                // Fixed gaps count with their size, while the closing stretch has a hint of 0 and
                // adds no width of its own.
                total += sp->sizeHint().width();
            }
            ++items;
        }
        const QMargins m = l->contentsMargins();
        // Spacing is counted between items: four items with a spacing of 6 add 18. The spacers are
        // counted as items too, hidden widgets are not.
        return total + l->spacing() * std::max(0, items - 1) + m.left() + m.right();
    };
    const int available = unit_list_title_row->width();
    for (QPushButton *b : collapsible) {
        // The need is measured again in each round. With 500 available and 560 needed, a first
        // button that gives up 50 leaves 510, so a second one follows; if that gives up 60, the
        // row needs 450 and the rest keep their text. A row without width is left alone.
        if (available <= 0 || needed() <= available) break;
        // A button without an icon would be blank without its text, and a hidden one would free no
        // room.
        if (!b || b->isHidden() || b->icon().isNull() || b->text().isEmpty()) continue;
        b->setProperty("qor_full_text", b->text());
        // A button with a tip of its own keeps it. Otherwise the text becomes the tip, marked so
        // that the next fit can remove it again.
        if (b->toolTip().isEmpty()) {
            b->setToolTip(b->text());
            b->setProperty("qor_tip_from_text", true);
        }
        b->setText(QString());
        b->setProperty("qor_compact", true);
    }
    // Done last, because the names come from the tool tips, which may just have changed.
    for (QPushButton *b : collapsible) qor::name_button_by_tool_tip(b);
    // The method has no return after the flag is set; one added in between would leave it set and
    // stop later fits.
    _fitting_unit_title_row = false;
}
