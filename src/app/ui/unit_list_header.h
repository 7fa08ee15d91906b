#pragma once
// The unit list's column titles. A title wider than its section ends in "…"
// (the style sheet that draws the sections would cut it at both ends
// instead); the whole title is the section's tool tip, from the model.
#include <QHeaderView>
#include <QString>

class UnitListHeaderView : public QHeaderView {
    Q_OBJECT
public:
    explicit UnitListHeaderView(QWidget *parent = nullptr);
    // The title as the section draws it now.
    QString shown_title(int section) const;
    // The titles' font size, for the style sheet and for eliding.
    static constexpr int kTitlePx = 11;

protected:
    void initStyleOptionForIndex(QStyleOptionHeader *option, int logicalIndex) const override;
};
