// Limits wrong admin tokens per client address: after `attempts` wrong tokens
// within `window`, every further attempt from that address is refused until
// the window has passed, whether the token is right or not.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace pellavine::config_server {

class LoginLimiter {
public:
    using Clock = std::chrono::steady_clock;

    LoginLimiter(int attempts, std::chrono::seconds window, size_t maxAddresses = 4096);

    /// How long `address` must wait before its next attempt is looked at; zero
    /// when it may try now.
    std::chrono::seconds Wait(std::string_view address, Clock::time_point now = Clock::now());
    /// Counts a wrong token from `address`.
    void Failed(std::string_view address, Clock::time_point now = Clock::now());

    /// The key an address is counted under: the address itself for IPv4, its
    /// /64 network for IPv6 (one host commonly holds a whole /64).
    static std::string AddressKey(std::string_view address);

private:
    struct Entry {
        Clock::time_point windowStart;
        int failures = 0;
    };

    int attempts_;
    std::chrono::seconds window_;
    size_t maxAddresses_;
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace pellavine::config_server
