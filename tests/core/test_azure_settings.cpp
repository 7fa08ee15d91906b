// The Azure settings without a window: the protected key, the .env file with
// its reading rules and migrations, the connection test's request, and the
// usage pricing and history.
#include "app/services/ai_usage.h"
#include "app/services/azure_settings.h"
#include "app/services/credential_service.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace qor;
using J = nlohmann::ordered_json;

namespace {

QString env_path(const qortest::TempAppDirs &dirs) { return dirs.appDir() + QStringLiteral("/.env"); }

// Flips the lowest bit of the third byte from the end and encodes again. The result is still valid
// base64, so a refusal comes from the authentication and not from the decoder. The input must
// decode to at least three bytes.
QByteArray flip_inner_byte(const QString &sealed) {
    QByteArray raw = QByteArray::fromBase64(sealed.toLatin1());
    raw[raw.size() - 3] = static_cast<char>(raw[raw.size() - 3] ^ 0x01);
    return raw.toBase64();
}

} // namespace

TEST(ProtectedKey, RoundTripsAnyTextAndStoresOnlyStrictBase64) {
    qortest::TempAppDirs dirs;
    for (const QString &key : {QStringLiteral("sk-abc123XYZ"), QStringLiteral("비밀 키 한국어"),
                               QStringLiteral("🔑 key with emoji 😀"), QStringLiteral("x y")}) {
        SCOPED_TRACE(key.toStdString());
        const QString sealed = WindowsCredentialService::protect(key);
        EXPECT_FALSE(sealed.contains(key));  // each key holds a character base64 has not
        QByteArray decoded;
        // The sealed text must pass the strict decoder, since opening refuses anything looser with
        // a value error.
        EXPECT_TRUE(strict_base64_decode(sealed.toLatin1(), &decoded));
        EXPECT_EQ(WindowsCredentialService::unprotect(sealed), key);
        // Blanks around the text are trimmed, as a hand-edited file may have them.
        EXPECT_EQ(WindowsCredentialService::unprotect(QStringLiteral("  ") + sealed + QStringLiteral("\n")), key);
        EXPECT_NE(WindowsCredentialService::protect(key), sealed) << "every sealing has its own nonce";
    }
    // An empty key is not sealed but stays empty, and blank text opens as an empty key instead of
    // raising an error. That lets an unset key be written and read like any other field.
    EXPECT_EQ(WindowsCredentialService::protect(QString()), QString());
    EXPECT_EQ(WindowsCredentialService::unprotect(QStringLiteral("  \t")), QString());

    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(WindowsCredentialService::key_file_path()).constData(), &st), 0);
    // Only the owner may read or write the key file, as whoever holds it can open the sealed
    // texts.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The key file lies in the per-user folder, apart from the .env file in the application
    // folder, so a copied .env does not bring its key along.
    EXPECT_TRUE(WindowsCredentialService::key_file_path().startsWith(dirs.userDir()));
}

// Two error types are kept apart: CredentialValueError for text that is not strict base64, and
// CredentialOsError for well-formed text that cannot be opened with the present key file.
TEST(ProtectedKey, DamagedTextsAndOtherKeyFilesDoNotOpen) {
    qortest::TempAppDirs dirs;
    const QString sealed = WindowsCredentialService::protect(QStringLiteral("secret-key"));
    const QString key_file = WindowsCredentialService::key_file_path();

    // Not strict base64: a value error.
    const QString mid_break = sealed.left(8) + QStringLiteral("\n") + sealed.mid(8);
    // Blanks are trimmed at the ends only, so a line break in the middle is refused. The
    // shortened, lengthened and three-character texts fail because their length is not a multiple
    // of four.
    for (const QString &bad : {mid_break, sealed.left(sealed.size() - 1), sealed + QStringLiteral("A"),
                               QStringLiteral("abc$"), QStringLiteral("QQ=")}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_THROW(WindowsCredentialService::unprotect(bad), CredentialValueError);
    }
    // A changed byte: refused by the authentication.
    EXPECT_THROW(WindowsCredentialService::unprotect(QString::fromLatin1(flip_inner_byte(sealed))), CredentialOsError);
    // Too short to hold a sealed key.
    EXPECT_THROW(WindowsCredentialService::unprotect(QStringLiteral("AAAA")), CredentialOsError);

    // A missing key file: refused, and opening does not make a new one.
    const QByteArray original_key = qortest::readFile(key_file);
    ASSERT_TRUE(QFile::remove(key_file));
    EXPECT_THROW(WindowsCredentialService::unprotect(sealed), CredentialOsError);
    // A key made at this point could not open the existing text, so opening must fail without
    // leaving a new file behind.
    EXPECT_FALSE(QFileInfo::exists(key_file));
    // Another user's key file (a fresh random key): refused.
    WindowsCredentialService::protect(QStringLiteral("other"));
    // Sealing, unlike opening, creates a missing key file.
    ASSERT_TRUE(QFileInfo::exists(key_file));
    EXPECT_NE(qortest::readFile(key_file), original_key);
    EXPECT_THROW(WindowsCredentialService::unprotect(sealed), CredentialOsError);
    // The original key file opens it again.
    ASSERT_TRUE(QFile::remove(key_file));
    // Puts back the exact bytes saved earlier. That the text opens again shows that the failures
    // above came from the key file and did not depend on anything else stored.
    ASSERT_TRUE(qortest::writeFile(key_file, original_key));
    ::chmod(QFile::encodeName(key_file).constData(), 0600);
    EXPECT_EQ(WindowsCredentialService::unprotect(sealed), QStringLiteral("secret-key"));
}

