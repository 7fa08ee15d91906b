#include "app/json_io.h"
#include "app/models/work_row.h"
#include "app/services/project_db_service.h"
#include "app/services/work_row_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

using qor::ojson;
using qor::WorkRow;

TEST(WorkRowCodec, WorkRowTextMatchesTheJsonLayerAndReadsBack) {
    const std::vector<double> reals{0.0, -0.0, 1.5, 0.1, 0.30000000000000004, 1e-05, 0.0001, 123.456, 1e16,
                                    9999999999999998.0, 1.7976931348623157e308, 5e-324, -2.5e-07, 1e22, 12345678.9};
    const std::vector<const char *> texts{"", "plain", "quote\" back\\slash", "tab\tnl\ncr\r", "ctl\x01\x1f",
                                          "한글 中文 😀", "/slash\u2028"};
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> dist(-1e6, 1e6);
    std::vector<double> values = reals;
    for (int i = 0; i < 300; ++i) values.push_back(dist(rng));
    for (int i = 0; i < 100; ++i) values.push_back(std::ldexp(dist(rng), static_cast<int>(rng() % 200) - 100));
    // Player times on the millisecond grid and their differences.
    for (int i = 0; i < 500; ++i) {
        const double a = static_cast<double>(rng() % 100000000) / 1000.0;
        const double b = static_cast<double>(rng() % 100000000) / 1000.0;
        values.push_back(a);
        values.push_back(b - a);
        values.push_back(static_cast<double>(rng() % 1000000000000000ULL) / std::pow(10.0, static_cast<double>(rng() % 23)));
    }
    for (size_t i = 0; i < values.size(); ++i) {
        WorkRow r;
        r.valid = i % 2 == 0;
        r.unit = QString::fromUtf8(texts[i % texts.size()]);
        r.process = QStringLiteral("Process");
        r.cycle = static_cast<int>(i) - 50;
        r.work_element = QString::fromUtf8(texts[(i + 3) % texts.size()]);
        r.start = values[i];
        r.end = values[(i + 1) % values.size()];
        r.interval = values[(i + 2) % values.size()];
        const ojson arr = ojson::array({r.valid, r.unit.toStdString(), r.process.toStdString(), r.cycle,
                                        r.work_element.toStdString(), r.unit_motion.toStdString(), r.start, r.end,
                                        r.interval, r.type.toStdString()});
        const std::string text = qor::work_row_json(r);
        ASSERT_EQ(text, qor::json::dumps_compact(arr)) << i;
        const auto back = qor::work_row_from_json(text);
        ASSERT_TRUE(back);
        ASSERT_EQ(*back, qor::normalize_unit_row(r)) << text;
    }
}

TEST(WorkRowCodec, StoredNumbersReadAsTheCLibraryReadsThem) {
    // Short decimals, the 15/16 significant-digit edge, leading zeros of a
    // fraction, long fractions and exponents, in a real column. A negative
    // zero keeps its sign when written as a real ("-0.0", as the writer
    // writes it); the integer "-0" is plain 0 to the JSON layer and so here.
    for (const char *number : {"0", "-0.0", "0.5", "-12.25", "0.005", "0.0000123", "100", "123456789012345",
                               "1234567890123456", "999999999999999.9", "99999999999999.99", "9007199254740993",
                               "0.1234567890123456789", "0.0000000000000000000001", "0.00000000000000000000001",
                               "123.4560000000000000000001", "1.5e3", "1E-2", "-2.5e-07", "4.35", "0.30000000000000004"}) {
        const std::string text =
            std::string(R"([true,"","Process",0,"Work","Movement",)") + number + ",1.0,2.0,\"VA\"]";
        const auto r = qor::work_row_from_json(text);
        ASSERT_TRUE(r) << number;
        const double expected = std::strtod(number, nullptr);
        EXPECT_EQ(std::memcmp(&r->start, &expected, sizeof expected), 0) << number << " read as " << r->start;
    }
    const auto zero = qor::work_row_from_json(R"([true,"","Process",0,"Work","Movement",-0,1.0,2.0,"VA"])");
    ASSERT_TRUE(zero);
    EXPECT_FALSE(std::signbit(zero->start));
}

