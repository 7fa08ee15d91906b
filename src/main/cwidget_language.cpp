// Live language switching: every fixed text of every page is set again from
// the translation table, the refreshes that build texts run again, the tab
// action buttons are fitted to their new labels, and Qt's own texts follow
// through its translation catalog.
#include "main/cwidget.h"

#include "app/controllers/ai_controller.h"
#include "app/controllers/analysis_controller.h"
#include "app/i18n.h"
#include "app/pyvalues.h"
#include "app/controllers/video_service.h"
#include "app/ui/accessible_name.h"
#include "app/ui/ai_analysis_panels.h"
#include "app/ui/ai_workflow_assistant_panel.h"
#include "app/ui/analysis_tabs.h"
#include "app/ui/help_button.h"
#include "app/ui/lob_views.h"
#include "app/ui/panel_minimum.h"
#include "app/ui/tab_action_bar.h"
#include "app/ui/unit_list_view.h"
#include "app/ui/user_text.h"
#include "app/ui/work_table_view.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QGraphicsView>
#include <QCheckBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTextBrowser>

using qor::i18n::tr_ui;

namespace {

// The key is plain Latin-1, but the English text is decoded as UTF-8 because some fallbacks lie
// outside Latin-1, such as the "✓" column title of the unit status table. Decoding both the same
// way would garble that title.
QString text_of(const char *key, const char *english) {
    return tr_ui(QString::fromLatin1(key), QString::fromUtf8(english));
}

// Sets the text of a label or button as written: on a button or a label that
// names a field (its buddy) a "&" would otherwise mark a shortcut letter.
// Nothing for none.
void set_text(QObject *w, const QString &text) {
    // qobject_cast gives null for a null pointer and for an object of another class, so callers
    // can pass optional members unchecked and anything that is neither a label nor a button stays
    // as it is. The buddy is read at this moment: a QLabel without one shows a "&" as it stands,
    // and doubling it there would show two.
    if (auto *label = qobject_cast<QLabel *>(w))
        label->setText(label->buddy() ? qor::ui::literal_ampersands(text) : text);
    else if (auto *button = qobject_cast<QAbstractButton *>(w))
        button->setText(qor::ui::literal_ampersands(text));
}

// The entry is the widget's name in the map and the key its row in the translation table. They
// often differ: entry "btn_add" takes "btn_ai_range_add" on one card and "btn_ai_label_add" on
// another. The widget is fetched as a plain QObject so that labels and buttons share this one
// path.
void set_entry_text(const qor::WidgetMap &map, const char *entry, const char *key, const char *english) {
    set_text(qor::widget_of<QObject>(map, QString::fromLatin1(entry)), text_of(key, english));
}

// Groups a caption widget with its translation key and English fallback, so that a call can write
// the three in braces. It owns nothing: the strings are literals, and the widget may be null,
// since set_text passes over null.
struct TextOf {
    QObject *widget;
    const char *key;
    const char *english;
};

// The title, the hint and the shared buttons of the range and part-label
// cards; the Add button's text is the card's own.
void retext_edit_card(const TextOf &title, const TextOf &hint, const qor::WidgetMap &m, const char *add_key,
                      const char *add_english) {
    // The title and the hint are members of the window, not entries of the map, so they are set
    // before the check for an empty map. A card whose button map is still empty gets its captions
    // all the same.
    set_text(title.widget, text_of(title.key, title.english));
    set_text(hint.widget, text_of(hint.key, hint.english));
    if (m.empty()) return;
    set_entry_text(m, "btn_add", add_key, add_english);
    set_entry_text(m, "btn_change", "btn_change", "Change");
    set_entry_text(m, "btn_delete", "btn_delete", "Delete");
    set_entry_text(m, "btn_toggle_all", "btn_ai_status_toggle_all", "Toggle All");
    set_entry_text(m, "btn_sort", "btn_sort", "Sort");
}

// Column titles of a table view, model-backed or item-based.
void set_column_titles(QObject *table, const QStringList &titles) {
    // The order of the tests matters. A QTableWidget is also a QTableView, so the general case has
    // to come last, or the item-based branch would never be reached. A null table fails the three
    // casts and nothing happens.
    if (auto *ai = qobject_cast<AIDataTableView *>(table)) {
        ai->setHorizontalHeaderLabels(titles);
    } else if (auto *items = qobject_cast<QTableWidget *>(table)) {
        items->setHorizontalHeaderLabels(titles);
    } else if (auto *view = qobject_cast<QTableView *>(table)) {
        // Titles go to columns by position and the loop stops at the shorter of the two: four
        // titles on a model with three columns set columns 0 to 2 and drop the fourth. A view
        // without a model is skipped. A model that does not implement setHeaderData refuses the
        // title and keeps its own.
        if (QAbstractItemModel *m = view->model())
            for (int c = 0; c < titles.size() && c < m->columnCount(); ++c)
                m->setHeaderData(c, Qt::Horizontal, titles.at(c));
    }
}

using qor::ui::name_after;

// Drops the buttons that have not been made and keeps the order of the rest, so that the fitting
// code gets no null pointer. Five buttons of which one is null give a list of four.
QList<QPushButton *> present(std::initializer_list<QPushButton *> buttons) {
    QList<QPushButton *> out;
    for (QPushButton *b : buttons)
        if (b) out.append(b);
    return out;
}

// Qt names a tab bar's scroll arrows once, when the bar is made: they are
// named again from Qt's catalog of the new language.
void retext_tab_bar_arrows(QWidget *root) {
    for (QTabBar *bar : root->findChildren<QTabBar *>()) {
        // The first string of each pair is the object name Qt gives the arrow, the second the
        // source text in Qt's "QTabBar" context. translate() reads the catalog installed at that
        // moment, so this must run after install_qt_translations. Without a matching entry it
        // returns the source text, which puts the English name back. The arrows are the bar's own
        // children, hence the direct search.
        for (auto [name, text] : {std::pair{"ScrollLeftButton", "Scroll Left"}, std::pair{"ScrollRightButton", "Scroll Right"}})
            if (auto *arrow = bar->findChild<QWidget *>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly))
                arrow->setAccessibleName(QCoreApplication::translate("QTabBar", text));
    }
}

