// The three simulated ad networks of the phone, with what they share.
#pragma once
#include <cstdint>

#include "platform/ads/a/network_a.h"
#include "platform/ads/ads.h"
#include "platform/ads/i/network_i.h"
#include "platform/ads/u/network_u.h"

namespace pv::ads {

/// Network A, network I and network U over one Host.
class Networks {
public:
    /// Draws follow `seed` (the run's), behaviour follows `profiles`.
    Networks(uint64_t seed, Profiles profiles) : host_(seed, std::move(profiles)), a_(host_), i_(host_), u_(host_) {}

    Host& host() { return host_; }
    a::Network& a() { return a_; }
    i::Network& i() { return i_; }
    u::Network& u() { return u_; }

    /// The inspector's record of network `code` ('A', 'I' or 'U'), with what is loaded now.
    Status status(char code) {
        Status s = host_.status(code);
        s.loaded = code == 'A' ? a_.LoadedSummary() : code == 'I' ? i_.LoadedSummary() : u_.LoadedSummary();
        return s;
    }

private:
    Host host_;  // first in, last out: the networks use it until they go
    a::Network a_;
    i::Network i_;
    u::Network u_;
};

}  // namespace pv::ads
