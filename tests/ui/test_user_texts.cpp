// Names the user or a file gave are shown as typed wherever they appear:
// message boxes, input dialogs, list cells, the work-table title, tool tips
// and the AI panel. Qt would otherwise take "<b>x" or "<img src=x>" as markup.
#include "app/i18n.h"
#include "app/ui/ai_workflow_assistant_panel.h"
#include "app/ui/prompter.h"
#include "app/ui/unit_list_cells.h"
#include "app/ui/user_text.h"
#include "main/cwidget.h"
#include "test_support.h"
#include "window_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTabWidget>
#include <QTextDocument>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

const QStringList kNames = {QStringLiteral("<b>bold"), QStringLiteral("<img src=x>"), QStringLiteral("a &amp; b"),
                            QStringLiteral("<h1>BIG"), QStringLiteral("x < y\ntwo")};

QString rendered(const QString &html) {
    QTextDocument doc;
    doc.setHtml(html);
    return doc.toPlainText();
}

// What a label shows, as Qt decides it.
QString shown(const QLabel *l) {
    const bool rich = l->textFormat() == Qt::RichText ||
                      (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
    return rich ? rendered(l->text()) : l->text();
}

// What a tool tip shows: Qt's tool tips guess the format like an automatic label.
QString shown_tip(const QString &tip) { return Qt::mightBeRichText(tip) ? rendered(tip) : tip; }

// Runs `check` on the first modal dialog that opens while `open` runs, then closes it.
void with_modal(const std::function<void()> &open, const std::function<void(QWidget *)> &check) {
    bool seen = false;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || seen) return;
        seen = true;
        check(modal);
        if (auto *d = qobject_cast<QDialog *>(modal)) d->reject();
    });
    timer.start();
    open();
    EXPECT_TRUE(seen);
}

} // namespace

TEST(UserTextHelpers, ToolTipsAndEscapedTextShowTheCharactersAsTyped) {
    for (const QString &name : kNames) {
        EXPECT_EQ(shown_tip(qor::ui::plain_tooltip(name)), name) << name.toStdString();
        EXPECT_EQ(rendered(qor::ui::rich_escaped(name)), name) << name.toStdString();
    }
    // Plain words stay as they are; no text gives no tool tip.
    EXPECT_EQ(qor::ui::plain_tooltip(QStringLiteral("Pick part")), QStringLiteral("Pick part"));
    EXPECT_TRUE(qor::ui::plain_tooltip(QString()).isEmpty());
}

TEST(UserTextPrompter, MessageBoxesAndInputLabelsArePlainText) {
    QtPrompter prompter;
    const QString text = QStringLiteral("These names are invalid: <h1>BIG, <img src=x>");
    with_modal([&] { prompter.warning(nullptr, QStringLiteral("Save Fail"), text); },
               [&](QWidget *modal) {
                   auto *box = qobject_cast<QMessageBox *>(modal);
                   ASSERT_TRUE(box);
                   EXPECT_EQ(box->textFormat(), Qt::PlainText);
                   EXPECT_EQ(box->text(), text);
               });
    with_modal([&] { prompter.getText(nullptr, QStringLiteral("Rename"), QStringLiteral("<b>old</b> name:"), QString()); },
               [&](QWidget *modal) {
                   bool found = false;
                   for (QLabel *l : modal->findChildren<QLabel *>())
                       if (l->text() == QStringLiteral("<b>old</b> name:")) {
                           found = true;
                           EXPECT_EQ(shown(l), QStringLiteral("<b>old</b> name:"));
                       }
                   EXPECT_TRUE(found);
               });
}

namespace {

class UserTextWindowTest : public qortest::WindowTest {
protected:
    void SetUp() override {
        openWindow();
        w->resize(1500, 900);
        w->show();
        settle();
    }
    void make_units(const QStringList &names) {
        for (const QString &n : names) {
            w->units[n] = {};
            w->Video_paths[n] = QString();
            w->Video_rotations[n] = 0;
        }
        w->unit_order = names;
        w->refresh_unit_list(names.first());
        settle();
    }
};

} // namespace

TEST_F(UserTextWindowTest, UnitNamesShowAsTypedInTheListTheTitleAndTheAssistant) {
    const QStringList names = {QStringLiteral("<b>bold"), QStringLiteral("<img src=x>"), QStringLiteral("a &amp; b"),
                               QStringLiteral("<h1>BIG")};
    make_units(names);
    for (int row = 0; row < names.size(); ++row) {
        const QString &name = names.at(row);
        auto *cell = qobject_cast<UnitProcessCellWidget *>(
            w->unit_list_widget->indexWidget(w->unit_list_widget->model()->index(row, 1)));
        ASSERT_TRUE(cell) << row;
        EXPECT_EQ(shown(cell->name_label), name);
        EXPECT_EQ(shown_tip(cell->name_label->toolTip()), name);
        EXPECT_EQ(shown_tip(cell->toolTip()), name);
        EXPECT_EQ(w->unit_list_widget->model()->index(row, 1).data(Qt::AccessibleTextRole).toString(), name);

        w->current_unit = name;
        w->update_work_table_process_title();
        settle();
        EXPECT_EQ(shown_tip(w->lbl_work_table_process->toolTip()), name);
        EXPECT_EQ(w->lbl_work_table_process->textFormat(), Qt::PlainText);

        w->ensure_ai_workflow_assistant_panel()->refresh();
        EXPECT_EQ(shown(w->ai_workflow_assistant_panel->lbl_unit_badge), name);
    }
}

