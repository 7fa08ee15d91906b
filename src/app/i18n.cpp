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
#include <mutex>
#include <optional>
#include <vector>
#include <string>

// Resources of a static library are only linked in when something refers to
// their initialiser, and Q_INIT_RESOURCE must be used outside any namespace.
static void qor_init_core_resources() { Q_INIT_RESOURCE(qor_core); }

namespace qor::i18n {
namespace {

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

// Reads the table as the parser walks the file, straight into the tables:
// an ordered document of the whole file would look up each of a language's
// several hundred keys among those before it. The file's shape:
//   { "<language>": { "<key>": "text" | ["item", ...] | { "<topic id>": { "title": ..., "body": ... } } } }
// Anything else is passed over; a list item that is not a string is empty.
class TableReader {
public:
    using json = nlohmann::json;
    explicit TableReader(Table &out) : out_(out) {}
    bool valid() const { return root_seen_ && !failed_; }

    bool null() { return scalar(nullptr); }
    bool boolean(bool) { return scalar(nullptr); }
    bool number_integer(json::number_integer_t) { return scalar(nullptr); }
    bool number_unsigned(json::number_unsigned_t) { return scalar(nullptr); }
    bool number_float(json::number_float_t, const json::string_t &) { return scalar(nullptr); }
    bool string(json::string_t &v) { return scalar(&v); }
    bool binary(json::binary_t &) { return scalar(nullptr); }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(json::string_t &k) {
        if (skip_ > 0) return true;
        switch (depth_) {
        case 1: { // a language
            const QStringList words = languages();
            const int i = int(words.indexOf(from_std(k)));
            lang_ = i >= 0 ? &out_.lang[i] : nullptr;
            break;
        }
        case 2: // a key of the language
            key_ = from_std(k);
            if (lang_) lang_->key_order.append(key_);
            break;
        case 3: // a help topic
            topic_ = from_std(k);
            if (lang_ && in_topics_) {
                lang_->topic_order.append(topic_);
                lang_->topics.insert(topic_, HelpTopic{});
            }
            break;
        case 4: // a field of a topic
            field_ = from_std(k);
            break;
        default:
            break;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) {
        failed_ = true;
        return false;
    }

private:
    bool scalar(json::string_t *text) {
        if (skip_ > 0 || !lang_) return true;
        if (depth_ == 2 && text) lang_->texts.insert(key_, from_std(*text));
        else if (depth_ == 3 && in_list_) items_.append(text ? from_std(*text) : QString());
        else if (depth_ == 4 && text && in_topics_) {
            HelpTopic &topic = lang_->topics[topic_];
            if (field_ == QLatin1String("title")) topic.title = from_std(*text);
            else if (field_ == QLatin1String("body")) topic.body = from_std(*text);
        }
        return true;
    }
    bool open(bool object) {
        if (skip_ > 0) return ++skip_, true;
        if (depth_ == 0) {
            if (!object) return failed_ = true, false; // not a table at all
            root_seen_ = true;
        } else if (depth_ == 1) {
            if (!object) return ++skip_, true;
        } else if (depth_ == 2) {
            in_list_ = !object;
            in_topics_ = object;
            items_.clear();
        } else if (depth_ == 3 && in_list_) {
            items_.append(QString()); // a list or object inside a list
            return ++skip_, true;
        } else if (depth_ == 3 && !object) {
            return ++skip_, true; // a topic that is not an object stays empty
        } else if (depth_ >= 4) {
            return ++skip_, true;
        }
        ++depth_;
        return true;
    }
    bool close() {
        if (skip_ > 0) return --skip_, true;
        --depth_;
        if (depth_ == 2) {
            if (in_list_ && lang_) lang_->lists.insert(key_, items_);
            in_list_ = in_topics_ = false;
        }
        return true;
    }

    Table &out_;
    LanguageTable *lang_ = nullptr;
    QString key_, topic_, field_;
    QStringList items_;
    int depth_ = 0, skip_ = 0;
    bool in_list_ = false, in_topics_ = false, root_seen_ = false, failed_ = false;
};

// One member of the file's top object: its name as written and where its
// value lies in the file.
struct Member {
    QByteArray name;
    qsizetype begin = 0, end = 0;
};

// The members of the file's top object, found by a pass that only follows
// strings and brackets: the parser spends some seventy instructions a byte,
// and a start needs one language of three. Nothing for a file that is not an
// object of members; the values are checked when their language is parsed.
std::optional<std::vector<Member>> top_members(const QByteArray &data) {
    const char *const start = data.constData();
    const char *p = start;
    const char *const e = start + data.size();
    auto blank = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    auto skip_blanks = [&] {
        while (p < e && blank(*p)) ++p;
    };
    auto skip_string = [&] { // from its opening quote to past its closing one
        for (++p; p < e;) {
            if (*p == '\\') {
                if (e - p < 2) return false;
                p += 2;
            } else if (*p++ == '"') {
                return true;
            }
        }
        return false;
    };
    skip_blanks();
    if (p == e || *p != '{') return std::nullopt;
    ++p;
    std::vector<Member> out;
    skip_blanks();
    if (p < e && *p == '}') {
        ++p;
        skip_blanks();
        return p == e ? std::optional(out) : std::nullopt;
    }
    for (;;) {
        skip_blanks();
        if (p == e || *p != '"') return std::nullopt;
        const char *name = p + 1;
        if (!skip_string()) return std::nullopt;
        const qsizetype name_size = p - 1 - name;
        skip_blanks();
        if (p == e || *p != ':') return std::nullopt;
        ++p;
        skip_blanks();
        const char *value = p;
        if (p == e) return std::nullopt;
        if (*p == '{' || *p == '[') {
            int depth = 0;
            while (p < e) {
                const char c = *p;
                if (c == '"') {
                    if (!skip_string()) return std::nullopt;
                    continue;
                }
                ++p;
                if (c == '{' || c == '[') ++depth;
                else if ((c == '}' || c == ']') && --depth == 0) break;
            }
            if (depth != 0) return std::nullopt;
        } else if (*p == '"') {
            if (!skip_string()) return std::nullopt;
        } else {
            while (p < e && *p != ',' && *p != '}' && !blank(*p)) ++p;
        }
        out.push_back({QByteArray(name, name_size), value - start, p - start});
        skip_blanks();
        if (p == e) return std::nullopt;
        if (*p == '}') {
            ++p;
            skip_blanks();
            return p == e ? std::optional(out) : std::nullopt;
        }
        if (*p != ',') return std::nullopt;
        ++p;
    }
}

// A member's name as the parser reads it (escapes are rare in names).
QString member_name(const QByteArray &raw) {
    if (!raw.contains('\\')) return QString::fromUtf8(raw);
    const QByteArray quoted = '"' + raw + '"';
    const auto parsed = nlohmann::json::parse(quoted.constData(), quoted.constData() + quoted.size(), nullptr, false);
    return parsed.is_string() ? from_std(parsed.get<std::string>()) : QString();
}

// The file, read once, and each language's table, parsed the first time it is asked for.
struct TableFile {
    QByteArray data;
    std::vector<Member> members;
    bool readable = false;
    Table table;
    std::once_flag parsed[3];
    std::atomic<bool> read[3] = {false, false, false};
};

TableFile &table_file() {
    static TableFile *file = [] {
        auto *f = new TableFile;
        qor_init_core_resources();
        QFile in(QStringLiteral(":/qor/i18n/translations.json"));
        if (in.open(QIODevice::ReadOnly)) {
            f->data = in.readAll();
            // A malformed file gives no table at all, as an unreadable one does.
            if (auto members = top_members(f->data)) {
                f->members = std::move(*members);
                f->readable = true;
            }
        }
        return f;
    }();
    return *file;
}

// Parses one language's members (all of them, should the file name it twice)
// as a file holding only them.
void parse_language(TableFile &f, int index) {
    if (!f.readable) return;
    const QString word = languages().at(index);
    QByteArray doc = "{";
    for (const Member &m : f.members) {
        if (member_name(m.name) != word) continue;
        if (doc.size() > 1) doc += ',';
        doc += '"' + m.name + "\":";
        doc.append(QByteArrayView(f.data).sliced(m.begin, m.end - m.begin));
    }
    doc += '}';
    Table parsed;
    TableReader reader(parsed);
    if (nlohmann::json::sax_parse(doc.constData(), doc.constData() + doc.size(), &reader) && reader.valid())
        f.table.lang[index] = std::move(parsed.lang[index]);
    f.read[index].store(true);
}

int language_index(const QString &word) {
    if (word == kKorean)
        return 1;
    if (word == kChinese)
        return 2;
    return 0;
}

const LanguageTable &lang_table(const QString &word) {
    TableFile &f = table_file();
    const int index = language_index(word);
    std::call_once(f.parsed[index], [&f, index] { parse_language(f, index); });  // thread-safe
    return f.table.lang[index];
}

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

bool is_text_of_key(const QString &key, const QString &text) {
    const TableFile &f = table_file();
    for (int i = 0; i < 3; ++i)
        if ((i == 0 || f.read[i].load()) && lookup_text(languages().at(i), key) == text) return true;
    return false;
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
    auto usable = [](const std::optional<HelpTopic> &t) {
        return t && (!t->title.isEmpty() || !t->body.isEmpty());
    };
    std::optional<HelpTopic> topic = source(language, topic_id);
    if (!usable(topic))
        topic = source(kEnglish, topic_id);
    const QString generic_title = tr_ui_in(language, QStringLiteral("help_dialog_title"), QStringLiteral("Help"));
    if (!usable(topic))
        topic = HelpTopic{generic_title, tr_ui_in(language, QStringLiteral("help_topic_missing"),
                                                  QStringLiteral("No help content is available for this item."))};
    if (topic->title.isEmpty())
        topic->title = generic_title;
    return *topic;
}

QStringList help_topic_ids(const QString &language) { return lang_table(language).topic_order; }

QString manual_content(const QString &language) {
    if (auto text = lookup_text(language, QStringLiteral("manual_content")))
        return *text;
    if (auto text = lookup_text(kEnglish, QStringLiteral("manual_content")))
        return *text;
    return QString();
}

QString startup_text(const QString &language, const QString &key, const QString &def) {
    if (auto text = lookup_text(language, key))
        return *text;
    return def;
}

QStringList keys(const QString &language) { return lang_table(language).key_order; }

QString manual_docs_dir() { return paths::resource_path({QStringLiteral("resources"), QStringLiteral("docs")}); }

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
    return strip_in_app_manual_contact(manual_content(language));
}

QString strip_in_app_manual_contact(const QString &html) {
    if (html.isEmpty() || !html.contains(kMakerContactUrl)) return html;
    const QString url = QRegularExpression::escape(kMakerContactUrl);
    // <a href="URL" further attributes, perhaps over several lines>URL</a>
    static const QString pattern = QStringLiteral("<a\\s+href\\s*=\\s*([\"'])%1\\1(\\s[^>]*)?>%1</a>");
    const QRegularExpression re(pattern.arg(url), QRegularExpression::CaseInsensitiveOption);
    QString out = html;
    out.replace(re, kMakerContactUrl);
    return out;
}

bool install_qt_translations(const QString &language) {
    // One catalog at a time, swapped with the language.
    static QTranslator *installed = nullptr;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    QString catalog;
    if (language == kKorean) catalog = QStringLiteral("qtbase_ko");
    else if (language == kChinese) catalog = QStringLiteral("qtbase_zh_CN");
    if (catalog.isEmpty() || !QCoreApplication::instance()) return false;
    auto *translator = new QTranslator;
    if (!translator->load(catalog, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

} // namespace qor::i18n
