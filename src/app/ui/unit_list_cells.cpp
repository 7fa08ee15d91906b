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
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QStyle>

using qor::i18n::tr_ui;

namespace {

// The number cell's parts; the column is sized from the same figures.
constexpr int kNoMargin = 4, kNoSpacing = 4, kNoCheck = 16, kNoDot = 6, kNoActiveBorder = 3, kNoNumberPx = 11;

// One look of a chip label.
struct ChipLook {
    const char *name, *bg, *fg, *border, *radius, *weight, *pad;
};
constexpr ChipLook kChipLooks[] = {
    {"count", "#f0f9ff", "#0284c7", "#bae6fd", "3px", "700", "5px"},
    {"progress", "#fffbeb", "#d97706", "#fcd34d", "3px", "700", "4px"},
    {"failed", "#fef2f2", "#dc2626", "#fecaca", "3px", "700", "6px"},
    {"neutral", "#f8fafc", "#94a3b8", "#e2e8f0", "3px", "600", "8px"},
    {"parts_present", "#f0f9ff", "#0284c7", "#bae6fd", "4px", "700", "6px"},
    {"parts_absent", "#f8fafc", "#64748b", "#e2e8f0", "4px", "500", "6px"},
    {"description_set", "#ecfdf5", "#047857", "#a7f3d0", "4px", "700", "6px"},
    {"description_missing", "#f8fafc", "#94a3b8", "#e2e8f0", "4px", "500", "6px"},
    {"pill_completed", "#faf5ff", "#7e22ce", "#d8b4fe", "4px", "700", "8px"},
    {"pill_running", "#fffbeb", "#d97706", "#fcd34d", "4px", "700", "8px"},
    {"pill_failed", "#fef2f2", "#dc2626", "#fecaca", "4px", "700", "8px"},
    {"pill_waiting", "#f8fafc", "#64748b", "#e2e8f0", "4px", "500", "8px"},
};

QString chip_selector(const char *look) { return QStringLiteral("QLabel[chip=\"%1\"]").arg(QLatin1String(look)); }

QString build_cells_style_sheet() {
    QString css = QStringLiteral(
        // number cell: the active row's red edge and ground, its dot and number
        "QWidget#unit_no_cell_widget { border-left: 3px solid transparent; background: transparent; }"
        "QWidget#unit_no_cell_widget[active=\"true\"] { border-left: 3px solid #b3261e; background: #fff1f2; }"
        "QWidget#unit_no_cell_widget QCheckBox, QWidget#unit_no_cell_widget QLabel { background: transparent; }"
        "QWidget#unit_no_dot { background: #94a3b8; border-radius: 3px; }"
        "QWidget#unit_no_dot[active=\"true\"] { background: #b3261e; }"
        // name cell; a tool tip is styled as a child of its widget: the whole
        // name, the tip of a cut one, is shown in the name's font
        "QLabel#unit_name_label, QLabel#unit_name_label QToolTip { color: #0f172a; font-weight: 700; "
        "font-size: 12px; }"
        "QLabel#unit_active_badge { color: #ffffff; background: #b3261e; font-weight: 700; font-size: 10px; "
        "padding: 1px 5px; border-radius: 3px; }"
        // cycle-classify cell: the area button without, with and while drawing an area
        "QPushButton#unit_area_button[area=\"unset\"] { background: #ffffff; color: #475569; "
        "border: 1px solid #cbd5e1; border-radius: 3px; font-size: 11px; font-weight: 500; padding: 0px 5px; }"
        "QPushButton#unit_area_button[area=\"unset\"]:hover { background: #f1f5f9; color: #0f172a; }"
        "QPushButton#unit_area_button[area=\"set\"] { background: #e0f2fe; color: #0369a1; "
        "border: 1px solid #7dd3fc; border-radius: 3px; font-size: 11px; font-weight: 700; padding: 0px 5px; }"
        "QPushButton#unit_area_button[area=\"set\"]:hover { background: #bae6fd; }"
        "QPushButton#unit_area_button[area=\"setting\"] { background: #fef3c7; color: #b45309; "
        "border: 1px solid #f59e0b; border-radius: 3px; font-size: 11px; font-weight: 700; padding: 0px 4px; }"
        "QPushButton#unit_area_button[area=\"setting\"]:hover { background: #fde68a; }"
        "QPushButton#unit_area_reset_button[area=\"set\"] { background: #f8fafc; color: #64748b; "
        "border: 1px solid #cbd5e1; border-radius: 3px; font-size: 11px; font-weight: bold; }"
        "QPushButton#unit_area_reset_button[area=\"set\"]:hover { background: #fee2e2; color: #b91c1c; "
        "border: 1px solid #fca5a5; }"
        "QPushButton#unit_area_reset_button[area=\"unset\"] { background: #f8fafc; color: #cbd5e1; "
        "border: 1px solid #e2e8f0; border-radius: 3px; font-size: 11px; }"
        "QLabel#unit_area_separator { color: #cbd5e1; font-weight: 300; font-size: 12px; margin: 0px 2px; }");
    css += QStringLiteral("QLabel#unit_no_number { color: #475569; font-weight: 700; font-size: %1px; }").arg(kNoNumberPx);
    for (const ChipLook &c : kChipLooks)
        css += chip_selector(c.name) +
               QStringLiteral(" { background: %1; color: %2; border: 1px solid %3; border-radius: %4; "
                              "font-weight: %5; font-size: 11px; padding: 0px %6; }")
                   .arg(QLatin1String(c.bg), QLatin1String(c.fg), QLatin1String(c.border), QLatin1String(c.radius),
                        QLatin1String(c.weight), QLatin1String(c.pad));
    // The representative cycle's text is coloured by its markup.
    css += chip_selector("representative") +
           QStringLiteral(" { background: #f0f9ff; border: 1px solid #bae6fd; border-radius: 3px; "
                          "font-size: 11px; padding: 0px 6px; }");
    return css;
}

// The area reset button's icon, made once per style: a style reads the
// icon's picture files each time it is asked, and every row has the button.
QIcon reset_area_icon(QStyle *style) {
    static QPointer<QStyle> made_by;
    static QIcon icon;
    if (!style) return {};
    if (made_by != style) {
        icon = style->standardIcon(QStyle::SP_BrowserReload);
        made_by = style;
    }
    return icon;
}

QHBoxLayout *cell_layout(QWidget *w, int l, int t, int r, int b, int spacing, const std::function<int(double)> &px) {
    auto *lay = new QHBoxLayout(w);
    lay->setContentsMargins(px(l), px(t), px(r), px(b));
    lay->setSpacing(px(spacing));
    lay->setAlignment(Qt::AlignVCenter);
    return lay;
}

// The chips are refreshed after every edit of the work table, mostly
// unchanged: qor::restyle leaves an unchanged chip alone.
void set_chip(QLabel *label, const QString &look) { qor::restyle(label, "chip", look); }

QLabel *chip_label(QWidget *parent, int height) {
    auto *l = new QLabel(parent);
    l->setAlignment(Qt::AlignCenter);
    l->setFixedHeight(height);
    l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return l;
}

} // namespace