QWidget *table_of(const qor::WidgetMap &m) { return qor::widget_of<QWidget>(m, QStringLiteral("table")); }

QObject *entry_of(const qor::WidgetMap &m, const char *entry) {
    return qor::widget_of<QObject>(m, QString::fromLatin1(entry));
}

// A view's viewport takes the focus with it and is the same control.
void name_viewport_after_view(QAbstractScrollArea *area) {
    // This only copies a name that is already there, so it has to run after the view itself has
    // been named. A view with no name is skipped, and its viewport keeps whatever name it had.
    if (area && !area->accessibleName().isEmpty()) area->viewport()->setAccessibleName(area->accessibleName());
}

// Tables, trees, lists and scroll areas take the focus with no words of their
// own: each is named after the caption above it, or the page it makes up.
void name_views(CWidget &w) {
    // Many names below are taken from captions, so the caption texts must already be in the new
    // language when this runs. apply_language therefore calls it as its last step.
    const QString pages = text_of("acc_main_tabs", "Pages");
    // The tab widget and its bar are two widgets, and the keyboard focus rests on the bar. Naming
    // only the outer widget would leave the focused one without words.
    if (w.tabs) {
        w.tabs->setAccessibleName(pages);
        w.tabs->tabBar()->setAccessibleName(pages);
    }
    // The name is a fixed text and does not follow the title label above the table: that label
    // reads "Project File" while the AI Analysis tab is current, but the table is the work table
    // on either tab.
    if (w.TableWidget_QOR) w.TableWidget_QOR->setAccessibleName(text_of("lbl_analysis_work_table", "Work Table"));
    name_after(w.unit_list_widget, w.label_2);
    w.name_ai_hidden_panel_views();
    name_after(qor::widget_of<QWidget>(w.line_settings_widgets, QStringLiteral("tree")),
               entry_of(w.line_settings_widgets, "lbl_tree_title"));
    name_after(qor::widget_of<QWidget>(w.line_settings_widgets, QStringLiteral("tbl_units")),
               entry_of(w.line_settings_widgets, "lbl_unit_title"));
    name_after(w.lob_summary_scroll, entry_of(w.lob_widgets, "lbl_lob_summary"));
    if (w.lob_summary_table) w.lob_summary_table->setAccessibleName(text_of("acc_lob_summary_table", "LOB summary table"));
    name_after(w.lob_timeline, entry_of(w.lob_widgets, "lbl_lob_timeline"));
    name_after(w.lob_temp_list, entry_of(w.lob_widgets, "lbl_lob_temp"));
    if (w.gv) w.gv->setAccessibleName(text_of("acc_video", "Video"));
    w.name_assistant_panel_views();
    if (w.settings_tab)
        if (auto *area = w.settings_tab->findChild<QScrollArea *>(QStringLiteral("settingsScrollArea")))
            area->setAccessibleName(text_of("tab_settings", "Settings"));
    // Comes after the names above, because it passes each view's name on to its viewport. The
    // search goes through the whole window, so it also reaches views that were named elsewhere,
    // such as the report browser and the usage log in apply_language.
    for (QAbstractScrollArea *area : w.findChildren<QAbstractScrollArea *>()) name_viewport_after_view(area);
}

} // namespace

// Names the tables of the four AI cards from their captions. The range and labeling captions are
// members of the window, while the video and unit status captions are the "title" entries of their
// own maps. It can run by itself, provided the captions have been set first.
void CWidget::name_ai_hidden_panel_views() {
    name_after(table_of(ai_range_widgets), lbl_ai_range_title);
    name_after(table_of(ai_labeling_widgets), lbl_ai_labeling_title);
    name_after(table_of(ai_video_widgets), entry_of(ai_video_widgets, "title"));
    name_after(table_of(ai_unit_status_widgets), entry_of(ai_unit_status_widgets, "title"));
    // The viewports are named here as well, so that a call from outside name_views leaves nothing
    // half done. Within name_views the closing loop repeats this step with the same words, which
    // changes nothing.
    for (const qor::WidgetMap *m : {&ai_range_widgets, &ai_labeling_widgets, &ai_video_widgets, &ai_unit_status_widgets})
        name_viewport_after_view(qor::widget_of<QAbstractScrollArea>(*m, QStringLiteral("table")));
}

// Does nothing until the assistant panel exists. Like the method for the hidden panels it names
// the viewport itself, so it does not depend on the closing loop of name_views.
void CWidget::name_assistant_panel_views() {
    if (!ai_workflow_assistant_panel) return;
    if (auto *area = ai_workflow_assistant_panel->findChild<QScrollArea *>(QStringLiteral("scroll_area"))) {
        area->setAccessibleName(text_of("ai.assistant_title", "AI Analysis Assistant"));
        name_viewport_after_view(area);
    }
}

void CWidget::change_language(const QString &language) {
    // A stored rate of exactly 0.0 counts as not set and is replaced by 1530.0. Another value
    // passes through unchanged, so 1400.0 stays 1400.0.
    const double rate = ai_cost_exchange_rate_krw != 0.0 ? ai_cost_exchange_rate_krw : 1530.0;
    // This call has to come first. The steps after it read the language it sets: the button states
    // compare current_lang with their own language, and the placeholder takes its words from the
    // translation table.
    apply_language(language, 2.5, 15.0, rate);
    update_language_button_states();
    update_video_placeholder_text();
    refresh_help_button_tooltips();
    name_help_buttons();
    // While is_initializing is set, the texts change but the settings are not written, so a
    // language applied during start-up does not cause a save by itself.
    if (!is_initializing) save_app_settings();
}

