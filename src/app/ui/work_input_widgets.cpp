/*
 * Provides the table's cell editors and the delegate that runs them. The delegate creates a spin
 * box for intervals or a combo box for types when its host is ready for them, and otherwise the
 * standard editor. It loads the cell's text into the editor and writes the result back as text.
 * While an interval is edited, each change of value is sent to the host as a position to preview.
 * The host also supplies the rows that limit an interval, a key filter for the editors, and a call
 * made before a check box toggles.
 */
#include "app/ui/work_input_widgets.h"

#include "app/models/work_row.h"
#include "app/pyvalues.h"
#include "app/ui/style_sheet.h"

#include <QApplication>
#include <QCoreApplication>
#include <QAbstractItemView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QStyle>
#include <QTimer>
#include <cmath>

// ---- Interval editor

spinCompanies::spinCompanies(QWidget *parent) : QDoubleSpinBox(parent) {
    setFont(QApplication::font());
    setSingleStep(0.01);
    // A starting range only: createEditor narrows it for the row being edited.
    setRange(0.0, 1000.0);
    setDecimals(2);
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
}

// ---- Type editor

comboCompanies::comboCompanies(QWidget *parent) : QComboBox(parent) {
    addItems({QStringLiteral("VA"), QStringLiteral("BVA"), QStringLiteral("NVA")});
    setFont(QApplication::font());
    setEditable(true);
    // The line edit exists only once the combo is editable. It covers the text area and receives
    // the clicks there, so it is filtered as well as the list.
    if (QLineEdit *le = lineEdit()) {
        le->setReadOnly(true);
        le->setAlignment(Qt::AlignCenter);
        le->installEventFilter(this);
    }
    // The open list takes the keys: the letters pick there as well.
    view()->installEventFilter(this);
    connect(this, &QComboBox::currentIndexChanged, this, [this](int) { getComboValue(); });
}