QString _compact_workflow_state(const std::function<QString(const QString &, const QString &)> &tr,
                                const QString &state) {
    if (state == QLatin1String("completed")) return tr(QStringLiteral("lbl_ai_workflow_done_short"), QStringLiteral("Done"));
    if (state == QLatin1String("running")) return tr(QStringLiteral("lbl_ai_workflow_running_short"), QStringLiteral("Run"));
    if (state == QLatin1String("failed")) return tr(QStringLiteral("lbl_ai_workflow_failed_short"), QStringLiteral("Fail"));
    return tr(QStringLiteral("lbl_ai_workflow_waiting_short"), QStringLiteral("Wait"));
}

QString _compact_workflow_state(const QString &state) {
    return _compact_workflow_state([](const QString &k, const QString &d) { return tr_ui(k, d); }, state);
}

QString _preguide_parts_label(int count) {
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
    return source ? source->workflow_status_values(unit) : QStringList(9);
}

namespace unit_chip {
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
    if (state == QLatin1String("completed") || state == QLatin1String("running") || state == QLatin1String("failed"))
        return QStringLiteral("pill_") + state;
    return QStringLiteral("pill_waiting");
}
} // namespace unit_chip

QString unit_list_cells_style_sheet() {
    static const QString sheet = build_cells_style_sheet();
    return sheet;
}

// ---- shared mouse behaviour

UnitCellWidgetBase::UnitCellWidgetBase(UnitListSource *s, int r, const QString &name, QWidget *parent)
    : QWidget(parent), source(s), row(r), unit_name(name) {
    setAttribute(Qt::WA_StyledBackground, true);
}

int UnitCellWidgetBase::px(double v) const { return source ? source->scale_px(v) : static_cast<int>(v); }

void UnitCellWidgetBase::watch(QWidget *child) { child->installEventFilter(this); }

void UnitCellWidgetBase::select_own_row() {
    if (QTableView *list = source ? source->unit_list() : nullptr) list->selectRow(row);
}