void CWidget::apply_language(const QString &language, double input_cost_per_1m_usd, double output_cost_per_1m_usd,
                             double exchange_rate_krw) {
    // The normalized form is what gets stored, because the language buttons compare it with the
    // i18n constants and lookup_text is asked with it. tr_ui takes no language and relies on
    // set_language instead. Both must therefore change together and before any text is set, or one
    // page would mix two languages.
    current_lang = qor::i18n::normalize_language(language);
    qor::i18n::set_language(current_lang);
    // Qt's own buttons and dialogs speak the same language.
    qor::i18n::install_qt_translations(current_lang);
    retext_tab_bar_arrows(this);

    // The page methods from here on set captions and labels only for widgets that exist. They come
    // before the fitting and the naming further down, which both work from the finished words.
    apply_tab_titles();
    if (manual_tab_widget) manual_tab_widget->set_page(qor::i18n::get_manual_html_content(current_lang));
    apply_ai_texts();
    apply_line_settings_texts();
    apply_settings_texts(input_cost_per_1m_usd, output_cost_per_1m_usd, exchange_rate_krw);
    apply_common_controls();
    apply_lob_texts();
    // The action buttons get their labels in three of the methods above: line settings, common
    // controls and LOB. Fitting them earlier would measure the words of the previous language.
    refit_tab_action_buttons();
    // Controls that show no words of their own are named in the new language.
    if (bar) bar->setAccessibleName(text_of("acc_play_position", "Playback position"));
    if (vol) vol->setAccessibleName(text_of("acc_volume", "Volume"));
    if (manual_browser_tab) manual_browser_tab->setAccessibleName(text_of("tab_manual", "Manual"));
    // From here to the end, controls take their names from captions that the calls above have just
    // set. Moved ahead of those calls, this code would give them the captions of the old language.
    name_after(qor::widget_of<QWidget>(ai_report_widgets, QStringLiteral("browser")), lbl_ai_report_title);
    name_after(qor::widget_of<QWidget>(azure_settings_widgets, QStringLiteral("usage_log")),
               qor::widget_of<QObject>(azure_settings_widgets, QStringLiteral("usage_log_title")));
    const qor::WidgetMap &lob = lob_widgets;
    auto lob_entry = [&lob](const char *entry) { return qor::widget_of<QObject>(lob, QString::fromLatin1(entry)); };
    // A spin box reads out its value, not the caption beside it, so it is named after that
    // caption. The two "tt" boxes have a check box as their caption, and the others have a label
    // from the LOB map.
    name_after(spin_lob_visible_count, lob_entry("lbl_lob_visible_count"));
    name_after(spin_lob_tt_current, chk_lob_tt_current);
    name_after(spin_lob_tt_target, chk_lob_tt_target);
    name_after(spin_lob_recovery_rate, lob_entry("lbl_lob_recovery_rate"));
    name_after(spin_lob_headcount, lob_entry("lbl_lob_headcount"));
    name_views(*this);
}

void CWidget::apply_tab_titles() {
    struct Title { QWidget *page; const char *key; const char *english; };
    for (const Title &t : {Title{analysis_tab, "tab_analysis", "Analysis"},
                           Title{ai_analysis_tab, "tab_ai_analysis", "AI Analysis"},
                           Title{line_settings_tab, "tab_line_settings", "Line Settings"},
                           Title{lob_tab, "tab_lob", "LOB Analysis"}, Title{ai_report_tab, "tab_ai_report", "AI Report"},
                           Title{manual_tab_widget, "tab_manual", "Manual"},
                           Title{settings_tab, "tab_settings", "Settings"}}) {
        // The tab is looked up by its page, not by a fixed number, so the titles stay right if
        // tabs are moved or left out. indexOf returns -1 for a page that is not in the tab widget,
        // and a missing page or tab widget gives -1 too; both are then skipped.
        const int index = (tabs && t.page) ? tabs->indexOf(t.page) : -1;
        if (index >= 0) tabs->setTabText(index, text_of(t.key, t.english));
    }
}

void CWidget::apply_ai_texts() {
    set_text(lbl_ai_analysis_title, text_of("lbl_ai_analysis_title", "AI Analysis"));
    set_text(lbl_ai_analysis_hint, text_of("lbl_ai_analysis_hint", "Run AI analysis on the selected processes."));
    set_text(lbl_ai_report_title, text_of("lbl_ai_report_title", "AI Report"));
    set_text(lbl_ai_report_hint, text_of("lbl_ai_report_hint", "Generate AI summaries and structured reports here."));
    if (!ai_report_widgets.empty()) {
        set_entry_text(ai_report_widgets, "lbl_unit", "lbl_ai_report_unit", "Analyzed Unit");
        // A combo box reads out its current item, not its caption: it is named here.
        name_after(qor::widget_of<QWidget>(ai_report_widgets, QStringLiteral("combo_units")),
                   qor::widget_of<QObject>(ai_report_widgets, QStringLiteral("lbl_unit")));
        // Only the empty page is written anew. When reports exist, the browser keeps what it
        // shows, because replacing it here would wipe the report being read.
        if (ai_reports.empty())
            if (auto *browser = qor::widget_of<QTextBrowser>(ai_report_widgets, QStringLiteral("browser")))
                browser->setHtml(qor::ai_report_empty_html());
        refresh_ai_report_units();
    }

    apply_ai_hidden_panel_texts();
    // Its refresh sets the fixed texts too.
    if (ai_workflow_assistant_panel) ai_workflow_assistant_panel->refresh_words();
}

