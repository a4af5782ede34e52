// Keeps ALSA's own error lines off the terminal: without a sound card it
// prints about ten lines before the audio player reports, in one line of ours,
// that there is no sound.
#pragma once

namespace pv {

/// Installs a silent error handler in the ALSA library, when it is there, so
/// that the audio player loaded after it reports alone. Safe to call more than once.
void QuietAlsa();

}  // namespace pv