TEST(EnvFile, ReadingRules) {
    // Each line is split at its first equals sign and trimmed on both sides, so SPACED keeps "a =
    // b". Quotes come off only as a matching pair: an open quote, a mixed pair and a lone quote
    // character stay in the value. Escapes are not decoded, so the backslash and the n remain two
    // characters.
    const EnvMap env = parse_simple_env_text(QStringLiteral(
        "# a comment=with equals\n"
        "\n"
        "AZURE_OPENAI_API_VERSION = '2025-04-01-preview'\n"
        "AZURE_OPENAI_ENDPOINT=\"https://first\"\n"
        "no equals sign here\n"
        "AZURE_OPENAI_ENDPOINT=\"https://second\"\r\n"
        "OPEN_QUOTE=\"abc\n"
        "MIXED=\"abc'\n"
        "ONE=\"\n"
        "EMPTY=\"\"\n"
        "  SPACED  =  a = b  \n"
        "ESCAPED=\"a\\nb\"\n"));
    // Nine assignments make eight entries, because the second endpoint replaces the first. The
    // comment line adds nothing although it contains an equals sign.
    const std::vector<std::pair<QString, QString>> expected = {
        {"AZURE_OPENAI_API_VERSION", "2025-04-01-preview"},
        {"AZURE_OPENAI_ENDPOINT", "https://second"},
        {"OPEN_QUOTE", "\"abc"},
        {"MIXED", "\"abc'"},
        {"ONE", "\""},
        {"EMPTY", ""},
        {"SPACED", "a = b"},
        {"ESCAPED", "a\\nb"},
    };
    // Must stop the test on a mismatch, since the loop below indexes the expected list by
    // position.
    ASSERT_EQ(env.size(), static_cast<qsizetype>(expected.size()));
    size_t i = 0;
    for (const auto &[key, value] : env) {
        EXPECT_EQ(key, expected[i].first);
        EXPECT_EQ(value, expected[i].second) << key.toStdString();
        ++i;
    }
}

TEST(EnvFile, MissingAndPartlyUnreadableFiles) {
    qortest::TempAppDirs dirs;
    // A missing file gives an empty map and no error.
    EXPECT_TRUE(parse_simple_env_file(env_path(dirs)).empty());
    // The mark at the start must not become part of the first name. The literal is split after it
    // because A is a hex digit and would otherwise be read into the escape.
    ASSERT_TRUE(qortest::writeFile(env_path(dirs), "\xEF\xBB\xBF" "A=\"1\"\r\nB=2\n"
                                                   "C=\xFF\xFE\n"
                                                   "D=4\n"));
    const EnvMap env = parse_simple_env_file(env_path(dirs));
    // Reading ends at the line that is not valid UTF-8: the lines before it are kept, while D is
    // lost although it is well formed.
    EXPECT_EQ(env.keys(), (std::vector<QString>{"A", "B"}));
    EXPECT_EQ(env.value("A"), "1");
}

