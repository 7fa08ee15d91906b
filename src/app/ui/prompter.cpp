/*
 * Asks the user for answers, files and progress through Qt dialogs, or answers the same calls from
 * queues filled beforehand. The Qt half runs a dialog per question and returns an empty optional
 * when an input dialog is not accepted. The scripted half records each request in `asked`, or in
 * `progress` for a progress box, and takes the next prepared answer. getText and getItem share one
 * queue and the four file calls another, so answers must be queued in the order of the calls.
 * Progress boxes are handed out as handles that close their box when destroyed.
 */
#include "app/ui/prompter.h"

#include "app/i18n.h"

#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QPointer>
#include <QCloseEvent>
#include <QProgressDialog>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace {
QMessageBox::Icon toQt(Prompter::Icon i) {
    switch (i) {
    case Prompter::Icon::Information: return QMessageBox::Information;
    case Prompter::Icon::Warning: return QMessageBox::Warning;
    case Prompter::Icon::Critical: return QMessageBox::Critical;
    case Prompter::Icon::Question: return QMessageBox::Question;
    }
    // An icon matched by no case gives a box without a symbol.
    return QMessageBox::NoIcon;
}
} // namespace

QMessageBox::StandardButton QtPrompter::message(QWidget *parent, Icon icon, const QString &title, const QString &text,
                                                QMessageBox::StandardButtons buttons,
                                                QMessageBox::StandardButton defaultButton) {
    // The box starts with no text and gets it once the format is plain: under Qt's automatic
    // format, a message such as "<b>x</b>" would be drawn as markup.
    QMessageBox box(toQt(icon), title, QString(), buttons, parent);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    if (defaultButton != QMessageBox::NoButton) box.setDefaultButton(defaultButton);
    // exec() returns the standard button as an int; the cast back holds because the box has
    // standard buttons only.
    const int r = box.exec();
    return static_cast<QMessageBox::StandardButton>(r);
}

namespace {
// An input dialog whose label shows its text as typed.
void set_plain_label(QInputDialog &dialog, const QString &title, const QString &label) {
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    // QInputDialog offers no setting for its label's format, so the label is looked up among the
    // children. This must follow setLabelText, which creates it.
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
    // The preselection goes by text. An index outside the list, such as -1, or 3 for three items,
    // is ignored.
    if (current >= 0 && current < items.size()) dialog.setTextValue(items.at(current));
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
}

std::optional<double> QtPrompter::getDouble(QWidget *parent, const QString &title, const QString &label, double value,
                                            double min, double max, int decimals) {
    QInputDialog dialog(parent);
    set_plain_label(dialog, title, label);
    dialog.setInputMode(QInputDialog::DoubleInput);
    // Range and decimals come before the value, because the spin box bounds and rounds a value by
    // the limits in force when it is set. With Qt's default maximum of 99.99, a start value of 150
    // set first would become 99.99.
    dialog.setDoubleRange(min, max);
    dialog.setDoubleDecimals(decimals);
    dialog.setDoubleValue(value);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.doubleValue();
}

QString QtPrompter::openFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter) {
    // Cancelling a file dialog gives an empty string, or an empty list from openFileNames; there
    // is no optional here to tell it by.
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
    // The hook runs before an answer is taken, so a button it queues answers this very box. It
    // gets the local entry, which stays valid if the hook asks again and `asked` grows.
    if (onMessage) onMessage(a);
    if (!buttons.empty()) {
        const auto b = buttons.front();
        buttons.pop_front();
        return b;
    }
    // With nothing queued, the default button answers, then Ok, then Yes: a Yes/No question
    // without a default gets Yes. A queued button is returned above even if the box does not offer
    // it.
    if (defaultButton != QMessageBox::NoButton) return defaultButton;
    if (btns & QMessageBox::Ok) return QMessageBox::Ok;
    if (btns & QMessageBox::Yes) return QMessageBox::Yes;
    return QMessageBox::NoButton;
}

std::optional<QString> ScriptedPrompter::getText(QWidget *, const QString &title, const QString &label,
                                                 const QString &) {
    asked.push_back({QStringLiteral("getText"), Icon::Question, title, label});
    // An empty queue reads as a cancelled dialog; the initial text is not handed back as an
    // answer.
    if (texts.empty()) return std::nullopt;
    auto r = texts.front();
    texts.pop_front();
    return r;
}

std::optional<QString> ScriptedPrompter::getItem(QWidget *, const QString &title, const QString &label,
                                                 const QStringList &, int) {
    asked.push_back({QStringLiteral("getItem"), Icon::Question, title, label});
    // Draws on the same queue as getText, and the answer is not checked against the items.
    if (texts.empty()) return std::nullopt;
    auto r = texts.front();
    texts.pop_front();
    return r;
}

std::optional<double> ScriptedPrompter::getDouble(QWidget *, const QString &title, const QString &label, double,
                                                  double, double, int) {
    asked.push_back({QStringLiteral("getDouble"), Icon::Question, title, label});
    // A queued number is returned as it is, even outside the range the caller asked for.
    if (doubles.empty()) return std::nullopt;
    auto r = doubles.front();
    doubles.pop_front();
    return r;
}

