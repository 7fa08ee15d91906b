// The window as an assistive tool sees it: every control that takes focus or a
// press has a name in the current language on every page, and texts that do
// not fit are elided with their full form in the tool tip.
#include "app/i18n.h"
#include "app/ui/analysis_workspace.h"
#include "app/ui/help_button.h"
#include "app/ui/unit_list_cells.h"
#include "app/ui/unit_list_header.h"
#include "app/ui/unit_list_view.h"
#include "main/cwidget.h"
#include "posted_input.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QHash>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

using qor::i18n::kChinese;
using qor::i18n::kEnglish;
using qor::i18n::kKorean;

namespace {

class AccessibilityWindowTest : public qortest::WindowTest {
protected:
    void SetUp() override {
        openWindow();
        w->resize(1366, 768);
        w->show();
        settle();
    }
    // The language and the page as a user picks them: posted clicks on the
    // language button and on the page's tab.
    void click_language(const QString &language) {
        QPushButton *b = language == kKorean ? w->btn_kr : language == kChinese ? w->btn_cn : w->btn_en;
        ASSERT_TRUE(b && b->isVisible());
        qortest::PostedInput input(w);
        input.click(b, b->rect().center());
        ASSERT_TRUE(input.delivered(10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return qor::i18n::current_language() == language; }, 10000));
        settle();
    }
    void click_page(QWidget *page) {
        QTabBar *bar = w->tabs->tabBar();
        const int index = w->tabs->indexOf(page);
        ASSERT_GE(index, 0);
        qortest::PostedInput input(w);
        input.click(bar, bar->tabRect(index).center());
        ASSERT_TRUE(input.delivered(10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->tabs->currentWidget() == page; }, 10000));
        settle();
    }
    void make_units() {
        const QStringList names = {QStringLiteral("A"), QString::fromUtf8("b c 공정 with a rather long process name")};
        for (const QString &n : names) {
            w->units[n] = {};
            w->Video_paths[n] = QString();
            w->Video_rotations[n] = 0;
        }
        w->unit_order = names;
        w->refresh_unit_list(QStringLiteral("A"));
        settle();
    }
};

// Controls a user presses or types into, and every widget that takes the
// focus (tables, trees, lists, scroll areas, the page tabs) say what they are.
bool needs_name(QAccessibleInterface *a) {
    if (auto *widget = qobject_cast<QWidget *>(a->object()))
        if (widget->focusPolicy() != Qt::NoFocus) return true;
    switch (a->role()) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::EditableText:
    case QAccessible::PageTab:
    case QAccessible::PageTabList:
    case QAccessible::Table:
    case QAccessible::Tree:
    case QAccessible::List:
        return true;
    default:
        break;
    }
    return false;
}

QString describe(QAccessibleInterface *a) {
    QString d = QString::number(int(a->role()), 16);
    if (QObject *o = a->object()) {
        d += QStringLiteral(" ") + QString::fromLatin1(o->metaObject()->className()) + QStringLiteral("#") + o->objectName();
        if (QObject *p = o->parent()) d += QStringLiteral(" in ") + QString::fromLatin1(p->metaObject()->className()) + QStringLiteral("#") + p->objectName();
    }
    return d;
}

// Walks the showing part of the tree and collects the controls without a name.
void collect_unnamed(QAccessibleInterface *a, QStringList &out, QSet<QAccessibleInterface *> &seen, int depth = 0) {
    if (!a || !a->isValid() || seen.contains(a) || depth > 60) return;
    seen.insert(a);
    if (a->state().invisible || a->state().offscreen) return;
    if (needs_name(a) && a->text(QAccessible::Name).trimmed().isEmpty()) out << describe(a);
    const int n = a->childCount();
    for (int i = 0; i < n; ++i) collect_unnamed(a->child(i), out, seen, depth + 1);
}

// Every page in every language: no showing control is nameless.
TEST_F(AccessibilityWindowTest, EveryShowingControlOnEveryPageHasANameInEachLanguage) {
    make_units();
    for (const QString &language : {kEnglish, kKorean, kChinese}) {
        w->change_language(language);
        settle();
        for (int page = 0; page < w->tabs->count(); ++page) {
            w->tabs->setCurrentIndex(page);
            settle();
            QStringList unnamed;
            QSet<QAccessibleInterface *> seen;
            collect_unnamed(QAccessible::queryAccessibleInterface(w), unnamed, seen);
            EXPECT_TRUE(unnamed.isEmpty()) << language.toStdString() << " page " << page << ": "
                                           << unnamed.join(QStringLiteral("\n  ")).toStdString();
        }
    }
}

