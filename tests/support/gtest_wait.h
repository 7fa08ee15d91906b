#pragma once
// Waiting for a condition inside a GoogleTest body. Qt's QTRY_* macros report
// to QTestLib, which GoogleTest never hears from: a wait that timed out just
// returned from the test, and the test passed. These fail it instead.
#include <QTest>
#include <gtest/gtest.h>

#define QOR_WAIT_VERIFY(condition, timeout_ms)                                                   \
    ASSERT_TRUE(QTest::qWaitFor([&]() { return bool(condition); }, timeout_ms))                  \
        << "still false after " << (timeout_ms) << " ms: " #condition

#define QOR_WAIT_COMPARE(actual, expected, timeout_ms)                                           \
    do {                                                                                         \
        if (!QTest::qWaitFor([&]() { return (actual) == (expected); }, timeout_ms)) {            \
            ASSERT_EQ(actual, expected) << "after waiting " << (timeout_ms) << " ms";            \
        }                                                                                        \
    } while (false)