// The export refusal names the bad units as typed and says every reason,
// including the quote at either end, in each language.
TEST_F(UserTextWindowTest, ExportRefusalListsNamesAsTypedWithEveryReason) {
    const QString bad = QStringLiteral("<h1>BIG'");
    make_units({QStringLiteral("ok"), bad});
    for (const QString &language : qor::i18n::languages()) {
        w->change_language(language);
        prompter->asked.clear();
        EXPECT_FALSE(qortest::exportExcel(w, dirs.appDir() + QStringLiteral("/out.xlsx")));
        ASSERT_EQ(prompter->count(QStringLiteral("message")), 1) << language.toStdString();
        QString text = prompter->asked.back().text;
        ASSERT_TRUE(text.contains(bad)) << text.toStdString();
        EXPECT_TRUE(text.remove(bad).contains(QLatin1Char('\''))) << language.toStdString() << ": " << text.toStdString();
    }
}

// The empty-video hint names the button that adds a video.
TEST_F(UserTextWindowTest, EmptyVideoHintNamesTheAddButton) {
    for (const QString &language : qor::i18n::languages()) {
        w->change_language(language);
        const QString hint = rendered(w->update_video_placeholder_text());
        EXPECT_TRUE(hint.contains(*qor::i18n::lookup_text(language, QStringLiteral("btn_unit_add"))))
            << language.toStdString() << ": " << hint.toStdString();
        EXPECT_FALSE(qor::i18n::lookup_text(language, QStringLiteral("video_placeholder_hint"))
                         ->contains(*qor::i18n::lookup_text(language, QStringLiteral("btn_open"))))
            << language.toStdString();
    }
}

namespace {

// Whether a button, tab or buddy label would take a "&" of its text as the
// mark of a shortcut letter ("&&" shows one "&").
bool has_lone_ampersand(const QString &text) {
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('&')) continue;
        if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&')) ++i;
        else return true;
    }
    return false;
}

} // namespace

// Every label, badge, card, button and page title of every tab, the AI
// panels included, shows user names and translated texts as written: no
// markup taken from a name, no "&" taken as a shortcut mark.
TEST_F(UserTextWindowTest, EveryLabelAndButtonOfEveryTabShowsItsTextAsWritten) {
    const QStringList hostile = {QStringLiteral("<h1>BIG"), QStringLiteral("<img src=x>"), QStringLiteral("R&D <b>x")};
    make_units(hostile);
    for (const QString &n : hostile) {
        qor::WorkRow row;
        row.cycle = 1;
        row.work_element = n;
        row.unit_motion = n;
        row.end = row.interval = 2.0;
        w->units[n] = {row};
    }
    w->current_unit = hostile.first();
    w->refresh_unit_list(hostile.first());
    settle();
    for (const QString &language : qor::i18n::languages()) {
        SCOPED_TRACE(language.toStdString());
        w->change_language(language);
        for (int page = 0; page < w->tabs->count(); ++page) {
            w->tabs->setCurrentIndex(page);
            settle();
            if (w->ai_workflow_assistant_panel) w->ai_workflow_assistant_panel->refresh();
            for (QLabel *l : w->findChildren<QLabel *>()) {
                for (const QString &n : hostile)
                    if (l->text().contains(n))
                        EXPECT_TRUE(shown(l).contains(n)) << l->objectName().toStdString() << ": " << l->text().toStdString();
                if (l->buddy())
                    EXPECT_FALSE(has_lone_ampersand(l->text())) << l->objectName().toStdString() << ": " << l->text().toStdString();
            }
            for (QAbstractButton *b : w->findChildren<QAbstractButton *>())
                EXPECT_FALSE(has_lone_ampersand(b->text())) << b->objectName().toStdString() << ": " << b->text().toStdString();
            for (int i = 0; i < w->tabs->count(); ++i) EXPECT_FALSE(has_lone_ampersand(w->tabs->tabText(i)));
        }
    }
    // The caption of the process description reads as the table writes it.
    w->change_language(qor::i18n::kEnglish);
    QLabel *caption = w->ensure_ai_workflow_assistant_panel()->lbl_p2_desc_title;
    ASSERT_TRUE(caption && caption->buddy());
    QString read = caption->text();
    read.replace(QStringLiteral("&&"), QStringLiteral("&"));
    EXPECT_EQ(read, QStringLiteral("Process Description & Notes (Optional)"));
    // The pre-guide card's badge names the active process as typed.
    w->tabs->setCurrentWidget(w->ai_analysis_tab);
    settle();
    w->ai_workflow_assistant_panel->refresh();
    EXPECT_TRUE(shown(w->ai_workflow_assistant_panel->lbl_p2_unit_badge).endsWith(hostile.first()))
        << w->ai_workflow_assistant_panel->lbl_p2_unit_badge->text().toStdString();
}