// The hidden AI panels' texts, where they are made; their tables are
// refreshed either way, for what a refresh keeps in order beside them.
void CWidget::apply_ai_hidden_panel_texts() {
    retext_edit_card({lbl_ai_range_title, "lbl_ai_range_title", "Unit Range Setup"},
                     {lbl_ai_range_hint, "lbl_ai_range_hint", "Define the unit range and target scope for AI analysis."},
                     ai_range_widgets, "btn_ai_range_add", "Add Range");
    if (!ai_range_widgets.empty()) {
        const qor::WidgetMap &m = ai_range_widgets;
        set_entry_text(m, "lbl_detail", "lbl_auto_level", "Detail Level");
        if (auto *spin = qor::widget_of<QWidget>(m, QStringLiteral("spin_detail")))
            spin->setToolTip(text_of("tip_ai_detail_level", "Detail level 1-10 (motion smoothing 0.1-1.0 s). Lower values split more finely."));
        set_entry_text(m, "btn_cycle", "btn_ai_workflow_cycle", "Cycle Classify");
        set_entry_text(m, "btn_analyze", "btn_ai_workflow_analyze", "AI Analysis");
        set_entry_text(m, "btn_analyze_report", "btn_ai_workflow_analyze_report", "Analysis + Report");
        set_ai_range_status();
    }
    // The tables of this method are refreshed after their card's fixed texts and outside the check
    // for an empty map. Keep these calls outside when adding texts to a card, since the refresh is
    // also wanted for a card that has not been made.
    refresh_ai_unit_range_table();
    if (!ai_video_widgets.empty()) {
        const qor::WidgetMap &m = ai_video_widgets;
        set_entry_text(m, "title", "lbl_ai_video_title", "Video Management");
        set_entry_text(m, "btn_add", "btn_ai_video_add", "Add Video");
        set_entry_text(m, "btn_delete", "btn_ai_video_delete", "Delete Video");
        set_entry_text(m, "btn_mosaic", "btn_ai_video_mosaic", "Face Mosaic");
        set_entry_text(m, "btn_toggle_all", "btn_ai_status_toggle_all", "Toggle All");
        set_entry_text(m, "btn_sort", "btn_sort", "Sort");
    }
    refresh_ai_video_table();
    retext_edit_card({lbl_ai_labeling_title, "lbl_ai_labeling_title", "Part Labeling"},
                     {lbl_ai_labeling_hint, "lbl_ai_labeling_hint",
                      "Prepare part labels and mapping rules for AI recognition."},
                     ai_labeling_widgets, "btn_ai_label_add", "Add Label");
    if (!ai_labeling_widgets.empty()) set_ai_part_label_status();
    refresh_ai_part_label_table();
    if (!ai_unit_status_widgets.empty()) {
        const qor::WidgetMap &m = ai_unit_status_widgets;
        set_entry_text(m, "title", "lbl_ai_unit_list_title", "Unit List & AI Analysis");
        QStringList titles;
        // The order of the pairs is the order of the table's columns, because set_column_titles
        // matches them by position: the first pair names column 0 and the ninth column 8. A new
        // column needs its pair at the same place. Some keys are those of buttons, so heading and
        // button share one word. Building std::pair from literals turns them into const char
        // pointers, which gives the pairs one common type.
        for (const auto &[key, english] :
             {std::pair{"hdr_ai_status_check", "✓"}, std::pair{"btn_ai_workflow_analyze", "AI Analysis"},
              std::pair{"btn_ai_workflow_report", "Report"}, std::pair{"hdr_ai_unit_name", "Unit"},
              std::pair{"hdr_ai_unit_video", "Video"}, std::pair{"hdr_ai_workflow_cycle", "Cycle"},
              std::pair{"hdr_ai_workflow_representative", "Representative"},
              std::pair{"hdr_ai_workflow_description", "Description"}, std::pair{"hdr_ai_workflow_parts", "Parts"}})
            titles << text_of(key, english);
        set_column_titles(qor::widget_of<QObject>(m, QStringLiteral("table")), titles);
        set_entry_text(m, "btn_toggle_all", "btn_ai_status_toggle_all", "Toggle All");
        set_entry_text(m, "btn_sort", "btn_sort", "Sort");
        set_entry_text(m, "btn_analyze", "btn_ai_workflow_analyze", "AI Analysis");
        set_entry_text(m, "btn_report", "btn_ai_workflow_report", "Report");
        set_entry_text(m, "btn_analyze_report", "btn_ai_workflow_analyze_report", "Analysis + Report");
    }
    refresh_ai_unit_status_table();
    if (!ai_workflow_widgets.empty()) {
        const qor::WidgetMap &m = ai_workflow_widgets;
        set_entry_text(m, "lbl_detail", "lbl_auto_level", "Detail Level");
        set_entry_text(m, "lbl_total", "lbl_ai_progress_total", "Total");
        set_entry_text(m, "lbl_unit", "lbl_ai_progress_unit", "Unit");
        set_entry_text(m, "lbl_disclaimer", "lbl_ai_result_disclaimer", "");
        // A running job keeps its progress line.
        if (!ai_cycle_job && !ai_analysis_job && !ai_report_job)
            set_entry_text(m, "lbl_status", "lbl_ai_progress_ready", "Ready");
    }
}

