// The hidden AI cards and their tables inside the window: the cards' named
// widgets and the swapped tables, the status, range and part-label tables'
// rebuilds, edits, checks, deletion and sorting, the Space key and presses
// on the tables, and the context restore on entering the AI Analysis tab.
#include "app/controllers/ai_controller.h"
#include "app/i18n.h"
#include "main/cwidget.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class AiTablesWindow : public ::testing::Test {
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
    void TearDown() override {
        delete w;
        qor::i18n::set_language(QStringLiteral("English"));
    }
    AIDataTableView *table_of(const qor::WidgetMap &m) const {
        return qor::widget_of<AIDataTableView>(m, QStringLiteral("table"));
    }
    CWidget *w = nullptr;
    ScriptedPrompter *prompter = nullptr;
};

QStringList keys_of(const qor::WidgetMap &m) {
    QStringList out;
    for (const auto &kv : m) out << kv.first;
    return out;
}

} // namespace

TEST_F(AiTablesWindow, CardsHoldTheirNamedWidgetsAndModelBackedTables) {
    EXPECT_EQ(keys_of(w->ai_range_widgets),
              QStringList({"btn_add", "btn_change", "btn_delete", "btn_toggle_all", "btn_sort", "lbl_detail",
                           "spin_detail", "btn_cycle", "btn_analyze", "btn_analyze_report", "status", "table"}));
    EXPECT_EQ(keys_of(w->ai_labeling_widgets),
              QStringList({"btn_add", "btn_change", "btn_delete", "btn_toggle_all", "btn_sort", "status", "table"}));
    EXPECT_EQ(keys_of(w->ai_video_widgets),
              QStringList({"title", "btn_add", "btn_delete", "btn_mosaic", "btn_toggle_all", "btn_sort", "table"}));
    EXPECT_EQ(keys_of(w->ai_unit_status_widgets), QStringList({"title", "btn_toggle_all", "btn_sort", "btn_analyze",
                                                               "btn_report", "btn_analyze_report", "table"}));
    EXPECT_EQ(keys_of(w->ai_workflow_widgets),
              QStringList({"lbl_total", "bar_total", "lbl_unit", "bar_unit", "lbl_status", "lbl_disclaimer"}));

    struct Case { const qor::WidgetMap *map; const char *name; const char *kind; int min_height; int columns; };
    for (const Case &c : {Case{&w->ai_range_widgets, "table_ai_unit_ranges", "range", 180, 4},
                          Case{&w->ai_video_widgets, "table_ai_video_management", "video", 150, 3},
                          Case{&w->ai_labeling_widgets, "table_ai_part_labels", "part", 180, 3},
                          Case{&w->ai_unit_status_widgets, "table_ai_unit_status", "status", 160, 9}}) {
        SCOPED_TRACE(c.name);
        AIDataTableView *t = table_of(*c.map);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->objectName(), c.name);
        EXPECT_EQ(t->kind, c.kind);
        EXPECT_EQ(t->minimumHeight(), w->scale_px(c.min_height));
        EXPECT_EQ(t->columnCount(), c.columns);
        EXPECT_EQ(t->data_model()->headerData(0, Qt::Horizontal).toString(), "✓");
        EXPECT_NE(t->parentWidget(), nullptr);
    }
    EXPECT_EQ(w->ai_unit_status_table, table_of(w->ai_unit_status_widgets));
    EXPECT_EQ(table_of(w->ai_range_widgets)->data_model()->headerData(3, Qt::Horizontal).toString(),
              "Process Description");
    EXPECT_EQ(w->ai_unit_status_table->data_model()->headerData(8, Qt::Horizontal).toString(),
              "2. Part labels (video)");

    auto *spin = qor::widget_of<QDoubleSpinBox>(w->ai_range_widgets, QStringLiteral("spin_detail"));
    ASSERT_NE(spin, nullptr);
    EXPECT_EQ(spin->value(), 5.0);
    EXPECT_EQ(spin->decimals(), 0);
    for (const qor::WidgetMap *m : {&w->ai_range_widgets, &w->ai_labeling_widgets, &w->ai_video_widgets,
                                    &w->ai_unit_status_widgets})
        for (const auto &kv : *m)
            if (auto *b = qobject_cast<QAbstractButton *>(kv.second)) EXPECT_EQ(b->focusPolicy(), Qt::NoFocus) << kv.first.toStdString();
    EXPECT_EQ(qor::widget_of<QAbstractButton>(w->ai_range_widgets, QStringLiteral("btn_cycle"))->objectName(),
              "btn_ai_range_cycle");
    EXPECT_FALSE(w->ai_range_panel->isVisibleTo(w));
    EXPECT_FALSE(w->ai_unit_status_panel->isVisibleTo(w));
}
