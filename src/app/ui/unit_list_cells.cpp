/*
 * Builds the cell widgets of the unit list and the texts, tool tips and chip looks they show. A
 * cell holds its source and row, and reads the unit store and workflow states through the source
 * when it is built or refreshed. The free functions that make the texts also serve the accessible
 * texts, so that what is read aloud matches what is drawn. Presses on watched labels are filtered
 * by the cell, which selects its row and, on a double click, asks the source to select its unit.
 */
#include "app/ui/unit_list_cells.h"

#include "app/i18n.h"
#include "app/models/unit_store.h"
#include "app/pyvalues.h"
#include "app/ui/analysis_workspace.h"
#include "app/ui/style_sheet.h"
#include "app/ui/user_text.h"
#include "app/vidwork/schema.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QStyle>

using qor::i18n::tr_ui;

namespace {

// The number cell's parts; the column is sized from the same figures (the
// number's 11px is also the style sheet's, QLabel#unit_no_number).
constexpr int kNoMargin = 4, kNoSpacing = 4, kNoCheck = 16, kNoDot = 6, kNoActiveBorder = 3, kNoNumberPx = 11;

// The figures are unscaled and go through px one by one, margins in the order left, top, right,
// bottom. Constructing the layout with w installs it there, so w owns it.
QHBoxLayout *cell_layout(QWidget *w, int l, int t, int r, int b, int spacing, const std::function<int(double)> &px) {
    auto *lay = new QHBoxLayout(w);
    lay->setContentsMargins(px(l), px(t), px(r), px(b));
    lay->setSpacing(px(spacing));
    lay->setAlignment(Qt::AlignVCenter);
    return lay;
}

// The chips are refreshed after every edit of the work table, mostly
// unchanged: qor::restyle leaves an unchanged chip alone.
void set_chip(QLabel *label, const UnitChip &chip) {
    label->setText(chip.text);
    qor::restyle(label, "chip", chip.look);
}

// A chip label: the application's sheet draws it by its "chip" property.
QLabel *chip_label(QWidget *parent, int height) {
    auto *l = new QLabel(parent);
    l->setObjectName(QStringLiteral("unit_chip"));
    l->setAlignment(Qt::AlignCenter);
    l->setFixedHeight(height);
    // With a fixed policy the layout gives the chip exactly its size hint, so its width follows
    // its text and spare room goes to the stretch at the row's end.
    l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return l;
}

} // namespace

QString _compact_workflow_state(const std::function<QString(const QString &, const QString &)> &tr,
                                const QString &state) {
    if (state == QLatin1String("completed")) return tr(QStringLiteral("lbl_ai_workflow_done_short"), QStringLiteral("Done"));
    if (state == QLatin1String("running")) return tr(QStringLiteral("lbl_ai_workflow_running_short"), QStringLiteral("Run"));
    if (state == QLatin1String("failed")) return tr(QStringLiteral("lbl_ai_workflow_failed_short"), QStringLiteral("Fail"));
    // A state other than the three above, including the empty one returned when there is no
    // source, reads as waiting.
    return tr(QStringLiteral("lbl_ai_workflow_waiting_short"), QStringLiteral("Wait"));
}

QString _compact_workflow_state(const QString &state) {
    // tr_ui can also take values to fill in, so the lambda narrows it to the two-argument form the
    // other overload expects.
    return _compact_workflow_state([](const QString &k, const QString &d) { return tr_ui(k, d); }, state);
}

QString _preguide_parts_label(int count) {
    // One has a text key of its own; zero takes the plural form, "0 labels" in the default text.
    if (count == 1)
        return tr_ui(QStringLiteral("lbl_ai_preguide_parts_count_singular_short"), QStringLiteral("{count} label"),
                     {{QStringLiteral("count"), count}});
    return tr_ui(QStringLiteral("lbl_ai_preguide_parts_count_short"), QStringLiteral("{count} labels"),
                 {{QStringLiteral("count"), count}});
}

QString unit_cycle_count_text(int count) {
    if (count <= 0) return QStringLiteral("-");
    if (count == 1)
        return tr_ui(QStringLiteral("unit_cycle_count_singular"), QStringLiteral("{count} cycle"),
                     {{QStringLiteral("count"), count}});
    return tr_ui(QStringLiteral("unit_cycle_count"), QStringLiteral("{count} cycles"), {{QStringLiteral("count"), count}});
}