namespace {
// Takes the next entry of the queue; an empty queue gives an empty list, which the file calls pass
// on as a cancelled dialog.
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
    // One entry answers one call: of three queued names the first is returned and the other two
    // are dropped with the entry.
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

// `kind` is the name a method records, such as "getText" or "openMany". Progress boxes are kept in
// `progress` and are not counted here.
int ScriptedPrompter::count(const QString &kind) const {
    int n = 0;
    for (const auto &a : asked) n += (a.kind == kind) ? 1 : 0;
    return n;
}

// A null dialog counts as rejected.
int Prompter::execDialog(QDialog *dialog) { return dialog ? dialog->exec() : QDialog::Rejected; }

int ScriptedPrompter::execDialog(QDialog *dialog) {
    asked.push_back(Asked{QStringLiteral("dialog"), Icon::Information, dialog ? dialog->windowTitle() : QString(),
                          QString()});
    // The dialog is not run here: the hook may work on it, and must cope with null if the caller
    // passed that. The answer is Accepted whatever the hook did.
    if (onDialog) onDialog(dialog);
    return QDialog::Accepted;
}

namespace {

// A progress dialog without Cancel says the work cannot be stopped: Escape
// and the title bar's close do not take it away while the work goes on. With
// Cancel, both mean Cancel.
class WorkProgressDialog : public QProgressDialog {
public:
    // A range of 0 to 0 shows a busy bar, and the null button text means no Cancel button; the
    // handle adds one where the work can be stopped.
    WorkProgressDialog(const QString &text, QWidget *parent, bool closable)
        : QProgressDialog(text, QString(), 0, 0, parent), closable_(closable) {}
    // Escape: Cancel where there is one (the work is told to stop), nothing
    // where there is none.
    void reject() override {
        // QProgressDialog's own cancel and the handle's callback both hang on this signal, so
        // Escape takes the same path as the button.
        if (closable_) emit canceled();
    }

protected:
    void closeEvent(QCloseEvent *event) override {
        // QProgressDialog's handler emits canceled; an ignored close event leaves the window open.
        if (closable_) QProgressDialog::closeEvent(event);
        else event->ignore();
    }

private:
    bool closable_;
};

// Calls back once its dialog has been painted. The paint is the dialog's
// first draw after the window system showed it; the call is queued so that
// it runs after the drawing has been handed to the screen. Should the system
// never show the dialog (a window it keeps hidden), the call comes after a
// second all the same. The watch goes with the dialog, the call with it.
class ShownWatch : public QObject {
public:
    ShownWatch(QWidget *dialog, std::function<void()> then) : QObject(dialog), then_(std::move(then)) {
        dialog->installEventFilter(this);
        // With the watch as its context, the timer's call is dropped once the watch is gone. After
        // a paint has led to the call, the timer finds `then_` empty and does nothing.
        QTimer::singleShot(1000, this, [this] { fire(); });
    }

private:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Paint && then_) {
            // One paint is enough: without the filter, later repaints queue no further calls.
            watched->removeEventFilter(this);
            // Waits for the end of the paint and its hand-over to the screen.
            QMetaObject::invokeMethod(this, [this] { fire(); }, Qt::QueuedConnection);
        }
        // The event is only observed; returning true would keep the dialog from painting.
        return false;
    }
    void fire() {
        // `then_` is emptied before the call, so the first of paint and timer wins, and a callback
        // that runs an event loop cannot be entered again.
        if (auto then = std::exchange(then_, {})) then();
    }
    std::function<void()> then_;
};

