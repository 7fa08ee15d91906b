#pragma once
// The work table's editors: the Interval spin box, the pick-only Type combo,
// and the delegate that builds them only for the cell being edited.
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QStyledItemDelegate>

class CWidget;

// The Interval editor.
class spinCompanies : public QDoubleSpinBox {
    Q_OBJECT
public:
    explicit spinCompanies(QWidget *parent = nullptr);
};

// The Type editor: VA, BVA, NVA, picked from the list, never typed.
class comboCompanies : public QComboBox {
    Q_OBJECT
public:
    explicit comboCompanies(QWidget *parent = nullptr);

    // Colours the combo by its current value.
    void getComboValue();
    static QString _build_stylesheet(const QString &background, const QString &text);
    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    void open_popup_later();
};

class WorkTableEditorDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit WorkTableEditorDelegate(CWidget *owner, QObject *parent = nullptr);
    CWidget *owner = nullptr;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    // A mouse toggle of a Valid box is an undo point of its own.
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    // Shows the frame at the row's start + value on the main player; writes nothing.
    void preview_interval_position(int row, double value) const;

    // The Interval editor's range for a row: (minimum, maximum).
    static std::pair<double, double> interval_range(const CWidget *owner, int row);
};
