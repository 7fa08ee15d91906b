#pragma once
// Qt adopts the user's locale when the application object is created, which
// turns the decimal point of printf, strtod and the workbook library into the
// user's decimal comma. Numbers in files must not depend on that.

namespace qor {

// Puts LC_NUMERIC back to "C" (the other categories keep the user's locale).
// Call right after the application object exists.
void use_c_numeric_locale();

} // namespace qor
