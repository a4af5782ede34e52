#include "platform/dynlib/dynlib.h"

#include <dlfcn.h>

namespace pv {
namespace {

// Own: the library, then the ones it pulls in, are searched before the
// process's libraries when its references are resolved. Debian's libraries
// bind every reference at load, each search walks the process's libraries
// first, and a process with SDL has sixty: libcurl loads in half the time
// this way. The sanitizer runtimes stop a process that loads a library so;
// there it is plain Local.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PV_DYNLIB_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PV_DYNLIB_SANITIZED 1
#endif
#endif
#ifdef PV_DYNLIB_SANITIZED
constexpr int kOwnFirst = 0;
#else
constexpr int kOwnFirst = RTLD_DEEPBIND;
#endif

}  // namespace

DynamicLibrary DynamicLibrary::Open(const std::vector<std::string>& candidates, Scope scope, Binding binding,
                                    std::string* why) {
    int mode = (binding == Binding::Now ? RTLD_NOW : RTLD_LAZY) | (scope == Scope::Global ? RTLD_GLOBAL : RTLD_LOCAL);
    if (scope == Scope::Own) mode |= kOwnFirst;
    std::string tried;
    for (const std::string& name : candidates) {
        if (void* handle = dlopen(name.c_str(), mode)) {
            DynamicLibrary lib;
            lib.handle_ = handle;
            return lib;
        }
        const char* err = dlerror();
        tried += (tried.empty() ? "" : "; ") + std::string(err ? err : name);
    }
    if (why) *why = tried;
    return {};
}

void* DynamicLibrary::Find(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

}  // namespace pv