void CWidget::apply_line_settings_texts() {
    // An empty map stands for a page that has not been built. The return also skips the updates
    // and the dirty mark at the end, which would have nothing to work on.
    if (line_settings_widgets.empty()) return;
    const qor::WidgetMap &m = line_settings_widgets;
    set_text(line_settings_title_label, text_of("lbl_line_settings_title", "Line Settings"));
    set_text(line_settings_hint_label, text_of("lbl_line_settings_hint", ""));
    set_entry_text(m, "btn_load", "btn_load", "Load");
    set_entry_text(m, "btn_add", "btn_add_short", "Add");
    set_entry_text(m, "btn_save", "btn_save_project", "Save Project");
    set_entry_text(m, "btn_export", "btn_export_excel", "Export Excel");
    set_entry_text(m, "btn_reset", "btn_reset", "Reset");
    set_entry_text(m, "lbl_tree_title", "lbl_line_settings_tree", "Line Structure");
    set_entry_text(m, "lbl_tree_hint", "lbl_line_settings_tree_hint", "");
    set_entry_text(m, "btn_tree_add_line", "btn_line_add", "Add Line");
    set_entry_text(m, "btn_tree_add_child", "btn_line_settings_add_child", "Add Child");
    set_entry_text(m, "btn_tree_rename", "btn_line_settings_rename", "Rename");
    set_entry_text(m, "btn_tree_delete", "btn_delete", "Delete");
    set_entry_text(m, "lbl_unit_title", "lbl_line_settings_units", "Unit Placement");
    set_entry_text(m, "lbl_unit_hint", "lbl_line_settings_units_hint", "");
    if (auto *assign = qor::widget_of<QPushButton>(m, QStringLiteral("btn_assign_selected"))) {
        assign->setText(text_of("btn_line_settings_assign_selected", "Place Selected"));
        assign->setToolTip(text_of("tip_line_settings_assign_selected",
                                   "Apply the selected line, model, and section to selected unit cells."));
    }
    // These four titles are matched to the unit table by position, so they must keep the order of
    // its columns: unit name, line, model, section.
    set_column_titles(qor::widget_of<QObject>(m, QStringLiteral("tbl_units")),
                      {text_of("lbl_unit_name", "Unit Name"), text_of("lbl_line_settings_line", "Line"),
                       text_of("lbl_line_settings_model", "Model"), text_of("lbl_line_settings_section", "Section")});
    // The titles with their counts and the child button's word for the
    // selection; the tree and the table are built again when next shown.
    update_line_settings_title_counts();
    // Must stay below the plain captions set above. "btn_tree_add_child" has just been given its
    // general word, and this update replaces it with the one that fits the current selection; the
    // count update before it does the same for the two titles.
    update_line_settings_tree_buttons();
    mark_line_settings_dirty();
}

void CWidget::apply_settings_texts(double, double, double) {
    // The Settings page re-texts itself with the window's own prices.
    apply_azure_settings_language();
}

void CWidget::apply_common_controls() {
    set_text(btn_open, text_of("btn_open_change_video", "Replace Video"));
    // lookup_text returns an optional for the given language, so the English word is used only
    // where that language has no entry for the key. The same form is used below for the other
    // texts that bring their own fallback.
    set_text(btn_reset, qor::i18n::lookup_text(current_lang, QStringLiteral("btn_reset")).value_or(QStringLiteral("Reset")));
    set_text(btn_load_excel, qor::i18n::lookup_text(current_lang, QStringLiteral("btn_load")).value_or(QStringLiteral("Load")));
    set_text(btn_add_excel, text_of("btn_add_short", "Add"));
    set_text(btn_save_excel, text_of("btn_save_project", "Save Project"));
    set_text(btn_export_excel, text_of("btn_export_excel", "Export Excel"));
    set_text(btn_auto_classify, text_of("btn_auto_classify_toolbar", "Auto Classify"));
    set_text(lbl_auto_classify_title, text_of("btn_auto_classify", "Auto Classify"));
    // The form's frame buttons are hidden behind the transport bar, yet readable.
    set_text(btn_prev, text_of("btn_prev", "Prev"));
    set_text(btn_pause, text_of("btn_pause", "Pause"));
    set_text(btn_forward, text_of("btn_forward", "Next"));
    if (btn_auto_classify_area && analysis_controller) analysis_controller->update_area_button_state();
    set_text(lbl_auto_std, text_of("lbl_auto_level", "Detail Level"));
    set_text(lbl_auto_detail_panel, text_of("lbl_auto_detail", "Classification Detail"));
    set_text(btn_unit_add, text_of("btn_unit_add", "+ Add Process"));
    if (btn_unit_remove) {
        // The button shows an icon without words when the style offers a trash icon. If it offers
        // none, the letter "D" keeps the button from being blank. The tooltip carries the full
        // meaning in either case.
        const QIcon trash = style()->standardIcon(QStyle::SP_TrashIcon);
        btn_unit_remove->setIcon(trash);
        btn_unit_remove->setText(trash.isNull() ? QStringLiteral("D") : QString());
        btn_unit_remove->setToolTip(text_of("tip_unit_remove", "Delete selected process(es)"));
    }
    set_text(btn_unit_select_all, text_of("btn_unit_select_all", "Select All"));
    set_text(btn_unit_sort, text_of("btn_unit_sort", "Sort"));
    if (btn_unit_rename) {
        btn_unit_rename->setText(text_of("btn_unit_rename", "Rename"));
        btn_unit_rename->setToolTip(text_of("tip_unit_rename", "Rename selected process"));
    }
    update_area_display_button();
    set_text(btn_unit_up, QStringLiteral("▲"));
    set_text(btn_unit_down, QStringLiteral("▼"));
    set_text(label, qor::i18n::lookup_text(current_lang, QStringLiteral("lbl_playlist")).value_or(QStringLiteral("Video Path")));
    set_text(label_2, text_of("lbl_analysis", "Process List"));
    // The work table title and the selection count are not fixed texts: the one depends on the
    // current tab, the other on the selection. Their own update methods build them again in the
    // new language.
    update_work_table_title_label();
    update_unit_selection_count();
    if (unit_list_widget) {
        // The list has two sets of column titles, one for the AI mode and one for the basic mode.
        // The mode is read from the list itself, so a language switch keeps the mode that is in
        // use.
        const bool ai_mode = unit_list_widget->_ai_analysis_mode;
        unit_list_widget->setHorizontalHeaderLabels(
            qor::i18n::tr_list(ai_mode ? QStringLiteral("unit_list_headers") : QStringLiteral("unit_list_basic_headers")));
        // Column 0 is made visible before the column layout is applied, so that the layout is
        // worked out with that column showing. This holds for both modes.
        unit_list_widget->setColumnHidden(0, false);
        unit_list_widget->apply_column_layout();
        // The cells made so far take the new words in place; rows made
        // later read them when they are made.
        unit_list_widget->retranslate_row_widgets();
    }
    update_work_table_process_title();
    // A blank status, or the ready text of any language, becomes the ready text; a message stays.
    if (!analysis_controller || !analysis_controller->retext_classify_status())
        if (qor::ui::shows_idle_text(lbl_auto_classify_status))
            qor::ui::set_idle_text(lbl_auto_classify_status, text_of("lbl_auto_status_ready", "Ready"));
    retext_transport_state();
    set_text(lbl_excel_text,
             qor::i18n::lookup_text(current_lang, QStringLiteral("lbl_excel_text")).value_or(QStringLiteral("Excel File:")));
    set_text(lbl_interval_sum_text, text_of("lbl_interval_sum", "Interval Total"));
    retext_player_tooltips();
    if (TableWidget_QOR) {
        // The translated titles are taken over only if there is exactly one for each field of a
        // row. A list that is too short or too long is ignored and the previous headerlabels stay,
        // because titles are matched to columns by position and a missing one would shift those
        // after it.
        const QStringList header = qor::i18n::tr_list(QStringLiteral("header"));
        if (header.size() == ROW_FIELD_COUNT) headerlabels = header;
        TableWidget_QOR->setHorizontalHeaderLabels(headerlabels);
        // The unit and process columns are part of the row but not shown in the table. They are
        // hidden again here, so the state after a language switch does not depend on what happened
        // to the columns before.
        TableWidget_QOR->setColumnHidden(COL_UNIT, true);
        TableWidget_QOR->setColumnHidden(COL_PROCESS, true);
        update_selection_info();
    }
    // Runs at the end, when the list title, the selection count and the unit buttons have their
    // new words, so that the row is fitted to these and not to the old ones.
    fit_unit_list_title_row();
}

