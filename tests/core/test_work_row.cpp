/*
 * Checks how rows from storage or memory are brought to one standard WorkRow, by comparing the
 * result of normalize_unit_row with rows built field by field. Lists of differing lengths and a
 * typed WorkRow go in, and blank or unusable fields must end in the same defaults. Smaller tables
 * probe the cycle, the valid flag and the type class on their own, and the last test sends a row
 * through toList and back. The tests share just the constants and the row builder at the top, so
 * their order does not matter.
 */
#include "app/models/work_row.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qor;

namespace {
// NaN and infinity are kept apart because the 7-field shape treats them differently: a NaN start
// counts as missing and leaves the end at 0.0, while an infinite start counts as unreadable,
// becomes 0 and still gives an end of 0 + 2 = 2.0.
const QVariant NaN = QVariant(std::numeric_limits<double>::quiet_NaN());
const QVariant Inf = QVariant(std::numeric_limits<double>::infinity());

// Fills the aggregate by position, so the arguments must follow WorkRow's field order. The end is
// taken as given and not derived, which lets a case state an end that disagrees with start +
// interval.
WorkRow row(bool valid, QString unit, QString process, int cycle, QString we, QString um, double s, double e,
            double iv, QString type) {
    return WorkRow{valid, unit, process, cycle, we, um, s, e, iv, type};
}
const WorkRow kDefaults = row(true, "", "Process", 0, "Work", "Movement", 0.0, 0.0, 0.0, "VA");
} // namespace

TEST(WorkRow, DefaultConstructedRowIsTheNormalisedEmptyRow) {
    EXPECT_EQ(WorkRow{}, kDefaults);
    EXPECT_EQ(normalize_unit_row(QVariantList{}), kDefaults);
}

struct ShapeCase {
    const char *name;
    QVariantList in;
    WorkRow want;
};

TEST(WorkRow, NormalisesEveryStoredShape) {
    // The length of the list selects the layout. Seven fields lack valid, unit and end, so the end
    // is start + interval (12.5 + 2 = 14.5); eight add the unit in front; nine add the end and
    // lack just the flag. Ten or more, and the short lists here, are read by position from the
    // flag on.
    const std::vector<ShapeCase> cases = {
        {"one field false", {false}, row(false, "", "Process", 0, "Work", "Movement", 0, 0, 0, "VA")},
        {"7 fields", {"P", 1, "W", "M", 12.5, 2, "NVA"}, row(true, "", "P", 1, "W", "M", 12.5, 14.5, 2.0, "NVA")},
        {"7 fields, text numbers", {"P", "2", "W", "M", " 1.5 ", "0.5", "BVA"},
         row(true, "", "P", 2, "W", "M", 1.5, 2.0, 0.5, "BVA")},
        {"7 fields, missing start", {"P", 1, "W", "M", NaN, 2, "VA"},
         row(true, "", "P", 1, "W", "M", 0.0, 0.0, 2.0, "VA")},
        {"7 fields, missing interval", {"P", 1, "W", "M", 3.0, NaN, "VA"},
         row(true, "", "P", 1, "W", "M", 3.0, 0.0, 0.0, "VA")},
        {"7 fields, unreadable start", {"P", 1, "W", "M", "abc", 2, "VA"},
         row(true, "", "P", 1, "W", "M", 0.0, 2.0, 2.0, "VA")},
        {"7 fields, infinite start is unreadable", {"P", 1, "W", "M", Inf, 2, "VA"},
         row(true, "", "P", 1, "W", "M", 0.0, 2.0, 2.0, "VA")},
        {"8 fields keep the unit marker", {"U1", "P", 1, "W", "M", 1.0, 2.0, "VA"},
         row(true, "U1", "P", 1, "W", "M", 1.0, 3.0, 2.0, "VA")},
        {"9 fields get a valid flag", {"U1", "P", 3, "W", "M", 1.0, 4.0, 3.0, "NVA"},
         row(true, "U1", "P", 3, "W", "M", 1.0, 4.0, 3.0, "NVA")},
        {"10 fields", {false, "U", "P", 2, "W", "M", 1.0, 2.0, 1.0, "BVA"},
         row(false, "U", "P", 2, "W", "M", 1.0, 2.0, 1.0, "BVA")},
        {"12 fields keep the first 10", {true, "U", "P", 2, "W", "M", 1.0, 2.0, 1.0, "BVA", "x", 99},
         row(true, "U", "P", 2, "W", "M", 1.0, 2.0, 1.0, "BVA")},
        {"5 fields completed", {false, "U", "P", 4, "W"}, row(false, "U", "P", 4, "W", "Movement", 0, 0, 0, "VA")},
        {"blank texts", {true, "   ", "  ", 0, "\t", " ", 0, 0, 0, "  "}, kDefaults},
        {"texts trimmed, type case kept", {true, " U ", " P ", 0, " W ", " M ", 0, 0, 0, " va "},
         row(true, "U", "P", 0, "W", "M", 0, 0, 0, "va")},
        {"other type text kept", {true, "", "P", 0, "W", "M", 0, 0, 0, "xyz"},
         row(true, "", "P", 0, "W", "M", 0, 0, 0, "xyz")},
        {"null and NaN take defaults", {QVariant(), NaN, NaN, NaN, QVariant(), NaN, NaN, QVariant(), NaN, NaN},
         kDefaults},
        {"numbers as texts", {true, 5, 2.5, 1, "W", "M", 0, 0, 0, "VA"},
         row(true, "5", "2.5", 1, "W", "M", 0, 0, 0, "VA")},
        {"non-finite times become 0", {true, "", "P", 0, "W", "M", Inf, "nan", "-inf", "VA"},
         row(true, "", "P", 0, "W", "M", 0, 0, 0, "VA")},
    };
    for (const auto &c : cases) EXPECT_EQ(normalize_unit_row(c.in), c.want) << c.name;
}