// A QProgressDialog that the handle closes when it goes.
class QtProgressHandle : public ProgressDialogHandle {
public:
    QtProgressHandle(QWidget *parent, const QString &title, const QString &text, std::function<void()> onCancel) {
        dialog_ = new WorkProgressDialog(text, parent, static_cast<bool>(onCancel));
        dialog_->setWindowTitle(title);
        // Not modal: the job that shows it holds the window's input itself.
        // A modal dialog would have the window's close from the window
        // manager dropped without a word; this way the window hears it and
        // says why it stays open.
        dialog_->setWindowModality(Qt::NonModal);
        // With these two left on, setStep at 100 would reset and hide the dialog although the
        // handle is still open.
        dialog_->setAutoClose(false);
        dialog_->setAutoReset(false);
        // Drops QProgressDialog's usual delay of four seconds before it shows itself.
        dialog_->setMinimumDuration(0);
        if (onCancel) {
            dialog_->setCancelButtonText(qor::i18n::tr_ui(QStringLiteral("btn_common_cancel"), QStringLiteral("Cancel")));
            // Button, Escape and the title bar's close all arrive here, possibly more than once.
            // The exchange empties the captured callback, so the work is told once; that change to
            // the capture is why the lambda is mutable.
            QObject::connect(dialog_, &QProgressDialog::canceled, dialog_, [cancel = std::move(onCancel)]() mutable {
                if (auto once = std::exchange(cancel, {})) once();
            });
        } else {
            dialog_->setCancelButton(nullptr);
        }
        dialog_->show();
    }
    ~QtProgressHandle() override { close(); }
    void setStep(const QString &text, int percent) override {
        if (!dialog_) return;
        if (!text.isEmpty()) dialog_->setLabelText(text);
        // A negative percent means the progress is unknown and turns the bar busy. Otherwise -1
        // aside, 40 shows as 40 and 130 is held at 100.
        if (percent < 0) {
            dialog_->setRange(0, 0);
        } else {
            dialog_->setRange(0, 100);
            dialog_->setValue(std::clamp(percent, 0, 100));
        }
    }
    void whenShown(std::function<void()> then) override {
        if (!then) return;
        // A caller waits for the call (a paste holds its place until it comes):
        // without a dialog it comes at once.
        if (!dialog_) return then();
        new ShownWatch(dialog_, std::move(then));
    }
    void close() override {
        if (!dialog_) return;
        dialog_->disconnect(); // no cancel may reach work that has ended
        dialog_->hide();
        // Deletion waits for the event loop, since close() may be reached from a cancel callback
        // while the dialog is still emitting its signal. Clearing the pointer afterwards makes the
        // destructor's close() do nothing.
        dialog_->deleteLater();
        dialog_ = nullptr;
    }

private:
    // The parent window may delete the dialog before the handle goes; the pointer then turns null,
    // which the methods check first.
    QPointer<QProgressDialog> dialog_;
};

// Records the steps into the prompter's list and marks the entry closed.
class ScriptedProgressHandle : public ProgressDialogHandle {
public:
    ScriptedProgressHandle(ScriptedPrompter *owner, size_t index, std::function<void()> onCancel)
        : owner_(owner), index_(index), owner_alive_(owner->lifetime_token()), on_cancel_(std::move(onCancel)) {
        // The entry points at this handle's callback instead of holding a copy, so that
        // Progress::cancel can empty it here.
        owner_->progress[index_].on_cancel = &on_cancel_;
    }
    ~ScriptedProgressHandle() override { close(); }
    void setStep(const QString &text, int percent) override {
        // The owner may be touched only after the expiry check; steps after closing are dropped.
        if (closed_ || owner_alive_.expired()) return;
        ScriptedPrompter::Progress &p = owner_->progress[index_];
        p.updates.emplace_back(percent, text);
        if (owner_->onProgress) owner_->onProgress(p);
    }
    void close() override {
        if (closed_) return;
        closed_ = true;
        if (owner_alive_.expired()) return;
        ScriptedPrompter::Progress &p = owner_->progress[index_];
        p.open = false;
        // The entry stays in the list after the handle is gone, so it must not keep pointing at
        // the handle's member.
        p.on_cancel = nullptr;
    }

private:
    ScriptedPrompter *owner_;
    // An index stays right when further boxes are added to the list, where a pointer to the entry
    // could be left dangling.
    size_t index_;
    std::weak_ptr<int> owner_alive_; // the window (and its prompter) may go first
    std::function<void()> on_cancel_;
    bool closed_ = false;
};

} // namespace

std::unique_ptr<ProgressDialogHandle> QtPrompter::progressDialog(QWidget *parent, const QString &title,
                                                                 const QString &text, std::function<void()> onCancel) {
    return std::make_unique<QtProgressHandle>(parent, title, text, std::move(onCancel));
}

std::unique_ptr<ProgressDialogHandle> ScriptedPrompter::progressDialog(QWidget *, const QString &title,
                                                                       const QString &text,
                                                                       std::function<void()> onCancel) {
    Progress p;
    p.title = title;
    p.text = text;
    // Read before `onCancel` is moved into the handle below.
    p.cancellable = static_cast<bool>(onCancel);
    progress.push_back(std::move(p));
    // The entry must be in the list first, as the handle's constructor writes into it; for the
    // third box the size is 3 and the index 2.
    auto handle = std::make_unique<ScriptedProgressHandle>(this, progress.size() - 1, std::move(onCancel));
    // The opening text is recorded as the first update, at -1, so onProgress also hears of a box
    // that opens.
    handle->setStep(text, -1);
    return handle;
}

bool ScriptedPrompter::Progress::cancel() {
    // False means that nobody was told: the box is closed, had no Cancel, or was cancelled before.
    if (!open || !cancellable || !on_cancel || !*on_cancel) return false;
    // Moved into a local before the call, because the callback may close and destroy the handle
    // that owns it. The emptied original makes a second cancel return false.
    auto cb = std::exchange(*on_cancel, {});
    cb();
    return true;
}

// Closed boxes stay in the list as a record, so only entries still open are counted.
int ScriptedPrompter::progressOpen() const {
    return static_cast<int>(std::count_if(progress.begin(), progress.end(), [](const Progress &p) { return p.open; }));
}