TEST(WorkRowCodec, LoneSurrogateIsWrittenAsTheTextLayerWritesIt) {
    WorkRow r;
    r.work_element = QString(QChar(0xD800)) + QStringLiteral("x");
    const ojson arr = ojson::array({true, "", "Process", 0, r.work_element.toStdString(), "Movement", 0.0, 0.0, 0.0, "VA"});
    EXPECT_EQ(qor::work_row_json(r), qor::json::dumps_compact(arr));
}

TEST(WorkRowCodec, StoredRowsOfOtherShapesAreNormalised) {
    struct Case {
        const char *json;
        std::optional<WorkRow> expected;
    };
    WorkRow def; // [true,"","Process",0,"Work","Movement",0.0,0.0,0.0,"VA"]
    WorkRow seven = def;
    seven.process = QStringLiteral("P");
    seven.cycle = 2;
    seven.start = 12.5;
    seven.end = 14.5;
    seven.interval = 2.0;
    WorkRow spaced = def;
    spaced.unit = QStringLiteral("U");
    spaced.valid = false;
    spaced.cycle = 3;
    spaced.type = QStringLiteral("va");
    const std::vector<Case> cases{
        {"not json at all", def},
        {"[]", def},
        {R"({"a":1})", std::nullopt},
        {"3", std::nullopt},
        {R"(["P",2,"Work","Movement",12.5,2,"VA"])", seven},
        {R"([0," U ","  ","3.7",null,"",NaN,null,0,"va"])", spaced},
        {R"([true,"","Process",0,"Work","Movement",Infinity,-Infinity,NaN,"VA"])", def},
        {R"([true,"","Process",0,"Work","Movement",0,0,0,"VA",[1,2],{"x":1}])", def},
        {R"([true,"","Pro\u0063ess",0,"Work","Movement",0.0,0.0,0.0,"VA"])", def},
    };
    for (const Case &c : cases) {
        const auto got = qor::work_row_from_json(c.json);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.json;
        if (got) EXPECT_EQ(*got, *c.expected) << c.json;
    }
}

// The exact text of a stored row: compact, texts raw UTF-8 with JSON escapes,
// numbers in Python's repr, the cycle's full int range; and it reads back.
TEST(WorkRowCodec, StoredTextHasTheFilesExactForm) {
    struct Case {
        WorkRow row;
        const char *text;
    };
    auto make = [](bool valid, const char *unit, int cycle, const char *element, double start, double end,
                   double interval, const char *type) {
        WorkRow r;
        r.valid = valid;
        r.unit = QString::fromUtf8(unit);
        r.process = QStringLiteral("P");
        r.cycle = cycle;
        r.work_element = QString::fromUtf8(element);
        r.unit_motion = QStringLiteral("Movement");
        r.start = start;
        r.end = end;
        r.interval = interval;
        r.type = QString::fromUtf8(type);
        return r;
    };
    const std::vector<Case> cases{
        {make(true, "", 0, "Work", 0.0, 1.5, 1.5, "VA"), R"([true,"","P",0,"Work","Movement",0.0,1.5,1.5,"VA"])"},
        {make(false, "U 1", std::numeric_limits<int>::min(), "볼트 체결 😀", 1e-05, 1e16, -0.0, "NVA"),
         R"([false,"U 1","P",-2147483648,"볼트 체결 😀","Movement",1e-05,1e+16,-0.0,"NVA"])"},
        {make(true, "a\"b\\c", std::numeric_limits<int>::max(), "t\tn\nr\r\x01\x1f/", 0.0001, 9999999999999998.0,
              1.0849999999999795, "VA"),
         R"([true,"a\"b\\c","P",2147483647,"t\tn\nr\r\u0001\u001f/","Movement",0.0001,9999999999999998.0,1.0849999999999795,"VA"])"},
        {make(true, "", 7, "Work", 123456789012345680.0, 5e-324, 1.7976931348623157e308, "BVA"),
         R"([true,"","P",7,"Work","Movement",1.2345678901234568e+17,5e-324,1.7976931348623157e+308,"BVA"])"},
    };
    for (const Case &c : cases) {
        const std::string text = qor::work_row_json(c.row);
        EXPECT_EQ(text, c.text);
        const auto back = qor::work_row_from_json(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(*back, c.row) << text;
    }
}

