/*
 * Reads, writes and moves the Azure settings, and builds the address and body of the connection
 * test. Loading takes the first .env file that yields a key, opens the protected API key or falls
 * back to a plain one, and records in migrate_path which file needs rewriting. Migration builds
 * the new text, proves that its protected key opens again, and then replaces the file. Reader and
 * writer depend on each other: env_line adds the one pair of quotes that parse_env_line removes,
 * and env_field_value keeps a value on one line.
 */
#include "app/services/azure_settings.h"

#include "app/json_io.h"
#include "app/pyvalues.h"
#include "app/services/atomic_file_service.h"
#include "app/services/credential_service.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUrl>

#include <exception>

namespace qor {

// The values are matched to the struct's fields by position, so this list must follow the order of
// declaration.
AzureSettings AzureSettings::trimmed() const {
    return {py::strip(api_key), py::strip(endpoint), py::strip(deployment_name), py::strip(api_version)};
}

bool AzureSettings::all_empty() const {
    const AzureSettings t = trimmed();
    return t.api_key.isEmpty() && t.endpoint.isEmpty() && t.deployment_name.isEmpty() && t.api_version.isEmpty();
}

namespace {

// The split is at the first "=", so KEY = "a=b" gives KEY and a=b. Trimming comes before
// unquoting, so blanks inside the quotes survive. No escapes are interpreted, and a value that is
// a single quote character is kept as it is.
void parse_env_line(const QString &raw, EnvMap &out) {
    const QString line = py::strip(raw);
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) return;
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq < 0) return;
    const QString key = py::strip(line.left(eq));
    QString value = py::strip(line.mid(eq + 1));
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && value.back() == first)
            value = value.mid(1, value.size() - 2);
    }
    out.insert(key, value);
}

// The lines of a text as Python's universal newlines see them.
QList<QByteArray> split_lines(const QByteArray &bytes) {
    // The split works on bytes, before decoding, so that a badly encoded line can be named by its
    // number. CR LF counts as one break and blank lines are kept for the count; "a\r\n\nb" gives
    // "a", "" and "b". A break at the very end adds no further line.
    QList<QByteArray> lines;
    qsizetype start = 0;
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char c = bytes.at(i);
        if (c != '\n' && c != '\r') continue;
        lines.append(bytes.mid(start, i - start));
        if (c == '\r' && i + 1 < n && bytes.at(i + 1) == '\n') ++i;
        start = i + 1;
    }
    if (start < n) lines.append(bytes.mid(start));
    return lines;
}

// Quotes inside the value need no escaping, as the reader removes just the outer pair: a"b is
// written as "a"b" and read back as a"b. The value must already be free of line breaks.
QString env_line(const char *key, const QString &value) {
    return QString::fromLatin1(key) + QStringLiteral("=\"") + value + QStringLiteral("\"\n");
}

} // namespace

EnvMap parse_simple_env_text(const QString &text) {
    EnvMap out;
    QString normalized = text;
    // CR LF is replaced first, so that it gives one break and not two.
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (const QString &line : normalized.split(QLatin1Char('\n'))) parse_env_line(line, out);
    return out;
}

EnvMap parse_simple_env_file(const QString &path) {
    EnvMap out;
    QFile file(path);
    if (!file.exists()) return out;
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "The .env file could not be read:" << path << file.errorString();
        return out;
    }
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF")) bytes.remove(0, 3);
    int number = 0;
    for (const QByteArray &raw : split_lines(bytes)) {
        ++number;
        // A new decoder for each line ties hasError() to that line alone, which keeps the logged
        // number exact.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString line = utf8.decode(raw);
        if (utf8.hasError()) {
            qWarning().noquote() << "The .env file is not UTF-8 text from line" << number << "on:" << path;
            break;
        }
        parse_env_line(line, out);
    }
    return out;
}

// The parts around a removed break are joined without a blank: "ab\r\ncd" becomes "abcd".
QString env_field_value(const QString &value) {
    QString v = value;
    v.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    return py::strip(v);
}

// The key is cleaned before it is sealed, so opening it later gives the cleaned form. An empty key
// is written as an empty value, which the loader treats as no key. The text is built from the four
// settings alone, so other entries of a replaced file are not carried over.
QString build_azure_env_text(const AzureSettings &settings) {
    const QString key = env_field_value(settings.api_key);
    QString text = QStringLiteral("# QOR Azure OpenAI settings\n");
    text += env_line(kEnvKeyProtected, WindowsCredentialService::protect(key));
    text += env_line(kEnvEndpoint, env_field_value(settings.endpoint));
    text += env_line(kEnvDeployment, env_field_value(settings.deployment_name));
    text += env_line(kEnvApiVersion, env_field_value(settings.api_version));
    return text;
}

// When the folder cannot be made, the exception has error_number() 0, because no system error is
// passed on.
void write_azure_env_file(const QString &path, const QString &text) {
    const QString dir = QFileInfo(path).absolutePath();
    if (!QFileInfo(dir).isDir() && !QDir().mkpath(dir))
        throw AtomicWriteError("The folder could not be created: '" + dir.toStdString() + "'");
    atomic_write_text(path, text);
}