// Help buttons say which topic they open, in the current language, on every
// page and after any switch: the work table's button opens the project file
// topic on the AI Analysis page.
TEST_F(AccessibilityWindowTest, HelpButtonsAreNamedAfterTheTopicTheyOpen) {
    const QHash<QString, QString> prefix = {{kEnglish, QStringLiteral("Help: ")},
                                            {kKorean, QString::fromUtf8("도움말: ")},
                                            {kChinese, QString::fromUtf8("帮助：")}};
    for (const QString &language : {kEnglish, kKorean, kChinese, kEnglish}) {
        click_language(language);
        for (QWidget *page : {static_cast<QWidget *>(w->analysis_tab), static_cast<QWidget *>(w->ai_analysis_tab),
                              static_cast<QWidget *>(w->lob_tab), static_cast<QWidget *>(w->analysis_tab)}) {
            click_page(page);
            const bool ai_page = page == w->ai_analysis_tab;
            int checked = 0;
            for (QPushButton *b : w->findChildren<QPushButton *>()) {
                QString topic = b->property("help_topic").toString();
                if (topic.isEmpty()) continue;
                if (ai_page && topic == QLatin1String("analysis_work_table")) topic = QStringLiteral("ai_project_actions");
                EXPECT_EQ(b->accessibleName(), prefix.value(language) + qor::i18n::resolve_help_topic(topic).title)
                    << language.toStdString() << " page " << w->tabs->currentIndex() << " " << topic.toStdString();
                ++checked;
            }
            EXPECT_GT(checked, 3);
        }
    }
    // The one the report named: the Process List's, on the AI page in English.
    click_page(w->ai_analysis_tab);
    EXPECT_EQ(w->btn_help_analysis_units->accessibleName(), QStringLiteral("Help: Process List"));
}

// Words that read the same in every language: symbols and numbers, the
// language buttons' own names, codes the program shows in every language.
bool language_neutral(const QString &text) {
    static const QSet<QString> names = {QStringLiteral("English"), QString::fromUtf8("한국어"), QString::fromUtf8("中文")};
    if (names.contains(text.trimmed())) return true;
    for (QChar c : text)
        if (c.isLetter()) return false;
    return true;
}


bool has_hangul(const QString &s) {
    for (QChar c : s)
        if ((c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3) || (c.unicode() >= 0x3130 && c.unicode() <= 0x318F))
            return true;
    return false;
}

bool has_han(const QString &s) {
    for (QChar c : s)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) return true;
    return false;
}

// Every name given to a widget of the window, page by page (a page's names
// may be set when it is shown). The unit list's cells are left to the list's
// own tests.
QHash<QWidget *, QString> given_names(CWidget *w) {
    QHash<QWidget *, QString> out;
    const int before = w->tabs->currentIndex();
    for (int page = 0; page < w->tabs->count(); ++page) {
        w->tabs->setCurrentIndex(page);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        for (QWidget *c : w->findChildren<QWidget *>()) {
            if (c->accessibleName().trimmed().isEmpty()) continue;
            if (w->unit_list_widget && w->unit_list_widget->viewport()->isAncestorOf(c)) continue;
            out.insert(c, c->accessibleName());
        }
    }
    w->tabs->setCurrentIndex(before);
    return out;
}

QString describe_widget(const QWidget *c) {
    QString d = QString::fromLatin1(c->metaObject()->className()) + QStringLiteral("#") + c->objectName();
    if (const QWidget *p = c->parentWidget()) d += QStringLiteral(" in ") + QString::fromLatin1(p->metaObject()->className()) + QStringLiteral("#") + p->objectName();
    return d;
}

