#include "app/paths.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <QDir>

TEST(Paths, RecoveryPathUsesUserFolder) {
    qortest::TempAppDirs dirs;
    EXPECT_EQ(qor::paths::recovery_data_path("error_log.txt"), dirs.userDir() + "/error_log.txt");
    EXPECT_EQ(qor::paths::app_data_path("app_settings.json"), dirs.appDir() + "/app_settings.json");
}