QString unit_workflow_state(const UnitListSource *source, const QString &stage, const QString &unit) {
    return source ? source->workflow_state(stage, unit) : QString();
}

UnitWorkflowChips unit_workflow_chip_values(const UnitListSource *source, const QString &unit) {
    return source ? source->workflow_chips(unit) : UnitWorkflowChips{};
}

QStringList unit_workflow_status_values(const UnitListSource *source, const QString &unit) {
    // Without a source the list still has nine empty entries, enough for index 8, the highest one
    // the tool tips below read.
    return source ? source->workflow_status_values(unit) : QStringList(9);
}

namespace unit_chip {
// These are the values of a label's "chip" property, which the application's sheet selects on. A
// value changed here without its selector there would leave the chip without its rule.
QString count() { return QStringLiteral("count"); }
QString progress() { return QStringLiteral("progress"); }
QString failed() { return QStringLiteral("failed"); }
QString neutral() { return QStringLiteral("neutral"); }
QString representative() { return QStringLiteral("representative"); }
QString parts_present() { return QStringLiteral("parts_present"); }
QString parts_absent() { return QStringLiteral("parts_absent"); }
QString description_set() { return QStringLiteral("description_set"); }
QString description_missing() { return QStringLiteral("description_missing"); }
QString pill(const QString &state) {
    // "running" becomes "pill_running", while an unknown or empty state falls to "pill_waiting".
    // The same states are singled out in _compact_workflow_state, so a pill's colour and its word
    // agree.
    if (state == QLatin1String("completed") || state == QLatin1String("running") || state == QLatin1String("failed"))
        return QStringLiteral("pill_") + state;
    return QStringLiteral("pill_waiting");
}
} // namespace unit_chip

std::optional<int> unit_progress_shown(std::optional<int> percent) {
    // 0 to 99 count as a run in progress. 100, a negative value or no value gives nothing, so the
    // chip goes back to the stored count as soon as a run reaches its end.
    if (percent && *percent >= 0 && *percent < 100) return percent;
    return std::nullopt;
}

// Picks the first that applies: a percentage in progress, the number of cycles, a failed cycle
// stage, a dash. A unit that has cycles therefore shows their count even if its cycle stage is
// marked as failed. For example, progress 45 shows "45%", and progress 100 with 3 cycles shows "3
// cycles" in the default text.
UnitChip unit_count_chip(const UnitListSource *source, const QString &unit, std::optional<int> progress) {
    if (const std::optional<int> shown = unit_progress_shown(progress))
        return {py::str(QVariant(*shown)) + QStringLiteral("%"), unit_chip::progress()};
    const int count = source ? qor::vidwork::get_unit_cycle_count(source->unit_store(), unit) : 0;
    if (count > 0) return {unit_cycle_count_text(count), unit_chip::count()};
    if (unit_workflow_state(source, QStringLiteral("cycle"), unit) == QLatin1String("failed"))
        return {_compact_workflow_state(QStringLiteral("failed")), unit_chip::failed()};
    return {QStringLiteral("-"), unit_chip::neutral()};
}

QString unit_area_button_text(bool drawing, bool has_area) {
    // Drawing outranks an existing area: a unit whose area is being selected anew says so instead
    // of "Area Set". The tool tip function below tests in the same order, which keeps the two in
    // step.
    if (drawing) return tr_ui(QStringLiteral("btn_unit_setting_area"), QStringLiteral("Selecting Area..."));
    if (has_area) return tr_ui(QStringLiteral("btn_unit_area_set"), QStringLiteral("Area Set"));
    return tr_ui(QStringLiteral("btn_unit_set_area"), QStringLiteral("Set Area"));
}

QString unit_area_button_tip(bool drawing, bool has_area) {
    if (drawing)
        return tr_ui(QStringLiteral("tip_unit_setting_area"),
                     QStringLiteral("Drag a box on the video to set work area (click to cancel)"));
    if (has_area)
        return tr_ui(QStringLiteral("tip_unit_area_set"), QStringLiteral("Work area is designated (click to re-select)"));
    return tr_ui(QStringLiteral("tip_unit_set_area"),
                 QStringLiteral("Designate work area on video (ignore background motion)"));
}

