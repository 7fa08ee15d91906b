/*
 * Cuts each column title to the label room the style reports for its section, so that painting and
 * shown_title work from the same shortened string.
 */
#include "app/ui/unit_list_header.h"

#include "app/ui/analysis_workspace.h"

#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionHeader>

UnitListHeaderView::UnitListHeaderView(QWidget *parent) : QHeaderView(Qt::Horizontal, parent) {
    // As the header a table view makes for itself.
    setSectionsClickable(true);
    setHighlightSections(true);
    setTextElideMode(Qt::ElideRight);
}

void UnitListHeaderView::initStyleOptionForIndex(QStyleOptionHeader *option, int logicalIndex) const {
    QHeaderView::initStyleOptionForIndex(option, logicalIndex);
    // Measured with the font the style sheet draws the titles in.
    QFont font = this->font();
    font.setBold(true);
    font.setPixelSize(kTitlePx);
    const QFontMetrics fm(font);
    // The copy gets this section's own rectangle because the caller's option may describe the
    // header as a whole, as the one from shown_title does.
    QStyleOptionHeader measure(*option);
    measure.rect = QRect(0, 0, sectionSize(logicalIndex), height());
    const int room = style()->subElementRect(QStyle::SE_HeaderLabel, &measure, this).width();
    option->text = qor::elide_to_room(fm, option->text, room);
}

QString UnitListHeaderView::shown_title(int section) const {
    QStyleOptionHeader option;
    initStyleOption(&option);
    initStyleOptionForIndex(&option, section);
    return option.text;
}
