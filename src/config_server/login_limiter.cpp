/*
 * Counts wrong tokens per address key in one map behind one mutex. A caller asks Wait before
 * looking at a token and reports a wrong one with Failed; both take the time as an argument. A
 * window starts at the first failure and does not move with later ones.
 */
#include "login_limiter.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace pellavine::config_server {

// At least one address is kept. With a limit of zero, Failed would look for the oldest entry of an
// empty map and erase its end iterator.
LoginLimiter::LoginLimiter(int attempts, std::chrono::seconds window, size_t maxAddresses)
    : attempts_(attempts), window_(window), maxAddresses_(maxAddresses < 1 ? 1 : maxAddresses) {}

std::string LoginLimiter::AddressKey(std::string_view address) {
    std::string text(address);
    in6_addr v6{};
    // Text that is not a valid IPv6 address is its own key, unchanged.
    if (text.find(':') == std::string::npos || ::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return text;
    // IPv4 addresses mapped into IPv6 keep their full address.
    static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(v6.s6_addr, kMapped, sizeof kMapped) == 0) {
        char v4[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, v6.s6_addr + 12, v4, sizeof v4);
        return v4;
    }
    // Clears the lower 64 bits, so 2001:db8:1:2:3:4:5:6 counts as "2001:db8:1:2::/64".
    std::memset(v6.s6_addr + 8, 0, 8);
    char out[INET6_ADDRSTRLEN];
    ::inet_ntop(AF_INET6, &v6, out, sizeof out);
    return std::string(out) + "/64";
}

std::chrono::seconds LoginLimiter::Wait(std::string_view address, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(AddressKey(address));
    if (found == entries_.end() || found->second.failures < attempts_) return std::chrono::seconds(0);
    auto end = found->second.windowStart + window_;
    if (now >= end) {
        entries_.erase(found);
        return std::chrono::seconds(0);
    }
    // Rounded up, so that a client waiting this long is let in.
    return std::chrono::ceil<std::chrono::seconds>(end - now);
}

void LoginLimiter::Failed(std::string_view address, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    std::string key = AddressKey(address);
    auto found = entries_.find(key);
    // An ended window restarts at zero failures, and the increment below then counts this one.
    if (found != entries_.end() && now >= found->second.windowStart + window_) { found->second = Entry{now, 0}; }
    if (found == entries_.end()) {
        if (entries_.size() >= maxAddresses_) {
            // Forget windows that have ended; if none has, the oldest one.
            std::erase_if(entries_, [&](const auto& e) { return now >= e.second.windowStart + window_; });
            if (entries_.size() >= maxAddresses_)
                entries_.erase(std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
                    return a.second.windowStart < b.second.windowStart;
                }));
        }
        found = entries_.emplace(std::move(key), Entry{now, 0}).first;
    }
    ++found->second.failures;
}

}  // namespace pellavine::config_server