QString unit_rep_cycle_tip(const UnitListSource *source, const QString &unit) {
    const qor::vidwork::RepresentativeCycleInfo info =
        source ? qor::vidwork::get_unit_representative_cycle_info(source->unit_store(), unit)
               : qor::vidwork::RepresentativeCycleInfo{};
    if (info.cycle)
        return tr_ui(QStringLiteral("tip_unit_rep_cycle"),
                     QStringLiteral("Representative Cycle: Cycle {cycle} (T/T: {duration:.1f}s)"),
                     {{QStringLiteral("cycle"), *info.cycle}, {QStringLiteral("duration"), info.duration}});
    return tr_ui(QStringLiteral("tip_unit_no_rep_cycle"),
                 QStringLiteral("Representative cycle will be displayed after cycle classification"));
}

QString unit_preguide_tip(const UnitListSource *source, const QString &unit) {
    const QStringList v = unit_workflow_status_values(source, unit);
    // The entry at index 8 is shown ahead of the one at 7. value() gives an empty string past the
    // end, so a shorter list leaves a gap in the tip instead of reading out of range.
    return v.value(8) + QStringLiteral(" · ") + v.value(7);
}

QString unit_ai_status_tip(const UnitListSource *source, const QString &unit) {
    const QStringList v = unit_workflow_status_values(source, unit);
    return QStringLiteral("AI 분석: ") + v.value(1) + QStringLiteral(" | ") + QStringLiteral("AI 리포트: ") + v.value(2);
}

QString unit_ai_status_accessible_name(const UnitListSource *source, const QString &unit) {
    // section() with 0, 0 keeps what stands before the first line break: "Done\n10:20" gives
    // "Done", and a value without a break is kept whole.
    const QStringList v = unit_workflow_status_values(source, unit);
    // The states the pills show, without the times the tool tip adds.
    return tr_ui(QStringLiteral("acc_unit_ai_status"), QStringLiteral("AI Analysis: {analysis}, AI Report: {report}"),
                 {{QStringLiteral("analysis"), v.value(1).section(QLatin1Char('\n'), 0, 0)},
                  {QStringLiteral("report"), v.value(2).section(QLatin1Char('\n'), 0, 0)}});
}

namespace {
QString active_badge_text() { return tr_ui(QStringLiteral("lbl_unit_status_active"), QStringLiteral("Active")); }
bool unit_is_current(const UnitListSource *source, const QString &unit) {
    const QString current = source ? source->unit_store().current_unit : QString();
    // An empty current_unit means that no unit is current, so it must not match a unit whose name
    // is empty as well.
    return !current.isEmpty() && unit == current;
}
bool unit_has_area(const UnitListSource *source, const QString &unit) {
    // Having an entry is what counts; the stored area itself is not looked at.
    return source && source->unit_store().unit_work_areas.contains(unit);
}
bool unit_area_drawn(const UnitListSource *source, const QString &unit) {
    // Area mode is one switch for the whole window, so it is credited to the current unit and to
    // no other row.
    return source && source->area_mode_active() && unit_is_current(source, unit);
}
} // namespace

QString unit_cell_accessible_text(const UnitListSource *source, int row, int column, std::optional<int> progress) {
    const QStringList order = source ? source->unit_store().unit_order : QStringList();
    // The row is checked against the store's order, not the view's rows; one that is out of range
    // gives an empty text.
    if (row < 0 || row >= order.size()) return {};
    // A reference into the local list above, which lives until the function returns.
    const QString &unit = order[row];
    switch (column) {
    case 0: return py::str(QVariant(row + 1));
    case 1: return unit;
    case 2:
        // The area button and the count, as the cell shows them.
        return unit_area_button_text(unit_area_drawn(source, unit), unit_has_area(source, unit)) +
               QStringLiteral(", ") + unit_count_chip(source, unit, progress).text;
    // The badge's text is markup: its tool tip says the same in words.
    case 3: return unit_rep_cycle_tip(source, unit);
    case 4: return unit_preguide_tip(source, unit);
    case 5: return unit_ai_status_accessible_name(source, unit);
    default: return {};
    }
}

QString unit_cell_accessible_description(const UnitListSource *source, int row, int column) {
    const QStringList order = source ? source->unit_store().unit_order : QStringList();
    // Only the name column of the current unit has a description: its text is the bare name, so
    // the Active badge would otherwise go unmentioned.
    if (column != 1 || row < 0 || row >= order.size() || !unit_is_current(source, order[row])) return {};
    return active_badge_text();
}