TEST(EnvFile, WrittenTextHasTheFixedLinesAndNeverThePlainKey) {
    qortest::TempAppDirs dirs;
    // All four fields are written even when empty, and the empty key stays empty instead of being
    // sealed.
    EXPECT_EQ(build_azure_env_text({}), QStringLiteral("# QOR Azure OpenAI settings\n"
                                                        "AZURE_OPENAI_API_KEY_DPAPI=\"\"\n"
                                                        "AZURE_OPENAI_ENDPOINT=\"\"\n"
                                                        "AZURE_OPENAI_DEPLOYMENT_NAME=\"\"\n"
                                                        "AZURE_OPENAI_API_VERSION=\"\"\n"));
    // Line breaks inside a field cannot smuggle in a line of their own.
    const AzureSettings typed{QStringLiteral(" key-😀-123 "), QStringLiteral("https://a\r\nAZURE_OPENAI_API_KEY=x"),
                              QStringLiteral("dep\n"), QStringLiteral("2025-04-01-preview")};
    const QString text = build_azure_env_text(typed);
    EXPECT_FALSE(text.contains(QStringLiteral("key-😀-123")));
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Five lines, each with its line break, split into six parts, the last one empty.
    ASSERT_EQ(lines.size(), 6);
    // The line break is removed and the rest joined on, so the second assignment ends up inside
    // the quoted endpoint value.
    EXPECT_EQ(lines[2], QStringLiteral("AZURE_OPENAI_ENDPOINT=\"https://aAZURE_OPENAI_API_KEY=x\""));
    EXPECT_EQ(lines[3], QStringLiteral("AZURE_OPENAI_DEPLOYMENT_NAME=\"dep\""));
    const EnvMap back = parse_simple_env_text(text);
    EXPECT_FALSE(back.contains(QString::fromLatin1(kEnvKeyPlain)));
    // The key comes back without the blanks typed around it, so it is trimmed before it is sealed.
    EXPECT_EQ(WindowsCredentialService::unprotect(back.value(QString::fromLatin1(kEnvKeyProtected))),
              QStringLiteral("key-😀-123"));
}

