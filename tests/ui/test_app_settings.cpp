// The settings file: reading with per-key defaults, rewriting in the fixed
// form, and the pricing of the usage summary it carries.
#include "app/ui/app_settings_io.h"
#include "app/ui/window_restore.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qor;
using qortest::readFile;
using qortest::writeFile;

namespace {

// Exactly what a save writes: fixed key order, indent 2, 15.0 kept as a real,
// non-ASCII text as is, no newline at the end.
const char kFixture[] = R"({
  "language": "Korean",
  "volume": 100,
  "muted": false,
  "ai_cost": {
    "input_cost_per_1m_usd": 2.5,
    "output_cost_per_1m_usd": 15.0,
    "exchange_rate_krw_per_usd": 1530.0,
    "exchange_rate_user_set": true
  },
  "ai_usage_summary": {
    "prompt_tokens": 12000,
    "completion_tokens": 3400,
    "total_tokens": 15400,
    "analyzed_units": 2,
    "estimated_cost_usd": 0.081,
    "estimated_cost_krw": 123.93,
    "model": "비전 모델 🙂"
  },
  "ai_usage_history": [
    {
      "prompt_tokens": 12000,
      "completion_tokens": 3400,
      "total_tokens": 15400,
      "analyzed_units": 2,
      "estimated_cost_usd": 0.081,
      "estimated_cost_krw": 123.93,
      "avg_tokens_per_unit": 7700.0,
      "timestamp": "2026-12-14 17:05:09"
    }
  ],
  "show_work_area": false,
  "lob": {
    "timeline_visible": false
  },
  "window": {
    "x": 120,
    "y": -8,
    "width": 1540,
    "height": 820,
    "maximized": true,
    "screen_name": "HDMI-1"
  }
})";

// What the window would hold after starting from these settings.
AppSettingsState state_from(const AppSettings &s) {
    // Fields not copied here keep the defaults of AppSettingsState. The input and output prices
    // are among them, so the fixture's 2.5 and 15.0 have to equal the defaults, or the byte
    // comparison in the round trip fails.
    AppSettingsState st;
    st.language = s.language();
    st.volume = s.volume();
    // A fixed value, not one read from s. It agrees with the fixture's "muted": false; a fixture
    // with true would not survive the round trip.
    st.muted = false;
    // Rate and flag are taken together or not at all. A rate the user did not set leaves both at
    // their defaults.
    if (auto rate = s.user_exchange_rate()) {
        st.ai_cost.exchange_rate_krw_per_usd = *rate;
        st.ai_cost.exchange_rate_user_set = true;
    }
    st.ai_usage_summary = s.ai_usage_summary();
    st.ai_usage_history = s.ai_usage_history();
    st.show_work_area = s.show_work_area();
    // An absent timeline flag counts as shown. The fixture stores false, so the round trip also
    // proves that a stored false is not replaced by this fallback.
    st.lob_timeline_visible = s.lob_timeline_visible().value_or(true);
    st.window = read_window_settings(s, {});
    return st;
}

// Skips the file loader and its tolerance: parse() throws on malformed text and on numbers too
// large for a double, such as 1e400. Cases of that kind have to go through load_app_settings_file
// instead.
AppSettings parse_settings(const char *text) { return AppSettings(nlohmann::ordered_json::parse(text)); }

// The folder is deleted with its contents when this object goes out of scope, so each test, or
// each loop pass that declares one, starts without a settings file. path() only builds the name
// and creates nothing.
struct TempSettings {
    QTemporaryDir dir;
    QString path() const { return dir.filePath("app_settings.json"); }
};

} // namespace

