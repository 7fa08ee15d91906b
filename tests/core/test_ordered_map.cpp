// The insertion-ordered map behaves as a Python dict: order of first
// insertion, a re-assigned key keeps its place, a removed and re-inserted
// key moves to the end, and reading a missing key is an error, not a read
// through a null pointer.
#include "app/models/ordered_map.h"

#include <gtest/gtest.h>

#include <stdexcept>

using qor::OrderedMap;

TEST(OrderedMap, KeepsDictOrderAndRefusesMissingKeys) {
    OrderedMap<QString, int> d;
    d.insert(QStringLiteral("b"), 1);
    d.insert(QStringLiteral("a"), 2);
    d.insert(QStringLiteral("c"), 3);
    d.insert(QStringLiteral("b"), 4);
    d.remove(QStringLiteral("a"));
    d.insert(QStringLiteral("a"), 5);
    QStringList keys;
    for (const auto &[k, v] : d) keys.append(k + QString::number(v));
    EXPECT_EQ(keys, (QStringList{QStringLiteral("b4"), QStringLiteral("c3"), QStringLiteral("a5")}));
    EXPECT_EQ(d.at(QStringLiteral("c")), 3);
    const auto &cd = d;
    EXPECT_THROW(cd.at(QStringLiteral("missing")), std::out_of_range);
    EXPECT_THROW(d.at(QStringLiteral("missing")), std::out_of_range);
    EXPECT_FALSE(d.contains(QStringLiteral("missing")));
    EXPECT_EQ(d.size(), 3);
}
