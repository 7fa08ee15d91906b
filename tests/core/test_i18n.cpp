/*
 * Checks the translation table and the lookups built on it for English, Korean and Chinese. Some
 * tests walk the whole table and compare keys, placeholders, scripts and order between languages
 * or with the JSON file. Others fix the rules of a lookup: which language is used, what stands in
 * for a missing key, and how values are put into a text. The last group covers help topics and the
 * manual, with their fallbacks and the reduction of the contact link. The current language is
 * shared by the whole process, so tests that change it use the fixture below, which sets it back.
 */
#include "app/i18n.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QSet>

#include <cstdlib>

using namespace qor::i18n;

namespace {

// Restores English after each test so the process-wide language never leaks.
class I18n : public ::testing::Test {
protected:
    void SetUp() override { set_language(kEnglish); }
    void TearDown() override { set_language(kEnglish); }
};

// Collects each placeholder with its braces and format, such as {time:.2f}, so a translation that
// turns it into {time} or {time:.1f} counts as different. As a set it ignores order and
// repetition, which translations may change.
QSet<QString> placeholders(const QString &text) {
    static const QRegularExpression re(QStringLiteral("\\{([A-Za-z_][A-Za-z0-9_]*)(:[^}]*)?\\}"));
    QSet<QString> out;
    for (auto it = re.globalMatch(text); it.hasNext();) {
        auto m = it.next();
        out.insert(m.captured(0));  // name with its format spec
    }
    return out;
}

// One Hangul character is enough: a syllable (AC00 to D7A3), a Jamo (1100 to 11FF) or a
// compatibility Jamo (3130 to 318F). Korean texts may therefore keep Latin words and codes.
bool has_hangul(const QString &s) {
    for (QChar c : s)
        if ((c.unicode() >= 0xAC00 && c.unicode() <= 0xD7A3) || (c.unicode() >= 0x1100 && c.unicode() <= 0x11FF) ||
            (c.unicode() >= 0x3130 && c.unicode() <= 0x318F))
            return true;
    return false;
}

// Looks for one character of the CJK Unified Ideographs block. Its extension blocks are not
// covered, so a text written only with those would not count.
bool has_han(const QString &s) {
    for (QChar c : s)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
            return true;
    return false;
}

// Texts that are the same in every language: symbols, codes and file filters
// whose words are extensions only.
bool language_neutral(const QString &text) {
    QString letters;
    for (QChar c : text)
        if (c.isLetter())
            letters += c;
    // Digits, punctuation and symbols alone need no translation.
    if (letters.isEmpty())
        return true;
    static const QSet<QString> codes = {
        QStringLiteral("VA"), QStringLiteral("BVA"), QStringLiteral("NVA"), QStringLiteral("AUTO"),
        QStringLiteral("Velmora"), QStringLiteral("API"), QStringLiteral("OK")};
    // The whole trimmed text must be one of the codes: "VA" passes, but "VA time" has to be
    // translated.
    return codes.contains(text.trimmed());
}

// Keys whose text is the English word in every language: the range tag on the
// video, the video file filter and the interval caption of the LOB selection.
const QSet<QString> &english_everywhere() {
    static const QSet<QString> keys = {QStringLiteral("lbl_ai_range_box_prefix"), QStringLiteral("filter_video"),
                                       QStringLiteral("tbl_interval")};
    return keys;
}

} // namespace