// A name a widget was given follows the language: none is left in English
// after a switch to Korean or Chinese, none carries Korean or Chinese words
// after the switch back, and no name mixes two languages.
TEST_F(AccessibilityWindowTest, EveryGivenNameFollowsTheLanguage) {
    // Names of no language, so that a unit's name in a control's name is no word.
    for (const QString &n : {QStringLiteral("101"), QStringLiteral("202")}) {
        w->units[n] = {};
        w->Video_paths[n] = QString();
        w->Video_rotations[n] = 0;
    }
    w->unit_order = {QStringLiteral("101"), QStringLiteral("202")};
    w->refresh_unit_list(QStringLiteral("101"));
    w->refresh_line_settings_tab();
    settle();
    const QSet<QString> same = qortest::textsSameInEveryLanguage();
    const QHash<QWidget *, QString> english = given_names(w);
    ASSERT_GT(english.size(), 30);
    for (const QString &language : {kKorean, kChinese}) {
        w->change_language(language);
        settle();
        QStringList stale;
        const QHash<QWidget *, QString> names = given_names(w);
        for (auto it = names.cbegin(); it != names.cend(); ++it) {
            const QString &name = it.value();
            const bool unchanged = english.value(it.key()) == name;
            const bool foreign = language == kKorean ? has_han(name) && !language_neutral(name)
                                                     : has_hangul(name) && !language_neutral(name);
            if ((unchanged && !same.contains(name) && !language_neutral(name)) || foreign)
                stale << describe_widget(it.key()) + QStringLiteral(" = \"") + name + QStringLiteral("\"");
        }
        EXPECT_TRUE(stale.isEmpty()) << language.toStdString() << ":\n" << stale.join(QLatin1Char('\n')).toStdString();
    }
    w->change_language(kEnglish);
    settle();
    QStringList foreign;
    const QHash<QWidget *, QString> back = given_names(w);
    for (auto it = back.cbegin(); it != back.cend(); ++it)
        if ((has_hangul(it.value()) || has_han(it.value())) && !language_neutral(it.value()))
            foreign << describe_widget(it.key()) + QStringLiteral(" = \"") + it.value() + QStringLiteral("\"");
    EXPECT_TRUE(foreign.isEmpty()) << foreign.join(QLatin1Char('\n')).toStdString();
    for (auto it = back.cbegin(); it != back.cend(); ++it)
        EXPECT_EQ(it.value(), english.value(it.key(), it.value())) << describe_widget(it.key()).toStdString();
}

// A name changes with the text it names: the tree and the table of Line
// Settings carry their titles' counts; the three LOB filters are told apart
// by their captions and are Tab stops; the Group Structure panel's help button
// names that panel.
TEST_F(AccessibilityWindowTest, NamesFollowTheTextsTheyName) {
    make_units();
    w->refresh_line_settings_tab();
    settle();
    auto entry = [this](const qor::WidgetMap &m, const char *key) {
        return qor::widget_of<QWidget>(m, QString::fromLatin1(key));
    };
    for (const QString &language : {kEnglish, kKorean, kChinese}) {
        SCOPED_TRACE(language.toStdString());
        w->change_language(language);
        w->refresh_line_settings_tab();
        settle();
        for (const auto &[view, title] : {std::pair{"tree", "lbl_tree_title"}, std::pair{"tbl_units", "lbl_unit_title"}}) {
            auto *caption = qobject_cast<QLabel *>(entry(w->line_settings_widgets, title));
            ASSERT_TRUE(caption && entry(w->line_settings_widgets, view));
            EXPECT_EQ(entry(w->line_settings_widgets, view)->accessibleName(), caption->text().simplified()) << view;
        }
        EXPECT_TRUE(qobject_cast<QLabel *>(entry(w->line_settings_widgets, "lbl_unit_title"))->text().contains(QStringLiteral("2")));

        QSet<QString> names;
        for (const char *level : {"line", "model", "section"}) {
            QWidget *button = entry(w->lob_widgets, (std::string("btn_lob_filter_") + level).c_str());
            auto *caption = qobject_cast<QLabel *>(entry(w->lob_widgets, (std::string("lbl_lob_filter_") + level).c_str()));
            ASSERT_TRUE(button && caption) << level;
            const QString all = qor::i18n::tr_ui(QStringLiteral("lob_filter_all"));
            EXPECT_TRUE(button->accessibleName().startsWith(caption->text())) << button->accessibleName().toStdString();
            EXPECT_TRUE(button->accessibleName().endsWith(all)) << button->accessibleName().toStdString();
            EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus) << level;
            names.insert(button->accessibleName());
        }
        EXPECT_EQ(names.size(), 3);

        auto *tree_help = qobject_cast<QPushButton *>(entry(w->line_settings_widgets, "btn_help_tree"));
        QPushButton *panel_help = tree_help;
        if (!panel_help)
            for (QPushButton *b : entry(w->line_settings_widgets, "tree")->parentWidget()->findChildren<QPushButton *>())
                if (b->property("help_topic").toString() == QLatin1String("line_settings_line")) panel_help = b;
        ASSERT_TRUE(panel_help);
        const QString panel_title = qor::i18n::tr_ui(QStringLiteral("lbl_line_settings_tree"));
        EXPECT_TRUE(panel_help->accessibleName().endsWith(panel_title)) << panel_help->accessibleName().toStdString();
    }
    w->change_language(kEnglish);
    EXPECT_EQ(qor::widget_of<QWidget>(w->lob_widgets, QStringLiteral("btn_lob_filter_line"))->accessibleName(),
              QStringLiteral("Line: All"));
}

