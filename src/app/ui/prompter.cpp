#include "app/ui/prompter.h"

#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>

namespace {
QMessageBox::Icon toQt(Prompter::Icon i) {
    switch (i) {
    case Prompter::Icon::Information: return QMessageBox::Information;
    case Prompter::Icon::Warning: return QMessageBox::Warning;
    case Prompter::Icon::Critical: return QMessageBox::Critical;
    case Prompter::Icon::Question: return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}
} // namespace

QMessageBox::StandardButton QtPrompter::message(QWidget *parent, Icon icon, const QString &title, const QString &text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton) {
    QMessageBox box(toQt(icon), title, QString(), buttons, parent);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    if (defaultButton != QMessageBox::NoButton) box.setDefaultButton(defaultButton);
    const int r = box.exec();
    return static_cast<QMessageBox::StandardButton>(r);
}

namespace {
// An input dialog whose label shows its text as typed.
void set_plain_label(QInputDialog &dialog, const QString &title, const QString &label) {
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    for (QLabel *l : dialog.findChildren<QLabel *>()) l->setTextFormat(Qt::PlainText);
}
} // namespace

std::optional<QString> QtPrompter::getText(QWidget *parent, const QString &title, const QString &label,
                                           const QString &text) {
    QInputDialog dialog(parent);
    set_plain_label(dialog, title, label);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextEchoMode(QLineEdit::Normal);
    dialog.setTextValue(text);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
}

std::optional<QString> QtPrompter::getItem(QWidget *parent, const QString &title, const QString &label,
                                           const QStringList &items, int current) {
    QInputDialog dialog(parent);
    set_plain_label(dialog, title, label);
    dialog.setComboBoxItems(items);
    dialog.setComboBoxEditable(false);
    if (current >= 0 && current < items.size()) dialog.setTextValue(items.at(current));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
}

std::optional<double> QtPrompter::getDouble(QWidget *parent, const QString &title, const QString &label, double value,
                                            double min, double max, int decimals) {
    QInputDialog dialog(parent);
    set_plain_label(dialog, title, label);
    dialog.setInputMode(QInputDialog::DoubleInput);
    dialog.setDoubleRange(min, max);
    dialog.setDoubleDecimals(decimals);
    dialog.setDoubleValue(value);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.doubleValue();
}

QString QtPrompter::openFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter) {
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
}
QStringList QtPrompter::openFileNames(QWidget *parent, const QString &caption, const QString &dir,
                                      const QString &filter) {
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}
QString QtPrompter::saveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter) {
    return QFileDialog::getSaveFileName(parent, caption, dir, filter);
}
QString QtPrompter::existingDirectory(QWidget *parent, const QString &caption, const QString &dir) {
    return QFileDialog::getExistingDirectory(parent, caption, dir);
}

QMessageBox::StandardButton ScriptedPrompter::message(QWidget *, Icon icon, const QString &title, const QString &text,
                                                      QMessageBox::StandardButtons btns,
                                                      QMessageBox::StandardButton defaultButton) {
    Asked a{QStringLiteral("message"), icon, title, text};
    asked.push_back(a);
    if (onMessage) onMessage(a);
    if (!buttons.empty()) {
        const auto b = buttons.front();
        buttons.pop_front();
        return b;
    }
    if (defaultButton != QMessageBox::NoButton) return defaultButton;
    if (btns & QMessageBox::Ok) return QMessageBox::Ok;
    if (btns & QMessageBox::Yes) return QMessageBox::Yes;
    return QMessageBox::NoButton;
}

std::optional<QString> ScriptedPrompter::getText(QWidget *, const QString &title, const QString &label,
                                                 const QString &) {
    asked.push_back({QStringLiteral("getText"), Icon::Question, title, label});
    if (texts.empty()) return std::nullopt;
    auto r = texts.front();
    texts.pop_front();
    return r;
}

std::optional<QString> ScriptedPrompter::getItem(QWidget *, const QString &title, const QString &label,
                                                 const QStringList &, int) {
    asked.push_back({QStringLiteral("getItem"), Icon::Question, title, label});
    if (texts.empty()) return std::nullopt;
    auto r = texts.front();
    texts.pop_front();
    return r;
}

std::optional<double> ScriptedPrompter::getDouble(QWidget *, const QString &title, const QString &label, double,
                                                  double, double, int) {
    asked.push_back({QStringLiteral("getDouble"), Icon::Question, title, label});
    if (doubles.empty()) return std::nullopt;
    auto r = doubles.front();
    doubles.pop_front();
    return r;
}

namespace {
QStringList takeFiles(std::deque<QStringList> &q) {
    if (q.empty()) return {};
    QStringList r = q.front();
    q.pop_front();
    return r;
}
} // namespace

QString ScriptedPrompter::openFileName(QWidget *, const QString &caption, const QString &, const QString &) {
    asked.push_back({QStringLiteral("open"), Icon::Question, caption, QString()});
    const QStringList r = takeFiles(files);
    return r.isEmpty() ? QString() : r.first();
}
QStringList ScriptedPrompter::openFileNames(QWidget *, const QString &caption, const QString &, const QString &) {
    asked.push_back({QStringLiteral("openMany"), Icon::Question, caption, QString()});
    return takeFiles(files);
}
QString ScriptedPrompter::saveFileName(QWidget *, const QString &caption, const QString &, const QString &) {
    asked.push_back({QStringLiteral("save"), Icon::Question, caption, QString()});
    const QStringList r = takeFiles(files);
    return r.isEmpty() ? QString() : r.first();
}
QString ScriptedPrompter::existingDirectory(QWidget *, const QString &caption, const QString &) {
    asked.push_back({QStringLiteral("dir"), Icon::Question, caption, QString()});
    const QStringList r = takeFiles(files);
    return r.isEmpty() ? QString() : r.first();
}

int ScriptedPrompter::count(const QString &kind) const {
    int n = 0;
    for (const auto &a : asked) n += (a.kind == kind) ? 1 : 0;
    return n;
}

int Prompter::execDialog(QDialog *dialog) { return dialog ? dialog->exec() : QDialog::Rejected; }

int ScriptedPrompter::execDialog(QDialog *dialog) {
    asked.push_back(Asked{QStringLiteral("dialog"), Icon::Information, dialog ? dialog->windowTitle() : QString(),
                          QString()});
    if (onDialog) onDialog(dialog);
    return QDialog::Accepted;
}
