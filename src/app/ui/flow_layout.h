#pragma once
// Layouts that wrap: one places its items left to right and wraps onto new
// lines when the row is full (chip rows of the assistant panel); the other
// gives a title row's action bar a line of its own when the row is narrow.
#include <QLayout>
#include <QList>
#include <QRect>
#include <QStyle>

class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget *parent = nullptr, int margin = 0, int h_spacing = 6, int v_spacing = 6);
    ~FlowLayout() override;

    void addItem(QLayoutItem *item) override;
    void addWidget(QWidget *widget);
    int horizontalSpacing() const { return h_space_; }
    int verticalSpacing() const { return v_space_; }
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect &rect) override;
    QSize minimumSize() const override;
    QSize sizeHint() const override { return minimumSize(); }

private:
    int do_layout(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> items_;
    int h_space_;
    int v_space_;
};

namespace qor {

// A page's title row with its action buttons: the lead (a title, a hint, a
// badge) on the left and the action bar on the right, on one line while both
// fit; when the row is narrower than the lead's minimum and the bar side by
// side, the bar moves onto a line of its own below, at the right edge, so the
// buttons are never cut and the row never holds its page wider than the
// window. The lead takes what the bar leaves on its line; its own minimum
// decides how narrow it may get.
class ActionRowLayout : public QLayout {
public:
    ActionRowLayout(QWidget *parent, int spacing);
    ~ActionRowLayout() override;

    // The lead is a layout this layout takes over; the bar a widget of the
    // parent. Each may be set once.
    void set_lead(QLayout *lead);
    void set_bar(QWidget *bar);
    QLayout *lead() const { return lead_; }
    QWidget *bar() const { return bar_item_ ? bar_item_->widget() : nullptr; }
    // Whether the bar shares the lead's line at this width.
    bool bar_on_lead_line(int width) const;

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    bool bar_shown() const;
    QSize bar_size() const;
    int place(const QRect &rect, bool apply) const;

    QLayout *lead_ = nullptr;
    QLayoutItem *bar_item_ = nullptr;
};

} // namespace qor