// Blanks around a text are stripped on reading as Python's strip() does,
// whichever path reads the row: characters Python counts as white space go,
// others that look blank stay.
TEST(WorkRowCodec, TextsAreStrippedOfPythonWhiteSpaceOnly) {
    struct Case {
        char16_t c;
        bool stripped;
    };
    const std::vector<Case> cases{{0x20, true},    {0x09, true},    {0x1C, true},   {0x85, true},  {0xA0, true},
                                  {0x1680, true},  {0x2000, true},  {0x200A, true}, {0x2028, true}, {0x3000, true},
                                  {0x200B, false}, {0x180E, false}, {0x2060, false}, {0x00AD, false}};
    qor::WorkRowReader reader;
    for (const Case &c : cases) {
        const QString blank(QChar(c.c));
        WorkRow r;
        r.unit = blank + QStringLiteral("U") + blank;
        r.work_element = blank + QStringLiteral("Pick") + blank;
        r.type = blank;
        const std::string text = qor::work_row_json(r);
        WorkRow expected = r;
        if (c.stripped) {
            expected.unit = QStringLiteral("U");
            expected.work_element = QStringLiteral("Pick");
            expected.type = QStringLiteral("VA");
        }
        const auto one = qor::work_row_from_json(text);
        ASSERT_TRUE(one);
        EXPECT_EQ(*one, expected) << std::hex << int(c.c);
        // The same text twice through one reader: the second comes from its
        // cache of seen texts and must be cleaned alike.
        for (int turn = 0; turn < 2; ++turn) {
            const auto again = reader.read(text);
            ASSERT_TRUE(again);
            EXPECT_EQ(*again, expected) << std::hex << int(c.c) << " turn " << turn;
        }
    }
}

// Damaged row texts never crash the reader: text that is not JSON (cut off,
// stray bytes, numbers out of range) reads as some row, JSON that is not an
// array as no row, and nesting past the JSON layer's limit is refused as a
// damaged file.
TEST(WorkRowCodec, MalformedTextIsReadSafelyOrRefused) {
    const WorkRow def;
    const std::string full = R"([true,"U","Process",3,"Work","Movement",1.5,2.5,1.0,"VA"])";
    // Every cut of a good row: never a crash, and never the full row.
    for (size_t n = 0; n < full.size(); ++n) {
        const auto r = qor::work_row_from_json(full.substr(0, n));
        ASSERT_TRUE(r) << n;
        EXPECT_EQ(*r, def) << full.substr(0, n);
    }
    for (const char *text : {"", "[", "[true,\"U", "[true,\"U\\", "[true,]", "[1 2]", "[\"\xff\xfe\"]",
                             "[true,\"U\",\"P\",3,\"W\",\"M\",1.5e,2,1,\"VA\"]", "[-]", "[01]", "[1.]"}) {
        const auto r = qor::work_row_from_json(text);
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(*r, def) << text;
    }
    for (const char *text : {"{}", "\"text\"", "null", "true", "1.5"}) EXPECT_FALSE(qor::work_row_from_json(text)) << text;

    // A cycle outside int, a huge integer: read, not wrapped into a wrong value.
    const auto big = qor::work_row_from_json(R"([true,"","Process",99999999999999999999,"Work","Movement",0,0,0,"VA"])");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->cycle, def.cycle);

    const std::string deep = std::string(R"([true,"","Process",0,"Work","Movement",)") + std::string(100000, '[') +
                             std::string(100000, ']') + R"(,0,0,"VA"])";
    for (const std::string &text : {std::string(100000, '['), deep}) {
        try {
            qor::work_row_from_json(text);
            ADD_FAILURE() << "deep nesting was accepted";
        } catch (const qor::ProjectDbError &e) {
            EXPECT_EQ(e.kind(), qor::ProjectDbError::Kind::Format);
            EXPECT_STREQ(e.what(), qor::ProjectDatabaseService::INVALID_PROJECT);
        }
    }
}

