/*
 * Checks the JSON writer and both readers from outside. One sample value, built anew by each
 * sample() call, is written in the indented, compact and default layouts and compared with whole
 * expected texts, while other texts go through the strict parser and through the one that also
 * takes non-finite words. A refused text gives an empty result, with a reason through the optional
 * out-pointers. The later tests hold the readers to a nesting limit and cover the narrowing of
 * values to finite doubles and to Qt variants.
 */
#include "app/json_io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using qor::json::ojson;

namespace {

// Insertion order differs from alphabetical order on purpose.
ojson sample() {
    ojson v = ojson::object();
    v["name"] = "Straße 😀";
    // A double with no fraction next to a true integer: the writer has to tell them apart as 15.0
    // and 3.
    v["n"] = 15.0;
    v["i"] = 3;
    // The empty containers at the end must stay closed up as [] and {} even in the indented
    // layout.
    v["list"] = ojson::array({1, 2.5, ojson::array(), ojson::object()});
    v["nested"] = ojson::object();
    v["nested"]["a"] = nullptr;
    v["nested"]["b"] = true;
    // Both reals are expected in exponent form, with two exponent digits and an explicit plus:
    // 1e-05 and 1e+16.
    v["nested"]["c"] = ojson::array({1e-05, 1e16});
    v["q"] = "a\"b\\\n\x01\x7f";
    return v;
}

} // namespace

TEST(JsonIo, IndentedLayoutMatchesJsonDumps) {
    const std::string expected =
        "{\n"
        "  \"name\": \"Straße 😀\",\n"
        "  \"n\": 15.0,\n"
        "  \"i\": 3,\n"
        "  \"list\": [\n"
        "    1,\n"
        "    2.5,\n"
        "    [],\n"
        "    {}\n"
        "  ],\n"
        "  \"nested\": {\n"
        "    \"a\": null,\n"
        "    \"b\": true,\n"
        "    \"c\": [\n"
        "      1e-05,\n"
        "      1e+16\n"
        "    ]\n"
        "  },\n"
        "  \"q\": \"a\\\"b\\\\\\n\\u0001\x7f\"\n"
        "}";
    EXPECT_EQ(qor::json::dumps_indented(sample(), 2), expected);
    // Indent 0 still breaks the line after each bracket and comma, just with no leading blanks, so
    // it is not the same as the one-line form.
    EXPECT_EQ(qor::json::dumps_indented(ojson::parse("[1,[2,{}]]"), 0), "[\n1,\n[\n2,\n{}\n]\n]");
}

TEST(JsonIo, OneLineForms) {
    EXPECT_EQ(qor::json::dumps_compact(sample()),
              "{\"name\":\"Straße 😀\",\"n\":15.0,\"i\":3,\"list\":[1,2.5,[],{}],"
              "\"nested\":{\"a\":null,\"b\":true,\"c\":[1e-05,1e+16]},\"q\":\"a\\\"b\\\\\\n\\u0001\x7f\"}");
    qor::json::Style ascii;
    ascii.ensure_ascii = true;
    EXPECT_EQ(qor::json::dumps(sample(), ascii),
              "{\"name\": \"Stra\\u00dfe \\ud83d\\ude00\", \"n\": 15.0, \"i\": 3, \"list\": [1, 2.5, [], {}], "
              "\"nested\": {\"a\": null, \"b\": true, \"c\": [1e-05, 1e+16]}, \"q\": \"a\\\"b\\\\\\n\\u0001\\u007f\"}");
    EXPECT_EQ(qor::json::dumps(ojson::array()), "[]");
    EXPECT_EQ(qor::json::dumps(ojson::object()), "{}");
    EXPECT_EQ(qor::json::dumps(ojson(0.1)), "0.1");
    EXPECT_EQ(qor::json::dumps(ojson(-0.0)), "-0.0");
    // Sixteen digits before the point stay in plain notation, whereas 1e16 in the sample switches
    // to an exponent.
    EXPECT_EQ(qor::json::dumps(ojson(1234567890123456.0)), "1234567890123456.0");
    // The writer emits NaN although the strict parser refuses that word; parse_with_nonfinite is
    // the reader that takes it back.
    EXPECT_EQ(qor::json::dumps(ojson(std::numeric_limits<double>::quiet_NaN())), "NaN");
}