// Column titles that do not fit end in "…", with the whole title as the
// section's tool tip; the name cell elides before the Active badge.
TEST_F(AccessibilityWindowTest, UnitListTitlesAndNamesElide) {
    make_units();
    UnitListView *list = w->unit_list_widget;
    auto *header = qobject_cast<UnitListHeaderView *>(list->horizontalHeader());
    ASSERT_TRUE(header);
    for (const bool ai : {false, true}) {
        list->set_ai_analysis_mode(ai);
        settle();
        list->setColumnWidth(2, 40);
        for (int c = 0; c < list->model()->columnCount(); ++c) {
            const QString title = list->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
            EXPECT_EQ(list->model()->headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString(), title) << c;
            const QString shown = header->shown_title(c);
            if (shown == title) continue;
            ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << c << " " << shown.toStdString();
            EXPECT_TRUE(title.startsWith(shown.chopped(1))) << c << " " << shown.toStdString();
        }
        EXPECT_NE(header->shown_title(2), list->model()->headerData(2, Qt::Horizontal).toString()) << "a narrow column elides";
    }
    // The long name made current: its badge shows, and the name stops before it.
    const QString long_name = w->unit_order.value(1);
    w->refresh_unit_list(long_name);
    settle();
    auto *cell = qobject_cast<UnitProcessCellWidget *>(list->indexWidget(list->model()->index(1, 1)));
    ASSERT_TRUE(cell);
    auto *name = qobject_cast<qor::ElidingLabel *>(cell->name_label);
    ASSERT_TRUE(name) << "the name cell elides";
    ASSERT_FALSE(cell->active_badge->isHidden());
    EXPECT_LE(name->geometry().right(), cell->active_badge->geometry().left());
    EXPECT_TRUE(name->text() == long_name || name->text().endsWith(QChar(0x2026))) << name->text().toStdString();
    EXPECT_EQ(name->toolTip(), long_name);
}

// The unit badge beside the work table's title: a name that fits is drawn whole
// (the label is as wide as QLabel itself needs for it), one that does not ends in "…".
TEST_F(AccessibilityWindowTest, WorkTableBadgeShowsANameWholeOrElided) {
    auto *badge = qobject_cast<qor::ElidingLabel *>(w->lbl_work_table_process);
    ASSERT_TRUE(badge);
    for (const QString name : {QString::fromUtf8("b c 공정"), QStringLiteral("out_a")}) {
        w->units[name] = {qor::WorkRow{}};
        w->unit_order = {name};
        w->current_unit = name;
        w->update_work_table_process_title();
        settle();
        QLabel probe(name, badge->parentWidget());
        probe.setObjectName(badge->objectName());  // drawn by the same rule of the window's sheet
        probe.ensurePolished();
        // Whole, with the room QLabel itself needs, or cut with an ellipsis.
        if (badge->text() == name) EXPECT_GE(badge->width(), probe.sizeHint().width()) << name.toStdString();
        else EXPECT_TRUE(badge->text().endsWith(QChar(0x2026))) << badge->text().toStdString();
        badge->resize(probe.sizeHint().width() / 2, badge->height());
        EXPECT_TRUE(badge->text().endsWith(QChar(0x2026))) << badge->text().toStdString();
        EXPECT_EQ(badge->toolTip(), name);
    }
}

} // namespace
