/*
 * Builds a scrolling page of connection fields, cost figures and usage metrics, and returns a map
 * from string keys to the widgets that outside code needs to reach. The cost and usage captions
 * come translated from a table while the page is built; the header, field labels and buttons start
 * with fixed English text. A second function later walks both caption tables, finds each widget
 * through the map and rewrites its text, so the widget names in the tables must match the keys
 * stored during the build. No signals are connected here.
 */
#include "app/ui/settings_tab.h"

#include "app/i18n.h"
#include "app/services/ai_usage.h"
#include "app/ui/panel_minimum.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTextBrowser>
#include <QVBoxLayout>

using qor::i18n::tr_ui;

namespace qor {

namespace {

// Ties one entry of the widget map to a translation. The two names may differ: the widget
// "lbl_api_key" is translated under the key "lbl_azure_api_key".
struct Caption {
    const char *widget;
    const char *key;
    const char *text;
};

// The captions the language application writes; the cost and usage captions
// are also translated when the page is built.
const Caption kAzureCaptions[] = {
    {"title", "lbl_settings_title", "API Configuration"},
    {"hint", "lbl_settings_hint",
     "Configure Azure OpenAI credentials and endpoint settings. Saving also syncs a .env file for the AI engine."},
    {"lbl_api_key", "lbl_azure_api_key", "API Key"},
    {"lbl_endpoint", "lbl_azure_endpoint", "Endpoint URL"},
    {"lbl_deployment", "lbl_azure_deployment", "Deployment Name"},
    {"lbl_api_version", "lbl_azure_api_version", "API Version"},
    {"btn_save", "btn_save", "Save"},
    {"btn_connection_test", "btn_connection_test", "Connection Test"},
};
// Read both while the page is built and when its texts are applied. A widget name here that
// differs from the one the builder asks for gives an empty caption, with no error.
const Caption kCostCaptions[] = {
    {"lbl_cost_title", "lbl_ai_cost_title", "Cost Basis"},
    {"lbl_input_rate", "lbl_ai_cost_input_usd", "Input Cost / 1M Token (USD)"},
    {"lbl_output_rate", "lbl_ai_cost_output_usd", "Output Cost / 1M Token (USD)"},
    {"lbl_exchange_rate", "lbl_ai_cost_exchange", "Exchange Rate (KRW/USD)"},
    {"lbl_cost_note", "lbl_ai_cost_basis_note",
     "Token rates are fixed to Azure OpenAI GPT-5.4 pricing. The exchange rate can be edited and is saved "
     "automatically."},
    {"usage_title", "lbl_ai_usage_title", "AI Usage Summary"},
    {"lbl_usage_units", "lbl_ai_usage_units", "Analyzed Units"},
    {"lbl_usage_prompt", "lbl_ai_usage_prompt", "Prompt Tokens"},
    {"lbl_usage_completion", "lbl_ai_usage_completion", "Completion Tokens"},
    {"lbl_usage_total", "lbl_ai_usage_total", "Total Tokens"},
    {"lbl_usage_avg", "lbl_ai_usage_avg_per_unit", "Avg Tokens / Unit"},
    {"lbl_usage_cost", "lbl_ai_usage_cost_krw", "Avg Cost per Unit (KRW)"},
    {"lbl_usage_cumulative_cost", "lbl_ai_usage_cumulative_cost_krw", "Cumulative Cost (KRW)"},
    {"lbl_usage_log", "lbl_ai_usage_log_count", "Log Entries"},
    {"usage_log_title", "lbl_ai_usage_history_title", "Usage History"},
};

// The tables hold plain C strings, so the translation is looked up on each call instead of being
// fixed when the tables are initialised.
QString caption_text(const Caption &c) { return tr_ui(QString::fromLatin1(c.key), QString::fromUtf8(c.text)); }

// QLabel and QPushButton share no base class with setText, hence the casts. An object of another
// type is left unchanged.
void set_caption(QObject *w, const QString &text) {
    if (auto *l = qobject_cast<QLabel *>(w))
        l->setText(text);
    else if (auto *b = qobject_cast<QPushButton *>(w))
        b->setText(text);
}

// An example address of the form Azure OpenAI resources use.
const char kEndpointPlaceholder[] = "https://your-resource-name.openai.azure.com/";

} // namespace

WidgetMap build_azure_settings_tab(const PxScale &s, double input_cost, double output_cost, double rate) {
    WidgetMap m;
    auto *tab = new QWidget;
    tab->setObjectName(QStringLiteral("settings_page"));
    // The page has no parent yet, so the caller has to place or delete it. The other widgets end
    // up below it and are destroyed with it, after which the pointers in the map dangle.
    m[QStringLiteral("tab")] = tab;
    // The two cards are wider together than the smallest window: the page
    // scrolls instead of widening the window.
    auto *outer = new QVBoxLayout(tab);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new PageScrollArea(tab);
    scroll->setObjectName(QStringLiteral("settingsScrollArea"));
    // Lets the body grow with the viewport; otherwise it would keep its own size and the stretch
    // factors below would have no spare room to share.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    // Needs no parent here, because setWidget() hands ownership to the scroll area.
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("settingsBody"));
    scroll->setWidget(body);
    auto *root = new QVBoxLayout(body);
    root->setContentsMargins(s(20), s(20), s(20), s(20));
    root->setSpacing(s(14));

