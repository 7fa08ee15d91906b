#pragma once
// The right half of the shared workspace: a splitter of the (hidden) AI upper
// panel over the work-table panel, with room below for the assistant panel.
#include "app/ui/tab_action_bar.h"

#include <QFontMetrics>
#include <QLabel>
#include <QString>

class QAbstractButton;
class QSplitter;
class QVBoxLayout;
class QWidget;

namespace qor {
struct AnalysisRightShell {
    QWidget *right_panel = nullptr;
    QVBoxLayout *right_layout = nullptr;
    QSplitter *analysis_right_splitter = nullptr;
    QWidget *ai_analysis_upper_panel = nullptr;
    QVBoxLayout *ai_analysis_upper_layout = nullptr;
    QSplitter *ai_analysis_top_splitter = nullptr;
    QWidget *analysis_right_bottom_panel = nullptr;
    QVBoxLayout *analysis_right_bottom_layout = nullptr;
};
AnalysisRightShell build_analysis_right_shell(const PxScale &scale);

// The text as shown in `room` pixels: whole when it fits, else cut at the
// right with "…" (the ellipsis alone when not even one character fits).
QString elide_to_room(const QFontMetrics &metrics, const QString &text, int room);

// A one-line label that shows as much of its text as fits, ending in "…" when
// cut, with the whole text as its tool tip. Its size hint is the whole text
// and its minimum the ellipsis alone (or the first few characters and the
// ellipsis, when asked to keep them), so a row shrinks it before the widgets
// beside it.
class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidingLabel(QWidget *parent = nullptr);
    void set_full_text(const QString &text);
    QString full_text() const { return full_text_; }
    // The label never gets too narrow for this many characters of its text
    // (code points) and the ellipsis; a shorter text needs only its own width.
    void set_least_shown_characters(int count);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Width around the text: frame, style-sheet padding and margins.
    int chrome_width() const;
    // The space QLabel leaves before the text.
    int text_indent() const;
    void elide();
    QString full_text_;
    int least_shown_ = 0;
};

// Keeps the button's accessible name equal to its tool tip while its text
// holds no letter or digit (an icon or a symbol such as "▶" names nothing);
// a button with a word on it is named by that word, as Qt does. Follows later
// tool-tip changes; after changing only the text, call it again.
void name_button_by_tool_tip(QAbstractButton *button);
} // namespace qor
