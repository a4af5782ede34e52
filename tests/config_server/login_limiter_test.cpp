/*
 * Checks how failed logins are counted for an address and how long it must then wait. Wait only
 * asks and Failed does the counting, so a caller asks before an attempt and reports it afterwards
 * if it failed. Each call takes the time as an argument, which lets the tests cross a window
 * without sleeping.
 */
#include "login_limiter.h"

#include <gtest/gtest.h>

namespace pellavine::config_server {
namespace {

using namespace std::chrono_literals;

TEST(LoginLimiter, HoldsBackAnAddressAfterItsAttemptsUntilTheWindowEnds) {
    LoginLimiter limiter(3, 60s);
    auto t0 = LoginLimiter::Clock::time_point() + 1000s;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(limiter.Wait("10.0.0.1", t0), 0s);
        limiter.Failed("10.0.0.1", t0 + 1s);
    }
    // The window runs from the first failure at t0 + 1 s to t0 + 61 s, which leaves 59 s.
    EXPECT_EQ(limiter.Wait("10.0.0.1", t0 + 2s), 59s);
    // Half a second is left; rounding down would give 0, which means not held back.
    EXPECT_EQ(limiter.Wait("10.0.0.1", t0 + 60500ms), 1s) << "rounded up";
    EXPECT_EQ(limiter.Wait("10.0.0.2", t0 + 2s), 0s) << "other addresses are not held back";
    EXPECT_EQ(limiter.Wait("10.0.0.1", t0 + 61s), 0s) << "a new window";
    limiter.Failed("10.0.0.1", t0 + 61s);
    EXPECT_EQ(limiter.Wait("10.0.0.1", t0 + 61s), 0s) << "the old failures do not count";
}

TEST(LoginLimiter, CountsAnIpv6HostByItsNetwork) {
    EXPECT_EQ(LoginLimiter::AddressKey("2001:db8:1:2:aaaa::1"), "2001:db8:1:2::/64");
    EXPECT_EQ(LoginLimiter::AddressKey("2001:db8:1:2:bbbb::7"), "2001:db8:1:2::/64");
    EXPECT_EQ(LoginLimiter::AddressKey("::ffff:192.0.2.7"), "192.0.2.7");
    EXPECT_EQ(LoginLimiter::AddressKey("192.0.2.7"), "192.0.2.7");
    LoginLimiter limiter(2, 60s);
    auto t0 = LoginLimiter::Clock::time_point() + 1000s;
    // Two hosts of one /64 network use up its limit of 2 together, so a third host there must
    // wait.
    limiter.Failed("2001:db8:1:2::10", t0);
    limiter.Failed("2001:db8:1:2::11", t0);
    EXPECT_GT(limiter.Wait("2001:db8:1:2::12", t0), 0s);
    EXPECT_EQ(limiter.Wait("2001:db8:1:3::12", t0), 0s);
}

TEST(LoginLimiter, KeepsItsTableBoundedAndDropsTheOldestFirst) {
    // With a limit of 1, a single failure is enough to show whether an address is still in the
    // table.
    LoginLimiter limiter(1, 60s, /*max_addresses=*/2);
    auto t0 = LoginLimiter::Clock::time_point() + 1000s;
    limiter.Failed("10.0.0.1", t0);
    limiter.Failed("10.0.0.2", t0 + 1s);
    limiter.Failed("10.0.0.3", t0 + 2s);  // the table is full: 10.0.0.1 goes
    EXPECT_EQ(limiter.Wait("10.0.0.1", t0 + 3s), 0s);
    EXPECT_GT(limiter.Wait("10.0.0.2", t0 + 3s), 0s);
    EXPECT_GT(limiter.Wait("10.0.0.3", t0 + 3s), 0s);
}

}  // namespace
}  // namespace pellavine::config_server
