#pragma once
// The four Azure OpenAI settings and the .env file that keeps them beside the
// executable. The key is written only in protected form
// (WindowsCredentialService); older files that still hold it in plain text,
// and the older block of the settings file, are moved over at start-up.
#include "app/models/ordered_map.h"
#include "app/vidwork/key_transport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace qor {

struct AzureSettings {
    QString api_key;
    QString endpoint;
    QString deployment_name;
    QString api_version;

    // Every value with blanks trimmed at both ends.
    AzureSettings trimmed() const;
    // All four values are empty after trimming.
    bool all_empty() const;
    bool operator==(const AzureSettings &) const = default;
};

inline constexpr char kEnvKeyProtected[] = "AZURE_OPENAI_API_KEY_DPAPI";
inline constexpr char kEnvKeyPlain[] = "AZURE_OPENAI_API_KEY";
inline constexpr char kEnvEndpoint[] = "AZURE_OPENAI_ENDPOINT";
inline constexpr char kEnvDeployment[] = "AZURE_OPENAI_DEPLOYMENT_NAME";
inline constexpr char kEnvApiVersion[] = "AZURE_OPENAI_API_VERSION";

using EnvMap = OrderedMap<QString, QString>;

// The simple KEY=VALUE reading: blank lines, lines starting with "#" and lines
// without "=" are skipped; key and value are trimmed; one pair of matching
// outer quotes (" or ') is removed; a later key replaces an earlier one.
EnvMap parse_simple_env_text(const QString &text);
// The same for a file read as UTF-8: a missing file gives an empty map; at
// the first line that is not UTF-8 reading stops (logged) and the keys read
// before it are returned.
EnvMap parse_simple_env_file(const QString &path);

// A field value as it goes into the file: line breaks (CR and LF) removed,
// so a value can never start a line of its own, then trimmed.
QString env_field_value(const QString &value);
// The file's text for the settings: the comment line, then the protected key,
// endpoint, deployment name and API version, each KEY="value", every line
// ending with "\n". Throws what the key protection throws.
QString build_azure_env_text(const AzureSettings &settings);
// Creates the folder when missing and replaces the file through the atomic
// write. Throws AtomicWriteError.
void write_azure_env_file(const QString &path, const QString &text);

// What the start-up found.
struct AzureSettingsLoad {
    AzureSettings values;
    // A protected key was there but could not be opened (and no plain key
    // stood in for it): the key field stays empty until the user enters it.
    bool key_unreadable = false;
    // The key was opened from its protected form.
    bool key_from_protected = false;
    // The values came from the settings file's older block.
    bool from_legacy_block = false;
    // The file to rewrite at once so that no plain key stays on disk (or so
    // that the older block's values reach the .env file); empty when none.
    QString migrate_path;
};

// Reads the .env files in order (each through the reader, given the written
// path): the first that yields any key is used. When no key could be opened
// as unreadable and all four values are empty, the older settings block is
// taken instead; `migrate_to` is then the file its values go to.
AzureSettingsLoad load_azure_settings(const QStringList &env_paths, const std::optional<AzureSettings> &legacy,
                                      QString (*read_path)(const QString &) = nullptr);

// Writes the loaded values to the file with the key protected, after checking
// that the protected key opens again; false (and a log line that never holds
// the key) when anything fails, leaving the file as it was.
bool migrate_azure_env_file(const QString &path, const AzureSettings &values);

// Exports the endpoint, deployment name and API version to the process
// environment (an empty value removes the variable). The key never goes there.
void apply_azure_environment(const AzureSettings &settings);

// ---- the connection test's request

// endpoint (trailing "/" removed) + "/openai/deployments/" + deployment +
// "/chat/completions?api-version=" + version, the values as typed.
QString azure_chat_completions_url(const AzureSettings &settings);
// The test's body: {"messages": [{"role": "user", "content": "ping"}], "max_completion_tokens": 16}
QByteArray azure_connection_test_body();
// The key's address rule and its masking (vidwork/key_transport.h).
using vidwork::azure_key_transport_refusal;
using vidwork::mask_secret;

} // namespace qor