namespace {

// The JSON layer's reading of a row text: its values as variants through
// the row normaliser; text that is not JSON is the default row.
std::optional<WorkRow> json_layer_reading(const std::string &text) {
    const auto v = qor::json::parse_with_nonfinite(text);
    if (!v) return WorkRow();
    if (!v->is_array()) return std::nullopt;
    QVariantList list;
    for (const auto &e : *v) list.append(qor::json::to_variant(e));
    return qor::normalize_unit_row(list);
}

// A JSON string literal of the text with every character escaped.
std::string escaped_literal(const std::string &utf8) {
    std::string out = "\"";
    for (const char16_t c : QString::fromStdString(utf8).toStdU16String()) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
        out += buf;
    }
    return out + "\"";
}

} // namespace

// One reading for every value: each row, written with every one of its texts
// escaped in turn and with blanks between its tokens, reads as the JSON layer
// reads it, and the same as when written plainly.
TEST(WorkRowCodec, EveryValueReadsAsTheJsonLayerReadsIt) {
    using Fields = std::vector<std::string>;
    const std::vector<Fields> rows = {
        {"true", "\"U\"", "\"Process\"", "1", "\"Work\"", "\"Movement\"", "0.5", "1.5", "1.0", "\"VA\""},
        // A unit marker written as a number reads as its text.
        {"true", "7", "\"Process\"", "1", "\"Work\"", "\"Movement\"", "0", "1", "1", "\"VA\""},
        {"true", "-7", "2.5", "3.0", "\"Work\"", "true", "1e2", "2E-1", "-0.0", "\"bva\""},
        {"false", "\" U \"", "\"\"", "\"3.7\"", "null", "\"\"", "NaN", "Infinity", "-Infinity", "\" nva\""},
        {"0", "\"U\"", "\"P\"", "2147483648", "\"W\"", "\"M\"", "18446744073709551615", "-9223372036854775808",
         "1", "\"Other\""},
        {"\"no\"", "\"볼트 체결\"", "\"P\"", "-2147483648", "\"a\\\"b\"", "\"M\"", "1", "2", "3", "\"va\""},
        // The older shapes and a row too long.
        {"\"P\"", "2", "\"Work\"", "\"Movement\"", "12.5", "2", "\"NVA\""},
        {"\"U\"", "\"P\"", "2", "\"Work\"", "\"Movement\"", "12.5", "15", "2.5", "\"VA\""},
        {"true", "\"U\"", "\"P\"", "1", "\"W\"", "\"M\"", "0", "1", "1", "\"VA\"", "\"x\"", "9"},
        {},
    };
    qor::WorkRowReader reader;
    for (const Fields &fields : rows) {
        std::vector<std::string> texts;
        const auto join = [](const Fields &f, const char *sep) {
            std::string out = "[";
            for (size_t i = 0; i < f.size(); ++i) out += (i ? sep : "") + f[i];
            return out + "]";
        };
        texts.push_back(join(fields, ","));
        std::string spaced(1, ' ');
        spaced.append(join(fields, " ,\n\t")).append(1, ' ');
        texts.push_back(spaced);
        for (size_t k = 0; k < fields.size(); ++k) {
            if (fields[k].empty() || fields[k].front() != '"') continue;
            const auto plain = qor::json::parse(fields[k]);
            ASSERT_TRUE(plain) << fields[k];
            Fields escaped = fields;
            escaped[k] = escaped_literal(plain->get<std::string>());
            texts.push_back(join(escaped, ","));
        }
        const auto first = qor::work_row_from_json(texts.front());
        for (const std::string &text : texts) {
            const auto got = qor::work_row_from_json(text);
            EXPECT_EQ(got, json_layer_reading(text)) << text;
            EXPECT_EQ(got, first) << text;
            EXPECT_EQ(reader.read(text), first) << text;  // and through a reader's text cache
        }
    }
    // The case that once read "7" one way and "7.0" the other.
    const auto seven = qor::work_row_from_json(R"([true,7,"Pro\"cess",1,"Work","Movement",0,0,0,"VA"])");
    ASSERT_TRUE(seven);
    EXPECT_EQ(seven->unit, "7");
}