// Runs the whole circle: bytes to AppSettings, to the window's state, and back to bytes. Comparing
// raw bytes rather than parsed JSON also catches changes in key order, indentation, the form of
// reals and text escaping.
TEST(AppSettingsFile, FixtureReadAndRewrittenIsByteExact) {
    TempSettings t;
    ASSERT_TRUE(writeFile(t.path(), QByteArray(kFixture)));
    const AppSettings s = load_app_settings_file(t.path());
    // Unusable files load as empty settings rather than raising an error, so the test stops here
    // instead of going on to compare defaults.
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.language(), "Korean");
    EXPECT_EQ(resolve_startup_language(s), "Korean");
    ASSERT_TRUE(save_app_settings(t.path(), state_from(s)));
    EXPECT_EQ(readFile(t.path()), QByteArray(kFixture));
}

TEST(AppSettingsFile, SaveDropsUnknownKeysKeepsTheLegacyAzureBlockAndTheOrder) {
    TempSettings t;
    ASSERT_TRUE(writeFile(t.path(), R"({"window": {"x": 1}, "zzz": 1, "azure_openai": {"api_key": "k",
        "endpoint": "https://e", "deployment_name": 7, "extra": [1.0, {"b": 2, "a": 1}]}, "language": "Chinese"})"));
    const AppSettings s = load_app_settings_file(t.path());
    const auto legacy = s.legacy_azure_openai();
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->api_key, "k");
    EXPECT_EQ(legacy->endpoint, "https://e");
    // A field of the wrong type (the number 7) and a missing one both read as an empty string, and
    // neither makes the rest of the block unreadable.
    EXPECT_EQ(legacy->deployment_name, "");
    EXPECT_EQ(legacy->api_version, "");

    // Only the language is carried over, so the azure_openai block asserted below has to come from
    // the file that is being overwritten.
    AppSettingsState st;
    st.language = s.language();
    ASSERT_TRUE(save_app_settings(t.path(), st));
    // ordered_json keeps the keys as they stand in the file. Plain nlohmann::json would sort them
    // and hide a wrong order.
    const auto written = nlohmann::ordered_json::parse(readFile(t.path()).toStdString());
    std::vector<std::string> keys;
    for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
    // "zzz" is gone, and "window" is missing because st holds no window, even though the old file
    // had one. The legacy block moves behind "lob", although it stood before "language" in the
    // input.
    EXPECT_EQ(keys, (std::vector<std::string>{"language", "volume", "muted", "ai_cost", "ai_usage_summary",
                                              "ai_usage_history", "show_work_area", "lob", "azure_openai"}));
    EXPECT_EQ(written["language"], "Chinese");
    // Nothing has taken the stored key over yet: the block survives every
    // save exactly as it was (order, reals, odd values).
    EXPECT_EQ(written["azure_openai"].dump(),
              R"({"api_key":"k","endpoint":"https://e","deployment_name":7,"extra":[1.0,{"b":2,"a":1}]})");
    // The second save starts from a file the program wrote itself, so this shows that the block
    // also passes from one save to the next.
    ASSERT_TRUE(save_app_settings(t.path(), st));
    EXPECT_EQ(load_app_settings_file(t.path()).value("azure_openai"), written["azure_openai"]);
    EXPECT_FALSE(readFile(t.path()).endsWith('\n'));
}

