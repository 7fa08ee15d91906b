#include "app/locale_guard.h"
#include "app/pyvalues.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Restores the process locale and LC_ALL when the test ends.
class LocaleRestore {
public:
    LocaleRestore() : saved_(std::setlocale(LC_ALL, nullptr)) {
        if (const char *v = std::getenv("LC_ALL")) env_ = v, had_env_ = true;
    }
    ~LocaleRestore() {
        if (had_env_) setenv("LC_ALL", env_.c_str(), 1);
        else unsetenv("LC_ALL");
        std::setlocale(LC_ALL, saved_.c_str());
    }

private:
    std::string saved_;
    std::string env_;
    bool had_env_ = false;
};

std::string printf_fixed(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

} // namespace

TEST(LocaleNumeric, NumbersStayDottedUnderAGermanUserLocale) {
    ASSERT_NE(QApplication::instance(), nullptr);
    LocaleRestore restore;
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    // What the application object does at start-up: adopt the user's locale.
    if (!std::setlocale(LC_ALL, "")) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
    ASSERT_EQ(printf_fixed(1.5), "1,50");  // the trap is real

    // The program's own formatting never depends on the C locale.
    EXPECT_EQ(py::fixed(1.5, 2), "1.50");
    EXPECT_EQ(py::fixed_grouped(1450.5, 0), "1,450");
    EXPECT_EQ(py::float_repr(0.1), "0.1");
    EXPECT_EQ(py::parse_float("1.5"), 1.5);
    EXPECT_EQ(py::parse_float("1,5"), std::nullopt);

    qor::use_c_numeric_locale();
    EXPECT_EQ(printf_fixed(1.5), "1.50");
    EXPECT_EQ(std::strtod("1.5", nullptr), 1.5);
    EXPECT_EQ(py::fixed(1.5, 2), "1.50");
    EXPECT_EQ(py::parse_float("1.5"), 1.5);
    // Only the numeric category is reset.
    EXPECT_NE(std::string(std::setlocale(LC_CTYPE, nullptr)), "C");
}
