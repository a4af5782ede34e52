/*
 * Spreads a seed over four state words that each raw draw advances. Float draws go through the
 * integer ones, so both use up one sequence and call order decides the results. Scripted draws
 * come from two separate queues, each giving way to one shared fallback when empty.
 */
#include "platform/random/random.h"

#include <algorithm>

namespace pv {

namespace {
uint64_t SplitMix(uint64_t& x) {
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
uint32_t Rotl(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }
}  // namespace

SeededRandom::SeededRandom(uint64_t seed) {
    uint64_t x = seed;
    for (auto& s : s_) s = static_cast<uint32_t>(SplitMix(x) >> 32);
    // All-zero state would stay zero, since Next only xors, shifts and rotates it.
    if (!(s_[0] | s_[1] | s_[2] | s_[3])) s_[0] = 1;
}

uint32_t SeededRandom::Next() {
    uint32_t result = Rotl(s_[1] * 5, 7) * 9;
    uint32_t t = s_[1] << 9;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 11);
    return result;
}

int32_t SeededRandom::Range(int32_t a, int32_t b) {
    if (b <= a) return a;
    // Rejection sampling: every value of the range equally likely.
    uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(b) - a);
    // Largest multiple of span within 2^32: for span 10 it is 4294967290, so the top six raw
    // values are redrawn.
    uint64_t limit = (0x100000000ull / span) * span;
    uint64_t r;
    do r = Next();
    while (r >= limit);
    return static_cast<int32_t>(a + static_cast<int64_t>(r % span));
}

float SeededRandom::RangeInclusive(float a, float b) {
    // k in [0, 2^24] inclusive, so both ends can come up.
    constexpr uint32_t kSteps = 1u << 24;
    uint32_t k = static_cast<uint32_t>(Range(0, static_cast<int32_t>(kSteps) + 1));
    return a + (b - a) * (static_cast<float>(k) / static_cast<float>(kSteps));
}

int32_t ScriptedRandom::Range(int32_t a, int32_t b) {
    if (ints.empty()) return fallback_.Range(a, b);
    int32_t v = ints.front();
    ints.pop_front();
    // The queued value is used up even when the range is empty.
    return b <= a ? a : std::clamp(v, a, b - 1);
}

float ScriptedRandom::RangeInclusive(float a, float b) {
    if (floats.empty()) return fallback_.RangeInclusive(a, b);
    float v = floats.front();
    floats.pop_front();
    // Clamp needs ordered bounds, and a may exceed b.
    return std::clamp(v, std::min(a, b), std::max(a, b));
}

}  // namespace pv
