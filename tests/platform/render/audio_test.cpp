// The audio players and the synthesiser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/audio/audio.h"
#include "platform/audio/synth/synth.h"

namespace pv {
namespace {

// Makes a silent clip whose sample count is its length times the clip's own rate, rounded down.
// The zeros are enough because these tests look at position and state, not at sound.
std::shared_ptr<const AudioClip> ClipOf(double seconds) {
    auto c = std::make_shared<AudioClip>();
    c->name = "music";
    c->samples.assign(static_cast<size_t>(seconds * c->rate), 0);
    return c;
}

TEST(SilentAudio, MusicKeepsItsPositionWhileMutedAndLoops) {
    auto a = MakeSilentAudio();
    a->SetClip(ClipOf(1.0));
    a->SetLoop(true);
    a->Play();
    a->Advance(0.25);
    a->SetMute(true);
    // Muted time still counts: 0.25 + 0.5 gives 0.75. The 0.5 after unmuting reaches 1.25, which
    // wraps to 0.25 in the one-second clip.
    a->Advance(0.5);
    EXPECT_TRUE(a->muted());
    EXPECT_TRUE(a->playing());
    EXPECT_NEAR(a->position(), 0.75, 1e-9);
    a->SetMute(false);
    a->Advance(0.5);
    EXPECT_NEAR(a->position(), 0.25, 1e-9) << "wrapped round the loop";
    a->PlayOnce(ClipOf(0.1));
    EXPECT_EQ(a->clip()->name, "music") << "a one-shot leaves the music alone";
}

TEST(SilentAudio, ClipWithoutLoopStopsAtItsEnd) {
    auto a = MakeSilentAudio();
    a->SetClip(ClipOf(1.0));
    a->Play();
    // Goes 0.2 s past the end, so the clip stops by itself; the next Play then starts from zero
    // and not from where it stopped.
    a->Advance(1.2);
    EXPECT_FALSE(a->playing());
    a->Play();
    EXPECT_TRUE(a->playing());
    EXPECT_EQ(a->position(), 0.0);
}

TEST(MixerAudio, PlaysAndMutesOnTheDummyDevice) {
    std::string error;
    auto a = MakeMixerAudio(&error);
    // A machine where no mixer can be opened skips the test, with the reason, instead of failing
    // it.
    if (!a) GTEST_SKIP() << error;
    a->SetClip(std::make_shared<AudioClip>(synth::Tune("music")));
    a->SetLoop(true);
    a->Play();
    a->PlayOnce(std::make_shared<AudioClip>(synth::Tone("ding", 880, 0.1f)));
    EXPECT_TRUE(a->playing());
    a->SetMute(true);
    EXPECT_TRUE(a->muted());
    EXPECT_TRUE(a->playing()) << "muting keeps the music running";
}

// The loudest sample's distance from zero, whichever its sign; a clip without samples gives 0.
int16_t Peak(const AudioClip& c) {
    int16_t p = 0;
    for (int16_t s : c.samples) p = std::max<int16_t>(p, static_cast<int16_t>(std::abs(s)));
    return p;
}

TEST(Synth, SoundsHaveTheirLengthAndStartAndEndSilently) {
    for (const AudioClip& c :
         {synth::Tone("tone", 660, 0.2f), synth::Chirp("up", 400, 900, 0.25f), synth::NoiseBurst("thud", 0.15f, 800),
          synth::Chord("chord", {60, 64, 67}, 0.5f), synth::Arpeggio("arp", {60, 64, 67, 72}, 0.08f)}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rate, 44100);
        EXPECT_GT(Peak(c), 3000) << "audible";
        EXPECT_LT(Peak(c), 32767) << "not clipped";
        ASSERT_GT(c.samples.size(), 100u);
        // No click: the envelope begins and ends at zero.
        EXPECT_LT(std::abs(c.samples.front()), 200);
        // 200 is under one percent of full scale, which leaves room for a first or last sample
        // just off zero.
        EXPECT_LT(std::abs(c.samples.back()), 200);
    }
    EXPECT_NEAR(synth::Tone("t", 660, 0.2f).seconds(), 0.2, 0.001);
}

TEST(Synth, TuneIsWholeBarsAtItsLevelAndLoopsWithoutAJump) {
    synth::TuneSpec spec;
    spec.bpm = 120;  // 2 s a bar
    AudioClip c = synth::Tune("music", spec);
    // Each chord fills one bar: at 120 beats a minute a beat lasts 0.5 s, so four beats make 2 s,
    // and the tune lasts twice as many seconds as it has chords.
    EXPECT_NEAR(c.seconds(), 2.0 * spec.chords.size(), 1e-3);
    // The loudest sample should sit at the requested volume; the margin of 2 allows for rounding
    // to whole samples.
    EXPECT_NEAR(Peak(c), spec.volume * 32767, 2);
    // The end flows into the start: the step across the seam is like any other step.
    int seam = std::abs(c.samples.front() - c.samples.back());
    // Holds the largest step between neighbouring samples inside the tune, the limit that the step
    // from the last sample back to the first must not exceed.
    int typical = 0;
    for (size_t i = 1; i < c.samples.size(); ++i)
        typical = std::max(typical, std::abs(c.samples[i] - c.samples[i - 1]));
    EXPECT_LE(seam, typical);
}

}  // namespace
}  // namespace pv