TEST_F(I18n, EveryLanguageHoldsTheSameKeysWithTheSamePlaceholders) {
    const QStringList en = keys(kEnglish);
    // The lower bound keeps the test from passing on an empty or barely loaded table, where the
    // loops below would have nothing to compare.
    ASSERT_GT(en.size(), 400);
    const QSet<QString> enSet(en.begin(), en.end());
    EXPECT_EQ(enSet.size(), en.size()) << "duplicate keys";
    for (const QString &lang : {kKorean, kChinese}) {
        const QStringList k = keys(lang);
        EXPECT_EQ(QSet<QString>(k.begin(), k.end()), enSet) << lang.toStdString();
    }
    // A key is tried as a text first and as a list second. A key that is neither, such as the help
    // topics, falls through here and is compared by the tests that walk the topic ids.
    for (const QString &key : en) {
        if (auto text = lookup_text(kEnglish, key)) {
            const auto ph = placeholders(*text);
            for (const QString &lang : {kKorean, kChinese}) {
                auto other = lookup_text(lang, key);
                ASSERT_TRUE(other) << key.toStdString() << " is not a text in " << lang.toStdString();
                EXPECT_EQ(placeholders(*other), ph) << key.toStdString() << " in " << lang.toStdString();
            }
        } else if (auto list = lookup_list(kEnglish, key)) {
            for (const QString &lang : {kKorean, kChinese}) {
                auto other = lookup_list(lang, key);
                ASSERT_TRUE(other) << key.toStdString();
                // Lists are compared by length only, because callers that use an index need the
                // same item at the same place in each language.
                EXPECT_EQ(other->size(), list->size()) << key.toStdString();
            }
        }
    }
}