    // The page's looks are the application style sheet's, by object name.
    auto label = [&](const char *key, const QString &text, const char *object_name, QWidget *parent) {
        // Creates the label and registers it under its key, but does not place it: each caller
        // still has to add it to a layout.
        auto *l = new QLabel(text, parent);
        if (object_name) l->setObjectName(QString::fromLatin1(object_name));
        m[QString::fromLatin1(key)] = l;
        return l;
    };
    // Finds the text by widget name, so "lbl_input_rate" gets the "Input Cost / 1M Token (USD)"
    // row. A key without a row still yields a registered label, only empty.
    auto translated = [&](const char *key, const char *object_name, QWidget *parent) {
        for (const Caption &c : kCostCaptions)
            if (qstrcmp(c.widget, key) == 0) return label(key, caption_text(c), object_name, parent);
        return label(key, QString(), object_name, parent);
    };

    // Header card.
    auto *header = new QFrame(body);
    header->setObjectName(QStringLiteral("settingsHeaderCard"));
    auto *hl = new QVBoxLayout(header);
    hl->setContentsMargins(s(24), s(18), s(24), s(18));
    hl->setSpacing(s(6));
    auto *title = label("title", QStringLiteral("API Configuration (Azure OpenAI)"), "settingsTitle", header);
    auto *hint = label("hint", QStringLiteral("Configure Azure OpenAI credentials and endpoint settings."),
                       "settingsHint", header);
    hint->setWordWrap(true);
    hl->addWidget(title);
    hl->addWidget(hint);
    root->addWidget(header);

    auto *row = new QHBoxLayout;
    row->setSpacing(s(18));
    // The stretch gives spare height to the two cards, so the header stays compact.
    root->addLayout(row, 1);

