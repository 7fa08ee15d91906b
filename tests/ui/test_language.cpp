// The language switch through the window, the help buttons and dialog, the
// manual pages against the window's tabs and key map, and the analysis tab's
// layout on a second mount.
#include "app/controllers/analysis_controller.h"
#include "app/i18n.h"
#include "app/paths.h"
#include "app/ui/help_button.h"
#include "app/ui/tab_action_bar.h"
#include "app/ui/unit_list_cells.h"
#include "app/ui/unit_list_view.h"
#include "app/ui/widget_map.h"
#include "main/cwidget.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QSpacerItem>
#include <QTabWidget>
#include <QTableView>
#include <QTextBrowser>
#include <QTest>
#include <QTextDocument>
#include <gtest/gtest.h>

using qor::i18n::kChinese;
using qor::i18n::kEnglish;
using qor::i18n::kKorean;

namespace {

class LanguageWindowTest : public qortest::WindowTest {
protected:
    CWidget *make() {
        openWindow();
        w->resize(1500, 860);
        w->show();
        settle();
        return w;
    }
};

// One shown text of the window: where it sits and what it says.
struct Shown {
    QString where;
    QString text;
};

QString describe(const QObject *o) {
    QString name = o->objectName();
    if (name.isEmpty()) name = QString::fromLatin1(o->metaObject()->className());
    if (const QObject *p = o->parent()) name = (p->objectName().isEmpty() ? QString::fromLatin1(p->metaObject()->className()) : p->objectName()) + "/" + name;
    return name;
}

// The text a label, button or group box shows; a rich-text label counts by
// its plain text. Empty for other widgets.
QString own_text(QWidget *c) {
    if (auto *l = qobject_cast<QLabel *>(c)) {
        QString t = l->text();
        if (l->textFormat() == Qt::RichText || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(t))) {
            QTextDocument doc;
            doc.setHtml(t);
            t = doc.toPlainText();
        }
        return t;
    }
    if (auto *b = qobject_cast<QAbstractButton *>(c)) return b->text();
    if (auto *g = qobject_cast<QGroupBox *>(c)) return g->title();
    return {};
}

// Every visible text of every page: labels, buttons, check boxes, group
// titles, tab titles, column titles of visible tables, tool tips and
// placeholder texts. Each page is made current in turn.
QList<Shown> visible_texts(CWidget *w) {
    QList<Shown> out;
    auto add = [&out](const QString &where, const QString &text) {
        if (!text.trimmed().isEmpty()) out.append({where, text});
    };
    for (int i = 0; i < w->tabs->count(); ++i) add(QStringLiteral("tab %1").arg(i), w->tabs->tabText(i));
    const int before = w->tabs->currentIndex();
    for (int page = 0; page < w->tabs->count(); ++page) {
        w->tabs->setCurrentIndex(page);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        const QString at = QStringLiteral("[%1] ").arg(page);
        for (QWidget *c : w->findChildren<QWidget *>()) {
            if (!c->isVisible()) continue;
            // The widget itself is part of the place: several may share a name.
            const QString where = at + describe(c) + QStringLiteral("@%1").arg(quintptr(c), 0, 16);
            if (qobject_cast<QLabel *>(c) || qobject_cast<QAbstractButton *>(c) || qobject_cast<QGroupBox *>(c)) {
                add(where, own_text(c));
            } else if (auto *spin = qobject_cast<QAbstractSpinBox *>(c)) {
                add(where, spin->text());
            } else if (auto *e = qobject_cast<QLineEdit *>(c)) {
                // A placeholder of one token is an example value (a key name, an address, a version), not a word.
                if (e->placeholderText().trimmed().contains(QLatin1Char(' ')))
                    add(where + " placeholder", e->placeholderText());
            } else if (auto *v = qobject_cast<QTableView *>(c)) {
                if (QAbstractItemModel *m = v->model())
                    for (int col = 0; col < m->columnCount(); ++col)
                        if (!v->isColumnHidden(col) && v->horizontalHeader()->isVisible())
                            add(where + QStringLiteral(" column %1").arg(col),
                                m->headerData(col, Qt::Horizontal).toString());
            }
            add(where + " tooltip", c->toolTip());
        }
    }
    w->tabs->setCurrentIndex(before);
    return out;
}