TEST(EnvFile, StartUpReadingAndMigrations) {
    qortest::TempAppDirs dirs;
    const QString path = env_path(dirs);
    const QString sealed = WindowsCredentialService::protect(QStringLiteral("sealed-key"));
    // Still valid base64 but failing the authentication, this stands for a key sealed under a
    // different key file.
    const QString foreign = QString::fromLatin1(flip_inner_byte(sealed));
    const AzureSettings legacy{QStringLiteral("legacy-key"), QStringLiteral("https://legacy"), QStringLiteral("ld"),
                               QStringLiteral("lv")};
    // One start-up situation: the file's content, what loading must return, and whether the path
    // must be reported for rewriting.
    struct Case {
        const char *name;
        QString file;  // empty: no file
        QString key;
        QString endpoint;
        bool unreadable;
        bool from_legacy;
        bool migrate;
    };
    // The legacy block counts only when the file yields no value at all. A plain key or a legacy
    // value asks for a rewrite. An unopenable key alone does not, because a rewrite from the
    // loaded values would put an empty key in place of the sealed one.
    const Case cases[] = {
        {"plain key only", QStringLiteral("AZURE_OPENAI_API_KEY=plain-key\n"), "plain-key", "", false, false, true},
        {"protected key", "AZURE_OPENAI_API_KEY_DPAPI=\"" + sealed + "\"\nAZURE_OPENAI_ENDPOINT=\"https://e\"\n",
         "sealed-key", "https://e", false, false, false},
        // The plain copy is dropped from disk once the protected key opens.
        {"protected and plain", "AZURE_OPENAI_API_KEY_DPAPI=" + sealed + "\nAZURE_OPENAI_API_KEY=old\n", "sealed-key",
         "", false, false, true},
        // A key that cannot be opened: endpoint still loaded, the older block not consulted.
        {"unopenable", "AZURE_OPENAI_API_KEY_DPAPI=" + foreign + "\nAZURE_OPENAI_ENDPOINT=https://u\n", "",
         "https://u", true, false, false},
        // ...unless a plain key stands beside it.
        {"unopenable with plain", "AZURE_OPENAI_API_KEY_DPAPI=" + foreign + "\nAZURE_OPENAI_API_KEY=plain\n", "plain",
         "", false, false, true},
        {"comments only", QStringLiteral("# nothing\n"), "legacy-key", "https://legacy", false, true, true},
        {"no file", QString(), "legacy-key", "https://legacy", false, true, true},
        {"empty values", QStringLiteral("AZURE_OPENAI_ENDPOINT=\"\"\n"), "legacy-key", "https://legacy", false, true,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case or its migration left; the "no file" case depends on it.
        QFile::remove(path);
        if (!c.file.isEmpty()) ASSERT_TRUE(qortest::writeFile(path, c.file.toUtf8()));
        const AzureSettingsLoad load = load_azure_settings({path}, legacy);
        EXPECT_EQ(load.values.api_key, c.key);
        EXPECT_EQ(load.values.endpoint, c.endpoint);
        EXPECT_EQ(load.key_unreadable, c.unreadable);
        EXPECT_EQ(load.from_legacy_block, c.from_legacy);
        // An empty path means that nothing needs rewriting. With no file present the path is still
        // returned, and the migration then creates the file there.
        EXPECT_EQ(load.migrate_path, c.migrate ? path : QString());
        if (!c.migrate) continue;
        ASSERT_TRUE(migrate_azure_env_file(load.migrate_path, load.values));
        const QString written = QString::fromUtf8(qortest::readFile(path));
        // The key's text must be gone from the file, and so must the plain name. The protected
        // name does not match the search below, as it continues with _DPAPI before the equals
        // sign.
        EXPECT_FALSE(written.contains(c.key)) << written.toStdString();
        EXPECT_FALSE(written.contains(QStringLiteral("AZURE_OPENAI_API_KEY=")));
        // Loading again without a legacy block proves that the values now come from the file
        // alone. The empty path shows that a migration is not repeated at the next start.
        const AzureSettingsLoad again = load_azure_settings({path}, std::nullopt);
        EXPECT_EQ(again.values, load.values);
        EXPECT_TRUE(again.migrate_path.isEmpty());
    }
    // Of several files, the first that yields a key is used.
    const QString second = dirs.appDir() + QStringLiteral("/second/.env");
    ASSERT_TRUE(qortest::writeFile(path, "# empty\n"));
    ASSERT_TRUE(qortest::writeFile(second, "AZURE_OPENAI_DEPLOYMENT_NAME=d2\n"));
    // A file with only a comment yields nothing and is passed over. One deployment name is enough
    // for the second file to be chosen, and the legacy "ld" is not used.
    EXPECT_EQ(load_azure_settings({path, second}, legacy).values.deployment_name, "d2");
}

TEST(EnvFile, FailedMigrationLeavesThePlainFileAsItWas) {
    qortest::TempAppDirs dirs;
    const QString path = env_path(dirs);
    const QByteArray plain = "AZURE_OPENAI_API_KEY=plain-key\nAZURE_OPENAI_ENDPOINT=https://e\n";
    ASSERT_TRUE(qortest::writeFile(path, plain));
    // The per-user folder cannot be made, so no key file can be: protection fails.
    ASSERT_TRUE(QDir(dirs.userDir()).removeRecursively());
    // With a file where the folder should be, the folder cannot be created again either.
    ASSERT_TRUE(qortest::writeFile(dirs.userDir(), "a file in the way"));
    // Loading a plain key needs no key file, so it still works here; only the sealing during the
    // migration fails.
    const AzureSettingsLoad load = load_azure_settings({path}, std::nullopt);
    EXPECT_EQ(load.values.api_key, "plain-key");
    EXPECT_FALSE(migrate_azure_env_file(load.migrate_path, load.values));
    // The key must be sealed before the file is touched. In the other order a failure would lose
    // the only copy of the key.
    EXPECT_EQ(qortest::readFile(path), plain);
    EXPECT_EQ(QDir(dirs.appDir()).entryList(QDir::Files | QDir::Hidden), QStringList{".env"}) << "no temporary left";
}

TEST(ConnectionRequest, AddressBodyAndTransport) {
    const AzureSettings s{QStringLiteral("k"), QStringLiteral(" https://res.openai.azure.com// "),
                          QStringLiteral("gpt dep"), QStringLiteral("2025-04-01-preview")};
    // Blanks and the trailing slashes are stripped from the endpoint, which avoids a double slash
    // in the path. The space in the deployment name is left as it is at this stage.
    EXPECT_EQ(azure_chat_completions_url(s),
              "https://res.openai.azure.com/openai/deployments/gpt dep/chat/completions?api-version=2025-04-01-preview");
    // Compared as text, so the order of the fields and the spacing count too.
    EXPECT_EQ(azure_connection_test_body(),
              R"({"messages": [{"role": "user", "content": "ping"}], "max_completion_tokens": 16})");
    struct Case { const char *url; bool allowed; };
    // The key may go to any host over https, but over plain http only to the local machine:
    // localhost, 127.x.x.x or ::1. The scheme's case does not matter. A missing scheme, an empty
    // host and other schemes are refused, and the host is compared as a whole, so a longer name
    // that begins with localhost does not pass.
    for (const Case &c : {Case{"https://res.openai.azure.com/openai", true}, Case{"HTTPS://RES.example/x", true},
                          Case{"http://127.0.0.1:8080/openai", true}, Case{"http://127.5.6.7/x", true},
                          Case{"http://localhost:1/x", true}, Case{"http://[::1]:9/x", true},
                          Case{"http://res.openai.azure.com/openai", false}, Case{"http://10.0.0.1/x", false},
                          Case{"res.openai.azure.com/openai", false}, Case{"ftp://127.0.0.1/x", false},
                          Case{"https:///openai", false}, Case{"http://localhost.evil.example/x", false}}) {
        SCOPED_TRACE(c.url);
        // The function returns a reason for refusing, so no value means that the address is
        // allowed.
        EXPECT_EQ(!azure_key_transport_refusal(QString::fromLatin1(c.url)).has_value(), c.allowed);
    }
    // The secret is trimmed before the search, as the key itself is when used, and each occurrence
    // is replaced.
    EXPECT_EQ(mask_secret(QStringLiteral("HTTP 401: bad key sk-1 (sk-1)"), QStringLiteral(" sk-1 ")),
              QStringLiteral("HTTP 401: bad key **** (****)"));
}

TEST(Usage, PricingInBothCurrencies) {
    const AiCostSettings cost;
    // With the default prices, one million prompt tokens cost 2.50 USD and 200,000 completion
    // tokens at 15 USD per million cost 3.00. The sum of 5.50 USD at 1530 won gives 8415.
    const J priced = calculate_usage_cost_summary(J{{"prompt_tokens", 1000000}, {"completion_tokens", 200000}}, cost);
    EXPECT_DOUBLE_EQ(priced["estimated_cost_usd"].get<double>(), 5.5);
    EXPECT_DOUBLE_EQ(priced["estimated_cost_krw"].get<double>(), 8415.0);
    const UsageDisplayTexts t = usage_display_texts(priced, calculate_usage_history_summary(J::array()));
    EXPECT_EQ(t.prompt, "1,000,000");
    EXPECT_EQ(t.total, "1,200,000");
    // No units are recorded, so the average is shown as zero instead of being divided.
    EXPECT_EQ(t.avg, "0.0");
    EXPECT_EQ(t.log_entries, "0");
    EXPECT_EQ(format_usd_price(2.5), "$2.50");
    EXPECT_EQ(format_usd_price(15.0), "$15.00");
    EXPECT_EQ(format_exchange_rate(1530.0), "1,530");
    // The half is not rounded up to 1,451.
    EXPECT_EQ(format_exchange_rate(1450.5), "1,450");

    struct Rate { const char *text; std::optional<double> value; };
    // Grouping commas, outer blanks and exponents are accepted. Zero, negative and non-finite
    // rates are refused, and so is 1e400, which is too large for a double.
    for (const Rate &r : {Rate{"1,450.5", 1450.5}, Rate{" 1480 ", 1480.0}, Rate{"1e3", 1000.0}, Rate{"abc", {}},
                          Rate{"0", {}}, Rate{"-5", {}}, Rate{"inf", {}}, Rate{"nan", {}}, Rate{"1e400", {}},
                          Rate{"", {}}}) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(parse_exchange_rate(QString::fromLatin1(r.text)), r.value);
    }
}

