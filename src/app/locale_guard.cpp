/*
 * Sets one locale category for the whole process, every thread included.
 */
#include "app/locale_guard.h"

#include <clocale>

namespace qor {

void use_c_numeric_locale() { std::setlocale(LC_NUMERIC, "C"); }

} // namespace qor
