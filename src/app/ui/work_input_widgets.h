#pragma once
// The work table's editors: the Interval spin box, the pick-only Type combo,
// and the delegate that builds them only for the cell being edited.
#include "app/models/work_row.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QStyledItemDelegate>
#include <memory>
#include <utility>
#include <vector>

class CWidget;

// The Interval editor.
class spinCompanies : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit spinCompanies(QWidget *parent = nullptr);
};

// The Type editor: VA, BVA, NVA, picked from the list or by typing a class's
// first letters; no other text can be entered.
class comboCompanies : public QComboBox {
    Q_OBJECT
public:
    explicit comboCompanies(QWidget *parent = nullptr);

    // Colours the combo by its current value.
    void getComboValue();
    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void open_popup_later();
    // Picks the class the letters typed so far begin; true when the key was a letter.
    bool pick_typed(const QKeyEvent *event);
    QString typed_;
};

// What the editors read and do outside the table, so the delegate can be
// driven by a plain fake in tests.
class WorkEditorHost {
public:
    virtual ~WorkEditorHost() = default;
    // The current unit's rows; nullptr when there is no such unit.
    virtual const qor::WorkRows *current_rows() const = 0;
    // Until the editor classes are set up every cell gets the plain editor.
    virtual bool custom_editors_ready() const = 0;
    // Watches the keys of the Interval and Type editors; may be nullptr.
    virtual QObject *editor_key_filter() const = 0;
    // A mouse toggle of a Valid box is about to land.
    virtual void before_valid_toggle() = 0;
    // Shows the frame nearest `ms` on the main player.
    virtual void preview_position(double ms) = 0;
};

// The host over a main window's fields.
std::unique_ptr<WorkEditorHost> make_window_work_editor_host(CWidget *window);

class WorkTableEditorDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit WorkTableEditorDelegate(std::unique_ptr<WorkEditorHost> host, QObject *parent = nullptr);
    WorkEditorHost *host() const { return host_.get(); }

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    // A mouse toggle of a Valid box is an undo point of its own.
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    // Tab and Shift+Tab in an open editor keep its text and leave the table,
    // as they do from the table itself.
    bool eventFilter(QObject *object, QEvent *event) override;
    // Shows the frame at the row's start + value on the main player; writes nothing.
    void preview_interval_position(int row, double value) const;

    // The Interval editor's range for a row of `rows`: (minimum, maximum).
    static std::pair<double, double> interval_range(const qor::WorkRows *rows, int row);

private:
    std::unique_ptr<WorkEditorHost> host_;
};