// ---- eliding cell button

void UnitCellButton::set_texts(const QString &text, const QString &tip) {
    // The full text goes onto the button first and is then cut to the present width by elide().
    // Both texts are stored before that, because elide() builds the label and the tool tip from
    // them.
    full_ = text;
    tip_ = tip;
    QPushButton::setText(text);
    // The size hint depends on full_, which may have changed even where the text on the button has
    // not, so the layout is told to ask again.
    updateGeometry();
    elide();
}

int UnitCellButton::chrome_width() const {
    // What the button needs around its text, such as padding and border: a hint of 80 with a text
    // 50 wide leaves 30. The base class's hint is named explicitly because the override measures
    // full_, not the text on show.
    return QPushButton::sizeHint().width() - QFontMetrics(font()).horizontalAdvance(text());
}

QSize UnitCellButton::sizeHint() const {
    QSize s = QPushButton::sizeHint();
    const QFontMetrics fm(font());
    // The hint is for the full text even while a cut one is shown; otherwise a shortened button
    // would ask for its shortened width and not grow back. A base hint of 60 with 30 of text shown
    // and 70 in full gives 100.
    s.rwidth() += fm.horizontalAdvance(full_) - fm.horizontalAdvance(text());
    return s;
}

QSize UnitCellButton::minimumSizeHint() const {
    QSize s = sizeHint();
    // The button may shrink until just an ellipsis (U+2026) fits beside its padding and border.
    // Without this the full text's width would be the floor, and a narrow column could not shorten
    // it.
    s.setWidth(chrome_width() + QFontMetrics(font()).horizontalAdvance(QString(QChar(0x2026))));
    return s;
}

void UnitCellButton::resizeEvent(QResizeEvent *event) {
    QPushButton::resizeEvent(event);
    elide();
}

void UnitCellButton::changeEvent(QEvent *event) {
    QPushButton::changeEvent(event);
    // A new font or style changes the text's width or the padding without any resize, so the cut
    // is worked out again. The base class handles the event first.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) elide();
}

void UnitCellButton::elide() {
    const QFontMetrics fm(font());
    // A width of 60 with 24 taken up around the text leaves 36 for the label.
    const int room = width() - chrome_width();
    const QString shown = qor::elide_to_room(fm, full_, room);
    if (shown != text()) QPushButton::setText(shown);
    // While the whole text fits, the tip is tip_ alone. Once it is cut, the full text comes first,
    // followed by tip_ on the next line if there is one, so the hidden end can still be read.
    const QString tip = shown == full_ ? tip_ : tip_.isEmpty() ? full_ : full_ + QLatin1Char('\n') + tip_;
    if (toolTip() != tip) setToolTip(tip);
}

// ---- shared mouse behaviour

UnitCellWidgetBase::UnitCellWidgetBase(UnitListSource *s, int r, const QString &name, QWidget *parent)
    : QWidget(parent), source(s), row(r), unit_name(name) {
    // A subclass of QWidget does not paint a style sheet's background by itself; this attribute
    // makes it do so.
    setAttribute(Qt::WA_StyledBackground, true);
}

// Without a source the figure is used unscaled, its fraction cut off.
int UnitCellWidgetBase::px(double v) const { return source ? source->scale_px(v) : static_cast<int>(v); }

void UnitCellWidgetBase::watch(QWidget *child) { child->installEventFilter(this); }

void UnitCellWidgetBase::select_own_row() {
    // Both the source and its list may be absent, in which case the press selects nothing.
    if (QTableView *list = source ? source->unit_list() : nullptr) list->selectRow(row);
}

void UnitCellWidgetBase::activate() {
    const QString unit = activation_unit();
    // The number cell gives an empty name when its row lies outside the unit order; there is then
    // nothing to select.
    if (unit.isEmpty() || !source) return;
    source->select_unit(unit);
}

void UnitCellWidgetBase::mousePressEvent(QMouseEvent *event) {
    select_own_row();
    event->ignore();  // continues to the list's viewport
}

void UnitCellWidgetBase::mouseDoubleClickEvent(QMouseEvent *event) {
    select_own_row();
    activate();
    // Accepted, unlike a press, so the double click stops here and does not go on to the list.
    event->accept();
}