TEST(Usage, HistoryKeepsTheNewest200AndItsOwnCosts) {
    AiCostSettings cost;
    J history = J::array();
    const QDateTime t0(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::LocalTime);
    // One run more than the limit. The total of 900 per step differs on purpose from the 1000
    // prompt tokens, so the average below shows which of the two is used.
    for (int i = 0; i < 201; ++i)
        append_usage_history(history, J{{"analyzed_units", i % 3}, {"prompt_tokens", 1000 * i}, {"total_tokens", 900 * i},
                                        {"run", i}},
                             cost, t0.addSecs(i));
    ASSERT_EQ(history.size(), 200u);
    // Run 0 was dropped from the front, so index n now holds run n + 1.
    EXPECT_EQ(history.front()["run"], 1);
    EXPECT_EQ(history.back()["run"], 200);
    // The last run starts 200 seconds, or 3 minutes 20, after 05:06:07.
    EXPECT_EQ(history.back()["timestamp"], "2026-03-04 05:09:27");
    // Run 200 has 200 % 3 = 2 units, and the reported total of 180,000 gives 90,000 for each.
    EXPECT_EQ(history.back()["avg_tokens_per_unit"].get<double>(), 900.0 * 200 / 2);
    // Index 2 holds run 3, which has 3 % 3 = 0 units. The value must stay a floating-point number
    // in the JSON, not an integer zero.
    EXPECT_TRUE(history[2]["avg_tokens_per_unit"].is_number_float()) << "0.0 without units";
    EXPECT_EQ(history[2]["avg_tokens_per_unit"].get<double>(), 0.0);

    // A run that imported nothing still counts as an entry.
    J one = J::array();
    append_usage_history(one, J::object(), cost, t0);
    EXPECT_EQ(one[0]["total_tokens"], 0);
    EXPECT_EQ(one[0]["avg_tokens_per_unit"].get<double>(), 0.0);

    // Sums and averages; a later rate leaves the entries' costs alone.
    J two = J::array();
    append_usage_history(two, J{{"analyzed_units", 2}, {"prompt_tokens", 1000000}, {"total_tokens", 1000000}}, cost, t0);
    // Changed between the two entries: the first keeps 2.50 USD at 1530, which is 3825 won, and
    // the second gets 1.50 USD at 1000, which is 1500.
    cost.exchange_rate_krw_per_usd = 1000.0;
    append_usage_history(two, J{{"analyzed_units", 3}, {"completion_tokens", 100000}}, cost, t0);
    const UsageHistorySummary s = calculate_usage_history_summary(two);
    EXPECT_EQ(s.entries, 2);
    EXPECT_EQ(s.total_units, 5);
    // The second entry gives no total, so its 100,000 completion tokens are counted in its place.
    EXPECT_EQ(s.total_tokens, 1100000);
    EXPECT_DOUBLE_EQ(s.total_cost_krw, 2.5 * 1530.0 + 1.5 * 1000.0);
    // Averages divide the sums by all five units, which is not the mean of the entries' own
    // averages: 1,100,000 / 5 = 220,000.
    EXPECT_DOUBLE_EQ(s.avg_tokens_per_unit, 220000.0);
    EXPECT_DOUBLE_EQ(s.avg_cost_per_unit, (2.5 * 1530.0 + 1.5 * 1000.0) / 5);
    const UsageDisplayTexts t = usage_display_texts(J::object(), s);
    EXPECT_EQ(t.avg, "220,000.0");
    EXPECT_EQ(t.cumulative_cost, "5,325");
    // This text is the average cost per unit, 5325 / 5, while the cumulative text shows the whole
    // sum.
    EXPECT_EQ(t.cost, "1,065");
}

