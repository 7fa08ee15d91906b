// The Export Excel command through the window: the dialog, the extension
// rule, the refusal of names that cannot be sheets, and both files written.
#include "main/cwidget.h"
#include "app/i18n.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class ExportWindow : public ::testing::Test {
protected:
    void SetUp() override {
        qor::i18n::set_language(QStringLiteral("English"));
        CWidget::resource_overrides() = {};
        w = new CWidget;
        auto p = std::make_unique<ScriptedPrompter>();
        prompter = p.get();
        w->setPrompter(std::move(p));
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
    void TearDown() override { delete w; }
    void add_unit(const QString &name) {
        qor::WorkRow r;
        r.unit = name;
        r.cycle = 1;
        r.interval = 2.5;
        r.end = 2.5;
        w->units.insert(name, {r});
        w->unit_order.append(name);
    }
    CWidget *w = nullptr;
    ScriptedPrompter *prompter = nullptr;
    QTemporaryDir dir;
};

TEST_F(ExportWindow, ExportWritesWorkbookAndDashboard) {
    add_unit(QStringLiteral("Press"));
    prompter->files.push_back({dir.filePath(QStringLiteral("out.xls"))});
    w->click_excel_export();
    const QString xlsx = dir.filePath(QStringLiteral("out.xlsx"));
    const QString html = dir.filePath(QStringLiteral("out_dashboard.html"));
    EXPECT_TRUE(QFile::exists(xlsx));
    EXPECT_TRUE(QFile::exists(html));
    ASSERT_FALSE(prompter->asked.empty());
    const auto &box = prompter->asked.back();
    EXPECT_EQ(box.title, QStringLiteral("Save Complete"));
    EXPECT_EQ(box.text, QStringLiteral("Excel and dashboard were saved successfully.\nExcel: %1\nDashboard: %2").arg(xlsx, html));
    EXPECT_EQ(w->lbl_excel_file->text(), xlsx);
}

TEST_F(ExportWindow, InvalidNamesAreRefusedAndNothingIsWritten) {
    add_unit(QStringLiteral("Press"));
    add_unit(QStringLiteral("press"));
    prompter->files.push_back({dir.filePath(QStringLiteral("bad.xlsx"))});
    w->click_excel_export();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
    ASSERT_FALSE(prompter->asked.empty());
    EXPECT_EQ(prompter->asked.back().title, QStringLiteral("Save Fail"));
    EXPECT_TRUE(prompter->asked.back().text.startsWith(
        QStringLiteral("Excel export cannot continue because these Unit names are invalid: press\n\n")));
}

// The workbook written, the dashboard's folder not writable: the message says so.
TEST_F(ExportWindow, DashboardFailureIsReportedAsSuch) {
    add_unit(QStringLiteral("Press"));
    const QString blocker = dir.filePath(QStringLiteral("out_dashboard.html"));
    ASSERT_TRUE(QDir().mkpath(blocker));  // a folder where the page should go
    const QString xlsx = dir.filePath(QStringLiteral("out.xlsx"));
    EXPECT_TRUE(w->save_excel_to_path(xlsx));
    EXPECT_TRUE(QFile::exists(xlsx));
    ASSERT_FALSE(prompter->asked.empty());
    EXPECT_EQ(prompter->asked.back().title, QStringLiteral("Save Fail"));
    EXPECT_EQ(prompter->asked.back().text,
              QStringLiteral("The Excel workbook was saved, but the dashboard could not be written.\nExcel: %1").arg(xlsx));
}

} // namespace
