#include "app/services/xlsx_library.h"

#include "app/services/excel_service.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace qor {

namespace {

XlsxApi load() {
    // A link namespace of its own: the library and its minizip see none of
    // QuaZip's functions, even when another library of the process has
    // already loaded minizip into the global scope. Its C library there also
    // keeps the "C" locale, so its numbers never take a decimal comma.
    void *handle = nullptr;
    for (const char *name : {"libxlsxwriter.so.4", "libxlsxwriter.so"}) {
        handle = dlmopen(LM_ID_NEWLM, name, RTLD_NOW | RTLD_LOCAL);
        if (handle) break;
    }
    if (!handle) throw WorkbookWriteError(std::string("The workbook library could not be loaded: ") + dlerror());
    XlsxApi api;
#define QOR_XLSX_RESOLVE(f)                                                                   \
    api.f = reinterpret_cast<decltype(&::f)>(dlsym(handle, #f));                              \
    if (!api.f) throw WorkbookWriteError("The workbook library lacks " #f);
    QOR_XLSX_FUNCTIONS(QOR_XLSX_RESOLVE)
#undef QOR_XLSX_RESOLVE
    return api;
}

} // namespace

const XlsxApi &xlsx() {
    static std::once_flag once;
    static XlsxApi api;
    std::call_once(once, [] { api = load(); });
    return api;
}

} // namespace qor