TEST(JsonIo, ParseKeepsOrderAndNumberKinds) {
    auto v = qor::json::parse(std::string_view(R"({"z": 1, "a": 15.0, "m": "é", "z2": [true, null]})"));
    ASSERT_TRUE(v.has_value());
    std::vector<std::string> keys;
    for (auto it = v->begin(); it != v->end(); ++it) keys.push_back(it.key());
    // A container sorted by key would give a, m, z, z2 here.
    EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m", "z2"}));
    EXPECT_TRUE((*v)["z"].is_number_integer());
    EXPECT_TRUE((*v)["a"].is_number_float());
    EXPECT_EQ(qor::json::to_qstring((*v)["m"]), QString::fromUtf8("é"));
    // Round trip keeps 15.0 a real.
    EXPECT_EQ(qor::json::dumps(*v), R"({"z": 1, "a": 15.0, "m": "é", "z2": [true, null]})");
}

TEST(JsonIo, ParseRefusesMalformedAndNonFinite) {
    for (const char *bad : {"", "{", "[1,]", "{'a': 1}", "NaN", "[Infinity]", "[-Infinity]", "[1] x", "// c\n1"}) {
        // Declared inside the loop, so a message left by an earlier text cannot satisfy the check
        // below.
        std::string err;
        EXPECT_FALSE(qor::json::parse(std::string_view(bad), &err).has_value()) << bad;
        EXPECT_FALSE(err.empty()) << bad;
    }
    // Blanks and a newline around the value are allowed, unlike the trailing x refused above.
    EXPECT_TRUE(qor::json::parse(QByteArray(" [1] \n")).has_value());
}