void UnitCellWidgetBase::activate() {
    const QString unit = activation_unit();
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
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- number cell

int UnitNoCellWidget::width_for(int number, const std::function<int(double)> &px, const QFont &base) {
    QFont f = base;
    f.setPixelSize(kNoNumberPx);
    f.setBold(true);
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
    check_box->setFixedSize(px(kNoCheck), px(kNoCheck));
    check_box->setChecked(checked);
    connect(check_box, &QCheckBox::toggled, this, &UnitNoCellWidget::on_toggled);
    dot = new QWidget(this);
    dot->setObjectName(QStringLiteral("unit_no_dot"));
    dot->setAttribute(Qt::WA_StyledBackground, true);
    dot->setFixedSize(px(kNoDot), px(kNoDot));
    number_label = new QLabel(py::str(QVariant(r + 1)), this);
    number_label->setObjectName(QStringLiteral("unit_no_number"));
    watch(number_label);
    watch(dot);
    lay->addWidget(check_box, 0, Qt::AlignVCenter);
    lay->addWidget(dot, 0, Qt::AlignVCenter);
    lay->addWidget(number_label, 0, Qt::AlignVCenter);
    lay->addStretch(1);
    setAccessibleName(number_label->text());
    update_active_state();
}

void UnitNoCellWidget::show_unit(const QString &) { update_active_state(); }

QString UnitNoCellWidget::activation_unit() const {
    if (!source) return {};
    const QStringList &order = source->unit_store().unit_order;
    return row >= 0 && row < order.size() ? order[row] : QString();
}

bool UnitNoCellWidget::is_active() const {
    if (!source) return false;
    const qor::UnitStore &store = source->unit_store();
    return !store.current_unit.isEmpty() && row >= 0 && row < store.unit_order.size() &&
           store.unit_order[row] == store.current_unit;
}

void UnitNoCellWidget::update_active_state() {
    const bool active = is_active();
    qor::restyle(this, "active", active);
    qor::restyle(dot, "active", active);
}

void UnitNoCellWidget::set_checked(bool checked) {
    _block_toggle = true;
    check_box->setChecked(checked);
    _block_toggle = false;
}

void UnitNoCellWidget::on_toggled(bool checked) {
    if (_block_toggle || !source) return;
    QTableView *list = source->unit_list();
    if (list && list->selectionModel()) {
        const QModelIndex idx = list->model()->index(row, 0);
        list->selectionModel()->select(idx, (checked ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                                                QItemSelectionModel::Rows);
    }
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
    active_badge = new QLabel(tr_ui(QStringLiteral("lbl_unit_status_active"), QStringLiteral("Active")), this);
    active_badge->setObjectName(QStringLiteral("unit_active_badge"));
    active_badge->setFixedHeight(px(18));
    active_badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    watch(name_label);
    watch(active_badge);
    lay->addWidget(name_label, 0, Qt::AlignVCenter);
    lay->addWidget(active_badge, 0, Qt::AlignVCenter);
    lay->addStretch(1);
    show_unit(name);
}

void UnitProcessCellWidget::show_unit(const QString &unit) {
    UnitCellWidgetBase::show_unit(unit);
    if (auto *text = qobject_cast<qor::ElidingLabel *>(name_label)) text->set_full_text(unit);
    setToolTip(qor::ui::plain_tooltip(unit));
    update_active_state();
}

void UnitProcessCellWidget::update_active_state() {
    const QString current = source ? source->unit_store().current_unit : QString();
    const bool active = !current.isEmpty() && unit_name == current;
    active_badge->setVisible(active);
    // The list's cell is what a screen reader reaches: its name is the unit's,
    // its description the badge.
    setAccessibleName(unit_name);
    setAccessibleDescription(active ? active_badge->text() : QString());
}

void UnitProcessCellWidget::retranslate() {
    active_badge->setText(tr_ui(QStringLiteral("lbl_unit_status_active"), QStringLiteral("Active")));
    update_active_state();
}

// ---- cycle-classify cell

UnitCycleClassifyCellWidget::UnitCycleClassifyCellWidget(UnitListSource *w, int r, const QString &name, QWidget *parent)
    : UnitCellWidgetBase(w, r, name, parent) {
    setObjectName(QStringLiteral("unit_cycle_classify_cell_widget"));
    QHBoxLayout *lay = cell_layout(this, 2, 2, 2, 2, 4, [this](double v) { return px(v); });
    area_button = new QPushButton(this);
    area_button->setObjectName(QStringLiteral("unit_area_button"));
    area_button->setFixedHeight(px(22));
    area_button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    reset_button = new QPushButton(this);
    reset_button->setObjectName(QStringLiteral("unit_area_reset_button"));
    reset_button->setFixedSize(px(20), px(22));
    reset_button->setToolTip(tr_ui(QStringLiteral("tip_unit_reset_area"), QStringLiteral("Reset work area to full screen")));
    const QIcon icon = reset_area_icon(style());
    if (icon.isNull()) reset_button->setText(QStringLiteral("R"));
    else reset_button->setIcon(icon);
    qor::name_button_by_tool_tip(reset_button);
    connect(reset_button, &QPushButton::clicked, this, &UnitCycleClassifyCellWidget::on_reset_clicked);
    connect(area_button, &QPushButton::clicked, this, &UnitCycleClassifyCellWidget::on_area_clicked);
    separator = new QLabel(QStringLiteral("|"), this);
    separator->setObjectName(QStringLiteral("unit_area_separator"));
    count_label = new QLabel(this);
    count_label->setAlignment(Qt::AlignCenter);
    count_label->setFixedHeight(px(20));
    count_label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    watch(separator);
    watch(count_label);
    lay->addWidget(area_button, 0, Qt::AlignVCenter);
    lay->addWidget(reset_button, 0, Qt::AlignVCenter);
    lay->addWidget(separator, 0, Qt::AlignVCenter);
    lay->addWidget(count_label, 0, Qt::AlignVCenter);
    lay->addStretch(1);
    show_unit(name);
}

void UnitCycleClassifyCellWidget::show_unit(const QString &unit) {
    UnitCellWidgetBase::show_unit(unit);
    // The area being drawn is the current unit's; any progress shown was the
    // former unit's.
    set_area_mode_active(source && source->area_mode_active() && source->unit_store().current_unit == unit);
    refresh_count();
}

bool UnitCycleClassifyCellWidget::has_area() const {
    return source && source->unit_store().unit_work_areas.contains(unit_name);
}

void UnitCycleClassifyCellWidget::refresh_count() {
    const int count = source ? qor::vidwork::get_unit_cycle_count(source->unit_store(), unit_name) : 0;
    if (count > 0) {
        count_label->setText(unit_cycle_count_text(count));
        set_chip(count_label, unit_chip::count());
    } else if (unit_workflow_state(source, QStringLiteral("cycle"), unit_name) == QLatin1String("failed")) {
        count_label->setText(_compact_workflow_state(QStringLiteral("failed")));
        set_chip(count_label, unit_chip::failed());
    } else {
        count_label->setText(QStringLiteral("-"));
        set_chip(count_label, unit_chip::neutral());
    }
    update_accessible_name();
}

void UnitCycleClassifyCellWidget::update_accessible_name() {
    // The list's cell is what a screen reader reaches: it names the area button and the count.
    if (count_label) setAccessibleName(area_button->text() + QStringLiteral(", ") + count_label->text());
}

void UnitCycleClassifyCellWidget::set_progress(std::optional<int> percent) {
    if (!percent || *percent < 0 || *percent >= 100) {
        refresh_count();
        return;
    }
    count_label->setText(py::str(QVariant(*percent)) + QStringLiteral("%"));
    set_chip(count_label, unit_chip::progress());
    update_accessible_name();
}

void UnitCycleClassifyCellWidget::set_area_mode_active(bool active) {
    is_setting_area = active;
    if (active) {
        set_area_button_texts();
        qor::restyle(area_button, "area", QStringLiteral("setting"));
        update_accessible_name();
    } else {
        update_area_button_style(has_area());
    }
}

void UnitCycleClassifyCellWidget::update_area_button_style(bool area) {
    if (is_setting_area) return;
    set_area_button_texts(area);
    const QString look = area ? QStringLiteral("set") : QStringLiteral("unset");
    qor::restyle(area_button, "area", look);
    reset_button->setEnabled(area);
    qor::restyle(reset_button, "area", look);
    update_accessible_name();
}

void UnitCycleClassifyCellWidget::set_area_button_texts(std::optional<bool> area) {
    if (is_setting_area) {
        area_button->setText(tr_ui(QStringLiteral("btn_unit_setting_area"), QStringLiteral("Selecting Area...")));
        area_button->setToolTip(tr_ui(QStringLiteral("tip_unit_setting_area"),
                                      QStringLiteral("Drag a box on the video to set work area (click to cancel)")));
    } else if (area.value_or(has_area())) {
        area_button->setText(tr_ui(QStringLiteral("btn_unit_area_set"), QStringLiteral("Area Set")));
        area_button->setToolTip(
            tr_ui(QStringLiteral("tip_unit_area_set"), QStringLiteral("Work area is designated (click to re-select)")));
    } else {
        area_button->setText(tr_ui(QStringLiteral("btn_unit_set_area"), QStringLiteral("Set Area")));
        area_button->setToolTip(tr_ui(QStringLiteral("tip_unit_set_area"),
                                      QStringLiteral("Designate work area on video (ignore background motion)")));
    }
}

void UnitCycleClassifyCellWidget::retranslate() {
    reset_button->setToolTip(tr_ui(QStringLiteral("tip_unit_reset_area"), QStringLiteral("Reset work area to full screen")));
    qor::name_button_by_tool_tip(reset_button);
    set_area_button_texts();
    refresh_count();
}

void UnitCycleClassifyCellWidget::on_area_clicked() {
    if (!source) return;
    if (source->unit_store().current_unit != unit_name) source->select_unit(unit_name);
    source->toggle_area_mode();
}

void UnitCycleClassifyCellWidget::on_reset_clicked() {
    if (!source) return;
    source->reset_work_area(unit_name);
    set_area_mode_active(false);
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
    refresh();
}

void UnitRepCycleCellWidget::refresh() {
    const QString &name = unit_name;
    const qor::vidwork::RepresentativeCycleInfo info =
        source ? qor::vidwork::get_unit_representative_cycle_info(source->unit_store(), name)
               : qor::vidwork::RepresentativeCycleInfo{};
    QString tip;
    if (info.cycle) {
        badge->setTextFormat(Qt::RichText);
        badge->setText(QStringLiteral("<span style=\"color:#0284c7;font-weight:700;\">C%1</span> "
                                      "<span style=\"color:#cbd5e1;font-weight:300;\">|</span> "
                                      "<span style=\"color:#0f172a;font-weight:700;\">%2s</span>")
                           .arg(py::str(QVariant(*info.cycle)), py::fixed(info.duration, 1)));
        set_chip(badge, unit_chip::representative());
        tip = tr_ui(QStringLiteral("tip_unit_rep_cycle"),
                    QStringLiteral("Representative Cycle: Cycle {cycle} (T/T: {duration:.1f}s)"),
                    {{QStringLiteral("cycle"), *info.cycle}, {QStringLiteral("duration"), info.duration}});
    } else {
        badge->setTextFormat(Qt::PlainText);
        if (unit_workflow_state(source, QStringLiteral("cycle"), name) == QLatin1String("failed")) {
            badge->setText(_compact_workflow_state(QStringLiteral("failed")));
            set_chip(badge, unit_chip::failed());
        } else {
            badge->setText(QStringLiteral("-"));
            set_chip(badge, unit_chip::neutral());
        }
        tip = tr_ui(QStringLiteral("tip_unit_no_rep_cycle"),
                    QStringLiteral("Representative cycle will be displayed after cycle classification"));
    }
    badge->setToolTip(tip);
    setToolTip(tip);
    // The badge's text is markup: the tool tip says the same in words.
    setAccessibleName(tip);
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
    const UnitWorkflowChips c = unit_workflow_chip_values(source, unit_name);
    parts_chip->setText(QString::fromUtf8("\U0001F3F7") + QLatin1Char(' ') + _preguide_parts_label(c.parts));
    set_chip(parts_chip, c.parts > 0 ? unit_chip::parts_present() : unit_chip::parts_absent());
    if (c.description) {
        description_chip->setText(tr_ui(QStringLiteral("lbl_ai_preguide_description_set_short"), QStringLiteral("Desc set")));
        set_chip(description_chip, unit_chip::description_set());
    } else {
        description_chip->setText(
            tr_ui(QStringLiteral("lbl_ai_preguide_description_missing_short"), QStringLiteral("No desc")));
        set_chip(description_chip, unit_chip::description_missing());
    }
    const QStringList v = unit_workflow_status_values(source, unit_name);
    setToolTip(v.value(8) + QStringLiteral(" · ") + v.value(7));
    setAccessibleName(toolTip());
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
    refresh();
}

void UnitAIStatusCellWidget::refresh() {
    const UnitWorkflowChips c = unit_workflow_chip_values(source, unit_name);
    analysis_pill->setText(_compact_workflow_state(c.analysis));
    set_chip(analysis_pill, unit_chip::pill(c.analysis));
    report_pill->setText(_compact_workflow_state(c.report));
    set_chip(report_pill, unit_chip::pill(c.report));
    const QStringList v = unit_workflow_status_values(source, unit_name);
    setToolTip(QStringLiteral("AI 분석: ") + v.value(1) + QStringLiteral(" | ") + QStringLiteral("AI 리포트: ") +
               v.value(2));
    setAccessibleName(toolTip());
}
