#include "app/ui/style_sheet.h"

#include "app/paths.h"
#include "app/pyvalues.h"
#include "app/ui/ui_scale.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QStyle>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace qor {

QString prepare_app_style_sheet(QString text, const std::function<int(double)> &px,
                                const std::function<int(double)> &pt) {
    for (const char *icon : {"spin-up.svg", "spin-down.svg", "combo-down.svg"}) {
        const QString name = QString::fromLatin1(icon);
        text.replace(QStringLiteral("url(resources/icons/") + name + QStringLiteral(")"),
                     QStringLiteral("url(") +
                         paths::css_url_path({QStringLiteral("resources"), QStringLiteral("icons"), name}) +
                         QStringLiteral(")"));
    }
    static const QRegularExpression scaled(QStringLiteral("(\\d+(?:\\.\\d+)?)sp([xt])\\b"));
    QString out;
    out.reserve(text.size());
    qsizetype done = 0;
    for (auto it = scaled.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(done, m.capturedStart() - done);
        const double written = m.captured(1).toDouble();
        out += m.captured(2) == QLatin1String("x") ? QString::number(px(written)) + QStringLiteral("px")
                                                   : QString::number(pt(written)) + QStringLiteral("pt");
        done = m.capturedEnd();
    }
    out += QStringView(text).mid(done);
    return out;
}

QString app_style_sheet() {
    QFile file(paths::resource_path({QStringLiteral("resources"), QStringLiteral("ui"), QStringLiteral("main_style.qss")}));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return prepare_app_style_sheet(QString::fromUtf8(file.readAll()), [](double v) { return scale_px(v); }, scale_pt);
}

int scale_pt(double points) {
    return static_cast<int>(std::max(points, py::round0(points * UI_SCALE)));
}

namespace {

bool polished_anywhere(const QWidget *w) {
    if (w->testAttribute(Qt::WA_WState_Polished)) return true;
    for (const QWidget *c : w->findChildren<QWidget *>())
        if (c->testAttribute(Qt::WA_WState_Polished)) return true;
    return false;
}

} // namespace

void restyle(QWidget *w, const QString &sheet) {
    if (w && w->styleSheet() != sheet) w->setStyleSheet(sheet);
}

void restyle(QWidget *w, const char *name, const QVariant &value) {
    if (!w || w->property(name) == value) return;
    w->setProperty(name, value);
    // An unpolished widget reads the property when it is first polished.
    if (!w->testAttribute(Qt::WA_WState_Polished)) return;
    QStyle *style = w->style();
    style->unpolish(w);
    style->polish(w);
    // What Qt sends after a new sheet: the widget repaints and its size hint
    // is asked again (a bolder font, another padding).
    QEvent change(QEvent::StyleChange);
    QCoreApplication::sendEvent(w, &change);
}

void set_window_style_sheet(QWidget *root, const QString &sheet) {
    // A descendant's own sheet is what makes Qt polish its subtree now. One
    // whose subtree nobody has polished yet is put aside, deepest first so
    // that clearing one never restyles a sheet below it, and given back once
    // the window's sheet is in place: Qt then only records it, for the polish
    // a first show does. (Clearing one above polished widgets would restyle
    // them twice.)
    struct Held {
        QPointer<QWidget> widget;
        QString sheet;
    };
    std::vector<Held> held;
    const QList<QWidget *> all = root->findChildren<QWidget *>(); // parents before their children
    for (auto it = all.crbegin(); it != all.crend(); ++it) {
        QWidget *w = *it;
        QString own = w->styleSheet();
        if (own.isEmpty() || polished_anywhere(w)) continue;
        w->setStyleSheet(QString());
        held.push_back({w, std::move(own)});
    }
    root->setStyleSheet(sheet);
    for (auto it = held.crbegin(); it != held.crend(); ++it)
        if (it->widget) it->widget->setStyleSheet(it->sheet);
}

} // namespace qor