void CWidget::retext_transport_state() {
    if (lob_state && lob_mp && lob_mp->player) {
        // The preview player shows no "no media" state: it is stopped until a segment plays.
        switch (lob_mp->player->playbackState()) {
        case QMediaPlayer::PlayingState: lob_state->setText(text_of("state_playing", "Playing")); break;
        case QMediaPlayer::PausedState: lob_state->setText(text_of("state_paused", "Paused")); break;
        case QMediaPlayer::StoppedState: lob_state->setText(text_of("state_stopped", "Stopped")); break;
        }
    }
    // The preview player above and the main player below are independent, so a missing main state
    // label ends the method only after the preview line has been done.
    if (!state) return;
    // The state line shows what the player is doing now, in the new language.
    const bool has_source = mp && mp->player && !mp->player->source().isEmpty();
    // The source is tested before the playback state because a player without media also reports
    // StoppedState. Without this test the line would read "Stopped" where "No Media" is meant.
    if (!has_source) {
        state->setText(qor::i18n::lookup_text(current_lang, QStringLiteral("state_media")).value_or(QStringLiteral("No Media")));
        return;
    }
    // A source was found, so mp and its player are known to exist here. updateState is handed the
    // English state word as its argument, not a translated one, whatever language is current.
    switch (mp->player->playbackState()) {
    case QMediaPlayer::PlayingState: updateState(QStringLiteral("Playing")); break;
    case QMediaPlayer::PausedState: updateState(QStringLiteral("Paused")); break;
    case QMediaPlayer::StoppedState: updateState(QStringLiteral("Stopped")); break;
    }
}

void CWidget::retext_player_tooltips() {
    struct Tip { QPushButton *button; const char *key; };
    // Pairs each transport button with the key of its tooltip. The buttons carry no text from
    // here, only the tooltip, and one that has not been made is skipped.
    for (const Tip &t : {Tip{btn_skip_m1, "tip_back_1s"},
                         Tip{btn_skip_m01, "tip_back_01s"},
                         Tip{btn_skip_m001, "tip_back_001s"},
                         Tip{btn_skip_p001, "tip_forward_001s"},
                         Tip{btn_skip_p01, "tip_forward_01s"},
                         Tip{btn_skip_p1, "tip_forward_1s"},
                         Tip{btn_stop, "tip_stop"},
                         Tip{btn_play, "tip_play_pause"}})
        if (t.button) t.button->setToolTip(tr_ui(QString::fromLatin1(t.key)));
    update_mute_button();
}

