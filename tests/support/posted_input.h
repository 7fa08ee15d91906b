#pragma once
// Mouse and keys as a person gives them to a shown window: every event is
// queued behind what the program has posted already (its queued calls, its
// zero-delay timers, its deferred deletions) and runs from the event loop,
// where it reaches the window through the window-system path, so that focus
// on press, double-click detection, shortcuts and popups behave as for real
// input. Nothing runs until the test waits; a test posts a whole gesture and
// then waits for its outcome with a generous limit.
#include <QApplication>
#include <QGuiApplication>
#include <QKeySequence>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QMetaObject>
#include <QPointer>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <memory>

// qt_handleMouseEvent and qt_handleKeyEvent (declared by QTest) deliver at
// once; they are called from queued calls here.

namespace qortest {

class PostedInput {
public:
    explicit PostedInput(QWidget *window) : window_(window) {}

    // A press and a release of the left button at `p` of `widget`.
    void click(QWidget *widget, QPoint p, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        button(widget, p, QEvent::MouseButtonPress, mods);
        button(widget, p, QEvent::MouseButtonRelease, mods);
        // The next click is a new one, not the second of a double-click.
        QTest::lastMouseTimestamp += QTest::mouseDoubleClickInterval + 50;
    }
    // Two clicks close enough in time and place for a double-click.
    void double_click(QWidget *widget, QPoint p) {
        for (int i = 0; i < 2; ++i) {
            button(widget, p, QEvent::MouseButtonPress, Qt::NoModifier);
            button(widget, p, QEvent::MouseButtonRelease, Qt::NoModifier);
        }
        QTest::lastMouseTimestamp += QTest::mouseDoubleClickInterval + 50;
    }
    // A drag with the left button: a press at `from` of `widget`, `moves`
    // moves on the straight line to `to` with the button held, and the
    // release at `to`.
    void drag(QWidget *widget, QPoint from, QPoint to, int moves) {
        button(widget, from, QEvent::MouseButtonPress, Qt::NoModifier);
        for (int i = 1; i <= moves; ++i) {
            QTest::lastMouseTimestamp += 16;
            post_mouse(widget, from + (to - from) * i / moves, QEvent::MouseMove, Qt::LeftButton, Qt::NoButton,
                       Qt::NoModifier, static_cast<int>(QTest::lastMouseTimestamp));
        }
        button(widget, to, QEvent::MouseButtonRelease, Qt::NoModifier);
        QTest::lastMouseTimestamp += QTest::mouseDoubleClickInterval + 50;
    }
    // A press and release of `key` on the window that has the keyboard
    // (an open popup's, else the main window).
    void key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString &text = QString()) {
        const QString t = text.isEmpty() ? text_of(key, mods) : text;
        for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QPointer<QWidget> window = window_;
            QMetaObject::invokeMethod(
                qApp,
                [window, type, key, mods, t] {
                    QWindow *target = QGuiApplication::focusWindow();
                    if (!target && window) target = window->windowHandle();
                    if (target) qt_handleKeyEvent(target, type, key, mods, t, false, 1);
                },
                Qt::QueuedConnection);
        }
    }
    // Each character as its key.
    void type(const QString &text) {
        for (const QChar c : text) {
            const QChar upper = c.toUpper();
            const Qt::Key k = c == QLatin1Char(' ') ? Qt::Key_Space : static_cast<Qt::Key>(upper.unicode());
            key(k, c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier, QString(c));
        }
    }

    // Waits until every event posted so far has been delivered (and what
    // each delivery did at once has run).
    [[nodiscard]] bool delivered(int limit_ms) {
        auto done = std::make_shared<bool>(false);
        QMetaObject::invokeMethod(qApp, [done] { *done = true; }, Qt::QueuedConnection);
        return QTest::qWaitFor([done] { return *done; }, limit_ms);
    }

private:
    static QString text_of(Qt::Key key, Qt::KeyboardModifiers mods) {
        if (mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return {};
        if (key == Qt::Key_Space) return QStringLiteral(" ");
        if (key == Qt::Key_Return || key == Qt::Key_Enter) return QStringLiteral("\r");
        if (key >= Qt::Key_A && key <= Qt::Key_Z)
            return QString(QChar(mods & Qt::ShiftModifier ? key : key - Qt::Key_A + 'a'));
        if (key >= Qt::Key_0 && key <= Qt::Key_9) return QString(QChar(key));
        return {};
    }
    void button(QWidget *widget, QPoint p, QEvent::Type type, Qt::KeyboardModifiers mods) {
        QTest::lastMouseTimestamp += 20;
        const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        post_mouse(widget, p, type, held, Qt::LeftButton, mods, static_cast<int>(QTest::lastMouseTimestamp));
    }
    void post_mouse(QWidget *widget, QPoint p, QEvent::Type type, Qt::MouseButtons held, Qt::MouseButton changed,
                    Qt::KeyboardModifiers mods, int timestamp) {
        QPointer<QWidget> window = window_;
        QPointer<QWidget> target = widget;
        QMetaObject::invokeMethod(
            qApp,
            [window, target, p, type, held, changed, mods, timestamp] {
                if (!window || !target || !window->windowHandle()) return;
                QWindow *win = window->windowHandle();
                const QPoint at = target->mapTo(window, p);
                qt_handleMouseEvent(win, at, win->mapToGlobal(at), held, changed, type, mods, timestamp);
            },
            Qt::QueuedConnection);
    }

    QPointer<QWidget> window_;
};

} // namespace qortest
