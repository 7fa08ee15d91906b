#pragma once
// A hidden page of the main tabs whose content stays out of the window until
// the page is first shown: the window's style pass and Qt's size queries then
// skip it while the window starts. Everything in it exists and works from the
// start (its fields are filled, its signals connected, its texts set); it is
// styled and laid out as part of the window once mounted.
#include <QList>
#include <QObject>
#include <QWidget>

namespace qor {

class HeldPageBody : public QObject {
    Q_OBJECT
public:
    // Takes the page's body (the one widget its layout holds) out of the page
    // until the page is shown; nothing for a page without one.
    static HeldPageBody *hold(QWidget *page);
    ~HeldPageBody() override;

    QWidget *body() const { return body_; }
    bool mounted() const { return mounted_; }
    // Puts the body back into its page (nothing once it is there).
    void mount();

signals:
    // The body has joined its page: it comes last in the window's Tab chain.
    void body_mounted(QWidget *body);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    HeldPageBody(QWidget *page, QWidget *body);
    QWidget *page_;
    QWidget *body_;
    bool mounted_ = false;
};

// Moves the Tab stops under `followers` (in their order) to right after the
// last Tab stop under `body`.
void put_tab_stops_after(QWidget *body, QWidget *followers);

// The bodies under `root` that are still held, so that what the window does to
// all of its widgets of a kind reaches theirs too.
QList<QWidget *> held_page_bodies(const QWidget *root);

// `root`'s descendants of kind T, those of pages not yet shown included.
template <typename T> QList<T *> find_in_window(const QWidget *root) {
    QList<T *> out = root->findChildren<T *>();
    for (QWidget *body : held_page_bodies(root)) {
        if (auto *b = qobject_cast<T *>(body)) out.append(b);
        out += body->findChildren<T *>();
    }
    return out;
}

// The first of them named `name`, or null.
template <typename T> T *find_in_window(const QWidget *root, const QString &name) {
    for (T *t : find_in_window<T>(root))
        if (t->objectName() == name) return t;
    return nullptr;
}

} // namespace qor