void CWidget::apply_lob_texts() {
    // The title label stands for the whole LOB page: while it is null, neither the texts nor the
    // refreshes further down run. Single controls are still tested one by one where they are used
    // directly.
    if (!lbl_lob_title) return;
    const qor::WidgetMap &m = lob_widgets;
    auto lob_text = [&m](const char *entry, const char *key, const char *english) {
        set_entry_text(m, entry, key, english);
    };
    set_text(lbl_lob_title, text_of("lbl_lob_title", "LOB Analysis"));
    lob_text("lbl_lob_hint", "lbl_lob_hint", "");
    lob_text("lbl_lob_selection", "lbl_lob_selection", "Selection");
    lob_text("lbl_lob_summary", "lbl_lob_summary", "Summary");
    // These three captions are not entries of lob_widgets. They are kept in the tab's own context
    // under the names "worst", "current" and "target". Without a tab, or for a name that is not
    // there, the lookup gives null and the caption is skipped.
    for (const auto &[entry, key] : {std::pair{"worst", "lbl_lob_base_worst"}, std::pair{"current", "lbl_lob_base_current"},
                                     std::pair{"target", "lbl_lob_base_target"}})
        if (QLabel *l = lob_tab ? lob_tab->context.lob_baseline_group_labels.value(QString::fromLatin1(entry)) : nullptr)
            l->setText(text_of(key, ""));
    lob_text("lbl_lob_filter_line", "lbl_lob_filter_line", "Line");
    lob_text("lbl_lob_filter_model", "lbl_lob_filter_model", "Model");
    lob_text("lbl_lob_filter_section", "lbl_lob_filter_section", "Section");
    lob_text("lbl_lob_preview", "lbl_lob_preview", "Preview");
    set_text(qor::widget_of<QObject>(m, QStringLiteral("lbl_lob_timeline")),
             tr_ui(QStringLiteral("lbl_lob_timeline")));
    set_text(btn_lob_load, qor::i18n::lookup_text(current_lang, QStringLiteral("btn_load")).value_or(QStringLiteral("Load")));
    set_text(btn_lob_save, text_of("btn_save_project", "Save Project"));
    set_text(btn_lob_export, text_of("btn_export_excel", "Export Excel"));
    set_text(btn_lob_add, text_of("btn_add_short", "Add"));
    if (btn_lob_reset) {
        btn_lob_reset->setText(qor::i18n::lookup_text(current_lang, QStringLiteral("btn_reset")).value_or(QStringLiteral("Reset")));
        btn_lob_reset->setToolTip(text_of("btn_reset_layout", "Reset Layout"));
    }
    set_text(chk_lob_preview, text_of("chk_lob_preview", "Preview"));
    lob_text("lbl_lob_worst_group", "lbl_lob_worst_group", "");
    set_text(chk_lob_worst_1, text_of("chk_lob_worst_1", ""));
    set_text(chk_lob_worst_2, text_of("chk_lob_worst_2", ""));
    set_text(chk_lob_worst_3, text_of("chk_lob_worst_3", ""));
    lob_text("lbl_lob_target_group", "lbl_lob_tt_group", "");
    set_text(chk_lob_tt_current, text_of("chk_lob_tt_current", ""));
    set_text(chk_lob_tt_target, text_of("chk_lob_tt_target", ""));
    set_text(chk_lob_timeline, text_of("chk_lob_timeline", ""));
    lob_text("lbl_lob_visible_count", "lbl_lob_visible_count", "");
    lob_text("lbl_lob_recovery_rate", "lbl_lob_recovery_rate", "");
    lob_text("lbl_lob_headcount", "lbl_lob_headcount", "");
    // QSpinBox shows its special text in place of the number while the value equals the minimum.
    // The word is stored in the box, so it has to be set again for each language; the value is not
    // touched.
    if (spin_lob_headcount) spin_lob_headcount->setSpecialValueText(text_of("lob_headcount_auto", "AUTO"));
    // The visible-lane count's "AUTO" is the same word as the headcount's.
    if (spin_lob_visible_count) spin_lob_visible_count->setSpecialValueText(text_of("lob_headcount_auto", "AUTO"));
    lob_text("lbl_lob_temp", "lbl_lob_temp", "Temp");
    set_text(btn_lob_to_temp, text_of("btn_lob_to_temp", ""));
    set_text(btn_lob_from_temp, text_of("btn_lob_from_temp", ""));
    set_text(btn_lob_reset_temp, text_of("btn_reset_timeline", "Reset Timeline"));
    // An empty table has no rows for the titles to name, so the titles, the cache and the layout
    // are then left alone. With rows, the titles must be set before the layout refresh, which
    // depends on how wide they are.
    if (lob_summary_table && lob_summary_table->rowCount() > 0) {
        lob_summary_table->setVerticalHeaderLabels(qor::i18n::tr_list(QStringLiteral("lob_summary_headers")));
        // The next summary refresh sets its row titles again in this language.
        _lob_summary_headers_cache.clear();
        // The lanes begin where the titles of the new language end.
        refresh_lob_layout_only();
    }
    // The filter buttons say what they let through in the new language.
    refresh_lob_filter_controls();
    // The figure captions follow the language with or without segments.
    render_lob_summary_stats(lob_model.get_lob_summary_rows(get_filtered_lob_unit_order()));
    // What the chart and the timeline write themselves: the rank badges and
    // the texts they show without lanes.
    if (lob_chart) lob_chart->update();
    // The timeline is rebuilt only when it has no lanes, since that is when it shows a text of its
    // own. With lanes the existing scene stays, and a language switch does not cost a full
    // rebuild.
    if (lob_timeline && lob_timeline->lane_order.isEmpty()) lob_timeline->rebuild_scene();
    // The selection info: its captions in the new language, or the prompt.
    if (!lob_model.lob_selected_key || lob_model.lob_selected_key->isEmpty())
        lob_text("lbl_lob_timeline_info", "lbl_lob_timeline_info_default",
                 "Select a segment on the timeline to see its details.");
    else
        update_lob_timeline_hover_label();
    // The selection line until a segment is chosen.
    if (!lob_model.lob_selected_key || lob_model.lob_selected_key->isEmpty())
        set_text(lbl_lob_selected, text_of("lbl_lob_select_prompt", "Select a segment in the LOB chart."));
}

