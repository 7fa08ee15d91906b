#pragma once
// The cell widgets of the unit list, one class per column. Each reads its
// source when it is built and when its own refresh runs; a press on a cell
// selects its row and then reaches the list, a double click makes the unit
// active.
#include "app/ui/unit_list_source.h"

#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;

// The short text of a workflow state ("Done", "Run", "Fail", "Wait").
QString _compact_workflow_state(const std::function<QString(const QString &, const QString &)> &tr,
                                const QString &state);
QString _compact_workflow_state(const QString &state);
// "{count} label" for exactly 1, "{count} labels" otherwise.
QString _preguide_parts_label(int count);
// A unit's cycle count as its chip and list cell show it ("3 cycles", "3개"),
// "-" for none.
QString unit_cycle_count_text(int count);

// The source's values, or the defaults when there is no source.
UnitWorkflowChips unit_workflow_chip_values(const UnitListSource *source, const QString &unit);
QStringList unit_workflow_status_values(const UnitListSource *source, const QString &unit);
QString unit_workflow_state(const UnitListSource *source, const QString &stage, const QString &unit);

// The looks of the cells' chips: the values of the "chip" property that the
// application's style sheet selects on.
namespace unit_chip {
QString count();
QString progress();
QString failed();
QString neutral();
QString representative();
QString parts_present();
QString parts_absent();
QString description_set();
QString description_missing();
// "completed", "running", "failed", anything else waiting.
QString pill(const QString &state);
} // namespace unit_chip

// The percent a count cell shows as the classification's progress: 0 to 99;
// none for any other value, when the cell shows the count.
std::optional<int> unit_progress_shown(std::optional<int> percent);
// A chip's text and look.
struct UnitChip {
    QString text;
    QString look;
};
// The cycle-count chip of a unit: its count, the failed mark, or "-"; a
// percent from 0 to 99 is the classification's progress instead.
UnitChip unit_count_chip(const UnitListSource *source, const QString &unit, std::optional<int> progress = std::nullopt);
// The area button's text and tool tip, while an area is drawn, with one, or without.
QString unit_area_button_text(bool drawing, bool has_area);
QString unit_area_button_tip(bool drawing, bool has_area);
// The tool tips of the representative-cycle, pre-guide and AI status cells.
QString unit_rep_cycle_tip(const UnitListSource *source, const QString &unit);
QString unit_preguide_tip(const UnitListSource *source, const QString &unit);
QString unit_ai_status_tip(const UnitListSource *source, const QString &unit);
// The AI status cell's name for a screen reader: both states in the current
// language (the tool tip's captions are the same in every language).
QString unit_ai_status_accessible_name(const UnitListSource *source, const QString &unit);
// What a screen reader says for a row's cell, the words its cell widget
// shows; the list answers it for every row, shown or not. `progress` is the
// unit's classification progress the count cell shows, if any.
QString unit_cell_accessible_text(const UnitListSource *source, int row, int column,
                                  std::optional<int> progress = std::nullopt);
// The name cell's description: the Active badge of the current unit.
QString unit_cell_accessible_description(const UnitListSource *source, int row, int column);

// A cell's push button that shows as much of its text as fits, ending in "…"
// when cut, with the whole text then heading its tool tip. Its size hint is
// the whole text's, its minimum the ellipsis alone.
class UnitCellButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;
    void set_texts(const QString &text, const QString &tip);
    QString full_text() const { return full_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Width of the button around its text: the style sheet's border and padding.
    int chrome_width() const;
    void elide();
    QString full_, tip_;
};

// Shared behaviour: press selects the row and passes on, double click activates.
class UnitCellWidgetBase : public QWidget {
    Q_OBJECT
public:
    UnitCellWidgetBase(UnitListSource *source, int row, const QString &unit_name, QWidget *parent = nullptr);
    UnitListSource *source = nullptr;
    int row = -1;
    QString unit_name;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Labels forward their presses and double clicks here.
    void watch(QWidget *child);
    virtual QString activation_unit() const { return unit_name; }
    int px(double v) const;

private:
    void select_own_row();
    void activate();
};

class UnitNoCellWidget : public UnitCellWidgetBase {
    Q_OBJECT
public:
    UnitNoCellWidget(UnitListSource *source, int row, bool checked = false, QWidget *parent = nullptr);
    // The width a cell needs to show `number` whole, in a list of font `base`.
    static int width_for(int number, const std::function<int(double)> &px, const QFont &base);
    void update_active_state();
    void set_checked(bool checked);
    bool is_active() const;

    QCheckBox *check_box = nullptr;
    QWidget *dot = nullptr;
    QLabel *number_label = nullptr;
    bool _block_toggle = false;

protected:
    QString activation_unit() const override;

private:
    void on_toggled(bool checked);
};

class UnitProcessCellWidget : public UnitCellWidgetBase {
    Q_OBJECT
public:
    UnitProcessCellWidget(UnitListSource *source, int row, const QString &unit_name, QWidget *parent = nullptr);
    void update_active_state();
    // The badge's word in the current language.
    void retranslate();
    QLabel *name_label = nullptr;
    QLabel *active_badge = nullptr;
};

class UnitCycleClassifyCellWidget : public UnitCellWidgetBase {
    Q_OBJECT
public:
    // `progress`: the unit's classification progress to show, if one runs.
    UnitCycleClassifyCellWidget(UnitListSource *source, int row, const QString &unit_name,
                                std::optional<int> progress = std::nullopt, QWidget *parent = nullptr);
    void refresh_count();
    void set_progress(std::optional<int> percent);
    void set_area_mode_active(bool active);
    void update_area_button_style(bool has_area);
    // The buttons' and the count's words in the current language, looks kept.
    void retranslate();

    UnitCellButton *area_button = nullptr;
    QPushButton *reset_button = nullptr;
    QLabel *separator = nullptr;
    QLabel *count_label = nullptr;
    bool is_setting_area = false;

private:
    bool has_area() const;
    // The area button's text and tool tip for its state (the unit's area unless given).
    void set_area_button_texts(std::optional<bool> area = std::nullopt);
    void on_area_clicked();
    void on_reset_clicked();
};

class UnitRepCycleCellWidget : public UnitCellWidgetBase {
    Q_OBJECT
public:
    UnitRepCycleCellWidget(UnitListSource *source, int row, const QString &unit_name, QWidget *parent = nullptr);
    // The badge and tool tip from the unit's cycles, in the current language.
    void refresh();
    QLabel *badge = nullptr;
};

class UnitPreguideCellWidget : public UnitCellWidgetBase {
    Q_OBJECT
public:
    UnitPreguideCellWidget(UnitListSource *source, int row, const QString &unit_name, QWidget *parent = nullptr);
    void refresh();
    QLabel *parts_chip = nullptr;
    QLabel *description_chip = nullptr;
};

class UnitAIStatusCellWidget : public UnitCellWidgetBase {
    Q_OBJECT
public:
    UnitAIStatusCellWidget(UnitListSource *source, int row, const QString &unit_name, QWidget *parent = nullptr);
    void refresh();
    QLabel *analysis_pill = nullptr;
    QLabel *report_pill = nullptr;
};