    // Settings card.
    auto *card = new QFrame(body);
    card->setObjectName(QStringLiteral("settingsConfigCard"));
    card->setMinimumWidth(s(620));
    auto *cl = new QVBoxLayout(card);
    cl->setContentsMargins(s(28), s(28), s(28), s(28));
    cl->setSpacing(s(12));
    // Not entered in the map, so applying the texts leaves this heading as it is.
    auto *section = new QLabel(QStringLiteral("Azure OpenAI"), card);
    section->setObjectName(QStringLiteral("settingsSectionTitle"));
    cl->addWidget(section);
    struct Field { const char *lbl, *def, *edit, *placeholder; };
    // The label and edit names double as map keys, and the label names must also match the first
    // table for later translation.
    for (const Field &f : {Field{"lbl_api_key", "API Key", "edit_api_key", "AZURE_OPENAI_API_KEY"},
                           Field{"lbl_endpoint", "Endpoint URL", "edit_endpoint", kEndpointPlaceholder},
                           Field{"lbl_deployment", "Deployment Name", "edit_deployment", "gpt-5.4-mini"},
                           Field{"lbl_api_version", "API Version", "edit_api_version", "2025-04-01-preview"}}) {
        auto *block = new QVBoxLayout;
        block->setSpacing(s(6));
        auto *l = label(f.lbl, QString::fromLatin1(f.def), "settingsFieldLabel", card);
        auto *edit = new QLineEdit(card);
        edit->setObjectName(QString::fromLatin1(f.edit));
        edit->setMinimumHeight(s(42));
        edit->setPlaceholderText(QString::fromLatin1(f.placeholder));
        // Only the key is masked; the other three fields show what is typed.
        if (qstrcmp(f.edit, "edit_api_key") == 0) edit->setEchoMode(QLineEdit::Password);
        m[QString::fromLatin1(f.edit)] = edit;
        // A field is named by its caption, in whatever language the caption is in.
        l->setBuddy(edit);
        block->addWidget(l);
        block->addWidget(edit);
        cl->addLayout(block);
    }