void CWidget::refit_tab_action_buttons() {
    const qor::PxScale s = [](double v) { return qor::scale_px(v); };
    const QList<QPushButton *> analysis_group =
        present({btn_load_excel, btn_add_excel, btn_save_excel, btn_export_excel, btn_reset});
    // The widths are kept for this group alone, because its buttons sit in a bar whose own width
    // is fixed further down. The other two groups are fitted in the same way, each by itself, and
    // their widths are not needed afterwards.
    const QList<int> widths = qor::fit_tab_action_buttons(analysis_group, s);
    QList<QPushButton *> line_group;
    for (const char *key : {"btn_load", "btn_add", "btn_save", "btn_export", "btn_reset"})
        if (auto *b = qor::widget_of<QPushButton>(line_settings_widgets, QString::fromLatin1(key))) line_group.append(b);
    qor::fit_tab_action_buttons(line_group, s);
    qor::fit_tab_action_buttons(present({btn_lob_load, btn_lob_add, btn_lob_save, btn_lob_export, btn_lob_reset}), s);
    if (table_file_actions_bar && table_file_actions_bar->layout()) {
        // The bar must hold the buttons, the gaps between them and a small margin. Five buttons of
        // 80 with a spacing of 6 give 400 + 6 * 4 = 424, plus scale_px(4). There is one gap fewer
        // than there are buttons; the max() keeps an empty group at zero gaps where the plain sum
        // would give -1 and subtract a spacing.
        int total = 0;
        for (int w : widths) total += w;
        total += table_file_actions_bar->layout()->spacing() * std::max(0, static_cast<int>(widths.size()) - 1);
        table_file_actions_bar->setFixedWidth(total + scale_px(4));
    }
    // The halves' minimums follow their rows' new widths, so the page scrolls
    // to the toolbar's end instead of cutting it off.
    for (QWidget *half : {left_panel, right_panel}) qor::hold_content_minimum_width(half, scale_px(200));
}

// Passes the request on and does nothing while there is no controller. The optional is handed over
// as it came, so "no text given", which is how the language switch calls it, stays distinct from
// an empty text.
void CWidget::set_ai_range_status(const std::optional<QString> &text) {
    if (ai_controller) ai_controller->set_range_status(text);
}

void CWidget::set_ai_part_label_status(const std::optional<QString> &text) {
    if (ai_controller) ai_controller->set_part_label_status(text);
}

void CWidget::update_language_button_states() {
    // The language is held by reference to one of the i18n constants, so an entry made from a
    // temporary string would not be fit to keep. The comparison below needs current_lang in its
    // normalized form, which apply_language sees to.
    struct Button { QPushButton *button; const QString &language; };
    for (const Button &b : {Button{btn_kr, qor::i18n::kKorean}, Button{btn_cn, qor::i18n::kChinese},
                            Button{btn_en, qor::i18n::kEnglish}}) {
        if (!b.button) continue;
        // The state is stored as the words "true" and "false", which a style sheet can match with
        // a property selector. At most one of the three buttons matches the current language.
        b.button->setProperty("langActive", current_lang == b.language ? QStringLiteral("true") : QStringLiteral("false"));
        // Qt does not apply a style sheet again when a dynamic property changes. Taking the style
        // off and putting it on makes it read the new value; without this pair the old button
        // would go on looking active.
        b.button->style()->unpolish(b.button);
        b.button->style()->polish(b.button);
    }
}

QString CWidget::update_video_placeholder_text() {
    // Both texts are escaped, so a "<" or "&" in a translation appears as a character and cannot
    // break the markup. The two are filled in by a single arg() call: chained calls would also
    // replace a "%2" that happened to stand in the title.
    const QString html =
        QStringLiteral("<div align=\"center\" style=\"color:#aeb6c2; font-size:26pt; font-weight:800;\">&#9658;</div>"
                       "<div align=\"center\" style=\"color:#9aa3b0; font-size:12pt; font-weight:700; "
                       "margin-top:6px;\">%1</div>"
                       "<div align=\"center\" style=\"color:#6b7480; font-size:9pt; margin-top:3px;\">%2</div>")
            .arg(py::html_escape(text_of("video_placeholder_title", "Open a video to begin")),
                 py::html_escape(text_of("video_placeholder_hint", "Drag a file here, or press + Add Process")));
    // The HTML is returned even when there is no placeholder label to show it. The format is set
    // to rich text outright, so the label does not have to guess from the content.
    if (video_placeholder) {
        video_placeholder->setTextFormat(Qt::RichText);
        video_placeholder->setText(html);
    }
    return html;
}

void CWidget::update_video_placeholder() {
    if (!video_placeholder) return;
    // A missing player counts as having no source, so the placeholder is also shown before a
    // player has been made.
    const bool no_source = !mp || !mp->player || mp->player->source().isEmpty();
    video_placeholder->setVisible(no_source);
    if (no_source && video_container) {
        // The placeholder is laid over the video area: it takes the container's size at this
        // moment, and raise() puts it above its sibling widgets, which could otherwise cover it.
        // Its size is not touched while a source is loaded.
        video_placeholder->resize(video_container->size());
        video_placeholder->raise();
    }
}

void CWidget::update_work_table_title_label() {
    if (!lbl_work_table_title) return;
    // The current tab is read at the time of the call, so the title is only right if this runs
    // after a change of tab as well as after a change of language. If the tabs or the AI page are
    // missing, the title is "Work Table".
    const bool ai_tab = tabs && ai_analysis_tab && tabs->currentWidget() == ai_analysis_tab;
    lbl_work_table_title->setText(ai_tab ? text_of("lbl_ai_project_file", "Project File")
                                         : text_of("lbl_analysis_work_table", "Work Table"));
}