TEST(Usage, LogShowsTheNewest50NewestFirst) {
    EXPECT_EQ(build_usage_log_html(J::array()),
              R"(<div style="padding:16px;color:#7a1637;font-weight:700;">No AI usage history yet.</div>)");
    J history = J::array();
    for (int i = 0; i < 60; ++i)
        history.push_back(J{{"timestamp", std::string("t").append(std::to_string(i)).append(i == 59 ? "<&>'" : "")},
                            {"analyzed_units", 1},
                            {"prompt_tokens", 1234567},
                            {"completion_tokens", 0},
                            {"total_tokens", 1234567},
                            {"avg_tokens_per_unit", 12.25},
                            {"estimated_cost_krw", 1450.5}});
    const QString html = build_usage_log_html(history);
    // Counts the rows of the entries only; a heading row opened with the same bare tag would make
    // it 51.
    EXPECT_EQ(html.count(QStringLiteral("<tr>")), 50);
    // Special characters in a stored timestamp must come out escaped, or they would be read as
    // markup. Entry 59 comes before 58, as the newest stands first.
    EXPECT_LT(html.indexOf(QStringLiteral("t59&lt;&amp;&gt;&#x27;")), html.indexOf(QStringLiteral(">t58<")));
    // Of 60 entries the last 50 are t10 to t59, so t9 is the first one left out. The brackets in
    // the search text make it match a whole cell.
    EXPECT_FALSE(html.contains(QStringLiteral(">t9<"))) << "older than the newest 50";
    EXPECT_TRUE(html.contains(QStringLiteral(">t10<")));
    // Numbers are shortened for display: 12.25 appears as 12.2 and 1450.5 as 1,450.
    for (const char *text : {"Time", "Avg/Unit", "1,234,567", ">12.2<", ">1,450<", "background:#fff4f8",
                             "border-bottom:1px solid #f1dbe2", "text-align:right"})
        EXPECT_TRUE(html.contains(QString::fromUtf8(text))) << text;
}
