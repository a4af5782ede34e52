// The render and audio tests never need a display or a sound card: force
// SDL's dummy drivers before any test starts (unless the caller chose others).
#include <cstdlib>

namespace {
const bool kHeadless = [] {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    return true;
}();
}  // namespace
