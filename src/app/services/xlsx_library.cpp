#include "app/services/xlsx_library.h"

#include "app/services/excel_service.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace qor {

namespace {

struct Library {
    XlsxApi api;
    // Sets up the calling thread in the library's own C library.
    void (*enter_thread)() = nullptr;
};

Library load() {
    // A link namespace of its own: the library and its minizip see none of
    // QuaZip's functions. Loading it with its own symbols first is not
    // enough: another library of the process (the image codecs' GIS
    // support) has already put the system minizip into the global scope,
    // bound to QuaZip's functions of the same names. Its C library there
    // also keeps the "C" locale, so its numbers never take a decimal comma.
    void *handle = nullptr;
    for (const char *name : {"libxlsxwriter.so.4", "libxlsxwriter.so"}) {
        handle = dlmopen(LM_ID_NEWLM, name, RTLD_NOW | RTLD_LOCAL);
        if (handle) break;
    }
    if (!handle) throw WorkbookWriteError(std::string("The workbook library could not be loaded: ") + dlerror());
    Library lib;
#define QOR_XLSX_RESOLVE(f)                                                                   \
    lib.api.f = reinterpret_cast<decltype(&::f)>(dlsym(handle, #f));                          \
    if (!lib.api.f) throw WorkbookWriteError("The workbook library lacks " #f);
    QOR_XLSX_FUNCTIONS(QOR_XLSX_RESOLVE)
#undef QOR_XLSX_RESOLVE
    // That C library sets up its per-thread character tables only on the
    // thread that loaded it (and on threads it starts itself); on any other
    // thread its character checks read a null table. Its own setup call
    // does that for a thread.
    Lmid_t space = LM_ID_BASE;
    if (dlinfo(handle, RTLD_DI_LMID, &space) != 0)
        throw WorkbookWriteError(std::string("The workbook library's namespace is unknown: ") + dlerror());
    void *libc = dlmopen(space, "libc.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (libc) lib.enter_thread = reinterpret_cast<void (*)()>(dlsym(libc, "__ctype_init"));
    if (!lib.enter_thread) throw WorkbookWriteError("The workbook library cannot run on this thread");
    return lib;
}

const Library &library() {
    static std::once_flag once;
    static Library lib;
    std::call_once(once, [] { lib = load(); });
    return lib;
}

} // namespace

const XlsxApi &xlsx() {
    const Library &lib = library();
    thread_local bool entered = false;
    if (!entered) {
        lib.enter_thread();
        entered = true;
    }
    return lib.api;
}

std::unique_lock<std::mutex> xlsx_session() {
    static std::mutex one_writer;
    return std::unique_lock<std::mutex>(one_writer);
}

} // namespace qor
