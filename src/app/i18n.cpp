/*
 * Answers text lookups from one JSON resource, parsed on first use into a table per language. A
 * language word is turned into an index from 0 to 2, with English for unknown words, and the
 * current language is just such an index, so a change shows in the next lookup. Plain texts fall
 * back to the caller's default and then the key, while help topics and the manual fall back to
 * English entries. The manual prefers a page file on disk over the table. Qt's own catalog is
 * switched separately: set_language does not touch it.
 */
#include "app/i18n.h"

#include "app/json_io.h"

#include "app/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTranslator>

#include <atomic>
#include <optional>
#include <string>

// Resources of a static library are only linked in when something refers to
// their initialiser, and Q_INIT_RESOURCE must be used outside any namespace.
static void qor_init_core_resources() { Q_INIT_RESOURCE(qor_core); }

namespace qor::i18n {
namespace {

// The hashes have no order of their own, so the file's order is kept in separate lists. The topics
// of every object-valued member share one hash, whichever key they stood under.
struct LanguageTable {
    QStringList key_order;
    QHash<QString, QString> texts;
    QHash<QString, QStringList> lists;
    QStringList topic_order;
    QHash<QString, HelpTopic> topics;
};

struct Table {
    LanguageTable lang[3];  // English, Korean, Chinese
};

QString from_std(const std::string &s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

QString text_of(const nlohmann::ordered_json &v) { return v.is_string() ? from_std(v.get_ref<const std::string &>()) : QString(); }

// One language's member of the file:
//   { "<key>": "text" | ["item", ...] | { "<topic id>": { "title": ..., "body": ... } } }
// Anything else is passed over; a list item that is not a string is empty,
// and so is a topic that is not an object.
void read_language(const nlohmann::ordered_json &members, LanguageTable &out) {
    if (!members.is_object()) return;
    for (const auto &[name, value] : members.items()) {
        const QString key = from_std(name);
        // Recorded before the value's type is looked at, so keys() also lists a member holding a
        // number or null, which no lookup will find.
        out.key_order.append(key);
        if (value.is_string()) {
            out.texts.insert(key, text_of(value));
        } else if (value.is_array()) {
            QStringList items;
            for (const auto &item : value) items.append(text_of(item));
            out.lists.insert(key, items);
        } else if (value.is_object()) {
            for (const auto &[id, topic] : value.items()) {
                const QString topic_id = from_std(id);
                out.topic_order.append(topic_id);
                HelpTopic entry;
                if (topic.is_object()) {
                    if (auto it = topic.find("title"); it != topic.end()) entry.title = text_of(*it);
                    if (auto it = topic.find("body"); it != topic.end()) entry.body = text_of(*it);
                }
                // An id that occurs under two keys keeps the later entry, while topic_order lists
                // it twice.
                out.topics.insert(topic_id, entry);
            }
        }
    }
}

// The whole table, parsed once on first use and read-only afterwards. A
// missing or malformed file gives no table at all: every lookup then falls
// back to its default.
const Table &table() {
    // Initialisation of a local static runs once even when threads race for it. The table is never
    // deleted, so references into it stay valid until the process ends. Each early return hands
    // back an empty table, not null.
    static const Table *parsed = [] {
        auto *t = new Table;
        // The resource has to be registered before its path can be opened.
        qor_init_core_resources();
        QFile in(QStringLiteral(":/qor/i18n/translations.json"));
        if (!in.open(QIODevice::ReadOnly)) return t;
        const QByteArray data = in.readAll();
        // The final false turns parse exceptions off: malformed text gives a discarded value,
        // which fails the is_object test below.
        const auto doc = nlohmann::ordered_json::parse(data.constData(), data.constData() + data.size(), nullptr, false);
        if (!doc.is_object()) return t;
        const QStringList words = languages();
        // Position i in languages() must agree with language_index, or texts would be filed under
        // the wrong language. A language absent from the file leaves its table empty.
        for (int i = 0; i < 3; ++i)
            if (auto it = doc.find(words.at(i).toStdString()); it != doc.end()) read_language(*it, t->lang[i]);
        return t;
    }();
    return *parsed;
}

// The inverse of languages(): Chinese gives 2 here, and current_language() turns 2 back into
// Chinese. Change both together.
int language_index(const QString &word) {
    if (word == kKorean)
        return 1;
    if (word == kChinese)
        return 2;
    return 0;
}

const LanguageTable &lang_table(const QString &word) { return table().lang[language_index(word)]; }

// Only results of language_index are stored, so the value stays within 0 to 2 and languages().at()
// is in range. Being atomic, it can be read from another thread without a lock.
std::atomic<int> g_current{0};

QString apply_values(const QString &text, const py::NamedValues &values) {
    if (values.empty())
        return text;
    auto formatted = py::try_format(text, values);
    return formatted ? *formatted : text;
}

} // namespace

QStringList languages() { return {kEnglish, kKorean, kChinese}; }

bool is_language(const QString &word) { return word == kEnglish || word == kKorean || word == kChinese; }

QString normalize_language(const QString &word) { return is_language(word) ? word : kEnglish; }

void set_language(const QString &word) { g_current.store(language_index(word)); }

QString current_language() { return languages().at(g_current.load()); }

// A stored empty text counts as found; the default serves only for an absent key. Whichever text
// is chosen is then formatted, so a missing key with default "{n} units" and n = 3 gives "3
// units".
QString tr_ui_in(const QString &language, const QString &key, const std::optional<QString> &def,
                 const py::NamedValues &values) {
    const LanguageTable &t = lang_table(language);
    auto it = t.texts.constFind(key);
    QString result;
    if (it != t.texts.constEnd())
        result = it.value();
    else if (def)
        result = *def;
    else
        result = key;
    return apply_values(result, values);
}

QString tr_ui(const QString &key, const std::optional<QString> &def, const py::NamedValues &values) {
    return tr_ui_in(current_language(), key, def, values);
}

QString tr_text_in(const QString &language, const QString &en, const QString &ko, const QString &zh,
                   const py::NamedValues &values) {
    const int i = language_index(language);
    return apply_values(i == 1 ? ko : i == 2 ? zh : en, values);
}

QString tr_text(const QString &en, const QString &ko, const QString &zh, const py::NamedValues &values) {
    return tr_text_in(current_language(), en, ko, zh, values);
}

// An absent key and a stored empty list look the same here; lookup_list tells them apart.
QStringList tr_list_in(const QString &language, const QString &key) {
    return lang_table(language).lists.value(key);
}

QStringList tr_list(const QString &key) { return tr_list_in(current_language(), key); }

std::optional<QString> lookup_text(const QString &language, const QString &key) {
    const LanguageTable &t = lang_table(language);
    auto it = t.texts.constFind(key);
    if (it == t.texts.constEnd())
        return std::nullopt;
    return it.value();
}

std::optional<QStringList> lookup_list(const QString &language, const QString &key) {
    const LanguageTable &t = lang_table(language);
    auto it = t.lists.constFind(key);
    if (it == t.lists.constEnd())
        return std::nullopt;
    return it.value();
}

std::optional<HelpTopic> help_topic_entry(const QString &language, const QString &topic_id) {
    const LanguageTable &t = lang_table(language);
    auto it = t.topics.constFind(topic_id);
    if (it == t.topics.constEnd())
        return std::nullopt;
    return it.value();
}

HelpTopic resolve_help_topic(const QString &topic_id) {
    return resolve_help_topic(topic_id, current_language(), &help_topic_entry);
}

HelpTopic resolve_help_topic(const QString &topic_id, const QString &language, const HelpTopicSource &source) {
    // A title or a body alone is enough. A Korean topic with only a title is therefore shown with
    // an empty body instead of giving way to the English one.
    auto usable = [](const std::optional<HelpTopic> &t) {
        return t && (!t->title.isEmpty() || !t->body.isEmpty());
    };
    std::optional<HelpTopic> topic = source(language, topic_id);
    if (!usable(topic))
        topic = source(kEnglish, topic_id);
    // Looked up in the requested language, with "Help" as the default, and used twice: for the
    // generic topic and for a topic that has only a body.
    const QString generic_title = tr_ui_in(language, QStringLiteral("help_dialog_title"), QStringLiteral("Help"));
    if (!usable(topic))
        topic = HelpTopic{generic_title, tr_ui_in(language, QStringLiteral("help_topic_missing"),
                                                  QStringLiteral("No help content is available for this item."))};
    if (topic->title.isEmpty())
        topic->title = generic_title;
    return *topic;
}

QStringList help_topic_ids(const QString &language) { return lang_table(language).topic_order; }

// English is tried only when the key is absent; an entry stored as empty text is returned as it
// is.
QString manual_content(const QString &language) {
    if (auto text = lookup_text(language, QStringLiteral("manual_content")))
        return *text;
    if (auto text = lookup_text(kEnglish, QStringLiteral("manual_content")))
        return *text;
    return QString();
}

// Unlike tr_ui_in it never shows the key and never formats, so braces in the text or the default
// stay.
QString startup_text(const QString &language, const QString &key, const QString &def) {
    if (auto text = lookup_text(language, key))
        return *text;
    return def;
}

QStringList keys(const QString &language) { return lang_table(language).key_order; }

QString manual_docs_dir() { return paths::resource_path({QStringLiteral("resources"), QStringLiteral("docs")}); }

// Unknown words do not become English here. For "French" the path is empty, so
// get_manual_html_content skips the disk and takes the table's manual, which is the English one.
QString manual_page_path(const QString &language, const QString &docs_dir) {
    QString suffix;
    if (language == kEnglish) suffix = QStringLiteral("en");
    else if (language == kKorean) suffix = QStringLiteral("ko");
    else if (language == kChinese) suffix = QStringLiteral("zh");
    else return QString();
    return QDir(docs_dir).filePath(QStringLiteral("QOR_User_Guide_%1.html").arg(suffix));
}

QString get_manual_html_content(const QString &language) {
    return get_manual_html_content(language, manual_docs_dir());
}

QString get_manual_html_content(const QString &language, const QString &docs_dir) {
    const QString path = manual_page_path(language, docs_dir);
    if (!path.isEmpty()) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = f.readAll();
            // A read that stops short is a read error, as is a folder in the file's place.
            if (f.error() == QFileDevice::NoError && !QFileInfo(path).isDir())
                return strip_in_app_manual_contact(QString::fromUtf8(bytes));
        }
    }
    // Reached when there is no path, the file does not open or the read failed.
    return strip_in_app_manual_contact(manual_content(language));
}

