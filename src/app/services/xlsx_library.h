#pragma once
// The workbook library, loaded privately. libxlsxwriter writes its zip through
// the system minizip, while QuaZip exports functions of the same names with
// other meanings; linked side by side, one of the two calls the other's code
// and crashes. Loading the library into a link namespace of its own keeps
// both working in one process.
#include <xlsxwriter.h>

#include <mutex>

namespace qor {

#define QOR_XLSX_FUNCTIONS(X) \
    X(chart_add_series) \
    X(chart_axis_off) \
    X(chart_legend_set_position) \
    X(chart_series_set_categories) \
    X(chart_series_set_fill) \
    X(chart_series_set_line) \
    X(chart_series_set_name_range) \
    X(chart_series_set_values) \
    X(chart_set_series_gap) \
    X(chart_set_series_overlap) \
    X(chart_set_style) \
    X(chart_title_off) \
    X(format_set_align) \
    X(format_set_bg_color) \
    X(format_set_bold) \
    X(format_set_border) \
    X(format_set_border_color) \
    X(format_set_bottom) \
    X(format_set_bottom_color) \
    X(format_set_fg_color) \
    X(format_set_font_color) \
    X(format_set_font_size) \
    X(format_set_italic) \
    X(format_set_num_format) \
    X(format_set_pattern) \
    X(format_set_shrink) \
    X(format_set_text_wrap) \
    X(lxw_strerror) \
    X(workbook_add_chart) \
    X(workbook_add_format) \
    X(workbook_add_worksheet) \
    X(workbook_close) \
    X(workbook_new_opt) \
    X(worksheet_autofilter) \
    X(worksheet_conditional_format_range) \
    X(worksheet_fit_to_pages) \
    X(worksheet_freeze_panes) \
    X(worksheet_gridlines) \
    X(worksheet_insert_chart_opt) \
    X(worksheet_merge_range) \
    X(worksheet_repeat_rows) \
    X(worksheet_set_column) \
    X(worksheet_set_landscape) \
    X(worksheet_set_row) \
    X(worksheet_set_tab_color) \
    X(worksheet_set_zoom) \
    X(worksheet_write_blank) \
    X(worksheet_write_boolean) \
    X(worksheet_write_formula_num) \
    X(worksheet_write_formula_str) \
    X(worksheet_write_number) \
    X(worksheet_write_string) \

struct XlsxApi {
#define QOR_XLSX_POINTER(f) decltype(&::f) f = nullptr;
    QOR_XLSX_FUNCTIONS(QOR_XLSX_POINTER)
#undef QOR_XLSX_POINTER
};

// The loaded library's functions, ready for the calling thread (any thread);
// throws WorkbookWriteError when the library cannot be loaded.
const XlsxApi &xlsx();

// Hold for the whole of one workbook's writing: the library runs on a C
// library of its own beside the process's, kept to one thread at a time.
std::unique_lock<std::mutex> xlsx_session();

} // namespace qor