bool comboCompanies::pick_typed(const QKeyEvent *event) {
    const QString text = event->text();
    // Keys without a letter, such as arrows and Enter, and shortcuts are left to the normal
    // handling.
    if (text.isEmpty() || !text.at(0).isLetter() ||
        (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    // The letters typed since the editor opened, as long as some class
    // begins with them (in any case: the classes are upper case); else the
    // new letter starts again. No timing: a slow typist gets the same class.
    typed_ += text;
    // Typing b, v, n runs like this: "b" and "bv" both find BVA, "bvn" finds nothing, so the
    // search restarts with "n" and finds NVA.
    int found = findText(typed_, Qt::MatchStartsWith);
    if (found < 0) {
        typed_ = text;
        found = findText(typed_, Qt::MatchStartsWith);
    }
    if (found >= 0) {
        setCurrentIndex(found);
        // Moves the highlight of an open list too; otherwise Enter there would take the entry
        // highlighted before.
        view()->setCurrentIndex(model()->index(found, modelColumn(), rootModelIndex()));
    }
    // A letter that matches nothing is used up as well and leaves the selection alone.
    return true;
}

void comboCompanies::keyPressEvent(QKeyEvent *event) {
    // The line edit is read-only: without this the letters would go nowhere.
    if (pick_typed(event)) {
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}

void comboCompanies::getComboValue() {
    const QString value = currentText();
    // The application style sheet colours each class by this property.
    if (value == QLatin1String("VA") || value == QLatin1String("BVA") || value == QLatin1String("NVA"))
        qor::restyle(this, "va_type", value);
}

void comboCompanies::open_popup_later() {
    QPointer<comboCompanies> guard(this);
    // Once the press is handled: a list opened inside it takes its release.
    QTimer::singleShot(0, this, [guard] {
        if (guard) guard->showPopup();
    });
}

void comboCompanies::mousePressEvent(QMouseEvent *event) {
    QComboBox::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) open_popup_later();
}

bool comboCompanies::eventFilter(QObject *watched, QEvent *event) {
    if (watched == view() && event->type() == QEvent::KeyPress && pick_typed(static_cast<QKeyEvent *>(event)))
        return true;
    // The second press of a double-click is a double-click event: it opens
    // the list as a press does.
    if (watched == lineEdit() &&
        (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        // The line edit never sees this press, because the filter consumes it, so focus is set
        // here by hand.
        setFocus();
        open_popup_later();
        return true;
    }
    return QComboBox::eventFilter(watched, event);
}

// ---- delegate

namespace {
// A line edit holds at most its maximum length, so a longer stored text is
// cut in the editor. The whole text is kept on the editor, and an edit that
// leaves the editor's text as it was given writes the whole text back.
constexpr char kWholeTextProperty[] = "qor_whole_text";
constexpr char kGivenTextProperty[] = "qor_given_text";
} // namespace

WorkTableEditorDelegate::WorkTableEditorDelegate(std::unique_ptr<WorkEditorHost> host, QObject *parent)
    : QStyledItemDelegate(parent), host_(std::move(host)) {}

std::pair<double, double> WorkTableEditorDelegate::interval_range(const qor::WorkRows *rows, int row) {
    // The last row has no follower to limit it, so it gets the full range, as does a row that is
    // out of bounds.
    if (!rows || row < 0 || row + 1 >= static_cast<int>(rows->size())) return {0.0, 1000.0};
    const double start = (*rows)[static_cast<size_t>(row)].start;
    const double next_end = (*rows)[static_cast<size_t>(row) + 1].end;
    // Keeps start plus interval at least 0.01 before the next row's end: a start of 2.00 and a
    // next end of 5.00 allow up to 2.99. Rounding removes floating-point residue, and the outer
    // max keeps the upper bound from dropping below the lower one when the rows leave no room.
    return {0.01, std::max(0.01, py::round_n(next_end - 0.01 - start, 2))};
}

QWidget *WorkTableEditorDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                               const QModelIndex &index) const {
    const int column = index.column();
    // Also stands for a non-null host in the branches below, which use it without a further test.
    const bool have_classes = host_ && host_->custom_editors_ready();
    QObject *key_filter = have_classes ? host_->editor_key_filter() : nullptr;
    const auto watch_keys = [key_filter](QWidget *editor) {
        if (key_filter && editor) editor->installEventFilter(key_filter);
    };
    if (have_classes && column == qor::COL_INTERVAL) {
        auto *spin = new spinCompanies(parent);
        spin->setAlignment(Qt::AlignCenter);
        const auto [lo, hi] = interval_range(host_->current_rows(), index.row());
        // Set before setEditorData fills in the value, so a stored interval outside the limits
        // appears as the nearest limit.
        spin->setRange(lo, hi);
        // The row number is copied because a QModelIndex must not be kept for later use. Having
        // the spin box as context ends the connection with it.
        const int row = index.row();
        connect(spin, &QDoubleSpinBox::valueChanged, spin,
                [this, row](double value) { preview_interval_position(row, value); });
        watch_keys(spin);
        watch_keys(spin->findChild<QLineEdit *>());
        return spin;
    }
    if (have_classes && column == qor::COL_TYPE) {
        auto *combo = new comboCompanies(parent);
        watch_keys(combo);
        watch_keys(combo->lineEdit());
        QPointer<comboCompanies> guard(combo);
        // Waits for the view to place and show the new editor.
        QTimer::singleShot(0, combo, [guard] {
            if (guard) guard->showPopup();
        });
        return combo;
    }
    return QStyledItemDelegate::createEditor(parent, option, index);
}

void WorkTableEditorDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const {
    if (auto *spin = qobject_cast<spinCompanies *>(editor)) {
        // Text that is not a number counts as 0, which the range then raises to its lower bound.
        const double value = py::parse_float(index.data(Qt::EditRole).toString()).value_or(0.0);
        // Loading the value is not an edit: without the block it would trigger a position preview.
        const QSignalBlocker block(spin);
        spin->setValue(value);
        return;
    }
    if (auto *combo = qobject_cast<comboCompanies *>(editor)) {
        const QVariant v = index.data(Qt::EditRole);
        combo->setCurrentText(v.isValid() ? v.toString() : QString());
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
    if (auto *line = qobject_cast<QLineEdit *>(editor)) {
        const QString whole = index.data(Qt::EditRole).toString();
        const bool cut = line->text() != whole;
        // An invalid QVariant removes the property, so an editor filled again with text that fits
        // carries no whole text from before.
        line->setProperty(kWholeTextProperty, cut ? QVariant(whole) : QVariant());
        line->setProperty(kGivenTextProperty, cut ? QVariant(line->text()) : QVariant());
    }
}

void WorkTableEditorDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const {
    if (auto *spin = qobject_cast<spinCompanies *>(editor)) {
        // Stored as text with two decimals, so 1.5 is written as 1.50.
        model->setData(index, py::fixed(spin->value(), 2), Qt::EditRole);
        return;
    }
    if (auto *combo = qobject_cast<comboCompanies *>(editor)) {
        model->setData(index, combo->currentText(), Qt::EditRole);
        return;
    }
    if (auto *line = qobject_cast<QLineEdit *>(editor)) {
        const QVariant whole = line->property(kWholeTextProperty);
        // Compares the text, not whether keys were pressed: an edit that was typed and then undone
        // still restores the whole text. Any other change falls through, and the shortened, edited
        // text replaces the stored one.
        if (whole.isValid() && line->text() == line->property(kGivenTextProperty).toString()) {
            model->setData(index, whole, Qt::EditRole);
            return;
        }
    }
    QStyledItemDelegate::setModelData(editor, model, index);
}

bool WorkTableEditorDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                          const QModelIndex &index) {
    // The host has to hear of the toggle before the base class changes the model, while the old
    // state is still there. The event itself is always passed on.
    if (host_ && index.column() == qor::COL_VALID && event->type() == QEvent::MouseButtonRelease &&
        (index.flags() & Qt::ItemIsUserCheckable) && (index.flags() & Qt::ItemIsEnabled)) {
        auto *me = static_cast<QMouseEvent *>(event);
        QStyleOptionViewItem opt(option);
        // Fills in the index's check state and contents, on which the position of the indicator
        // depends.
        initStyleOption(&opt, index);
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        const QRect check = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, widget);
        // The same test the base class makes before it toggles.
        if (me->button() == Qt::LeftButton && check.contains(me->position().toPoint()))
            host_->before_valid_toggle();
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

bool WorkTableEditorDelegate::eventFilter(QObject *object, QEvent *event) {
    if (event->type() == QEvent::KeyPress) {
        auto *ke = static_cast<QKeyEvent *>(event);
        const bool tab = ke->key() == Qt::Key_Tab || ke->key() == Qt::Key_Backtab;
        auto *editor = qobject_cast<QWidget *>(object);
        if (tab && editor && !(ke->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            // Shift+Tab may arrive as Backtab or as Tab with Shift; both are passed on as Backtab
            // with Shift.
            const bool back = ke->key() == Qt::Key_Backtab || ke->modifiers().testFlag(Qt::ShiftModifier);
            // The editor sits on the view's viewport.
            QWidget *view = editor->parentWidget() ? editor->parentWidget()->parentWidget() : nullptr;
            // The view was looked up first, since closing releases the editor. The value is
            // committed before the close, and NoHint keeps the view from opening a neighbouring
            // editor by itself.
            emit commitData(editor);
            emit closeEditor(editor, QAbstractItemDelegate::NoHint);
            if (view) {
                QKeyEvent leave(QEvent::KeyPress, back ? Qt::Key_Backtab : Qt::Key_Tab,
                                back ? Qt::ShiftModifier : Qt::NoModifier);
                // sendEvent delivers at once, so the event can live on the stack. The view moves
                // on only after the editor has been closed.
                QCoreApplication::sendEvent(view, &leave);
            }
            // Stops the base class from handling the same Tab with its own commit and move.
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

void WorkTableEditorDelegate::preview_interval_position(int row, double value) const {
    if (!host_) return;
    const auto *rows = host_->current_rows();
    // Checked on every change, because the rows may have changed since the editor opened.
    if (!rows || row < 0 || row >= static_cast<int>(rows->size())) return;
    // Seconds become milliseconds: a start of 2.0 with an interval of 1.5 previews 3500.
    const double ms = ((*rows)[static_cast<size_t>(row)].start + value) * 1000.0;
    if (!std::isfinite(ms)) return;
    host_->preview_position(ms);
}