TEST(JsonIo, NestingBeyondTheLimitIsRefusedWithoutBuildingIt) {
    using qor::json::kMaxParseDepth;
    using qor::json::ParseFailure;
    // Builds depth openers and as many closers. Each brace also needs a key, and the innermost
    // object a value: nested(2, '{', '}') gives {"k":{"k":1}}.
    const auto nested = [](int depth, char open, char close, const std::string &inner = "") {
        std::string open_part;
        std::string close_part;
        for (int i = 0; i < depth; ++i) {
            open_part += open;
            if (open == '{') open_part += "\"k\":";
            close_part += close;
        }
        if (open == '{') open_part += "1";
        return open_part + inner + close_part;
    };
    struct Case {
        std::string text;
        bool accepted;
    };
    // The limit itself is accepted and one level more is refused. A wrapping object or array
    // counts as a level: the object around kMaxParseDepth - 1 arrays lands exactly on the limit,
    // while the array starting with an escaped backslash holds kMaxParseDepth more and goes one
    // over.
    const Case cases[] = {
        {nested(kMaxParseDepth, '[', ']'), true},
        {nested(kMaxParseDepth + 1, '[', ']'), false},
        {nested(kMaxParseDepth + 1, '{', '}'), false},
        {nested(100000, '[', ']'), false},
        // Mixed, and brackets inside texts (escaped quotes too) do not count.
        {"{\"a\": " + nested(kMaxParseDepth - 1, '[', ']') + "}", true},
        {"[\"" + std::string(1000, '[') + "\\\"[[\"]", true},
        {"[\"\\\\\", " + nested(kMaxParseDepth, '[', ']') + "]", false},
        // Closers past what was opened cannot hide later depth.
        {"]]]]" + nested(kMaxParseDepth + 1, '[', ']'), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        std::string err;
        ParseFailure failure = ParseFailure::Malformed;
        const auto v = qor::json::parse(std::string_view(c.text), &err, &failure);
        EXPECT_EQ(v.has_value(), c.accepted) << err;
        // The text starting with closers is a syntax error as well as too deep, so just its
        // refusal is checked, not the reason.
        if (!c.accepted && c.text[0] != ']') {
            EXPECT_EQ(failure, ParseFailure::TooDeep);
            EXPECT_FALSE(err.empty());
        }
        if (v) EXPECT_FALSE(qor::json::dumps_compact(*v).empty());
    }
    // A plain syntax error says so.
    ParseFailure failure = ParseFailure::TooDeep;
    // The message pointer may be null while the failure kind is still asked for.
    EXPECT_FALSE(qor::json::parse(std::string_view("[1,"), nullptr, &failure));
    EXPECT_EQ(failure, ParseFailure::Malformed);
}

TEST(JsonIo, FiniteNumbers) {
    EXPECT_EQ(qor::json::as_finite_number(ojson(3)), 3.0);
    EXPECT_EQ(qor::json::as_finite_number(ojson(2.5)), 2.5);
    EXPECT_EQ(qor::json::as_finite_number(ojson(" 4.5 ")), std::nullopt);
    // Text counts as a number only when the second argument is true; blanks around it are then
    // ignored, but the text nan is still refused.
    EXPECT_EQ(qor::json::as_finite_number(ojson(" 4.5 "), true), 4.5);
    EXPECT_EQ(qor::json::as_finite_number(ojson("nan"), true), std::nullopt);
    EXPECT_EQ(qor::json::as_finite_number(ojson(std::numeric_limits<double>::infinity())), std::nullopt);
    EXPECT_EQ(qor::json::as_finite_number(ojson(nullptr)), std::nullopt);
    EXPECT_EQ(qor::json::from_qstring(QString::fromUtf8("ü")).get<std::string>(), "ü");
}

// The project file's reading takes Python's words for non-finite reals where
// a value stands, and nowhere else; the depth limit holds for it as well.
TEST(JsonIo, ProjectReadingTakesNonFiniteWordsAsValuesOnly) {
    const auto v = qor::json::parse_with_nonfinite(R"([NaN, Infinity,-Infinity , {"k":NaN}, "NaN Infinity", 0e0, 1])");
    ASSERT_TRUE(v);
    ASSERT_EQ(v->size(), 7u);
    EXPECT_TRUE(std::isnan((*v)[0].get<double>()));
    EXPECT_EQ((*v)[1].get<double>(), std::numeric_limits<double>::infinity());
    EXPECT_EQ((*v)[2].get<double>(), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan((*v)[3]["k"].get<double>()));
    EXPECT_EQ((*v)[4], "NaN Infinity");
    // A literal of the form the words are read through stays itself.
    EXPECT_TRUE((*v)[5].is_number_float());
    EXPECT_EQ((*v)[5].get<double>(), 0.0);
    // A whole number without a minus sign is stored as unsigned, which matters to code that tests
    // for the kind.
    EXPECT_TRUE((*v)[6].is_number_unsigned());

    // The words must stand alone and in this exact case, and a minus is taken before Infinity but
    // not before NaN.
    for (const char *text : {"[1NaN]", "[NaNa]", "[Infinity1]", "[-NaN]", "[nan]", "NaN NaN", "[NaN,]"}) {
        qor::json::ParseFailure why = qor::json::ParseFailure::Stopped;
        EXPECT_FALSE(qor::json::parse_with_nonfinite(text, &why)) << text;
        EXPECT_EQ(why, qor::json::ParseFailure::Malformed) << text;
    }
    // Everywhere else the words stay refused.
    EXPECT_FALSE(qor::json::parse(std::string_view("[NaN]")));

    const std::string deep = std::string(401, '[') + std::string(401, ']');
    // 400 brackets pass and 401 do not; the word in the innermost array adds no level.
    const std::string fine = std::string(400, '[') + "NaN" + std::string(400, ']');
    qor::json::ParseFailure why = qor::json::ParseFailure::Malformed;
    EXPECT_FALSE(qor::json::parse_with_nonfinite(deep, &why));
    EXPECT_EQ(why, qor::json::ParseFailure::TooDeep);
    EXPECT_TRUE(qor::json::parse_with_nonfinite(fine));
    // Far deeper input stops at the limit without using the stack.
    const std::string abyss(1000000, '[');
    EXPECT_FALSE(qor::json::parse_with_nonfinite(abyss, &why));
    EXPECT_EQ(why, qor::json::ParseFailure::TooDeep);
}

// The variants of JSON integers: int where it fits, else 64 bits wide, the
// sign kept apart.
TEST(JsonIo, IntegerVariants) {
    EXPECT_EQ(qor::json::to_variant(ojson(7u)).typeId(), QMetaType::Int);
    EXPECT_EQ(qor::json::to_variant(ojson(-7)).typeId(), QMetaType::Int);
    EXPECT_EQ(qor::json::integer_variant(-3000000000LL), QVariant(qlonglong(-3000000000LL)));
    EXPECT_EQ(qor::json::unsigned_variant(18446744073709551615ULL).typeId(), QMetaType::ULongLong);
    // 2147483648 is one past the largest int, so the expected value is 64 bits wide, and unsigned
    // because the text has no minus sign.
    EXPECT_EQ(qor::json::to_variant(*qor::json::parse(std::string_view("[2147483648]"))).toList().value(0),
              QVariant(qulonglong(2147483648ULL)));
}