// Every text, list and help topic reads as the file gives it, in its order.
TEST_F(I18n, EachLanguageReadsAsTheWholeFileParsedAtOnce) {
    ASSERT_FALSE(keys(kChinese).isEmpty()); // the resource is registered with the first read
    QFile f(QStringLiteral(":/qor/i18n/translations.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // ordered_json keeps members in file order. The plain json type sorts its keys, and the order
    // checks below would then compare with the wrong sequence.
    const auto whole = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
    auto q = [](const nlohmann::ordered_json &v) { return QString::fromStdString(v.get<std::string>()); };
    for (const QString &lang : {kChinese, kEnglish, kKorean}) {
        const auto &table = whole.at(lang.toStdString());
        QStringList order;
        // The JSON type of a value decides which reader must return it: a string is a text, an
        // array a list and an object a set of help topics.
        for (const auto &[key, value] : table.items()) {
            const QString k = QString::fromStdString(key);
            order << k;
            if (value.is_string()) {
                EXPECT_EQ(lookup_text(lang, k), q(value)) << key;
            } else if (value.is_array()) {
                QStringList items;
                for (const auto &item : value) items << q(item);
                EXPECT_EQ(lookup_list(lang, k), items) << key;
            } else if (value.is_object()) {
                QStringList topics;
                for (const auto &[id, topic] : value.items()) {
                    topics << QString::fromStdString(id);
                    const auto entry = help_topic_entry(lang, QString::fromStdString(id));
                    ASSERT_TRUE(entry) << id;
                    EXPECT_EQ(entry->title, q(topic.at("title"))) << id;
                    EXPECT_EQ(entry->body, q(topic.at("body"))) << id;
                }
                // help_topic_ids takes no key, so a second object with other ids under the same
                // language would fail here.
                EXPECT_EQ(help_topic_ids(lang), topics);
            }
        }
        EXPECT_EQ(keys(lang), order) << lang.toStdString();
    }
}

// In a fresh process, whichever language is asked for first, every answer is
// the same: Chinese first and English later reads as English first and
// Chinese later, and a language never asked for is known all the same. The
// expected texts come from the file itself, not through the table.
TEST(I18nFreshProcess, AnswersDoNotDependOnWhichLanguageWasReadFirst) {
    // The threadsafe style runs the program again for each child, and the child goes through this
    // test from its top. Nothing before EXPECT_EXIT may therefore ask the table for a text, or the
    // first read would no longer be the one under test. That is also why this is a plain TEST
    // without the fixture's set_language.
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // the child starts the program anew
    QFile f(qortest::sourceRoot() + QStringLiteral("/resources/i18n/translations.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    const auto whole = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
    const char *key = "lbl_auto_status_ready";
    const QString en = QString::fromStdString(whole.at("English").at(key).get<std::string>());
    const QString zh = QString::fromStdString(whole.at("Chinese").at(key).get<std::string>());
    const QString ko = QString::fromStdString(whole.at("Korean").at(key).get<std::string>());
    const int key_count = int(whole.at("Chinese").size());
    // If both texts were equal, an answer in the wrong language would go unnoticed.
    ASSERT_NE(en, zh);
    // Runs in the child and reports through the exit code alone, 0 when every answer was right.
    // The order of the calls is the test: first language, then the ones not yet asked for, then
    // the later language. With Chinese first, the middle step expects the English and the Korean
    // text.
    auto reads = [&](const QString &first, const QString &later) {
        const QString k = QString::fromLatin1(key);
        const QString text_first = tr_ui_in(first, k);
        // Asked before its own language was ever read.
        const bool later_known = lookup_text(first == kChinese ? kEnglish : kChinese, k) == (first == kChinese ? en : zh) &&
                                 lookup_text(kKorean, k) == ko;
        const QString text_later = tr_ui_in(later, k);
        const bool ok = later_known && text_first == (first == kChinese ? zh : en) &&
                        text_later == (later == kChinese ? zh : en) && keys(kChinese).size() == key_count;
        // The child must leave here, since returning from the statement would make the death test
        // fail.
        std::exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(reads(kChinese, kEnglish), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(reads(kEnglish, kChinese), ::testing::ExitedWithCode(0), "");
}

TEST_F(I18n, PlaceholdersAreFromTheKnownSet) {
    // The complete list of field names that texts may use. A text with a new placeholder fails
    // until its name is added here.
    static const QSet<QString> known = {
        "count", "cycle", "cycle_count", "cycle_no", "cycles", "dashboard", "deployment", "dur", "duration",
        "elapsed", "end", "error", "excel", "fields", "idx", "label", "median", "minutes", "model", "n",
        "name", "names", "new", "old", "path", "queued_count", "queued_list", "reason", "source_unit",
        "start", "time", "total", "units", "video_name", "folder", "cause", "sheet", "column", "rows",
        "seconds", "status", "analysis", "report"};
    // Looser than the pattern in placeholders(): it takes anything between braces as a name, so
    // {bad-name} or {} is caught as unknown, where the stricter one would pass over it.
    static const QRegularExpression re(QStringLiteral("\\{([^}:]*)(:[^}]*)?\\}"));
    for (const QString &lang : languages()) {
        for (const QString &key : keys(lang)) {
            // Lists and topics have no text and are skipped, and manual_content is exempt from the
            // placeholder rules.
            auto text = lookup_text(lang, key);
            if (!text || key == QLatin1String("manual_content"))
                continue;
            for (auto it = re.globalMatch(*text); it.hasNext();) {
                auto m = it.next();
                EXPECT_TRUE(known.contains(m.captured(1))) << key.toStdString() << ": " << m.captured(0).toStdString();
                const QString spec = m.captured(2);
                // Only plain fields and one or two decimals are in use.
                EXPECT_TRUE(spec.isEmpty() || spec == ":.1f" || spec == ":.2f") << key.toStdString();
            }
            // every text must format with numbers for all its fields
            py::NamedValues values;
            // 1.5 suits a plain field as well as .1f and .2f, so a failure below points to the
            // text itself, for example a brace left open.
            for (const QString &name : known)
                values.push_back({name, 1.5});
            EXPECT_TRUE(py::try_format(*text, values).has_value()) << key.toStdString();
        }
    }
}

TEST_F(I18n, KoreanAndChineseTextsAreWrittenInTheirScripts) {
    // Sorts a text into one of three groups: keys that stay English must be identical in all
    // languages, neutral texts are not checked, and the rest must show its own script.
    auto check = [](const QString &key, const QString &en, const QString &ko, const QString &zh) {
        if (english_everywhere().contains(key)) {
            EXPECT_EQ(ko, en) << key.toStdString();
            EXPECT_EQ(zh, en) << key.toStdString();
            return;
        }
        if (language_neutral(en))
            return;
        EXPECT_TRUE(has_hangul(ko)) << key.toStdString() << ": " << ko.toStdString();
        EXPECT_TRUE(has_han(zh)) << key.toStdString() << ": " << zh.toStdString();
    };
    for (const QString &key : keys(kEnglish)) {
        if (auto en = lookup_text(kEnglish, key)) {
            // A missing translation arrives as an empty string, which has no Hangul or Han and so
            // fails the script check.
            check(key, *en, lookup_text(kKorean, key).value_or(QString()),
                  lookup_text(kChinese, key).value_or(QString()));
        } else if (auto list = lookup_list(kEnglish, key)) {
            const QStringList ko = lookup_list(kKorean, key).value_or(QStringList());
            const QStringList zh = lookup_list(kChinese, key).value_or(QStringList());
            // Stops at the shortest list to stay in range; the test on equal keys reports a
            // difference in length. The index in the label makes a failure easy to find, but it
            // also means an item never matches a key in english_everywhere().
            for (int i = 0; i < list->size() && i < ko.size() && i < zh.size(); ++i)
                check(key + "[" + QString::number(i) + "]", list->at(i), ko[i], zh[i]);
        }
    }
    const QStringList ids = help_topic_ids(kEnglish);
    // The number of help topics is fixed here on purpose of comparison, so adding or removing a
    // topic means changing it.
    EXPECT_EQ(ids.size(), 21);
    for (const QString &lang : {kKorean, kChinese}) {
        // The ids must match in order as well, since these are lists and not sets.
        EXPECT_EQ(help_topic_ids(lang), ids);
    }
    for (const QString &id : ids) {
        auto en = help_topic_entry(kEnglish, id);
        auto ko = help_topic_entry(kKorean, id);
        auto zh = help_topic_entry(kChinese, id);
        // Stops the test before the dereferences below if any language lacks the topic.
        ASSERT_TRUE(en && ko && zh) << id.toStdString();
        EXPECT_FALSE(en->body.isEmpty()) << id.toStdString();
        check(id + ".title", en->title, ko->title, zh->title);
        check(id + ".body", en->body, ko->body, zh->body);
    }
    for (const QString &lang : languages())
        EXPECT_TRUE(lookup_text(lang, "manual_content").value_or(QString()).contains("<")) << lang.toStdString();
}

TEST_F(I18n, ListsAndFixedTitles) {
    // tr_list reads in the current language, which SetUp made English, while tr_list_in names its
    // language and leaves the current one alone.
    EXPECT_EQ(tr_list("header"), (QStringList{"Valid", "Unit", "Process", "Cycle", "Work Element", "Unit Motion",
                                               "Start", "End", "Interval", "Type"}));
    EXPECT_EQ(tr_list_in(kKorean, "header"),
              (QStringList{"유효", "유닛", "공정", "사이클", "작업 요소", "유닛 동작", "시작", "종료", "간격", "유형"}));
    EXPECT_EQ(tr_list_in(kChinese, "header"),
              (QStringList{"有效", "单元", "工序", "周期", "作业要素", "单元动作", "开始", "结束", "间隔", "类型"}));
    EXPECT_EQ(tr_list("unit_list_headers"),
              (QStringList{"No", "Process Name", "❶ Cycle Classify (Opt)", "⏱ Rep Cycle T/T", "❷ Pre-guide (Opt)",
                           "❸ AI Analysis · Report"}));
    EXPECT_EQ(tr_list("unit_list_basic_headers"),
              (QStringList{"No", "Process Name", "Cycle Classify", "Representative Cycle T/T"}));
    for (const QString &lang : languages()) {
        const QStringList lob = tr_list_in(lang, "lob_summary_headers");
        // The size is asserted first because the items are compared by position: a translated
        // total, then the three codes that are the same everywhere.
        ASSERT_EQ(lob.size(), 4);
        EXPECT_EQ(lob.mid(1), (QStringList{"VA", "BVA", "NVA"}));
    }
    EXPECT_EQ(tr_list_in(kEnglish, "lob_summary_headers").first(), "Total");
    EXPECT_EQ(help_topic_entry(kEnglish, "ai_project_actions")->title, "Project File");
    EXPECT_EQ(help_topic_entry(kEnglish, "analysis_video_shortcuts")->title, "Video & Analysis Shortcuts");
    EXPECT_EQ(tr_ui("startup_subtitle"), "Velmora");
}

TEST_F(I18n, LookupFallsBackToDefaultThenKeyNeverToAnotherLanguage) {
    for (const QString &lang : languages()) {
        // Each language is made current in turn, so a key found in none of them shows the same
        // fallback whatever is selected.
        set_language(lang);
        EXPECT_EQ(tr_ui("no_such_key"), "no_such_key");
        EXPECT_EQ(tr_ui("no_such_key", QStringLiteral("Fallback")), "Fallback");
        // An empty default still counts as given, so the result is empty and not the key. Only
        // leaving the default out brings the key back.
        EXPECT_EQ(tr_ui("no_such_key", QString()), QString());
        // The default goes through the same formatting as a text from the table.
        EXPECT_EQ(tr_ui("no_such_key", QStringLiteral("{count} x"), {{"count", 2}}), "2 x");
    }
    // the keys that callers look up with inline defaults are in every language
    for (const char *key : {"btn_cancel", "tbl_interval", "tip_unit_sort_asc", "tip_unit_sort_desc"})
        for (const QString &lang : languages())
            EXPECT_TRUE(lookup_text(lang, key)) << key;
}

TEST_F(I18n, FormattingRules) {
    const QString raw = tr_ui("msg_delete_units");
    ASSERT_TRUE(raw.contains("{count}"));
    EXPECT_EQ(tr_ui("msg_delete_units", std::nullopt, {{"count", 3}}), QString(raw).replace("{count}", "3"));
    // If a field has no value the raw text comes back with its braces, while a value without a
    // field, as in the next check, is ignored.
    EXPECT_EQ(tr_ui("msg_delete_units", std::nullopt, {{"unrelated", 1}}), raw);
    EXPECT_EQ(tr_ui("msg_delete_units", std::nullopt, {{"count", 3}, {"extra", "x"}}),
              QString(raw).replace("{count}", "3"));
    // number formats inside the braces; a text given to a number format leaves the raw text
    EXPECT_EQ(tr_ui("selection_total", std::nullopt, {{"time", 12.125}, {"count", 4}}), "Total 12.12s | 4");
    // The formatting fails as a whole: {count} stays unfilled too, although its value was fine.
    EXPECT_EQ(tr_ui("selection_va", std::nullopt, {{"time", QStringLiteral("abc")}, {"count", 4}}),
              tr_ui("selection_va"));
    EXPECT_EQ(tr_ui("tip_unit_rep_cycle", std::nullopt, {{"cycle", 2}, {"duration", 12.25}}),
              "Representative Cycle: Cycle 2 (T/T: 12.2s)");
    // substituted values are not scanned again
    EXPECT_EQ(tr_ui("msg_delete_units", std::nullopt, {{"count", QStringLiteral("{count}")}}), raw);
}

TEST_F(I18n, CurrentLanguageChoosesEveryLookup) {
    EXPECT_EQ(current_language(), kEnglish);
    set_language("Korean");
    EXPECT_EQ(tr_list("header").first(), "유효");
    // The arguments stand in the order English, Korean, Chinese.
    EXPECT_EQ(tr_text("a", "b", "c"), "b");
    set_language("Chinese");
    EXPECT_EQ(tr_list("header").first(), "有效");
    EXPECT_EQ(tr_text("a", "b", "c"), "c");
    EXPECT_EQ(tr_text("{n} a", "{n} b", "{n} c", {{"n", 5}}), "5 c");
    // Language words are matched exactly, including case. The first one is set while Chinese is
    // current, which shows that an unknown word switches to English and does not keep the language
    // before it.
    for (const char *word : {"German", "korean", "", "CHINESE"}) {
        set_language(word);
        EXPECT_EQ(current_language(), kEnglish) << word;
        EXPECT_EQ(tr_text("a", "b", "c"), "a");
        EXPECT_EQ(tr_list("header").first(), "Valid");
    }
    EXPECT_EQ(normalize_language("Korean"), kKorean);
    EXPECT_EQ(normalize_language("Deutsch"), kEnglish);

    // every text key reads differently in each language, except language-neutral texts
    for (const QString &key : keys(kEnglish)) {
        auto en = lookup_text(kEnglish, key);
        // Texts meant to be equal are left out. For the rest, two equal readings suggest a copied
        // text that was never translated, or a lookup that ignores the current language.
        if (!en || language_neutral(*en) || english_everywhere().contains(key))
            continue;
        // The three readings go through set_language and tr_ui, not lookup_text, so the switch
        // itself is tested for each key. The last language set is Chinese, which TearDown undoes.
        set_language(kEnglish);
        const QString e = tr_ui(key);
        set_language(kKorean);
        const QString k = tr_ui(key);
        set_language(kChinese);
        const QString c = tr_ui(key);
        EXPECT_NE(e, k) << key.toStdString();
        EXPECT_NE(e, c) << key.toStdString();
        EXPECT_NE(k, c) << key.toStdString();
    }
}

TEST_F(I18n, DirectReaders) {
    // With Korean current, the one-argument resolve_help_topic must answer in Korean, while the
    // readers below that are given a language must not be affected by it.
    set_language(kKorean);
    const HelpTopic units = resolve_help_topic("analysis_units");
    EXPECT_EQ(units.title, help_topic_entry(kKorean, "analysis_units")->title);
    // An unknown topic still gives a title and a body to show, both in the current language.
    const HelpTopic unknown = resolve_help_topic("no_such_topic");
    EXPECT_EQ(unknown.title, tr_ui("help_dialog_title"));
    EXPECT_EQ(unknown.body, tr_ui("help_topic_missing"));

    // An unknown language reads the English manual, not the Korean one that is current.
    EXPECT_EQ(manual_content("Klingon"), lookup_text(kEnglish, "manual_content").value());
    EXPECT_EQ(manual_content(kChinese), lookup_text(kChinese, "manual_content").value());

    // The default "x" is used only if the key is missing. An unknown language is no reason for it,
    // as the next line shows: "Spanish" reads the English text.
    EXPECT_EQ(startup_text(kKorean, "startup_finishing", "x"), lookup_text(kKorean, "startup_finishing").value());
    EXPECT_EQ(startup_text("Spanish", "startup_finishing", "x"), "Finishing startup...");
    EXPECT_EQ(startup_text(kKorean, "no_such_key", "Default"), "Default");
}

// ---- help topics and the manual

namespace {
const QString kContact = kMakerContactUrl;

// Writes the bytes and returns the path, or an empty string if the file cannot be opened, so
// callers can assert on the result. The file is closed when f goes out of scope, before anyone
// reads it.
QString temp_file_text(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return QString();
    f.write(bytes);
    return path;
}
} // namespace

TEST_F(I18n, HelpTopicFallsBackToEnglishThenToTheGenericTopic) {
    // A source in which Korean lacks one topic and holds another empty.
    const HelpTopicSource source = [](const QString &language, const QString &id) -> std::optional<HelpTopic> {
        if (language == kEnglish && id == QLatin1String("only_en")) return HelpTopic{"English title", "<p>en</p>"};
        if (language == kEnglish && id == QLatin1String("empty_ko")) return HelpTopic{"Second", "<p>two</p>"};
        if (language == kKorean && id == QLatin1String("empty_ko")) return HelpTopic{"", ""};
        if (language == kKorean && id == QLatin1String("untitled")) return HelpTopic{"", "<p>본문</p>"};
        return std::nullopt;
    };
    struct Case { const char *id; QString title; QString body; };
    // Title and body fall back by different rules. A topic absent in Korean, or empty in both
    // parts, is replaced by the English one. A topic with a body but no title keeps its Korean
    // body and takes the generic title. If English has nothing either, both parts are the generic
    // Korean texts, which come from the table and not from the source passed in.
    const Case cases[] = {
        {"only_en", "English title", "<p>en</p>"},
        {"empty_ko", "Second", "<p>two</p>"},
        {"untitled", *lookup_text(kKorean, "help_dialog_title"), "<p>본문</p>"},
        {"no_such_topic", *lookup_text(kKorean, "help_dialog_title"), *lookup_text(kKorean, "help_topic_missing")},
    };
    for (const Case &c : cases) {
        const HelpTopic t = resolve_help_topic(QString::fromLatin1(c.id), kKorean, source);
        EXPECT_EQ(t.title, c.title) << c.id;
        EXPECT_EQ(t.body, c.body) << c.id;
    }
    // The table itself: every topic a help button opens has a title and a body in every language.
    for (const QString &language : languages())
        for (const QString &id : help_topic_ids(kEnglish)) {
            const auto t = help_topic_entry(language, id);
            ASSERT_TRUE(t) << language.toStdString() << " " << id.toStdString();
            EXPECT_FALSE(t->title.isEmpty() || t->body.isEmpty()) << language.toStdString() << " " << id.toStdString();
        }
}

TEST_F(I18n, ManualReadsItsPageFileAndFallsBackToTheTable) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A page of its own wins; its contact link is reduced.
    const QByteArray page = "<html><body><p>한국어 설명서</p><a href=\"" + kContact.toUtf8() + "\">" + kContact.toUtf8() +
                            "</a></body></html>";
    // The page must really be written, or the call below would quietly read the table and the test
    // would fail for another reason.
    ASSERT_FALSE(temp_file_text(manual_page_path(kKorean, dir.path()), page).isEmpty());
    const QString ko = get_manual_html_content(kKorean, dir.path());
    EXPECT_TRUE(ko.contains(QStringLiteral("한국어 설명서")));
    // The link around the address is gone, but the address itself stays readable, as the next line
    // checks.
    EXPECT_FALSE(ko.contains(QStringLiteral("<a href")));
    EXPECT_TRUE(ko.contains(kContact));
    // Missing file: that language's table manual.
    EXPECT_EQ(get_manual_html_content(kChinese, dir.path()), strip_in_app_manual_contact(manual_content(kChinese)));
    // Unreadable (a folder where the file should be): the table too.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QFileInfo(manual_page_path(kEnglish, dir.path())).fileName()));
    // The expected text is reduced as well, because the contact link is handled the same way
    // whether a page or the table supplies the manual.
    EXPECT_EQ(get_manual_html_content(kEnglish, dir.path()), strip_in_app_manual_contact(manual_content(kEnglish)));
    // A word other than the three has no page and reads the English table.
    EXPECT_TRUE(manual_page_path(QStringLiteral("German"), dir.path()).isEmpty());
    EXPECT_EQ(get_manual_html_content(QStringLiteral("German"), dir.path()),
              strip_in_app_manual_contact(manual_content(kEnglish)));
    // The comparisons above would also hold for two empty texts, so the manual has to have
    // content.
    EXPECT_FALSE(manual_content(kChinese).isEmpty());
}

TEST_F(I18n, ContactLinkReductionKeepsOtherLinks) {
    const QString c = kContact;
    struct Case { QString in; QString out; };
    // A link is reduced to its address only if href is its first attribute, points to the contact
    // address and has that same address as its visible text. Either quote style works, and further
    // attributes may follow. In the row with "Contact us" the bare address comes after the link,
    // so finding it somewhere behind the opening tag is not enough.
    const Case cases[] = {
        // plain link, and one whose opening tag goes on over a line break after its href
        {"<p><a href=\"" + c + "\">" + c + "</a></p>", "<p>" + c + "</p>"},
        {"<a href='" + c + "'\n   target=\"_blank\"\n   style=\"color:#a50034\">" + c + "</a>", c},
        // another address stays a link
        {"<a href=\"https://example.org/\">https://example.org/</a>", "<a href=\"https://example.org/\">https://example.org/</a>"},
        // the address as a link with other visible text stays a link
        {"<a href=\"" + c + "\">Contact us</a> " + c, "<a href=\"" + c + "\">Contact us</a> " + c},
        // href not the first attribute stays
        {"<a class=\"x\" href=\"" + c + "\">" + c + "</a>", "<a class=\"x\" href=\"" + c + "\">" + c + "</a>"},
        {"", ""},
    };
    for (const Case &k : cases) EXPECT_EQ(strip_in_app_manual_contact(k.in), k.out) << k.in.toStdString();
    // Two links in one page: only the contact one is reduced.
    const QString both = "<a href=\"" + c + "\">" + c + "</a><a href=\"https://example.org/\">x</a>";
    // The links touch, so the reduction has to end at the first closing tag; reaching on to the
    // last one would swallow the second link.
    EXPECT_EQ(strip_in_app_manual_contact(both), c + "<a href=\"https://example.org/\">x</a>");
}