    auto *cost = new QFrame(card);
    cost->setObjectName(QStringLiteral("settingsCostCard"));
    auto *costl = new QVBoxLayout(cost);
    costl->setContentsMargins(s(18), s(18), s(18), s(18));
    costl->setSpacing(s(10));
    auto *cost_title = translated("lbl_cost_title", "settingsSectionTitle", cost);
    costl->addWidget(cost_title);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(s(10));
    grid->setVerticalSpacing(s(8));
    int column = 0;
    QLabel *rate_caption = nullptr;
    for (const char *key : {"lbl_input_rate", "lbl_output_rate", "lbl_exchange_rate"}) {
        auto *l = translated(key, "settingsFieldLabel", cost);
        // Overwritten on each pass, so after the loop it holds the last label, the exchange rate
        // one. Reordering the keys would give the edit field below the wrong buddy.
        rate_caption = l;
        l->setWordWrap(true);
        grid->addWidget(l, 0, column++);
    }
    auto *in_value = label("val_input_rate", format_usd_price(input_cost), "settingsUsageValue", cost);
    auto *out_value = label("val_output_rate", format_usd_price(output_cost), "settingsUsageValue", cost);
    auto *rate_edit = new QLineEdit(format_exchange_rate(rate), cost);
    rate_edit->setObjectName(QStringLiteral("settingsCostEdit"));
    rate_edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Stored with a "val_" key like the two price labels, yet it is a QLineEdit, so it has to be
    // fetched as that type.
    m[QStringLiteral("val_exchange_rate")] = rate_edit;
    rate_caption->setBuddy(rate_edit);
    grid->addWidget(in_value, 1, 0);
    grid->addWidget(out_value, 1, 1);
    grid->addWidget(rate_edit, 1, 2);
    for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, 1);
    costl->addLayout(grid);
    auto *note = translated("lbl_cost_note", "settingsCostNote", cost);
    note->setWordWrap(true);
    costl->addWidget(note);
    cl->addWidget(cost);
    cl->addSpacing(s(6));

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(s(10));
    auto *save = new QPushButton(QStringLiteral("Save"), card);
    // The object name differs from the map key "btn_save"; a search by one will not find the
    // other.
    save->setObjectName(QStringLiteral("btn_settings_save"));
    auto *test = new QPushButton(QStringLiteral("Connection Test"), card);
    test->setObjectName(QStringLiteral("btn_connection_test"));
    for (QPushButton *b : {save, test}) {
        b->setMinimumHeight(s(42));
        b->setMinimumWidth(s(110));
        buttons->addWidget(b);
    }
    m[QStringLiteral("btn_save")] = save;
    m[QStringLiteral("btn_connection_test")] = test;
    buttons->addStretch(1);
    cl->addLayout(buttons);
    auto *status = label("status", QString(), "settingsStatus", card);
    // A long message wraps downwards instead of pushing the card wider.
    status->setWordWrap(true);
    cl->addWidget(status);
    cl->addStretch(1);
    // The stretch factors 6 and 5 divide the width once both minimums fit: of 1760 pixels for the
    // cards, this one gets 960 and the usage card 800.
    row->addWidget(card, 6);

    // Usage card.
    auto *usage = new QFrame(body);
    usage->setObjectName(QStringLiteral("settingsUsageCard"));
    // With the other card's 620, the gap of 18 and the side margins of 20 each, the body needs
    // 1198 units before scaling; in a narrower view it scrolls.
    usage->setMinimumWidth(s(520));
    auto *ul = new QVBoxLayout(usage);
    ul->setContentsMargins(s(20), s(20), s(20), s(20));
    ul->setSpacing(s(12));
    auto *usage_title = translated("usage_title", "settingsUsageTitle", usage);
    ul->addWidget(usage_title);
    auto *metrics = new QGridLayout;
    metrics->setSpacing(s(12));
    int index = 0;
    // Each suffix yields a caption key and a value key: "units" becomes "lbl_usage_units" and
    // "val_usage_units". The caption key needs a row in the cost table.
    for (const char *key : {"units", "prompt", "completion", "total", "avg", "cost", "cumulative_cost", "log"}) {
        auto *metric = new QFrame(usage);
        metric->setObjectName(QStringLiteral("settingsMetricCard"));
        auto *ml = new QVBoxLayout(metric);
        ml->setContentsMargins(s(14), s(14), s(14), s(14));
        ml->setSpacing(s(8));
        const QByteArray lbl_key = QByteArray("lbl_usage_") + key;
        const QByteArray val_key = QByteArray("val_usage_") + key;
        auto *l = translated(lbl_key.constData(), "settingsMetricLabel", metric);
        l->setWordWrap(true);
        // The dash stands until other code sets a value; applying the texts does not touch it.
        auto *v = label(val_key.constData(), QStringLiteral("-"), "settingsMetricValue", metric);
        ml->addWidget(l);
        ml->addWidget(v);
        ml->addStretch(1);
        // Fills two columns row by row: "cost" has index 5 and lands in row 2, column 1, and the
        // eight metrics make four rows.
        metrics->addWidget(metric, index / 2, index % 2);
        ++index;
    }
    ul->addLayout(metrics);
    auto *log_title = translated("usage_log_title", "settingsUsageSubTitle", usage);
    ul->addWidget(log_title);
    auto *log = new QTextBrowser(usage);
    log->setObjectName(QStringLiteral("settingsUsageLog"));
    log->setOpenExternalLinks(false);
    // Otherwise a click on a link would make the browser load its target in place of the log text.
    log->setOpenLinks(false);
    log->setMinimumHeight(s(240));
    m[QStringLiteral("usage_log")] = log;
    ul->addWidget(log, 1);
    row->addWidget(usage, 5);
    return m;
}

// Keys absent from the map are skipped. The connection fields, status, usage values and log keep
// their contents, but the rate field is overwritten, including anything typed there, so pass the
// rate that should remain visible. Its setText() emits textChanged when the text differs, but not
// textEdited.
void apply_azure_settings_tab_texts(const WidgetMap &m, double input_cost, double output_cost, double rate) {
    // Replaces the builder's fixed English too: the title changes from "API Configuration (Azure
    // OpenAI)" to the translation of "API Configuration".
    for (const Caption &c : kAzureCaptions)
        if (auto *const *w = m.find(QString::fromLatin1(c.widget))) set_caption(*w, caption_text(c));
    for (const Caption &c : kCostCaptions)
        if (auto *const *w = m.find(QString::fromLatin1(c.widget))) set_caption(*w, caption_text(c));
    if (auto *l = widget_of<QLabel>(m, QStringLiteral("val_input_rate"))) l->setText(format_usd_price(input_cost));
    if (auto *l = widget_of<QLabel>(m, QStringLiteral("val_output_rate"))) l->setText(format_usd_price(output_cost));
    if (auto *e = widget_of<QLineEdit>(m, QStringLiteral("val_exchange_rate"))) e->setText(format_exchange_rate(rate));
}

} // namespace qor
