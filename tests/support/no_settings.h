// Tests that want no downloaded settings name an address where nothing can
// answer (port 0), never the game's default one: a configuration server that
// this machine happens to run there (`make play`, a demo) must not change them.
#pragma once

namespace pv::test {

/// A settings document address that always fails at once.
inline constexpr const char* kNoSettings = "http://127.0.0.1:0/none";

}  // namespace pv::test
