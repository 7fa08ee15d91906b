#include "app/ui/settings_tab.h"

#include "app/i18n.h"
#include "app/pyvalues.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using qor::i18n::tr_ui;

namespace qor {

WidgetMap build_azure_settings_tab(const PxScale &s, double input_cost, double output_cost, double rate) {
    WidgetMap m;
    auto *tab = new QWidget;
    tab->setObjectName(QStringLiteral("settings_page"));
    m[QStringLiteral("tab")] = tab;
    auto *outer = new QVBoxLayout(tab);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(tab);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *body = new QWidget;
    scroll->setWidget(body);
    auto *root = new QVBoxLayout(body);
    root->setContentsMargins(s(16), s(16), s(16), s(16));
    root->setSpacing(s(10));

    auto label = [&](const char *key, const char *text_key, const char *def, QWidget *parent) {
        auto *l = new QLabel(tr_ui(QString::fromLatin1(text_key), QString::fromUtf8(def)), parent);
        m[QString::fromLatin1(key)] = l;
        return l;
    };
    auto *title = label("title", "lbl_settings_title", "Azure OpenAI Settings", body);
    title->setStyleSheet(QStringLiteral("color: #a50034; font-size: %1px; font-weight: 800;").arg(s(16)));
    root->addWidget(title);
    auto *hint = label("hint", "lbl_settings_hint",
                       "Enter the Azure OpenAI connection used by the AI analysis.", body);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #5f6673;"));
    root->addWidget(hint);

    auto *azure = new QGroupBox(body);
    auto *form = new QFormLayout(azure);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->setHorizontalSpacing(s(10));
    form->setVerticalSpacing(s(8));
    struct Field { const char *lbl, *text_key, *def, *edit; };
    for (const Field &f : {Field{"lbl_api_key", "lbl_api_key", "API Key", "edit_api_key"},
                           Field{"lbl_endpoint", "lbl_endpoint", "Endpoint", "edit_endpoint"},
                           Field{"lbl_deployment", "lbl_deployment", "Deployment", "edit_deployment"},
                           Field{"lbl_api_version", "lbl_api_version", "API Version", "edit_api_version"}}) {
        auto *edit = new QLineEdit(azure);
        edit->setMinimumWidth(s(360));
        if (QLatin1String(f.edit) == QLatin1String("edit_api_key")) edit->setEchoMode(QLineEdit::Password);
        m[QString::fromLatin1(f.edit)] = edit;
        form->addRow(label(f.lbl, f.text_key, f.def, azure), edit);
    }
    root->addWidget(azure);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(s(8));
    auto *save = new QPushButton(tr_ui(QStringLiteral("btn_save"), QStringLiteral("Save")), body);
    save->setObjectName(QStringLiteral("btn_settings_save"));
    m[QStringLiteral("btn_save")] = save;
    auto *test = new QPushButton(tr_ui(QStringLiteral("btn_connection_test"), QStringLiteral("Connection Test")), body);
    test->setObjectName(QStringLiteral("btn_connection_test"));
    m[QStringLiteral("btn_connection_test")] = test;
    configure_tab_action_buttons({save, test}, s);
    buttons->addWidget(save);
    buttons->addWidget(test);
    buttons->addStretch(1);
    root->addLayout(buttons);
    auto *status = new QLabel(body);
    status->setWordWrap(true);
    status->setStyleSheet(QStringLiteral("color: #334155;"));
    m[QStringLiteral("status")] = status;
    root->addWidget(status);

    auto *cost = new QGroupBox(body);
    auto *cl = new QGridLayout(cost);
    cl->setHorizontalSpacing(s(10));
    cl->setVerticalSpacing(s(8));
    auto *cost_title = label("lbl_cost_title", "lbl_cost_title", "AI Cost", cost);
    cost_title->setStyleSheet(QStringLiteral("font-weight: 800; color: #1f2430;"));
    cl->addWidget(cost_title, 0, 0, 1, 2);
    auto rate_field = [&](int row, const char *lbl, const char *text_key, const char *def, const char *val,
                          const QString &text, bool editable) {
        cl->addWidget(label(lbl, text_key, def, cost), row, 0);
        auto *e = new QLineEdit(text, cost);
        e->setReadOnly(!editable);
        e->setMaximumWidth(s(160));
        m[QString::fromLatin1(val)] = e;
        cl->addWidget(e, row, 1);
    };
    rate_field(1, "lbl_input_rate", "lbl_input_rate", "Input (USD / 1M tokens)", "val_input_rate",
               py::float_repr(input_cost), false);
    rate_field(2, "lbl_output_rate", "lbl_output_rate", "Output (USD / 1M tokens)", "val_output_rate",
               py::float_repr(output_cost), false);
    rate_field(3, "lbl_exchange_rate", "lbl_exchange_rate", "Exchange rate (KRW / USD)", "val_exchange_rate",
               py::fixed_grouped(rate, 1), true);
    auto *note = label("lbl_cost_note", "lbl_cost_note", "Costs are estimates from the token counts.", cost);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #5f6673;"));
    cl->addWidget(note, 4, 0, 1, 2);
    cl->setColumnStretch(2, 1);
    root->addWidget(cost);

    auto *usage = new QGroupBox(body);
    auto *ul = new QGridLayout(usage);
    ul->setHorizontalSpacing(s(10));
    ul->setVerticalSpacing(s(6));
    auto *usage_title = label("usage_title", "lbl_usage_title", "Token Usage", usage);
    usage_title->setStyleSheet(QStringLiteral("font-weight: 800; color: #1f2430;"));
    ul->addWidget(usage_title, 0, 0, 1, 2);
    struct Usage { const char *key, *def; };
    int row = 1;
    for (const Usage &u : {Usage{"lbl_usage_units", "Analyzed units"}, Usage{"lbl_usage_prompt", "Prompt tokens"},
                           Usage{"lbl_usage_completion", "Completion tokens"}, Usage{"lbl_usage_total", "Total tokens"},
                           Usage{"lbl_usage_avg", "Average per unit"}, Usage{"lbl_usage_cost", "Average cost per unit"},
                           Usage{"lbl_usage_cumulative_cost", "Cumulative cost"},
                           Usage{"lbl_usage_log", "Entries"}}) {
        ul->addWidget(label(u.key, u.key, u.def, usage), row, 0);
        auto *v = new QLabel(QStringLiteral("-"), usage);
        m[QStringLiteral("val_") + QString::fromLatin1(u.key).mid(4)] = v;
        ul->addWidget(v, row, 1);
        ++row;
    }
    ul->setColumnStretch(2, 1);
    root->addWidget(usage);
    auto *log_title = label("usage_log_title", "lbl_usage_log_title", "Usage Log", body);
    log_title->setStyleSheet(QStringLiteral("font-weight: 800; color: #1f2430;"));
    root->addWidget(log_title);
    auto *log = new QListWidget(body);
    log->setMinimumHeight(s(120));
    m[QStringLiteral("usage_log")] = log;
    root->addWidget(log, 1);
    return m;
}

} // namespace qor