bool UnitCellWidgetBase::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::MouseButtonPress) {
        select_own_row();
        return false;  // the label ignores it; it reaches this cell and then the list
    }
    if (event->type() == QEvent::MouseButtonDblClick) {
        select_own_row();
        activate();
        // Stopping the event matters: a label ignores a double click, so it would travel on to
        // mouseDoubleClickEvent() of this cell and activate the unit a second time.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- number cell

int UnitNoCellWidget::width_for(int number, const std::function<int(double)> &px, const QFont &base) {
    // Measured with the label's own look, bold at 11 pixels. That size is not passed through px,
    // whereas the margins, gaps, check box and dot are.
    QFont f = base;
    f.setPixelSize(kNoNumberPx);
    f.setBold(true);
    // At a scale of 1 the fixed parts add up to 8 + 8 + 16 + 6 + 3 + 2 = 43, so a number 14 wide
    // needs 57. Two gaps are counted, for the three widgets in the row.
    const int digits = QFontMetrics(f).horizontalAdvance(py::str(QVariant(number)));
    // The active row's left border takes its width out of the cell's content.
    return px(kNoMargin) * 2 + px(kNoSpacing) * 2 + px(kNoCheck) + px(kNoDot) + digits + kNoActiveBorder + 2;
}

UnitNoCellWidget::UnitNoCellWidget(UnitListSource *w, int r, bool checked, QWidget *parent)
    : UnitCellWidgetBase(w, r, QString(), parent) {
    setObjectName(QStringLiteral("unit_no_cell_widget"));
    auto px_fn = [this](double v) { return px(v); };
    QHBoxLayout *lay = cell_layout(this, kNoMargin, 0, kNoMargin, 0, kNoSpacing, px_fn);
    check_box = new QCheckBox(this);
    check_box->setObjectName(QStringLiteral("unit_no_check"));
    check_box->setFixedSize(px(kNoCheck), px(kNoCheck));
    // Set before the signal is connected, so that building a cell does not run on_toggled() and
    // alter the list's selection.
    check_box->setChecked(checked);
    connect(check_box, &QCheckBox::toggled, this, &UnitNoCellWidget::on_toggled);
    dot = new QWidget(this);
    dot->setObjectName(QStringLiteral("unit_no_dot"));
    dot->setAttribute(Qt::WA_StyledBackground, true);
    dot->setFixedSize(px(kNoDot), px(kNoDot));
    number_label = new QLabel(py::str(QVariant(r + 1)), this);
    number_label->setObjectName(QStringLiteral("unit_no_number"));
    // The number and the dot pass their clicks to the cell. The check box is left out because it
    // handles its own clicks, which add or remove the row without replacing the selection.
    watch(number_label);
    watch(dot);
    lay->addWidget(check_box, 0, Qt::AlignVCenter);
    lay->addWidget(dot, 0, Qt::AlignVCenter);
    lay->addWidget(number_label, 0, Qt::AlignVCenter);
    lay->addStretch(1);
    update_active_state();
}

QString UnitNoCellWidget::activation_unit() const {
    if (!source) return {};
    const QStringList &order = source->unit_store().unit_order;
    return row >= 0 && row < order.size() ? order[row] : QString();
}

bool UnitNoCellWidget::is_active() const {
    if (!source) return false;
    const qor::UnitStore &store = source->unit_store();
    // The bounds are tested before the order is indexed, as the row may lie past the end of a
    // shortened list.
    return !store.current_unit.isEmpty() && row >= 0 && row < store.unit_order.size() &&
           store.unit_order[row] == store.current_unit;
}

void UnitNoCellWidget::update_active_state() {
    const bool active = is_active();
    qor::restyle(this, "active", active);
    // The dot needs the property too: restyle() matches the rules of the one widget it is given,
    // not those of its children.
    qor::restyle(dot, "active", active);
}

void UnitNoCellWidget::set_checked(bool checked) {
    // Lets the box be brought in line with the list's selection. The toggled signal is still sent,
    // but on_toggled() returns at once, so the change is not written back to the selection it came
    // from.
    _block_toggle = true;
    check_box->setChecked(checked);
    _block_toggle = false;
}

void UnitNoCellWidget::on_toggled(bool checked) {
    if (_block_toggle || !source) return;
    QTableView *list = source->unit_list();
    if (list && list->selectionModel()) {
        const QModelIndex idx = list->model()->index(row, 0);
        // Select and Deselect without Clear leave the other rows as they are, so several boxes can
        // be ticked. The Rows flag widens the index in column 0 to its whole row.
        list->selectionModel()->select(idx, (checked ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                                QItemSelectionModel::Rows);
    }
    // Runs even when there is no list or selection model to update.
    source->update_unit_selection_count();
}

// ---- name cell

UnitProcessCellWidget::UnitProcessCellWidget(UnitListSource *w, int r, const QString &name, QWidget *parent)
    : UnitCellWidgetBase(w, r, name, parent) {
    setObjectName(QStringLiteral("unit_process_cell_widget"));
    QHBoxLayout *lay = cell_layout(this, 6, 0, 4, 0, 6, [this](double v) { return px(v); });
    // A long name ends in "…" before the Active badge instead of running under it.
    auto *name_text = new qor::ElidingLabel(this);
    name_text->setObjectName(QStringLiteral("unit_name_label"));
    name_label = name_text;
    name_label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    active_badge = new QLabel(active_badge_text(), this);
    active_badge->setObjectName(QStringLiteral("unit_active_badge"));
    active_badge->setFixedHeight(px(18));
    active_badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    watch(name_label);
    watch(active_badge);
    lay->addWidget(name_label, 0, Qt::AlignVCenter);
    lay->addWidget(active_badge, 0, Qt::AlignVCenter);
    lay->addStretch(1);
    name_text->set_full_text(name);
    // Qt guesses whether a tool tip is rich text, and a unit name is free text, so it goes through
    // plain_tooltip instead of being set as it stands.
    setToolTip(qor::ui::plain_tooltip(name));
    update_active_state();
}

// A hidden badge takes no room in the layout, which leaves that space to the name in rows that are
// not current.
void UnitProcessCellWidget::update_active_state() { active_badge->setVisible(unit_is_current(source, unit_name)); }

void UnitProcessCellWidget::retranslate() {
    // The badge holds the cell's only translated text; the unit's name stays as it is.
    active_badge->setText(active_badge_text());
    update_active_state();
}

// ---- cycle-classify cell

UnitCycleClassifyCellWidget::UnitCycleClassifyCellWidget(UnitListSource *w, int r, const QString &name,
                                                         std::optional<int> progress, QWidget *parent)
    : UnitCellWidgetBase(w, r, name, parent) {
    setObjectName(QStringLiteral("unit_cycle_classify_cell_widget"));
    QHBoxLayout *lay = cell_layout(this, 2, 2, 2, 2, 4, [this](double v) { return px(v); });
    area_button = new UnitCellButton(this);
    area_button->setObjectName(QStringLiteral("unit_area_button"));
    area_button->setFixedHeight(px(22));
    // In a narrow column the button gives up its text's end before the count is cut.
    area_button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    reset_button = new QPushButton(this);
    reset_button->setObjectName(QStringLiteral("unit_area_reset_button"));
    reset_button->setFixedSize(px(20), px(22));
    reset_button->setToolTip(tr_ui(QStringLiteral("tip_unit_reset_area"), QStringLiteral("Reset work area to full screen")));
    const QIcon icon = style()->standardIcon(QStyle::SP_BrowserReload);
    // A style may have no reload icon; the letter keeps the button from being blank.
    if (icon.isNull()) reset_button->setText(QStringLiteral("R"));
    else reset_button->setIcon(icon);
    qor::name_button_by_tool_tip(reset_button);
    connect(reset_button, &QPushButton::clicked, this, &UnitCycleClassifyCellWidget::on_reset_clicked);
    connect(area_button, &QPushButton::clicked, this, &UnitCycleClassifyCellWidget::on_area_clicked);
    separator = new QLabel(QStringLiteral("|"), this);
    separator->setObjectName(QStringLiteral("unit_area_separator"));
    count_label = chip_label(this, px(20));
    // The separator and the count act as part of the row when clicked. The two buttons are not
    // watched, because a click on them has its own action.
    watch(separator);
    watch(count_label);
    lay->addWidget(area_button, 0, Qt::AlignVCenter);
    lay->addWidget(reset_button, 0, Qt::AlignVCenter);
    lay->addWidget(separator, 0, Qt::AlignVCenter);
    lay->addWidget(count_label, 0, Qt::AlignVCenter);
    lay->addStretch(1);
    // This comes after all the children are built, since it sets texts and looks on both buttons.
    // The unit may already be in area mode when its cell is built, so the starting state is read
    // from the source.
    set_area_mode_active(unit_area_drawn(source, name));
    set_progress(progress);
}

bool UnitCycleClassifyCellWidget::has_area() const { return unit_has_area(source, unit_name); }

// Passing no progress puts the stored result back in place of a percentage.
void UnitCycleClassifyCellWidget::refresh_count() { set_chip(count_label, unit_count_chip(source, unit_name)); }

void UnitCycleClassifyCellWidget::set_progress(std::optional<int> percent) {
    set_chip(count_label, unit_count_chip(source, unit_name, percent));
}

void UnitCycleClassifyCellWidget::set_area_mode_active(bool active) {
    // The flag is set before anything is drawn: the texts depend on it, and
    // update_area_button_style() does nothing while it is true.
    is_setting_area = active;
    if (active) {
        set_area_button_texts();
        qor::restyle(area_button, "area", QStringLiteral("setting"));
    } else {
        update_area_button_style(has_area());
    }
}

void UnitCycleClassifyCellWidget::update_area_button_style(bool area) {
    // While an area is being drawn, a refresh must not replace the "setting" look; leaving area
    // mode brings the look up to date.
    if (is_setting_area) return;
    set_area_button_texts(area);
    const QString look = area ? QStringLiteral("set") : QStringLiteral("unset");
    qor::restyle(area_button, "area", look);
    // With no area set there is nothing to reset, so the button is disabled and takes the same
    // "unset" look as its neighbour.
    reset_button->setEnabled(area);
    qor::restyle(reset_button, "area", look);
}

void UnitCycleClassifyCellWidget::set_area_button_texts(std::optional<bool> area) {
    // A caller that already knows the answer passes it in; without one the store is asked.
    const bool with_area = area.value_or(has_area());
    area_button->set_texts(unit_area_button_text(is_setting_area, with_area),
                           unit_area_button_tip(is_setting_area, with_area));
}

void UnitCycleClassifyCellWidget::retranslate() {
    reset_button->setToolTip(tr_ui(QStringLiteral("tip_unit_reset_area"), QStringLiteral("Reset work area to full screen")));
    // Repeated after the tool tip has changed, so that the button's name follows the new language.
    qor::name_button_by_tool_tip(reset_button);
    set_area_button_texts();
    refresh_count();
}

void UnitCycleClassifyCellWidget::on_area_clicked() {
    if (!source) return;
    // Area mode belongs to the current unit, so this cell's unit is selected first; otherwise the
    // toggle would act on whichever unit was current before.
    if (source->unit_store().current_unit != unit_name) source->select_unit(unit_name);
    source->toggle_area_mode();
}

void UnitCycleClassifyCellWidget::on_reset_clicked() {
    if (!source) return;
    source->reset_work_area(unit_name);
    set_area_mode_active(false);
    // The unset look is applied outright, without asking the store. It has to follow the line
    // above, which clears the drawing flag; with the flag still set this call would return without
    // any effect.
    update_area_button_style(false);
}

// ---- representative-cycle cell

UnitRepCycleCellWidget::UnitRepCycleCellWidget(UnitListSource *w, int r, const QString &name, QWidget *parent)
    : UnitCellWidgetBase(w, r, name, parent) {
    setObjectName(QStringLiteral("unit_rep_cycle_cell_widget"));
    QHBoxLayout *lay = cell_layout(this, 4, 2, 4, 2, 4, [this](double v) { return px(v); });
    badge = chip_label(this, px(20));
    watch(badge);
    lay->addWidget(badge, 0, Qt::AlignVCenter);
    lay->addStretch(1);
    // Called last, because it writes to the badge created above.
    refresh();
}

void UnitRepCycleCellWidget::refresh() {
    const QString &name = unit_name;
    const qor::vidwork::RepresentativeCycleInfo info =
        source ? qor::vidwork::get_unit_representative_cycle_info(source->unit_store(), name)
               : qor::vidwork::RepresentativeCycleInfo{};
    if (info.cycle) {
        // The badge shows three colours in one label, so they are written as markup. Cycle 3
        // lasting 12.34 seconds reads "C3 | 12.3s".
        badge->setTextFormat(Qt::RichText);
        badge->setText(QStringLiteral("<span style=\"color:#0284c7;font-weight:700;\">C%1</span> "
                                      "<span style=\"color:#cbd5e1;font-weight:300;\">|</span> "
                                      "<span style=\"color:#0f172a;font-weight:700;\">%2s</span>")
                           .arg(py::str(QVariant(*info.cycle)), py::fixed(info.duration, 1)));
        qor::restyle(badge, "chip", unit_chip::representative());
    } else {
        // The same label may have held markup before, so the format is switched back for the plain
        // word or dash.
        badge->setTextFormat(Qt::PlainText);
        if (unit_workflow_state(source, QStringLiteral("cycle"), name) == QLatin1String("failed"))
            set_chip(badge, {_compact_workflow_state(QStringLiteral("failed")), unit_chip::failed()});
        else
            set_chip(badge, {QStringLiteral("-"), unit_chip::neutral()});
    }
    const QString tip = unit_rep_cycle_tip(source, name);
    badge->setToolTip(tip);
    setToolTip(tip);
}

// ---- pre-guide cell

UnitPreguideCellWidget::UnitPreguideCellWidget(UnitListSource *w, int r, const QString &name, QWidget *parent)
    : UnitCellWidgetBase(w, r, name, parent) {
    setObjectName(QStringLiteral("unit_preguide_cell_widget"));
    QHBoxLayout *lay = cell_layout(this, 6, 2, 6, 2, 6, [this](double v) { return px(v); });
    parts_chip = chip_label(this, px(22));
    description_chip = chip_label(this, px(22));
    watch(parts_chip);
    watch(description_chip);
    lay->addWidget(parts_chip, 0, Qt::AlignVCenter);
    lay->addWidget(description_chip, 0, Qt::AlignVCenter);
    lay->addStretch(1);
    refresh();
}

void UnitPreguideCellWidget::refresh() {
    // The chips and the tool tip come from two separate calls to the source, workflow_chips() here
    // and workflow_status_values() for the tip.
    const UnitWorkflowChips c = unit_workflow_chip_values(source, unit_name);
    // The leading symbol lies outside the 16-bit range of a single QChar, so it is built from a
    // UTF-8 string. A count of zero is still written out, but with the "parts_absent" look.
    set_chip(parts_chip, {QString::fromUtf8("\U0001F3F7") + QLatin1Char(' ') + _preguide_parts_label(c.parts),
                          c.parts > 0 ? unit_chip::parts_present() : unit_chip::parts_absent()});
    if (c.description)
        set_chip(description_chip,
                 {tr_ui(QStringLiteral("lbl_ai_preguide_description_set_short"), QStringLiteral("Desc set")),
                  unit_chip::description_set()});
    else
        set_chip(description_chip,
                 {tr_ui(QStringLiteral("lbl_ai_preguide_description_missing_short"), QStringLiteral("No desc")),
                  unit_chip::description_missing()});
    setToolTip(unit_preguide_tip(source, unit_name));
}

// ---- AI status cell

UnitAIStatusCellWidget::UnitAIStatusCellWidget(UnitListSource *w, int r, const QString &name, QWidget *parent)
    : UnitCellWidgetBase(w, r, name, parent) {
    setObjectName(QStringLiteral("unit_ai_status_cell_widget"));
    QHBoxLayout *lay = cell_layout(this, 6, 2, 6, 2, 6, [this](double v) { return px(v); });
    analysis_pill = chip_label(this, px(22));
    report_pill = chip_label(this, px(22));
    watch(analysis_pill);
    watch(report_pill);
    lay->addWidget(analysis_pill, 0, Qt::AlignVCenter);
    lay->addWidget(report_pill, 0, Qt::AlignVCenter);
    lay->addStretch(1);
    // Fills both pills at once, so the cell is complete before it is first shown.
    refresh();
}

void UnitAIStatusCellWidget::refresh() {
    const UnitWorkflowChips c = unit_workflow_chip_values(source, unit_name);
    // Word and look are taken from the same state: "failed" gives "Fail" in the default text with
    // "pill_failed", and an empty state gives "Wait" with "pill_waiting".
    set_chip(analysis_pill, {_compact_workflow_state(c.analysis), unit_chip::pill(c.analysis)});
    set_chip(report_pill, {_compact_workflow_state(c.report), unit_chip::pill(c.report)});
    // The pills have room for a short word only; the tip carries the longer status texts,
    // including any lines after the first.
    setToolTip(unit_ai_status_tip(source, unit_name));
}
