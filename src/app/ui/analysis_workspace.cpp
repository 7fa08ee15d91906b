#include "app/ui/analysis_workspace.h"
#include "app/ui/user_text.h"

#include <QAbstractButton>
#include <QEvent>
#include <QFontMetrics>
#include <QResizeEvent>
#include <QSplitter>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>

namespace qor {
AnalysisRightShell build_analysis_right_shell(const PxScale &s) {
    AnalysisRightShell r;
    r.right_panel = new QWidget;
    r.right_panel->setObjectName(QStringLiteral("right_panel"));
    r.right_layout = new QVBoxLayout(r.right_panel);
    r.right_layout->setContentsMargins(5, 5, 5, 5);
    r.right_layout->setSpacing(5);

    r.analysis_right_splitter = new QSplitter(Qt::Vertical, r.right_panel);
    r.analysis_right_splitter->setChildrenCollapsible(false);
    r.right_layout->addWidget(r.analysis_right_splitter, 1);

    r.ai_analysis_upper_panel = new QWidget;
    r.ai_analysis_upper_layout = new QVBoxLayout(r.ai_analysis_upper_panel);
    r.ai_analysis_upper_layout->setContentsMargins(0, 0, 0, 0);
    r.ai_analysis_upper_layout->setSpacing(s(8));
    r.ai_analysis_top_splitter = new QSplitter(Qt::Horizontal, r.ai_analysis_upper_panel);
    r.ai_analysis_top_splitter->setChildrenCollapsible(false);
    r.ai_analysis_upper_layout->addWidget(r.ai_analysis_top_splitter, 1);

    r.analysis_right_bottom_panel = new QWidget;
    r.analysis_right_bottom_layout = new QVBoxLayout(r.analysis_right_bottom_panel);
    r.analysis_right_bottom_layout->setContentsMargins(0, 0, 0, 0);
    r.analysis_right_bottom_layout->setSpacing(5);

    r.analysis_right_splitter->addWidget(r.ai_analysis_upper_panel);
    r.analysis_right_splitter->addWidget(r.analysis_right_bottom_panel);
    r.analysis_right_splitter->setStretchFactor(0, 1);
    r.analysis_right_splitter->setStretchFactor(1, 1);
    r.analysis_right_splitter->setSizes({s(260), s(320)});
    r.ai_analysis_upper_panel->hide();
    return r;
}

QString elide_to_room(const QFontMetrics &metrics, const QString &text, int room) {
    if (metrics.horizontalAdvance(text) <= room) return text;
    const QString cut = metrics.elidedText(text, Qt::ElideRight, std::max(0, room));
    return cut.isEmpty() ? QString(QChar(0x2026)) : cut;
}

// The label shows names (a unit, a file): never as markup.
ElidingLabel::ElidingLabel(QWidget *parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

void ElidingLabel::set_full_text(const QString &text) {
    full_text_ = text;
    setToolTip(qor::ui::plain_tooltip(text));
    QLabel::setText(text);
    elide();
    updateGeometry();
}

int ElidingLabel::chrome_width() const {
    return width() - contentsRect().width() + 2 * margin();
}

int ElidingLabel::text_indent() const {
    // QLabel indents its text by half an "x" when it has a frame (a style
    // sheet border or padding gives it one) and no indent of its own.
    int m = indent();
    if (m < 0 && frameWidth() > 0) m = fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2 - margin();
    return std::max(0, m);
}

QSize ElidingLabel::sizeHint() const {
    ensurePolished();
    QSize s = QLabel::sizeHint();
    // The indent on both sides, as QLabel's own hint has it.
    s.setWidth(chrome_width() + 2 * text_indent() + fontMetrics().horizontalAdvance(full_text_));
    return s;
}

void ElidingLabel::set_least_shown_characters(int count) {
    least_shown_ = std::max(0, count);
    updateGeometry();
}

QSize ElidingLabel::minimumSizeHint() const {
    ensurePolished();
    QSize s = QLabel::minimumSizeHint();
    const QFontMetrics fm = fontMetrics();
    int text = 0;
    if (!full_text_.isEmpty()) {
        // The first characters counted in code points, a surrogate pair never split.
        const QList<uint> points = full_text_.toUcs4();
        if (static_cast<int>(points.size()) <= least_shown_) {
            text = fm.horizontalAdvance(full_text_);
        } else {
            const QString head = QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), least_shown_);
            // One pixel over the measured advance: the elided text is measured
            // glyph by glyph, which can round a fraction above the whole.
            text = fm.horizontalAdvance(head + QStringLiteral("\u2026")) + (least_shown_ > 0 ? 1 : 0);
        }
    }
    // The indent on both sides, as the room for the text is worked out.
    s.setWidth(chrome_width() + 2 * text_indent() + text);
    return s;
}

void ElidingLabel::resizeEvent(QResizeEvent *event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidingLabel::changeEvent(QEvent *event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        elide();
        updateGeometry();
    }
}

void ElidingLabel::elide() {
    // Measured as the size hint measures, so that a label given its hint
    // shows the whole text.
    const int room = std::max(0, contentsRect().width() - 2 * margin() - text_indent());
    const QFontMetrics fm = fontMetrics();
    const QString shown = elide_to_room(fm, full_text_, room);
    if (shown != text()) QLabel::setText(shown);
}

namespace {

bool names_something(const QString &text) {
    for (const QChar c : text)
        if (c.isLetterOrNumber()) return true;
    return false;
}

void apply_tool_tip_name(QAbstractButton *b) {
    // A help button says which topic it opens; its tool tip only says "help".
    if (!b->property("help_topic").toString().isEmpty()) return;
    b->setAccessibleName(names_something(b->text()) ? QString() : b->toolTip());
}

// Renames its button whenever the button's tool tip changes.
class ToolTipNamer : public QObject {
public:
    explicit ToolTipNamer(QAbstractButton *button) : QObject(button), button_(button) {
        setObjectName(QStringLiteral("qor_tool_tip_namer"));
        button->installEventFilter(this);
    }
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (watched == button_ && event->type() == QEvent::ToolTipChange) apply_tool_tip_name(button_);
        return false;
    }

private:
    QAbstractButton *button_;
};

} // namespace

void name_button_by_tool_tip(QAbstractButton *button) {
    if (!button) return;
    if (!button->findChild<QObject *>(QStringLiteral("qor_tool_tip_namer"), Qt::FindDirectChildrenOnly))
        new ToolTipNamer(button);
    apply_tool_tip_name(button);
}
} // namespace qor