TEST(WorkRow, InputIsNotChanged) {
    const QVariantList in{"P", 1, "W", "M", 12.5, 2, "VA"};
    QVariantList copy = in;
    normalize_unit_row(copy);
    EXPECT_EQ(copy, in);
}

TEST(WorkRow, CycleCutTowardZero) {
    struct C {
        QVariant v;
        int want;
    };
    // 2.9 gives 2 and -1.5 gives -1, so the cut is not a floor. Texts are trimmed and follow the
    // same rule, and a number too large for int, such as 1e300, gives 0 instead of the nearest
    // limit.
    const std::vector<C> cases = {{2.9, 2},   {-1.5, -1}, {"3.7", 3}, {" 4 ", 4}, {"abc", 0},
                                  {NaN, 0},   {Inf, 0},   {"inf", 0}, {1e300, 0}, {true, 1},
                                  {QVariant(), 0}};
    for (const auto &c : cases) {
        QVariantList in{true, "", "P", c.v};
        EXPECT_EQ(normalize_unit_row(in).cycle, c.want) << c.v.toString().toStdString();
    }
}

TEST(WorkRow, ValidFlagRule) {
    struct C {
        QVariant v;
        bool want;
    };
    // The flag follows a list of false words, trimmed and in any case, not general truthiness:
    // "no" is false but "n" is true. The integer 0 is false while the double 0.0 is true, and null
    // or NaN falls back to true.
    const std::vector<C> cases = {
        {true, true},      {false, false},  {"Off", false}, {"  FALSE ", false}, {"no", false},
        {"0", false},      {"", false},     {"   ", false}, {0, false},          {"yes", true},
        {"x", true},       {"n", true},     {1, true},      {0.0, true},         {NaN, true},
        {QVariant(), true}, {"True", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(normalize_unit_row(QVariantList{c.v}).valid, c.want) << c.v.toString().toStdString();
}

TEST(WorkRow, TypedRowNormalisation) {
    WorkRow r = row(false, " U ", " ", 3, "", " M ", std::nan(""), 2.0, INFINITY, "");
    EXPECT_EQ(normalize_unit_row(r), row(false, "U", "Process", 3, "Work", "M", 0.0, 2.0, 0.0, "VA"));
}

// The class a type names, read without regard to case or blanks; the type
// itself stays as written.
TEST(WorkRow, TypeClassIgnoresCaseAndBlanks) {
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"VA", "VA"}, {"va", "VA"}, {" bva ", "BVA"}, {"Nva", "NVA"}, {"\tvA\n", "VA"},
        {"", ""},     {"Other", ""}, {"vaa", ""},       {"v a", ""},    {"NVAx", ""},
    };
    for (const auto &[in, want] : cases) EXPECT_EQ(work_type_class(QString::fromUtf8(in)), want) << in;
    EXPECT_EQ(normalize_unit_row(row(true, "", "P", 0, "W", "M", 0, 0, 0, " nva ")).type, "nva");
}

TEST(WorkRow, ListRoundTripKeepsTypes) {
    const WorkRow r = row(false, "U", "P", 2, "W", "M", 1.5, 3.0, 1.5, "NVA");
    const QVariantList l = r.toList();
    ASSERT_EQ(l.size(), ROW_FIELD_COUNT);
    // The variant types matter as well as the values, since the valid flag rule tells an integer 0
    // from a double 0.0.
    EXPECT_EQ(l[COL_VALID].typeId(), QMetaType::Bool);
    EXPECT_EQ(l[COL_CYCLE].typeId(), QMetaType::Int);
    EXPECT_EQ(l[COL_START].typeId(), QMetaType::Double);
    EXPECT_EQ(l[COL_TYPE].toString(), "NVA");
    EXPECT_EQ(normalize_unit_row(l), r);
}
