#pragma once
// Every modal question the program asks goes through one Prompter owned by the
// window: the Qt implementation by default, a scripted one in tests, so that no
// test can hang on a dialog.
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <memory>

class QDialog;
class QWidget;

// An open progress dialog for work that runs on while the event loop keeps
// going; closed by close() or when the handle goes. Steps and the cancel
// callback run on the GUI thread.
class ProgressDialogHandle {
public:
    virtual ~ProgressDialogHandle() = default;
    // The step being worked on (empty: the text stays); percent from 0 to
    // 100, or -1 while unknown.
    virtual void setStep(const QString &text, int percent) = 0;
    virtual void close() = 0;
    // Runs `then` on the GUI thread once the dialog has been drawn, so that
    // work which then holds the GUI thread (a read that waits for another
    // program) starts with the dialog on screen. Without a screen to draw
    // on, at once. Dropped when the dialog closes first.
    virtual void whenShown(std::function<void()> then) { then(); }
};

class Prompter {
public:
    enum class Icon { Information, Warning, Critical, Question };
    virtual ~Prompter() = default;

    // A message box; returns the button pressed (or `defaultButton` when closed).
    virtual QMessageBox::StandardButton message(QWidget *parent, Icon icon, const QString &title,
                                                const QString &text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton) = 0;
    // QInputDialog::getText; nullopt when cancelled.
    virtual std::optional<QString> getText(QWidget *parent, const QString &title, const QString &label,
                                           const QString &text = QString()) = 0;
    // QInputDialog::getItem; nullopt when cancelled.
    virtual std::optional<QString> getItem(QWidget *parent, const QString &title, const QString &label,
                                           const QStringList &items, int current = 0) = 0;
    virtual std::optional<double> getDouble(QWidget *parent, const QString &title, const QString &label,
                                            double value, double min, double max, int decimals) = 0;
    // File dialogs; empty result when cancelled.
    virtual QString openFileName(QWidget *parent, const QString &caption, const QString &dir,
                                 const QString &filter) = 0;
    virtual QStringList openFileNames(QWidget *parent, const QString &caption, const QString &dir,
                                      const QString &filter) = 0;
    virtual QString saveFileName(QWidget *parent, const QString &caption, const QString &dir,
                                 const QString &filter) = 0;
    virtual QString existingDirectory(QWidget *parent, const QString &caption, const QString &dir) = 0;
    // A dialog of the program's own, run modally; returns its result code.
    virtual int execDialog(QDialog *dialog);
    // A progress dialog over `parent` that returns at once; it starts with a
    // busy bar. With `onCancel` it has a Cancel button that calls it once;
    // without, it has none.
    virtual std::unique_ptr<ProgressDialogHandle> progressDialog(QWidget *parent, const QString &title,
                                                                 const QString &text,
                                                                 std::function<void()> onCancel = {}) = 0;

    // Convenience wrappers.
    void information(QWidget *p, const QString &title, const QString &text) { message(p, Icon::Information, title, text); }
    void warning(QWidget *p, const QString &title, const QString &text) { message(p, Icon::Warning, title, text); }
    void critical(QWidget *p, const QString &title, const QString &text) { message(p, Icon::Critical, title, text); }
    QMessageBox::StandardButton question(QWidget *p, const QString &title, const QString &text,
                                         QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                         QMessageBox::StandardButton def = QMessageBox::NoButton) {
        return message(p, Icon::Question, title, text, buttons, def);
    }
};

// The real dialogs. Their texts carry names the user or a file gave, so they
// are shown as plain text: a name such as "<b>x" appears as typed.
class QtPrompter : public Prompter {
public:
    QMessageBox::StandardButton message(QWidget *parent, Icon icon, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override;
    std::optional<QString> getText(QWidget *parent, const QString &title, const QString &label,
                                   const QString &text) override;
    std::optional<QString> getItem(QWidget *parent, const QString &title, const QString &label,
                                   const QStringList &items, int current) override;
    std::optional<double> getDouble(QWidget *parent, const QString &title, const QString &label, double value,
                                    double min, double max, int decimals) override;
    QString openFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter) override;
    QStringList openFileNames(QWidget *parent, const QString &caption, const QString &dir,
                              const QString &filter) override;
    QString saveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter) override;
    QString existingDirectory(QWidget *parent, const QString &caption, const QString &dir) override;
    std::unique_ptr<ProgressDialogHandle> progressDialog(QWidget *parent, const QString &title, const QString &text,
                                                         std::function<void()> onCancel) override;
};

// Answers from a script, recording every question; used by tests.
class ScriptedPrompter : public Prompter {
public:
    struct Asked {
        QString kind;   // "message", "getText", "getItem", "getDouble", "open", "openMany", "save", "dir", "dialog"
        Icon icon = Icon::Information;
        QString title;
        QString text;
    };
    std::vector<Asked> asked;
    std::deque<QMessageBox::StandardButton> buttons;  // next message answers; default: defaultButton or Ok/Yes
    std::deque<std::optional<QString>> texts;         // getText / getItem answers; default: cancelled
    std::deque<std::optional<double>> doubles;
    std::deque<QStringList> files;                     // file dialog answers; default: cancelled
    // Called while a message is "open", so tests can check re-entrancy.
    std::function<void(const Asked &)> onMessage;
    // Called with a dialog of the program's own while it is "open" (never shown);
    // recorded as kind "dialog" with the window title. The answer is Accepted.
    std::function<void(QDialog *)> onDialog;
    int execDialog(QDialog *dialog) override;
    // Every progress dialog shown, in order (not in `asked`).
    struct Progress {
        QString title;
        QString text;
        bool cancellable = false;
        bool open = true;
        // Every step shown, the opening text first (percent -1).
        std::vector<std::pair<int, QString>> updates;
        std::function<void()> *on_cancel = nullptr; // valid while open
        // Presses Cancel, as the user would; false when there is none to press.
        bool cancel();
    };
    std::deque<Progress> progress;
    // Called after every step shown by an open progress dialog (its opening
    // too), on the GUI thread.
    std::function<void(Progress &)> onProgress;
    std::unique_ptr<ProgressDialogHandle> progressDialog(QWidget *parent, const QString &title, const QString &text,
                                                         std::function<void()> onCancel) override;
    // How many progress dialogs are open now.
    int progressOpen() const;

    QMessageBox::StandardButton message(QWidget *parent, Icon icon, const QString &title, const QString &text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton) override;
    std::optional<QString> getText(QWidget *parent, const QString &title, const QString &label,
                                   const QString &text) override;
    std::optional<QString> getItem(QWidget *parent, const QString &title, const QString &label,
                                   const QStringList &items, int current) override;
    std::optional<double> getDouble(QWidget *parent, const QString &title, const QString &label, double value,
                                    double min, double max, int decimals) override;
    QString openFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter) override;
    QStringList openFileNames(QWidget *parent, const QString &caption, const QString &dir,
                              const QString &filter) override;
    QString saveFileName(QWidget *parent, const QString &caption, const QString &dir, const QString &filter) override;
    QString existingDirectory(QWidget *parent, const QString &caption, const QString &dir) override;
    int count(const QString &kind) const;
    std::weak_ptr<int> lifetime_token() const { return token_; }

private:
    std::shared_ptr<int> token_ = std::make_shared<int>(0);
};
