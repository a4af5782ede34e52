// The SDL_mixer player's factory in a build without it (PELLAVINE_SOUND off):
// there is no player that sounds, and the app runs silent.
#include "platform/audio/audio.h"

namespace pv {

std::unique_ptr<Audio> MakeMixerAudio(std::string* error) {
    if (error) *error = "this build has no sound player (PELLAVINE_SOUND is off)";
    return nullptr;
}

}  // namespace pv
