#include "app/ui/accessible_name.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>

namespace qor::ui {

QString caption_name(const QObject *caption) {
    QString text;
    bool mnemonic = false; // whether "&" marks a shortcut letter, as on buttons and labels with a buddy
    if (auto *label = qobject_cast<const QLabel *>(caption)) {
        text = label->text();
        mnemonic = label->buddy() != nullptr;
    } else if (auto *button = qobject_cast<const QAbstractButton *>(caption)) {
        text = button->text();
        mnemonic = true;
    }
    if (mnemonic) {
        // "&&" shows one "&"; a lone "&" shows nothing.
        text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
        text.remove(QLatin1Char('&'));
        text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    }
    text = text.simplified();
    while (text.endsWith(QLatin1Char(':')) || text.endsWith(QChar(0xFF1A))) text = text.chopped(1).trimmed();
    return text;
}

void name_after(QWidget *field, const QObject *caption) {
    if (!field || !caption) return;
    field->setAccessibleName(caption_name(caption));
    // A view's viewport takes the focus with it and is the same control: it
    // takes the new words too (a title's count changes with the document).
    if (auto *area = qobject_cast<QAbstractScrollArea *>(field)) area->viewport()->setAccessibleName(field->accessibleName());
}

} // namespace qor::ui
