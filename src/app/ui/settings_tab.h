#pragma once
// The Settings page: Azure connection fields, AI cost basis and token usage.
// The builder only lays the page out; the settings controller fills it.
#include "app/ui/tab_action_bar.h"
#include "app/ui/widget_map.h"

namespace qor {
// Keys: "tab", "title", "hint", "status", the Azure captions and fields
// ("lbl_api_key", "edit_api_key", "lbl_endpoint", "edit_endpoint",
// "lbl_deployment", "edit_deployment", "lbl_api_version", "edit_api_version"),
// the cost block ("lbl_cost_title", "lbl_input_rate", "val_input_rate",
// "lbl_output_rate", "val_output_rate", "lbl_exchange_rate",
// "val_exchange_rate" (the editable rate), "lbl_cost_note"), "btn_save",
// "btn_connection_test", and the usage block ("usage_title",
// "lbl_usage_units", "lbl_usage_prompt", "lbl_usage_completion",
// "lbl_usage_total", "lbl_usage_avg", "lbl_usage_cost",
// "lbl_usage_cumulative_cost", "lbl_usage_log", each caption with a "val_"
// value label, "usage_log_title", "usage_log" (a rich-text browser)).
WidgetMap build_azure_settings_tab(const PxScale &scale, double input_cost_per_1m_usd,
                                   double output_cost_per_1m_usd, double exchange_rate_krw);

// Writes every caption of the page in the current language and the three cost
// values (the rate as given, not the default one).
void apply_azure_settings_tab_texts(const WidgetMap &widgets, double input_cost_per_1m_usd,
                                    double output_cost_per_1m_usd, double exchange_rate_krw);
} // namespace qor