QString strip_in_app_manual_contact(const QString &html) {
    if (html.isEmpty() || !html.contains(kMakerContactUrl)) return html;
    // Escaped because the address contains dots, which would otherwise match any character.
    const QString url = QRegularExpression::escape(kMakerContactUrl);
    // <a href="URL" further attributes, perhaps over several lines>URL</a>
    static const QString pattern = QStringLiteral("<a\\s+href\\s*=\\s*([\"'])%1\\1(\\s[^>]*)?>%1</a>");
    // arg puts the address into both %1 places, the href and the shown text. Group 1 is the
    // opening quote, so the closing one must be of the same kind. A link with a target attribute
    // after its href matches; one showing other words than the address does not.
    const QRegularExpression re(pattern.arg(url), QRegularExpression::CaseInsensitiveOption);
    QString out = html;
    out.replace(re, kMakerContactUrl);
    return out;
}

bool install_qt_translations(const QString &language) {
    // One catalog at a time, swapped with the language.
    static QTranslator *installed = nullptr;
    // The old catalog goes before the new one is tried, so a failed load leaves none from the
    // previous language. Going from Korean to English ends here with the removal and then returns
    // false, which is no failure.
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    QString catalog;
    if (language == kKorean) catalog = QStringLiteral("qtbase_ko");
    else if (language == kChinese) catalog = QStringLiteral("qtbase_zh_CN");
    // A translator can only be installed on an existing application object.
    if (catalog.isEmpty() || !QCoreApplication::instance()) return false;
    auto *translator = new QTranslator;
    if (!translator->load(catalog, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    // Qt does not take ownership, so the pointer is kept for the next call to remove and delete.
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

} // namespace qor::i18n
