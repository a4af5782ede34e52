// The settings address of every benchmark's offline run. A benchmark never
// uses a server it did not start (one may listen on the game's default
// address: make play's, another user's), so every run names its addresses:
// this one, or a server the benchmark started itself.
#pragma once

namespace bench {

/// A settings document address where nothing can answer: port 0 of the
/// loopback address, which no program can listen on, so a request fails at once.
inline constexpr const char* kUnansweredUrl = "http://127.0.0.1:0/macros/echo?user_content_key=none&lib=PellavineDemo";

}  // namespace bench