// Words of no language: symbols, numbers and times, the language buttons' own
// names, and the line-balance metric codes the LOB cards show in every language.
bool language_neutral(const QString &text) {
    static const QSet<QString> names = {QStringLiteral("English"), QStringLiteral("한국어"), QStringLiteral("中文"),
                                        QStringLiteral("AI QOR"),  QStringLiteral("LB"),     QStringLiteral("T/Time"),
                                        QStringLiteral("UPH"),     QStringLiteral("Azure OpenAI")};
    if (names.contains(text.trimmed())) return true;
    // Times in seconds ("-0.1s", "+1s") read the same everywhere.
    static const QRegularExpression seconds(QStringLiteral("^[+\\-]?\\d+(\\.\\d+)?s$"));
    if (seconds.match(text.trimmed()).hasMatch()) return true;
    for (QChar c : text)
        if (c.isLetter()) return false;
    return true;
}

bool has_korean_or_chinese(const QString &s) {
    for (QChar c : s) {
        const ushort u = c.unicode();
        if ((u >= 0xAC00 && u <= 0xD7A3) || (u >= 0x1100 && u <= 0x11FF) || (u >= 0x3130 && u <= 0x318F) ||
            (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3000 && u <= 0x303F) || (u >= 0xFF00 && u <= 0xFFEF))
            return true;
    }
    return false;
}

} // namespace

