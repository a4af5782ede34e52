// Random draws behind an interface, so that runs repeat with a seed and tests
// can script the draws. The default generator is our own (the standard
// distributions differ between libraries).
#pragma once
#include <cstdint>
#include <deque>

namespace pv {

class Random {
public:
    virtual ~Random() = default;
    /// An integer drawn uniformly from [a, b); a when b <= a.
    virtual int32_t Range(int32_t a, int32_t b) = 0;
    /// A float drawn uniformly from [a, b], both ends included.
    virtual float RangeInclusive(float a, float b) = 0;
};

/// Seeded generator (xoshiro128**-style, our own).
class SeededRandom final : public Random {
public:
    explicit SeededRandom(uint64_t seed);
    int32_t Range(int32_t a, int32_t b) override;
    float RangeInclusive(float a, float b) override;
    /// Next raw 32-bit value.
    uint32_t Next();

private:
    uint32_t s_[4];
};

/// Scripted draws for tests: returns the queued integers (clamped into range)
/// and floats in order, then falls back to a seeded generator.
class ScriptedRandom final : public Random {
public:
    std::deque<int32_t> ints;
    std::deque<float> floats;
    int32_t Range(int32_t a, int32_t b) override;
    float RangeInclusive(float a, float b) override;

private:
    SeededRandom fallback_{1};
};

}  // namespace pv
