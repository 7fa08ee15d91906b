// LOB filters: the Line, Model and Section drop-down lists that narrow the lanes.
#include "main/cwidget.h"

#include "app/models/shown_text.h"
#include "app/i18n.h"
#include "app/models/line_settings.h"
#include "app/models/project_state.h"
#include "app/ui/accessible_name.h"
#include "app/ui/user_text.h"
#include "app/ui/style_sheet.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

using qor::i18n::tr_ui;

namespace {
const char *const kLevels[] = {"line", "model", "section"};

// Menu entries and buttons read "&" as the mark of a shortcut letter; names
// like "R&D" must show as they are written.
QString shown_literally(const QString &text) { return qor::ui::literal_ampersands(qor::shown_text(text)); }
} // namespace

void CWidget::initialize_lob_filter_controls() {
    for (const char *level : kLevels) {
        const QString key = QString::fromLatin1(level);
        auto *button = qor::widget_of<QToolButton>(lob_widgets, QStringLiteral("btn_lob_filter_") + key);
        if (!button) continue;
        auto *menu = new QMenu(button);
        button->setMenu(menu);
        lob_filter_menus.insert(key, menu);
    }
    refresh_lob_filter_controls(false);
}

QStringList CWidget::get_lob_filter_options(const QString &filter_key) const {
    return qor::get_lob_filter_options(unit_order, unit_line_assignments, lob_filter_states, filter_key);
}

QString CWidget::format_lob_filter_button_text(const QStringList &selected_values) const {
    return qor::format_lob_filter_button_text(selected_values,
                                              tr_ui(QStringLiteral("lob_filter_all"), QStringLiteral("All")),
                                              current_lang);
}

void CWidget::update_lob_filter_visual_state(const QString &filter_key, bool is_active, bool is_enabled) {
    auto *card = qor::widget_of<QWidget>(lob_widgets, QStringLiteral("lob_") + filter_key + QStringLiteral("_filter_card"));
    auto *button = qor::widget_of<QToolButton>(lob_widgets, QStringLiteral("btn_lob_filter_") + filter_key);
    if (!card || !button) return;
    card->setEnabled(is_enabled);
    // Every refresh of the filters marks both; most are unchanged and left as they are.
    qor::restyle(card, "active", is_active);
    qor::restyle(button, "active", is_active);
}

void CWidget::refresh_lob_filter_menu(const QString &filter_key) {
    QMenu *menu = lob_filter_menus.value(filter_key);
    auto *button = qor::widget_of<QToolButton>(lob_widgets, QStringLiteral("btn_lob_filter_") + filter_key);
    if (!menu || !button) return;
    const QStringList options = get_lob_filter_options(filter_key);
    // A value no eligible unit carries any more leaves the selection for good.
    QSet<QString> &selection = lob_filter_states[filter_key];
    QSet<QString> kept;
    for (const QString &v : selection)
        if (options.contains(v)) kept.insert(v);
    selection = kept;
    const QSet<QString> chosen = selection;
    const bool was = _lob_filter_menu_updating;
    _lob_filter_menu_updating = true;
    menu->clear();
    QAction *all = menu->addAction(tr_ui(QStringLiteral("lob_filter_all"), QStringLiteral("All")));
    all->setCheckable(true);
    all->setChecked(chosen.isEmpty());
    connect(all, &QAction::toggled, this, [this, filter_key](bool on) { on_lob_filter_all_toggled(filter_key, on); });
    if (!options.isEmpty()) menu->addSeparator();
    for (const QString &value : options) {
        QAction *a = menu->addAction(shown_literally(value));
        a->setCheckable(true);
        a->setChecked(chosen.contains(value));
        connect(a, &QAction::toggled, this,
                [this, filter_key, value](bool on) { on_lob_filter_option_toggled(filter_key, value, on); });
    }
    _lob_filter_menu_updating = was;
    const QString shown = format_lob_filter_button_text(qor::sorted_code_point(chosen));
    button->setText(shown_literally(shown));
    // Three buttons that all read "All" are told apart by their captions: "Line: All".
    const QString caption = qor::ui::caption_name(
        qor::widget_of<QObject>(lob_widgets, QStringLiteral("lbl_lob_filter_") + filter_key));
    button->setAccessibleName(tr_ui(QStringLiteral("acc_lob_filter"), QStringLiteral("{label}: {name}"),
                                    {{QStringLiteral("label"), caption}, {QStringLiteral("name"), shown}}));
    button->setEnabled(!options.isEmpty());
    update_lob_filter_visual_state(filter_key, !chosen.isEmpty(), !options.isEmpty());
}

void CWidget::refresh_lob_filter_controls(bool schedule_refresh) {
    if (lob_filter_menus.isEmpty()) return;
    for (const char *level : kLevels) refresh_lob_filter_menu(QString::fromLatin1(level));
    if (schedule_refresh && !bulk_loading && !is_initializing) schedule_lob_refresh();
}

namespace {
// The menus are rebuilt after the toggling entry has finished its signal:
// rebuilding deletes that entry.
void refresh_filters_soon(CWidget *w) {
    QPointer<CWidget> self(w);
    QTimer::singleShot(0, w, [self] {
        if (self) self->refresh_lob_filter_controls(true);
    });
}
} // namespace

void CWidget::on_lob_filter_all_toggled(const QString &filter_key, bool checked) {
    if (_lob_filter_menu_updating) return;
    if (!checked) {
        // The checked "All" clicked again stays checked; the selection is unchanged.
        refresh_filters_soon(this);
        return;
    }
    lob_filter_states[filter_key].clear();
    refresh_filters_soon(this);
}

void CWidget::on_lob_filter_option_toggled(const QString &filter_key, const QString &value, bool checked) {
    if (_lob_filter_menu_updating) return;
    if (checked) lob_filter_states[filter_key].insert(value);
    else lob_filter_states[filter_key].remove(value);
    refresh_filters_soon(this);
}
