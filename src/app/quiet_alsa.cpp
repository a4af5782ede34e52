#include "app/quiet_alsa.h"

#include <dlfcn.h>

namespace pv {

namespace {
// The shape of ALSA's snd_lib_error_handler_t.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int err, const char* fmt, ...);
void Silent(const char*, int, const char*, int, const char*, ...) {}
}  // namespace

void QuietAlsa() {
    static bool done = false;
    if (done) return;
    done = true;
    // The same library the audio player opens later; it stays loaded so the handler holds.
    void* lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (!lib) return;
    using SetHandler = int (*)(AlsaErrorHandler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(lib, "snd_lib_error_set_handler"))) set(&Silent);
}

}  // namespace pv
