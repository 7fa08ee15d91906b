#pragma once
// Every user text of the program: one read-only table with an English, a
// Korean and a Chinese entry for each key, compiled into the program, plus
// inline triples for the few texts that have no key.
//
// The current language is process-wide. It is set by the main window (at
// start-up from the settings file, later by the language buttons) and read by
// every lookup when the text is built; nothing is cached per language.
#include "app/pyvalues.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace qor::i18n {

inline const QString kEnglish = QStringLiteral("English");
inline const QString kKorean = QStringLiteral("Korean");
inline const QString kChinese = QStringLiteral("Chinese");

// The three language words, in the table's order.
QStringList languages();
// True for "English", "Korean" and "Chinese" exactly.
bool is_language(const QString &word);
// The word itself when it is one of the three, else "English".
QString normalize_language(const QString &word);

// The language in force; "English" until set. Any other word than the three
// sets English.
void set_language(const QString &word);
QString current_language();

// The key's text in the current language; else the caller's default; else the
// key itself. The table of another language is never consulted. With named
// values the result is formatted ({name}, {name:.1f}); a formatting failure
// gives the unformatted result. Without values the text comes back as stored,
// braces included. List-valued keys are read with tr_list.
//   tr_ui("btn_save")
//   tr_ui("lob_chart_empty", "LOB data will appear here.")
//   tr_ui("msg_delete_units", {}, {{"count", 3}})
QString tr_ui(const QString &key, const std::optional<QString> &def = std::nullopt,
              const py::NamedValues &values = {});
// Same, for a named language (normalised as set_language does).
QString tr_ui_in(const QString &language, const QString &key,
                 const std::optional<QString> &def = std::nullopt,
                 const py::NamedValues &values = {});

// Korean text when the current language is Korean, Chinese text when it is
// Chinese, else the English one; formatted like tr_ui when values are given.
QString tr_text(const QString &en, const QString &ko, const QString &zh,
                const py::NamedValues &values = {});
QString tr_text_in(const QString &language, const QString &en, const QString &ko,
                   const QString &zh, const py::NamedValues &values = {});

// A list-valued key (header, unit_list_headers, unit_list_basic_headers,
// lob_summary_headers) in the current or a named language; empty when absent.
QStringList tr_list(const QString &key);
QStringList tr_list_in(const QString &language, const QString &key);

// Direct reads of the table.
// The stored text of a key in a language, without fallback or formatting.
std::optional<QString> lookup_text(const QString &language, const QString &key);
std::optional<QStringList> lookup_list(const QString &language, const QString &key);

struct HelpTopic {
    QString title;  // plain text
    QString body;   // HTML fragment
};
// The topic as stored in one language's table.
std::optional<HelpTopic> help_topic_entry(const QString &language, const QString &topic_id);
// The topic shown for an id in the current language: that language's entry,
// when missing or empty the English one, when none the generic topic
// ("Help" / no content available). An empty title becomes the help dialog
// title.
HelpTopic resolve_help_topic(const QString &topic_id);
// The same rule over any source of topics, for a named language.
using HelpTopicSource = std::function<std::optional<HelpTopic>(const QString &language, const QString &topic_id)>;
HelpTopic resolve_help_topic(const QString &topic_id, const QString &language, const HelpTopicSource &source);
// Topic ids of a language's table, in table order.
QStringList help_topic_ids(const QString &language);

// The built-in manual of a language: that table's entry (the English table
// for a word other than the three), else the English entry, else empty.
QString manual_content(const QString &language);

// Start-up splash texts, read before the main window exists: the table of the
// start-up language (English for a word other than the three), else the default.
QString startup_text(const QString &language, const QString &key, const QString &def);

// Every key of a language's table, in table order (for the consistency check).
QStringList keys(const QString &language);

// ---- the manual
// The maker's contact address that the in-app manual shows as plain text.
inline const QString kMakerContactUrl = QStringLiteral("https://corvelle.example/contact");
// The folder of the manual page files: "docs" under the resource folder.
QString manual_docs_dir();
// The page file of a language in a folder ("QOR_User_Guide_en.html", "_ko", "_zh");
// empty for a word other than the three.
QString manual_page_path(const QString &language, const QString &docs_dir);
// The manual of a language: its page file read as UTF-8 when it exists and
// reads, else the table's manual; the contact link reduced either way.
QString get_manual_html_content(const QString &language);
QString get_manual_html_content(const QString &language, const QString &docs_dir);
// Every link that opens with an href of exactly the contact address as its
// first attribute and shows exactly that address becomes the bare address;
// other links stay. Text without the address comes back unchanged.
QString strip_in_app_manual_contact(const QString &html);

// ---- Qt's own texts
// Qt's translations (buttons of message boxes, the file dialog) for the
// language: Korean and Chinese load Qt's catalog, English removes it. A
// catalog that cannot be found leaves Qt's English texts. True when a catalog
// is now installed.
bool install_qt_translations(const QString &language);

} // namespace qor::i18n
