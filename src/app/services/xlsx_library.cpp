#include "app/services/xlsx_library.h"

#include "app/services/excel_service.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace qor {

namespace {

XlsxApi load() {
    // Its own symbols first: the library and the minizip it brings resolve
    // their zip functions among themselves, never to QuaZip's functions of
    // the same names already in the process. Kept out of the global scope,
    // so that no later library binds to its minizip either. The same C
    // library as the rest of the process, so it runs on any thread; its
    // callers keep its numbers in the "C" locale per thread.
    void *handle = nullptr;
    for (const char *name : {"libxlsxwriter.so.4", "libxlsxwriter.so"}) {
        handle = dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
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
