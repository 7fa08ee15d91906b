#pragma once
// A layout that places its items left to right and wraps onto new lines when
// the row is full (chip rows of the assistant panel).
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
