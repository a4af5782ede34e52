#include "platform/dynlib/dynlib.h"

#include <dlfcn.h>

namespace pv {

DynamicLibrary DynamicLibrary::Open(const std::vector<std::string>& candidates, Scope scope, Binding binding,
                                    std::string* why) {
    const int mode =
        (binding == Binding::Now ? RTLD_NOW : RTLD_LAZY) | (scope == Scope::Global ? RTLD_GLOBAL : RTLD_LOCAL);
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