TEST_F(LanguageWindowTest, SwitchLeavesNoEnglishTextAndBackToEnglishLeavesNoKoreanOrChinese) {
    make();
    ASSERT_EQ(w->current_lang, kEnglish);
    QHash<QString, QString> english;
    for (const Shown &s : visible_texts(w)) english.insert(s.where, s.text);
    ASSERT_GT(english.size(), 40);
    const QSet<QString> same = qortest::textsSameInEveryLanguage();

    for (const QString &language : {kKorean, kChinese}) {
        w->btn_en->click();
        (language == kKorean ? w->btn_kr : w->btn_cn)->click();
        settle();
        ASSERT_EQ(w->current_lang, language);
        QStringList still_english;
        for (const Shown &s : visible_texts(w)) {
            const auto it = english.constFind(s.where);
            if (it == english.constEnd() || *it != s.text) continue;
            if (same.contains(s.text) || language_neutral(s.text)) continue;
            still_english << s.where + " = \"" + s.text + "\"";
        }
        EXPECT_TRUE(still_english.isEmpty()) << language.toStdString() << ":\n"
                                             << still_english.join('\n').toStdString();
        // Qt's own buttons speak the language too.
        QMessageBox box(QMessageBox::Question, "t", "x", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        EXPECT_NE(box.button(QMessageBox::Yes)->text().remove('&'), QStringLiteral("Yes")) << language.toStdString();
        EXPECT_NE(box.button(QMessageBox::Cancel)->text().remove('&'), QStringLiteral("Cancel"));
    }

    w->btn_en->click();
    settle();
    QStringList foreign;
    for (const Shown &s : visible_texts(w))
        if (has_korean_or_chinese(s.text) && !language_neutral(s.text)) foreign << s.where + " = \"" + s.text + "\"";
    EXPECT_TRUE(foreign.isEmpty()) << foreign.join('\n').toStdString();
    QMessageBox box(QMessageBox::Question, "t", "x", QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text().remove('&'), QStringLiteral("Yes"));
}

TEST_F(LanguageWindowTest, SwitchMarksTheButtonSavesAndRefitsTheActionRows) {
    make();
    const QString settings = qor::paths::app_data_path(QStringLiteral("app_settings.json"));
    QFile::remove(settings);
    w->btn_kr->click();
    EXPECT_EQ(w->btn_kr->property("langActive").toString(), QStringLiteral("true"));
    EXPECT_EQ(w->btn_cn->property("langActive").toString(), QStringLiteral("false"));
    EXPECT_EQ(w->btn_en->property("langActive").toString(), QStringLiteral("false"));
    // Saved at once, not through the delayed save.
    ASSERT_TRUE(QFile::exists(settings));
    EXPECT_TRUE(qortest::readFile(settings).contains("\"Korean\""));
    EXPECT_EQ(w->headerlabels.at(w->COL_VALID), QStringLiteral("유효"));
    EXPECT_TRUE(w->TableWidget_QOR->isColumnHidden(w->COL_UNIT));
    EXPECT_TRUE(w->TableWidget_QOR->isColumnHidden(w->COL_PROCESS));
    // Clicking the language in force applies everything again and saves again.
    QFile::remove(settings);
    w->btn_kr->click();
    EXPECT_TRUE(QFile::exists(settings));

    // Every help button explains itself in the new language.
    for (QPushButton *b : w->findChildren<QPushButton *>())
        if (!b->property("help_topic").toString().isEmpty()) EXPECT_EQ(b->toolTip(), QStringLiteral("도움말 보기"));

    // The analysis toolbar bar is as wide as its fitted buttons.
    for (const QString &language : {kEnglish, kKorean, kChinese}) {
        w->change_language(language);
        int total = 0;
        int n = 0;
        for (QPushButton *b : {w->btn_load_excel, w->btn_add_excel, w->btn_save_excel, w->btn_export_excel, w->btn_reset}) {
            total += b->width();
            ++n;
        }
        const int spacing = w->table_file_actions_bar->layout()->spacing();
        EXPECT_EQ(w->table_file_actions_bar->width(), total + spacing * (n - 1) + w->scale_px(4)) << language.toStdString();
    }
}

TEST_F(LanguageWindowTest, TabActionButtonsShowTheirWholeTextInEveryLanguage) {
    make();
    for (const QString &language : {kEnglish, kKorean, kChinese}) {
        w->change_language(language);
        settle();
        QList<QPushButton *> buttons = {w->btn_load_excel, w->btn_add_excel, w->btn_save_excel, w->btn_export_excel,
                                        w->btn_reset,      w->btn_lob_load,  w->btn_lob_add,    w->btn_lob_save,
                                        w->btn_lob_export, w->btn_lob_reset};
        for (const char *key : {"btn_load", "btn_add", "btn_save", "btn_export", "btn_reset"})
            buttons << qor::widget_of<QPushButton>(w->line_settings_widgets, QString::fromLatin1(key));
        for (QPushButton *b : buttons) {
            if (!b) continue;
            b->ensurePolished();
            // The style sheet's weight and its 10 px side padding, plus the 1 px border.
            const int needed = QFontMetrics(b->font()).horizontalAdvance(b->text()) + 2 * 10 + 2;
            EXPECT_GE(b->width(), needed) << language.toStdString() << " " << b->objectName().toStdString() << " \""
                                          << b->text().toStdString() << "\"";
        }
    }
}

TEST_F(LanguageWindowTest, TransportStateAndPlaceholderFollowTheLanguage) {
    make();
    w->updateState(QStringLiteral("Paused"));
    w->change_language(kKorean);
    // Without a video the state line says there is no media, in Korean.
    EXPECT_EQ(w->state->text(), *qor::i18n::lookup_text(kKorean, "state_media"));
    EXPECT_TRUE(w->video_placeholder->text().contains(*qor::i18n::lookup_text(kKorean, "video_placeholder_title")));
    EXPECT_EQ(w->btn_stop->toolTip(), QStringLiteral("정지"));
    EXPECT_EQ(w->lbl_interval_sum_text->text(), *qor::i18n::lookup_text(kKorean, "lbl_interval_sum"));
    EXPECT_EQ(w->lbl_unit_selection_count->text(), QStringLiteral("0개 선택"));
    // An empty classification status becomes "Ready"; a message stays.
    if (w->lbl_auto_classify_status) {
        w->lbl_auto_classify_status->setText(QStringLiteral("  "));
        w->change_language(kChinese);
        EXPECT_EQ(w->lbl_auto_classify_status->text(), *qor::i18n::lookup_text(kChinese, "lbl_auto_status_ready"));
        // The ready text stays the ready text, in whichever language comes next.
        w->change_language(kEnglish);
        EXPECT_EQ(w->lbl_auto_classify_status->text(), QStringLiteral("Ready"));
        w->lbl_auto_classify_status->setText(QStringLiteral("3 units done"));
        w->change_language(kEnglish);
        EXPECT_EQ(w->lbl_auto_classify_status->text(), QStringLiteral("3 units done"));
    }
}

// ---- help

TEST_F(LanguageWindowTest, HelpButtonsOpenTheirTopicOnceAndFallBack) {
    make();
    QStringList titles;
    QStringList bodies;
    prompter->onDialog = [&](QDialog *d) {
        titles << d->windowTitle();
        if (auto *dialog = qobject_cast<CHelpTopicDialog *>(d)) {
            bodies << dialog->browser->toPlainText();
            EXPECT_FALSE(dialog->browser->openExternalLinks());
            EXPECT_EQ(dialog->close_button->text(), qor::i18n::tr_ui(QStringLiteral("btn_help_close")));
        }
    };
    // Connecting again connects nothing twice: one click, one dialog.
    w->connect_help_buttons();
    w->btn_help_analysis_table->click();
    ASSERT_EQ(titles, QStringList{QStringLiteral("Work Table")});
    // On the AI Analysis page the same button explains the project file.
    w->tabs->setCurrentWidget(w->ai_analysis_tab);
    settle();
    w->show_help_topic(QStringLiteral("analysis_work_table"));
    EXPECT_EQ(titles.last(), QStringLiteral("Project File"));
    w->tabs->setCurrentWidget(w->analysis_tab);
    settle();
    // An id no table holds shows the generic topic.
    w->change_language(kKorean);
    w->show_help_topic(QStringLiteral("no_such_topic"));
    EXPECT_EQ(titles.last(), *qor::i18n::lookup_text(kKorean, "help_dialog_title"));
    EXPECT_TRUE(bodies.last().contains(*qor::i18n::lookup_text(kKorean, "help_topic_missing")));
    // Every help button carries a topic that the table holds.
    for (QPushButton *b : w->findChildren<QPushButton *>()) {
        const QString topic = b->property("help_topic").toString();
        if (topic.isEmpty()) continue;
        EXPECT_TRUE(b->property("help_connected").toBool()) << topic.toStdString();
        EXPECT_TRUE(qor::i18n::help_topic_entry(kEnglish, topic).has_value()) << topic.toStdString();
    }
}

TEST(HelpDialog, TitleIsEscapedAndBodyKeptAsItStands) {
    const QString doc = qor::help_topic_document(QStringLiteral("A <b> & C"), QStringLiteral("<p><b>bold</b></p>"));
    EXPECT_TRUE(doc.contains(QStringLiteral("A &lt;b&gt; &amp; C")));
    EXPECT_TRUE(doc.contains(QStringLiteral("<p><b>bold</b></p>")));
    CHelpTopicDialog dialog(nullptr, QStringLiteral("x < y"), QStringLiteral("<p>body</p>"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("x < y"));
    EXPECT_TRUE(dialog.browser->toPlainText().startsWith(QStringLiteral("x < y")));
    EXPECT_EQ(dialog.close_button->text(), QStringLiteral("Close"));
    EXPECT_GE(dialog.minimumWidth(), 520);
    EXPECT_GE(dialog.minimumHeight(), 360);
    QPushButton *b = qor::make_help_button(QStringLiteral("analysis_units"));
    EXPECT_EQ(b->text(), QStringLiteral("?"));
    EXPECT_EQ(b->objectName(), QStringLiteral("inlineHelpButton"));
    EXPECT_EQ(b->focusPolicy(), Qt::TabFocus);
    EXPECT_EQ(b->width(), b->height());
    delete b;
}

// ---- the manual pages

namespace {
// The keys the window's key map takes: every key press it consumes, found by
// pressing each candidate with and without Ctrl while every action is stubbed.
QStringList bound_keys(CWidget *w) {
    AnalysisController *c = w->analysis_controller.get();
    c->input_probe = [](const QString &) { return std::optional<bool>(true); };
    w->analysis_area_mode = true;  // Escape leaves area mode
    w->TableWidget_QOR->setFocus();
    QCoreApplication::processEvents();
    QList<std::pair<int, QString>> candidates;
    for (int k = Qt::Key_A; k <= Qt::Key_Z; ++k) candidates.append({k, QString(QChar(k))});
    for (int k = Qt::Key_0; k <= Qt::Key_9; ++k) candidates.append({k, QString(QChar(k))});
    for (int i = 1; i <= 12; ++i) candidates.append({Qt::Key_F1 + i - 1, QStringLiteral("F%1").arg(i)});
    for (const auto &[k, name] : std::initializer_list<std::pair<int, const char *>>{
             {Qt::Key_Escape, "Esc"}, {Qt::Key_Delete, "Delete"}, {Qt::Key_Space, "Space"},
             {Qt::Key_Return, "Enter"}, {Qt::Key_Tab, "Tab"}, {Qt::Key_Backspace, "Backspace"},
             {Qt::Key_Left, "Left"}, {Qt::Key_Right, "Right"}, {Qt::Key_Up, "Up"}, {Qt::Key_Down, "Down"},
             {Qt::Key_Home, "Home"}, {Qt::Key_End, "End"}, {Qt::Key_PageUp, "PageUp"}, {Qt::Key_PageDown, "PageDown"},
             {Qt::Key_Insert, "Insert"}})
        candidates.append({k, QString::fromLatin1(name)});
    QStringList bound;
    for (const auto &[key, name] : candidates) {
        QKeyEvent plain(QEvent::KeyPress, key, Qt::NoModifier);
        QKeyEvent ctrl(QEvent::KeyPress, key, Qt::ControlModifier);
        if (c->handle_keypress(&plain)) bound << name;
        else if (c->handle_keypress(&ctrl)) bound << QStringLiteral("Ctrl+") + name;
    }
    c->input_probe = nullptr;
    w->analysis_area_mode = false;
    return bound;
}

QStringList kbd_texts(const QString &html) {
    static const QRegularExpression re(QStringLiteral("<kbd>([^<]+)</kbd>"));
    QStringList out;
    for (auto it = re.globalMatch(html); it.hasNext();) out << it.next().captured(1).trimmed();
    return out;
}
} // namespace

TEST_F(LanguageWindowTest, ManualPagesNameEveryTabAndEveryBoundKey) {
    make();
    const QStringList keys = bound_keys(w);
    // The key map as the workspace binds it.
    EXPECT_EQ(keys, (QStringList{"A", "C", "Q", "S", "V", "W", "X", "Z", "F1", "F2", "Esc", "Delete", "Space"})
                        .replaceInStrings(QRegularExpression("^([CV])$"), "Ctrl+\\1"));
    for (const QString &language : {kEnglish, kKorean, kChinese}) {
        const QString path = qor::i18n::manual_page_path(language, qor::i18n::manual_docs_dir());
        ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
        const QString page = QString::fromUtf8(qortest::readFile(path));
        const QStringList named = kbd_texts(page);
        for (const QString &k : keys) EXPECT_TRUE(named.contains(k)) << language.toStdString() << " lacks key " << k.toStdString();
        // Undo and redo are bound too, by the window's filter.
        for (const QString &k : {QStringLiteral("Ctrl+Z"), QStringLiteral("Ctrl+Y")})
            EXPECT_TRUE(named.contains(k)) << language.toStdString() << " lacks " << k.toStdString();
        w->change_language(language);
        QTextDocument doc;
        doc.setHtml(page);
        const QString text = doc.toPlainText();
        for (int i = 0; i < w->tabs->count(); ++i)
            EXPECT_TRUE(text.contains(w->tabs->tabText(i)))
                << language.toStdString() << " lacks tab " << w->tabs->tabText(i).toStdString();
        // The Manual tab shows that page with its contact link reduced, once
        // it is shown (hidden, it takes the page then) and at once while shown.
        if (!w->isVisible()) {
            w->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        }
        w->tabs->setCurrentWidget(w->manual_tab_widget);
        settle();
        EXPECT_EQ(w->manual_browser_tab->toHtml(), [&] {
            QTextBrowser b;
            b.setHtml(qor::i18n::strip_in_app_manual_contact(page));
            return b.toHtml();
        }());
        EXPECT_FALSE(w->manual_browser_tab->toHtml().contains("href=\"" + qor::i18n::kMakerContactUrl + "\""));
    }
}

// ---- the analysis tab's layout

namespace {
QStringList title_row_items(CWidget *w) {
    QStringList out;
    QLayout *l = w->unit_list_title_layout;
    for (int i = 0; i < l->count(); ++i) {
        QLayoutItem *item = l->itemAt(i);
        if (QWidget *wd = item->widget())
            out << (qobject_cast<QFrame *>(wd) && !qobject_cast<QLabel *>(wd) ? QStringLiteral("divider") : wd->objectName());
        else if (QSpacerItem *s = item->spacerItem())
            out << (s->expandingDirections() & Qt::Horizontal ? QStringLiteral("stretch")
                                                               : QStringLiteral("space %1").arg(s->sizeHint().width()));
    }
    return out;
}
} // namespace

TEST_F(LanguageWindowTest, SecondMountKeepsTheTitleRowOrderAndOneToolbar) {
    make();
    const QStringList first = title_row_items(w);
    EXPECT_EQ(first, (QStringList{"label_2", "inlineHelpButton", "space 2", "lbl_unit_selection_count", "space 4",
                                  "btn_unit_select_all", "btn_unit_sort", "space 4", "divider", "space 4",
                                  "btn_toggle_area_display", "btn_auto_classify", "space 4", "divider", "space 4",
                                  "btn_unit_add", "btn_open", "btn_unit_rename", "btn_unit_remove", "stretch"}));
    // To the AI Analysis page and back: the workspace is mounted twice more.
    w->tabs->setCurrentWidget(w->ai_analysis_tab);
    settle();
    EXPECT_TRUE(w->table_file_toolbar_row->isHidden());
    w->tabs->setCurrentWidget(w->analysis_tab);
    settle();
    w->configure_unit_list_buttons();
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(title_row_items(w), first);
    EXPECT_EQ(w->unit_list_title_row->findChildren<QFrame *>(QString(), Qt::FindDirectChildrenOnly).size() -
                  w->unit_list_title_row->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly).size(),
              2);
    EXPECT_EQ(w->findChildren<QWidget *>(QStringLiteral("analysis_table_toolbar_row")).size(), 1);
    EXPECT_EQ(w->findChildren<QWidget *>(QStringLiteral("analysis_table_action_bar")).size(), 1);
    // The toolbar sits directly above the work table again, its parts in order.
    const int at = w->analysis_right_bottom_layout->indexOf(w->table_file_toolbar_row);
    EXPECT_EQ(at + 1, w->analysis_right_bottom_layout->indexOf(w->TableWidget_QOR));
    EXPECT_FALSE(w->table_file_toolbar_row->isHidden());
    QStringList bar;
    for (int i = 0; i < w->table_file_actions_bar->layout()->count(); ++i)
        bar << w->table_file_actions_bar->layout()->itemAt(i)->widget()->objectName();
    EXPECT_EQ(bar, (QStringList{"btn_load_excel", "btn_add_excel", "btn_save_excel", "btn_export_excel", "btn_reset"}));
    // Setting the title row up again makes nothing new.
    w->setup_unit_list_title();
    EXPECT_EQ(w->findChildren<QWidget *>(QStringLiteral("unit_list_title_row")).size(), 1);
    EXPECT_EQ(title_row_items(w), first);
}

// ---- hidden widgets

namespace {
// Every text of every widget, shown or hidden: labels, buttons, group titles,
// tool tips and accessible names, keyed by the widget.
QHash<QString, QString> all_texts(CWidget *w) {
    QHash<QString, QString> out;
    auto add = [&out](const QString &where, const QString &text) {
        if (!text.trimmed().isEmpty()) out.insert(where, text);
    };
    for (QWidget *c : w->findChildren<QWidget *>()) {
        const QString where = describe(c) + QStringLiteral("@%1").arg(quintptr(c), 0, 16);
        add(where, own_text(c));
        add(where + " tooltip", c->toolTip());
        add(where + " accessible", c->accessibleName());
    }
    return out;
}
} // namespace

// The walk above sees only shown widgets; the panels of the other pages and
// the hidden cards must follow the language as well.
TEST_F(LanguageWindowTest, HiddenWidgetsFollowTheLanguage) {
    make();
    // The assistant panel and the hidden AI panels are made when first
    // needed; made now, they are hidden too.
    w->ensure_ai_workflow_assistant_panel();
    w->ensure_ai_hidden_panels();
    w->units[QStringLiteral("U1")] = {};
    w->Video_paths[QStringLiteral("U1")] = QString();
    w->unit_order = {QStringLiteral("U1")};
    w->refresh_unit_list(QStringLiteral("U1"));
    settle();
    const QHash<QString, QString> english = all_texts(w);
    const QSet<QString> same = qortest::textsSameInEveryLanguage();
    for (const QString &language : {kKorean, kChinese}) {
        w->change_language(kEnglish);
        w->change_language(language);
        settle();
        // Cells made again replace the old ones, which go when the event loop runs.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QStringList still_english;
        const QHash<QString, QString> now = all_texts(w);
        for (auto it = now.constBegin(); it != now.constEnd(); ++it) {
            const auto before = english.constFind(it.key());
            if (before == english.constEnd() || *before != it.value()) continue;
            if (same.contains(it.value()) || language_neutral(it.value()) || has_korean_or_chinese(it.value())) continue;
            // Not a text of the program's table: the unit's own name.
            if (it.value() == QStringLiteral("U1")) continue;
            still_english << it.key() + " = \"" + it.value() + "\"";
        }
        still_english.sort();
        EXPECT_TRUE(still_english.isEmpty()) << language.toStdString() << ":\n" << still_english.join('\n').toStdString();
    }
    // The range and part-label status lines are hidden on this page and still change.
    EXPECT_EQ(qor::widget_of<QLabel>(w->ai_range_widgets, QStringLiteral("status"))->text(),
              *qor::i18n::lookup_text(kChinese, "lbl_ai_range_status_ready"));
    EXPECT_EQ(qor::widget_of<QLabel>(w->ai_labeling_widgets, QStringLiteral("status"))->text(),
              *qor::i18n::lookup_text(kChinese, "lbl_ai_label_status_ready"));
    w->change_language(kEnglish);
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QStringList foreign;
    const QHash<QString, QString> back = all_texts(w);
    for (auto it = back.constBegin(); it != back.constEnd(); ++it)
        if (has_korean_or_chinese(it.value()) && !language_neutral(it.value()))
            foreign << it.key() + " = \"" + it.value() + "\"";
    foreign.sort();
    EXPECT_TRUE(foreign.isEmpty()) << foreign.join('\n').toStdString();
}

// ---- the cost of a switch

// A switch changes words, not rows: the unit list's cells take the new words
// in place, and the hidden Line Settings page is built again only when it is
// shown next.
TEST_F(LanguageWindowTest, SwitchKeepsTheListCellsAndLeavesTheHiddenLineSettingsPage) {
    make();
    for (const QString &name : {QStringLiteral("U1"), QStringLiteral("U2"), QStringLiteral("U3")}) {
        w->units[name] = {};
        w->Video_paths[name] = QString();
        w->unit_order.append(name);
    }
    w->refresh_unit_list(QStringLiteral("U1"));
    w->select_unit(QStringLiteral("U1"));
    w->tabs->setCurrentWidget(w->line_settings_tab);
    settle();
    w->tabs->setCurrentWidget(w->analysis_tab);
    settle();
    ASSERT_FALSE(w->line_settings_dirty);

    UnitListView *list = w->unit_list_widget;
    const auto cells = [list] {
        QList<QPointer<QWidget>> out;
        for (int r = 0; r < list->rowCount(); ++r)
            for (int c = 0; c < list->columnCount(); ++c) out << QPointer<QWidget>(list->indexWidget(list->list_model->index(r, c)));
        return out;
    };
    const QList<QPointer<QWidget>> before = cells();
    ASSERT_EQ(before.size(), 12);
    for (const QPointer<QWidget> &cell : before) ASSERT_TRUE(cell);

    w->change_language(kKorean);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(cells(), before);
    for (const QPointer<QWidget> &cell : before) EXPECT_TRUE(cell);
    auto *name = qobject_cast<UnitProcessCellWidget *>(before[1].data());
    auto *count = qobject_cast<UnitCycleClassifyCellWidget *>(before[2].data());
    ASSERT_TRUE(name && count);
    EXPECT_EQ(name->active_badge->text(), *qor::i18n::lookup_text(kKorean, "lbl_unit_status_active"));
    // The list names its cells (the model answers for every row).
    EXPECT_EQ(list->model()->index(0, 1).data(Qt::AccessibleDescriptionRole).toString(), name->active_badge->text());
    EXPECT_EQ(count->area_button->full_text(), *qor::i18n::lookup_text(kKorean, "btn_unit_set_area"));
    EXPECT_EQ(count->reset_button->toolTip(), *qor::i18n::lookup_text(kKorean, "tip_unit_reset_area"));
    EXPECT_TRUE(list->model()->index(0, 2).data(Qt::AccessibleTextRole).toString().startsWith(count->area_button->full_text()));

    // The hidden page's words are set; its tree and table wait until it is shown.
    EXPECT_TRUE(w->line_settings_dirty);
    EXPECT_TRUE(qor::widget_of<QLabel>(w->line_settings_widgets, QStringLiteral("lbl_unit_title"))
                    ->text()
                    .startsWith(*qor::i18n::lookup_text(kKorean, "lbl_line_settings_units")));
    w->tabs->setCurrentWidget(w->line_settings_tab);
    settle();
    EXPECT_FALSE(w->line_settings_dirty);
}
