#include "app/ui/prompter.h"

#include "app/i18n.h"

#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QPointer>
#include <QProgressDialog>
#include <algorithm>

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
    QMessageBox box(toQt(icon), title, text, buttons, parent);
    if (defaultButton != QMessageBox::NoButton) box.setDefaultButton(defaultButton);
    const int r = box.exec();
    return static_cast<QMessageBox::StandardButton>(r);
}

std::optional<QString> QtPrompter::getText(QWidget *parent, const QString &title, const QString &label,
                                           const QString &text) {
    bool ok = false;
    const QString r = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
    if (!ok) return std::nullopt;
    return r;
}

std::optional<QString> QtPrompter::getItem(QWidget *parent, const QString &title, const QString &label,
                                           const QStringList &items, int current) {
    bool ok = false;
    const QString r = QInputDialog::getItem(parent, title, label, items, current, false, &ok);
    if (!ok) return std::nullopt;
    return r;
}

std::optional<double> QtPrompter::getDouble(QWidget *parent, const QString &title, const QString &label, double value,
                                            double min, double max, int decimals) {
    bool ok = false;
    const double r = QInputDialog::getDouble(parent, title, label, value, min, max, decimals, &ok);
    if (!ok) return std::nullopt;
    return r;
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

namespace {

class QtProgressHandle : public ProgressDialogHandle {
public:
    QtProgressHandle(QWidget *parent, const QString &title, const QString &text, std::function<void()> onCancel) {
        dialog_ = new QProgressDialog(text, QString(), 0, 0, parent);
        dialog_->setWindowTitle(title);
        // The window behind waits: no edits while the work runs.
        dialog_->setWindowModality(Qt::WindowModal);
        dialog_->setAutoClose(false);
        dialog_->setAutoReset(false);
        dialog_->setMinimumDuration(0);
        if (onCancel) {
            dialog_->setCancelButtonText(qor::i18n::tr_ui(QStringLiteral("btn_common_cancel"), QStringLiteral("Cancel")));
            QObject::connect(dialog_, &QProgressDialog::canceled, dialog_, [onCancel] { onCancel(); });
        } else {
            dialog_->setCancelButton(nullptr);
        }
        dialog_->show();
    }
    ~QtProgressHandle() override { close(); }
    void setStep(const QString &text, int percent) override {
        if (!dialog_) return;
        dialog_->setLabelText(text);
        if (percent < 0) {
            dialog_->setRange(0, 0);
        } else {
            dialog_->setRange(0, 100);
            dialog_->setValue(std::min(percent, 100));
        }
    }
    void close() override {
        if (!dialog_) return;
        dialog_->hide();
        dialog_->deleteLater();
        dialog_ = nullptr;
    }

private:
    QPointer<QProgressDialog> dialog_;
};

class ScriptedProgressHandle : public ProgressDialogHandle {
public:
    explicit ScriptedProgressHandle(ScriptedPrompter *p) : p_(p) { ++p_->progressOpen; }
    ~ScriptedProgressHandle() override { close(); }
    void setStep(const QString &text, int) override {
        if (closed_) return;
        p_->progressSteps.push_back(text);
        if (p_->onProgress) p_->onProgress(text);
    }
    void close() override {
        if (closed_) return;
        closed_ = true;
        --p_->progressOpen;
    }

private:
    ScriptedPrompter *p_;
    bool closed_ = false;
};

} // namespace

std::unique_ptr<ProgressDialogHandle> Prompter::progressDialog(QWidget *parent, const QString &title,
                                                               const QString &text, std::function<void()> onCancel) {
    return std::make_unique<QtProgressHandle>(parent, title, text, std::move(onCancel));
}

std::unique_ptr<ProgressDialogHandle> ScriptedPrompter::progressDialog(QWidget *, const QString &title,
                                                                       const QString &text,
                                                                       std::function<void()> onCancel) {
    progressShown.push_back(Asked{QStringLiteral("progress"), Icon::Information, title, text});
    progressCancellable = static_cast<bool>(onCancel);
    auto handle = std::make_unique<ScriptedProgressHandle>(this);
    handle->setStep(text, -1);
    return handle;
}