// read_path changes just the place that is read; migrate_path keeps the path as listed in
// env_paths, because that is where the new file is written.
AzureSettingsLoad load_azure_settings(const QStringList &env_paths, const std::optional<AzureSettings> &legacy,
                                      QString (*read_path)(const QString &)) {
    AzureSettingsLoad load;
    for (const QString &path : env_paths) {
        const EnvMap env = parse_simple_env_file(read_path ? read_path(path) : path);
        // A missing, unreadable or keyless file passes the search on to the next path. One entry
        // of any name is enough to end it.
        if (env.empty()) continue;
        const QString sealed = env.value(QString::fromLatin1(kEnvKeyProtected));
        const QString plain = env.value(QString::fromLatin1(kEnvKeyPlain));
        bool opened = false;
        if (!py::strip(sealed).isEmpty()) {
            // A key that cannot be opened is no reason to stop: the plain key may stand in for it,
            // and the other three values are still loaded.
            try {
                load.values.api_key = WindowsCredentialService::unprotect(sealed);
                opened = true;
                load.key_from_protected = true;
            } catch (const std::exception &e) {
                qWarning().noquote() << "The saved API key cannot be opened:" << e.what();
            }
        }
        if (!py::strip(plain).isEmpty()) {
            // A plain key never stays on disk: it stands in when the protected
            // one is missing or cannot be opened, and the file is rewritten.
            if (!opened) load.values.api_key = plain;
            load.migrate_path = path;
        } else if (!opened && !py::strip(sealed).isEmpty()) {
            load.key_unreadable = true;
        }
        load.values.endpoint = env.value(QString::fromLatin1(kEnvEndpoint));
        load.values.deployment_name = env.value(QString::fromLatin1(kEnvDeployment));
        load.values.api_version = env.value(QString::fromLatin1(kEnvApiVersion));
        break;
    }
    // An unreadable key blocks the older block, because the .env file does hold a key.
    // key_from_protected is reset since a sealed key may have opened to mere blanks. The values go
    // to the first listed path, whichever file was read.
    if (!load.key_unreadable && load.values.all_empty() && legacy && !legacy->all_empty()) {
        load.values = *legacy;
        load.from_legacy_block = true;
        load.key_from_protected = false;
        load.migrate_path = env_paths.isEmpty() ? QString() : env_paths.first();
    }
    return load;
}

bool migrate_azure_env_file(const QString &path, const AzureSettings &values) {
    if (path.isEmpty()) return false;
    try {
        // Sealing may throw, and this happens before the file is touched, so the old content
        // stays.
        const QString text = build_azure_env_text(values);
        // The plain key leaves the disk only once its protected form is known to open.
        const QString key = env_field_value(values.api_key);
        // The check reads the text back through the parser, so it covers the quoting as well as
        // the sealing. It compares with the cleaned key, since that is what was sealed.
        const EnvMap check = parse_simple_env_text(text);
        if (WindowsCredentialService::unprotect(check.value(QString::fromLatin1(kEnvKeyProtected))) != key) {
            qWarning().noquote() << "The API key could not be protected; the .env file is left as it is:" << path;
            return false;
        }
        write_azure_env_file(path, text);
        return true;
    } catch (const std::exception &e) {
        qWarning().noquote() << "Moving the Azure settings into the .env file failed:" << path
                             << mask_secret(QString::fromUtf8(e.what()), values.api_key);
    }
    return false;
}

void apply_azure_environment(const AzureSettings &settings) {
    const AzureSettings t = settings.trimmed();
    // The pointers refer to fields of t, which must outlive the loop.
    const std::pair<const char *, const QString *> vars[] = {
        {kEnvEndpoint, &t.endpoint}, {kEnvDeployment, &t.deployment_name}, {kEnvApiVersion, &t.api_version}};
    for (const auto &[name, value] : vars) {
        if (value->isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value->toUtf8());
    }
}

// An endpoint ending in "//" loses both slashes. The values are inserted without percent-encoding;
// the connection test leaves their handling to QUrl's tolerant mode.
QString azure_chat_completions_url(const AzureSettings &settings) {
    const AzureSettings t = settings.trimmed();
    QString endpoint = t.endpoint;
    while (endpoint.endsWith(QLatin1Char('/'))) endpoint.chop(1);
    return endpoint + QStringLiteral("/openai/deployments/") + t.deployment_name +
           QStringLiteral("/chat/completions?api-version=") + t.api_version;
}

// The low token limit keeps the test small; the worker looks at the reply's "model" and not at the
// answer's text.
QByteArray azure_connection_test_body() {
    json::ojson message = json::ojson::object();
    message["role"] = "user";
    message["content"] = "ping";
    json::ojson body = json::ojson::object();
    body["messages"] = json::ojson::array({message});
    body["max_completion_tokens"] = 16;
    return json::to_utf8(json::dumps(body));
}

} // namespace qor