TEST(AppSettingsFile, UsageSummaryIsPricedWithTheCostSettings) {
    using J = nlohmann::ordered_json;
    AiCostSettings cost;  // 2.5 and 15.0 USD per million, 1530 KRW per USD
    struct Case {
        J summary;
        J expected;
    };
    // The second case in numbers: 1000000 / 1e6 * 2.5 = 2.5 and 200000 / 1e6 * 15.0 = 3.0 make 5.5
    // USD, times 1530 is 8415 KRW. Its missing total becomes 1200000. A total that is present but
    // unreadable ("many") becomes 0 and is not summed from the parts, and a summary that is not an
    // object is priced like an empty one.
    const Case cases[] = {
        {J::object(),
         J{{"prompt_tokens", 0}, {"completion_tokens", 0}, {"total_tokens", 0}, {"analyzed_units", 0},
           {"estimated_cost_usd", 0.0}, {"estimated_cost_krw", 0.0}}},
        {J{{"model", "m"}, {"prompt_tokens", 1000000}, {"completion_tokens", 200000}, {"analyzed_units", 3},
           {"requests", 4}},
         J{{"model", "m"}, {"prompt_tokens", 1000000}, {"completion_tokens", 200000}, {"analyzed_units", 3},
           {"requests", 4}, {"total_tokens", 1200000}, {"estimated_cost_usd", 5.5}, {"estimated_cost_krw", 8415.0}}},
        // A reported total counts, even 0; odd values read as Python's int() would, else 0.
        {J{{"total_tokens", 0}, {"prompt_tokens", "400000"}, {"completion_tokens", 12.9}, {"analyzed_units", nullptr}},
         J{{"total_tokens", 0}, {"prompt_tokens", 400000}, {"completion_tokens", 12}, {"analyzed_units", 0},
           {"estimated_cost_usd", 400000 / 1e6 * 2.5 + 12 / 1e6 * 15.0},
           {"estimated_cost_krw", (400000 / 1e6 * 2.5 + 12 / 1e6 * 15.0) * 1530.0}}},
        {J{{"total_tokens", "many"}, {"prompt_tokens", true}, {"completion_tokens", J::array()}},
         J{{"total_tokens", 0}, {"prompt_tokens", 1}, {"completion_tokens", 0}, {"analyzed_units", 0},
           {"estimated_cost_usd", 1 / 1e6 * 2.5}, {"estimated_cost_krw", 1 / 1e6 * 2.5 * 1530.0}}},
        {J::array({1}), J{{"prompt_tokens", 0}, {"completion_tokens", 0}, {"total_tokens", 0}, {"analyzed_units", 0},
                          {"estimated_cost_usd", 0.0}, {"estimated_cost_krw", 0.0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.summary.dump());
        const J priced = calculate_usage_cost_summary(c.summary, cost);
        // Comparing the dumps is stricter than comparing the values: 0 and 0.0 are equal as JSON
        // numbers but print differently. It also pins the key order: existing keys keep their
        // place and added ones follow.
        EXPECT_EQ(priced.dump(), c.expected.dump());
        EXPECT_TRUE(priced["estimated_cost_usd"].is_number_float());
        EXPECT_TRUE(priced["prompt_tokens"].is_number_integer());
    }
    cost.exchange_rate_krw_per_usd = 1000.0;
    // 100000 / 1e6 * 15.0 = 1.5 USD, times the new rate of 1000 gives 1500. The missing prompt
    // count adds nothing.
    EXPECT_EQ(calculate_usage_cost_summary(J{{"completion_tokens", 100000}}, cost)["estimated_cost_krw"], 1500.0);
}

TEST(AppSettingsFile, UnusableFilesGiveDefaultsAndAreReplacedByAnObject) {
    // Nesting that deep would overflow the stack if it were ever built.
    const QByteArray deep = "{\"language\": \"Korean\", \"lob\": " + QByteArray(60000, '[') + QByteArray(60000, ']') + "}";
    // Several of these hold a readable value ahead of the defect, such as "Korean" in the cut-off
    // object or 80 before the trailing text. A loader that kept what it had read up to the error
    // would fail the default checks below.
    const QByteArray bad[] = {"", "[1, 2]", "{\"language\": \"Korean\"", "\"Korean\"", "null",
                              "{\"language\": \"Kor\xff\"}", "{\"volume\": 80} trailing", deep};
    for (const QByteArray &content : bad) {
        TempSettings t;
        ASSERT_TRUE(writeFile(t.path(), content));
        const AppSettings s = load_app_settings_file(t.path());
        // Only the first 80 bytes go into the message, since the deeply nested case is over 120000
        // bytes long.
        EXPECT_TRUE(s.empty()) << content.left(80).toStdString();
        EXPECT_EQ(s.language(), "English");
        EXPECT_EQ(s.volume(), 50);
        EXPECT_TRUE(s.show_work_area());
        EXPECT_FALSE(s.window_value());

        AppSettingsState st;
        // Unusable content must not block saving. The new file has to load as an object with the
        // usual keys, so the next start is back to normal.
        ASSERT_TRUE(save_app_settings(t.path(), st));
        const AppSettings again = load_app_settings_file(t.path());
        EXPECT_TRUE(again.raw().is_object());
        EXPECT_TRUE(again.contains("lob"));
    }
    // A missing file, here in a missing folder, gives the same empty result as an unusable one.
    EXPECT_TRUE(load_app_settings_file("/nonexistent/folder/app_settings.json").empty());
}

TEST(AppSettingsFile, ValueRules) {
    // Numbers lose their fraction and are held to 0..100: 55.9 gives 55, -3 gives 0, 1e300 gives
    // 100. The integer of 23 digits does not fit 64 bits, so the parser keeps it as a double and
    // it ends at 100 instead of wrapping. Text and null are not numbers and give 50, while true
    // counts as 1. When the volume comes out as 0, the last nonzero volume falls back to 50.
    struct Vol {
        const char *json;
        int volume;
        int last_nonzero;
    } vols[] = {
        {R"({"volume": 150})", 100, 100}, {R"({"volume": "80"})", 50, 50}, {R"({"volume": 0})", 0, 50},
        {R"({"volume": 55.9})", 55, 55},  {R"({"volume": -3})", 0, 50},    {R"({"volume": true})", 1, 1},
        {R"({"volume": null})", 50, 50},  {R"({})", 50, 50},               {R"({"volume": 1e300})", 100, 100},
        {R"({"volume": 99999999999999999999999})", 100, 100},
    };
    for (const auto &v : vols) {
        const AppSettings s = parse_settings(v.json);
        EXPECT_EQ(s.volume(), v.volume) << v.json;
        EXPECT_EQ(s.last_nonzero_volume(), v.last_nonzero) << v.json;
    }

    // Language names have to match exactly, case included. An unknown name, another type or a
    // lower-case spelling falls back to English.
    EXPECT_EQ(parse_settings(R"({"language": "German"})").language(), "English");
    EXPECT_EQ(parse_settings(R"({"language": ["Korean"]})").language(), "English");
    EXPECT_EQ(parse_settings(R"({"language": "korean"})").language(), "English");
    EXPECT_EQ(parse_settings(R"({"language": "Chinese"})").language(), "Chinese");

    // Follows Python's truth rules: empty containers, empty text, zero and null are false, and
    // everything else is true, even the text "false" and the list [0]. A stored null therefore
    // hides the work area, while a missing key shows it.
    struct Truth {
        const char *json;
        bool shown;
    } truths[] = {{R"({"show_work_area": "false"})", true}, {R"({"show_work_area": 0})", false},
                  {R"({"show_work_area": 0.0})", false},    {R"({"show_work_area": []})", false},
                  {R"({"show_work_area": {}})", false},     {R"({"show_work_area": ""})", false},
                  {R"({"show_work_area": null})", false},   {R"({"show_work_area": [0]})", true},
                  {R"({})", true}};
    for (const auto &t : truths) EXPECT_EQ(parse_settings(t.json).show_work_area(), t.shown) << t.json;

    // A rate counts only if the flag is true by the same truth rules and the value is a finite
    // number above 0. Numeric text is accepted with blanks around it, so " 1450.5 " gives 1450.5.
    struct Rate {
        const char *json;
        std::optional<double> rate;
    } rates[] = {
        {R"({"ai_cost": {"exchange_rate_user_set": true, "exchange_rate_krw_per_usd": 1400}})", 1400.0},
        {R"({"ai_cost": {"exchange_rate_user_set": "yes", "exchange_rate_krw_per_usd": " 1450.5 "}})", 1450.5},
        {R"({"ai_cost": {"exchange_rate_user_set": false, "exchange_rate_krw_per_usd": 1400}})", std::nullopt},
        {R"({"ai_cost": {"exchange_rate_user_set": true, "exchange_rate_krw_per_usd": 0}})", std::nullopt},
        {R"({"ai_cost": {"exchange_rate_user_set": true, "exchange_rate_krw_per_usd": "abc"}})", std::nullopt},
        {R"({"ai_cost": {"exchange_rate_user_set": true, "exchange_rate_krw_per_usd": "inf"}})", std::nullopt},
        {R"({"ai_cost": {"exchange_rate_user_set": true}})", std::nullopt},
        {R"({"ai_cost": [1400]})", std::nullopt},
    };
    for (const auto &r : rates) EXPECT_EQ(parse_settings(r.json).user_exchange_rate(), r.rate) << r.json;

    // Without a usable "timeline_visible" the answer is nullopt, not false, which leaves the
    // default to the caller, as state_from does with value_or(true).
    EXPECT_EQ(parse_settings(R"({"lob": {"timeline_visible": 0}})").lob_timeline_visible(), false);
    EXPECT_EQ(parse_settings(R"({"lob": {"timeline_visible": "x"}})").lob_timeline_visible(), true);
    EXPECT_EQ(parse_settings(R"({"lob": {}})").lob_timeline_visible(), std::nullopt);
    EXPECT_EQ(parse_settings(R"({"lob": true})").lob_timeline_visible(), std::nullopt);

    EXPECT_EQ(parse_settings(R"({"ai_usage_summary": "x"})").ai_usage_summary(), nlohmann::ordered_json::object());
    // One entry that is not an object discards the whole history; the valid {"a": 1} beside it is
    // not kept.
    EXPECT_EQ(parse_settings(R"({"ai_usage_history": [{"a": 1}, 3]})").ai_usage_history(),
              nlohmann::ordered_json::array());
    EXPECT_EQ(parse_settings(R"({"ai_usage_history": {"a": 1}})").ai_usage_history(),
              nlohmann::ordered_json::array());
    EXPECT_EQ(parse_settings(R"({"ai_usage_history": [{"a": 1}]})").ai_usage_history().size(), 1u);
}

TEST(AppSettingsFile, NonFiniteNumbersAreUnreadableButSpareTheRestOfTheFile) {
    TempSettings t;
    // Strict JSON has no Infinity or NaN, and 1e400 does not fit a double, so a plain parse would
    // reject this whole file. The quoted note holds the same words to prove that text inside
    // strings is left alone.
    ASSERT_TRUE(writeFile(t.path(), R"({"language": "Korean", "volume": 1e400,
        "ai_cost": {"exchange_rate_user_set": true, "exchange_rate_krw_per_usd": Infinity},
        "ai_usage_summary": {"estimated_cost_usd": NaN, "note": "NaN and 1e999 stay text"},
        "window": {"x": -1e999}})"));
    const AppSettings s = load_app_settings_file(t.path());
    EXPECT_EQ(s.language(), "Korean");
    // Unreadable means the default of 50, not the upper limit: 1e400 differs here from 1e300,
    // which is finite and gives 100.
    EXPECT_EQ(s.volume(), 50);
    EXPECT_EQ(s.user_exchange_rate(), std::nullopt);
    EXPECT_EQ(s.ai_usage_summary()["note"], "NaN and 1e999 stay text");
    // The key survives with null as its value, so the summary keeps its shape.
    EXPECT_TRUE(s.ai_usage_summary()["estimated_cost_usd"].is_null());
    EXPECT_FALSE(read_window_settings(s, {}));
}

TEST(AppSettingsFile, FailedSaveLeavesTheOldFile) {
    TempSettings t;
    // The target's folder is a plain file, so nothing can be written there.
    ASSERT_TRUE(writeFile(t.dir.filePath("blocked"), "x"));
    EXPECT_FALSE(save_app_settings(t.dir.filePath("blocked/app_settings.json"), {}));
    // The failed save must not clear away the plain file that stands where the folder should be.
    EXPECT_EQ(readFile(t.dir.filePath("blocked")), "x");
}
