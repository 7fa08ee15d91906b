// GoogleTest entry for tests without a GUI.
#include "test_support.h"

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return qortest::runAllTests();
}
