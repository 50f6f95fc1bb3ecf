// What a sound knows of its track: track means and their resampling for
// waveforms, the loud part, beats and average BPM, beat-remix settings, the
// beat-master binding and sync, and the monitor copy.

#include "../PlaybackTestSupport.h"

#include "engine/effects/GainEffect.h"
#include "engine/sound/BeatMasterSync.h"
#include "engine/sound/TrackMeans.h"

#include <cmath>
#include <limits>
#include <numeric>

namespace tw::test {
namespace {

// Checks the figures derived from a track's means and beats at two levels. ResampleTrackMeans,
// SnapBindingEnd and ComputeBeatMasterSync are called directly on small arrays whose results can
// be worked out by hand, and the fixture tests then reach the same kind of results through a
// DJSound. There, means feed the waveform and the loudness bounds, while beats feed the binding
// end and the speed that GetData sets on a bound sound. Some results are kept after the first
// request, so the order of adding data and asking for it matters. Fixture tests call start()
// before they ask for a rampSound.
constexpr unsigned kBlockFloats = 1024; // 512 frames
constexpr float kMeanSeconds = 512.0f / 44100.0f;

// --- resampling the means ------------------------------------------------------

std::vector<float> ramp(std::size_t n) {
    // Each element equals its own index, so an average over a run of them tells which elements
    // went into it.
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), 0.0f);
    return v;
}

TEST(TrackMeansTest, FewerValuesThanMeansAverageFiveOrSixEach) {
    // 60 s: 5167 means.
    const std::vector<float> means(5167, 1.0f);
    std::vector<float> out(1000, -1.0f);
    ResampleTrackMeans(means.data(), means.size(), 60.0, out.data(), 1000, true);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 1.0f; }));

    // Value i averages means[trunc(i·5.167) … trunc((i+1)·5.167)).
    const std::vector<float> idx = ramp(5167);
    ResampleTrackMeans(idx.data(), idx.size(), 60.0, out.data(), 1000, true);
    EXPECT_FLOAT_EQ(out[0], 2.0f); // means 0 … 4
    EXPECT_FLOAT_EQ(out[1], 7.0f); // means 5 … 9
    // The last value starts at trunc(999·5.167) = 5161 and takes the six means up to 5166; over
    // consecutive numbers the average is that of the two ends, 5163.5.
    EXPECT_FLOAT_EQ(out[999], (5161.0f + 5166.0f) / 2.0f);
}

TEST(TrackMeansTest, AHalfAnalysedTrackDrawsZerosWhereNothingIsKnownYet) {
    const std::vector<float> half(2583, 0.5f);
    std::vector<float> out(1000, -1.0f);
    // The step stays 5.167 means per value because it comes from the track's 60 s, not from the
    // 2583 means passed in; otherwise half a track would be stretched over the whole waveform.
    ResampleTrackMeans(half.data(), half.size(), 60.0, out.data(), 1000, true);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[498], 0.5f);
    EXPECT_FLOAT_EQ(out[499], 0.5f) << "the value where the means run out averages what there is";
    // Value 500 starts at trunc(500·5.167) = 2583, one past the last known mean. The zeros are
    // really written, since the buffer held -1 before.
    for (std::size_t i = 500; i < out.size(); ++i) {
        ASSERT_EQ(out[i], 0.0f) << i;
    }
}

// In the first case the track length makes one value equal one mean, so resampling changes
// nothing. In the second, 40 values for 60 s would average about 129 means each, but with
// resampling off the first 40 means are copied as they are.
TEST(TrackMeansTest, CopiesOneToOneWhenAsked) {
    const std::vector<float> idx = ramp(100);
    const struct {
        const char* what;
        double seconds;
        unsigned count;
        bool resample;
    } cases[] = {
        {"exactly 512 frames per value", 100 * 512 / 44100.0, 100, true},
        {"no resampling", 60.0, 40, false},
    };
    for (const auto& c : cases) {
        std::vector<float> out(c.count + 5, -1.0f);
        ResampleTrackMeans(idx.data(), idx.size(), c.seconds, out.data(), c.count, c.resample);
        for (unsigned i = 0; i < c.count; ++i) {
            ASSERT_EQ(out[i], float(i)) << c.what;
        }
        EXPECT_EQ(out[c.count], -1.0f) << c.what;
    }
}

TEST(TrackMeansTest, MoreValuesThanMeansStretchWithOverlapWeights) {
    // 4 means over a track of 4 means' length, asked for 8 values: two per mean.
    const std::vector<float> means = {0.0f, 1.0f, 2.0f, 3.0f};
    std::vector<float> out(8, -1.0f);
    ResampleTrackMeans(means.data(), means.size(), 4 * 512 / 44100.0, out.data(), 8, true);
    EXPECT_EQ(out, (std::vector<float>{0, 0, 1, 1, 2, 2, 3, 3}));
    // Six values of 2/3 mean each.
    std::vector<float> six(6, -1.0f);
    ResampleTrackMeans(means.data(), means.size(), 4 * 512 / 44100.0, six.data(), 6, true);
    EXPECT_FLOAT_EQ(six[1], 0.5f) << "covers 2/3 … 4/3: half of mean 0, half of mean 1";
    EXPECT_FLOAT_EQ(six[5], 3.0f);
    // Past the means: 0.
    std::vector<float> longer(16, -1.0f);
    ResampleTrackMeans(means.data(), means.size(), 8 * 512 / 44100.0, longer.data(), 16, true);
    EXPECT_EQ(longer[7], 3.0f);
    EXPECT_EQ(longer[8], 0.0f);
}

TEST(TrackMeansTest, NoMeansWriteNothing) {
    std::vector<float> out(10, -1.0f);
    ResampleTrackMeans(nullptr, 0, 60.0, out.data(), 10, true);
    // Unlike a track whose means run out part way, a call without any means leaves the buffer as
    // the caller filled it.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == -1.0f; }));
}

// --- a sound's means, loudness, beats, BPM and remix ------------------------------

class DJSoundAnalysisTest : public PlaybackTest {};

TEST_F(DJSoundAnalysisTest, MeansArriveInBatchesAndAreDrawnOverTheTrackLength) {
    start();
    DJSound* sound = rampSound(0.0f, false);
    const std::vector<float> batch(430, 0.25f);
    sound->AddTrackMeans(batch.data(), unsigned(batch.size()));
    sound->AddTrackMeans(batch.data(), unsigned(batch.size()));
    EXPECT_EQ(sound->GetNumTrackMeans(), 860u);

    // Ten seconds hold 861 means: 100 values of 8.61 means; the last one is
    // not there yet, so the final value averages what there is.
    std::vector<float> out(100, -1.0f);
    sound->GetTrackMeans(out.data(), 100, true);
    // The last value covers means 852 … 860, and 860 is missing. The eight known ones give 0.25;
    // counting the gap as zero would give 8·0.25/9, about 0.22.
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.25f; }));

    const std::vector<float> replaced(3, 0.5f);
    sound->SetTrackMeans(replaced.data(), 3);
    EXPECT_EQ(sound->GetNumTrackMeans(), 3u);
}

TEST_F(DJSoundAnalysisTest, LoudnessOfASilentTrackAndOfANoMeansTrack) {
    DJSound silent(false, false);
    EXPECT_FLOAT_EQ(silent.GetBeginningOfLoudness(0.05f), 0.0f) << "no means";
    const std::vector<float> zeros(100, 0.0f);
    silent.AddTrackMeans(zeros.data(), 100);
    // A first result is kept for good: here 0, found before any mean arrived.
    EXPECT_FLOAT_EQ(silent.GetBeginningOfLoudness(0.05f), 0.0f);
    for (int i = 0; i < 2; ++i) {
        // With no loud mean the result is index -1 times the length of a mean, so a caller has to
        // expect a negative time.
        EXPECT_NEAR(silent.GetEndOfLoudness(0.05f), -kMeanSeconds, 1e-6) << "never kept";
    }
    DJSound fresh(false, false);
    fresh.AddTrackMeans(zeros.data(), 100);
    // With no loud mean the beginning is the count of means, 100, so it lies just past the last
    // one. With no means at all the same rule gives the 0 seen above.
    EXPECT_NEAR(fresh.GetBeginningOfLoudness(0.05f), 100 * kMeanSeconds, 1e-5);
    const std::vector<float> loud(10, 1.0f);
    fresh.AddTrackMeans(loud.data(), 10);
    EXPECT_NEAR(fresh.GetBeginningOfLoudness(0.05f), 100 * kMeanSeconds, 1e-5) << "kept";
    EXPECT_NEAR(fresh.GetEndOfLoudness(0.05f), 109 * kMeanSeconds, 1e-5);
    EXPECT_NEAR(fresh.GetEndOfLoudness(0.5f), 109 * kMeanSeconds, 1e-5) << "kept, whatever the threshold";
}

TEST_F(DJSoundAnalysisTest, LoudnessIsNotKeptWhileTheAnalysisRuns) {
    start();
    DJSound* sound = rampSound(0.0f, false);
    // The test needs the analysis to be still open, hence the fatal check: once it is done, the
    // first end found would be kept and the next batch would not move it.
    ASSERT_TRUE(sound->IsParsingFileInfo());
    std::vector<float> means(50, 0.0f);
    means.push_back(1.0f);
    sound->AddTrackMeans(means.data(), unsigned(means.size()));
    EXPECT_NEAR(sound->GetBeginningOfLoudness(0.05f), 50 * kMeanSeconds, 1e-5);
    EXPECT_NEAR(sound->GetEndOfLoudness(0.05f), 50 * kMeanSeconds, 1e-5);

    // Earlier means cannot change, but later ones move the end.
    const std::vector<float> more = {0.0f, 1.0f, 0.0f};
    sound->AddTrackMeans(more.data(), 3);
    EXPECT_NEAR(sound->GetEndOfLoudness(0.05f), 52 * kMeanSeconds, 1e-5);

    sound->DoneParsingFileInfo();
    EXPECT_NEAR(sound->GetEndOfLoudness(0.05f), 52 * kMeanSeconds, 1e-5);
    sound->AddTrackMeans(more.data(), 3);
    // This batch puts a loud mean at index 55, but the end found after the analysis closed stays
    // at 52.
    EXPECT_NEAR(sound->GetEndOfLoudness(0.05f), 52 * kMeanSeconds, 1e-5) << "kept once done";
}

TEST_F(DJSoundAnalysisTest, BeatsAreCopiedReplacedAndCleared) {
    start();
    DJSound* sound = rampSound(0.0f, false);
    int count = -1;
    EXPECT_EQ(sound->MakeBeatListCopy(count), nullptr);
    EXPECT_EQ(count, 0);

    const float beats[] = {0.5f, 1.0f, 1.5f};
    sound->SetBeats(3, beats);
    EXPECT_EQ(sound->GetNumBeats(), 3);
    std::unique_ptr<float[]> copy = sound->MakeBeatListCopy(count);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(copy[2], 1.5f);

    sound->SetBeats(0, beats);
    EXPECT_EQ(sound->GetNumBeats(), 0);
    EXPECT_EQ(sound->MakeBeatListCopy(count), nullptr);
    // A negative count is taken as no beats, so the null pointer given with it does no harm.
    sound->SetBeats(-4, nullptr);
    EXPECT_EQ(sound->GetNumBeats(), 0);
}

// Tempos are doubled or halved until they lie in 70 … 150, both ends included: 35 becomes 70 and
// 160 becomes 80. The range is wider than a factor of two, so neither step can jump across it.
// Zero, negative and non-finite tempos are stored as 0; doubling zero or halving infinity would
// never reach the range.
TEST_F(DJSoundAnalysisTest, AverageTempoIsFoldedIntoSeventyToOneFifty) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float in, stored;
    } cases[] = {{35, 70},   {300, 150}, {160, 80}, {0, 0},    {120, 120},         {70, 70},
                 {150, 150}, {-5, 0},    {inf, 0},  {-inf, 0}, {std::nanf(""), 0}, {1e-30f, 0}};
    for (const auto& c : cases) {
        DJSound sound(false, false);
        sound.SetAverageBPM(c.in);
        if (c.in == 1e-30f) {
            // Tiny but positive: doubled up into range.
            EXPECT_GE(sound.GetAverageBPM(), 70.0f);
            EXPECT_LE(sound.GetAverageBPM(), 150.0f);
        } else {
            EXPECT_EQ(sound.GetAverageBPM(), c.stored) << c.in;
        }
    }
}

TEST_F(DJSoundAnalysisTest, RemixSettingsAreKeptAndForwarded) {
    start();
    DJSound* sound = rampSound(0.0f, false);
    EXPECT_EQ(sound->GetBeatRemixSize(), 4);
    sound->SetBeatRemixSize(3);
    EXPECT_EQ(sound->GetBeatRemixSize(), 4);
    sound->SetBeatRemixSize(16);
    EXPECT_EQ(sound->GetBeatRemixSize(), 16);
    sound->SetBeatRemixSize(5);
    EXPECT_EQ(sound->GetBeatRemixSize(), 16);
    sound->EnableBeatRemix(true);
    EXPECT_TRUE(sound->IsBeatRemixEnabled());

    sound->SetBeatRemixPiece(1, 3);
    EXPECT_EQ(sound->GetBeatRemixedPiece(1), 3) << "the renderer plays piece 3 in slot 1";

    DJSound fileless(false, false);
    EXPECT_EQ(fileless.GetBeatRemixedPiece(6), 6);
}

// --- the beat-master binding --------------------------------------------------------

TEST(BeatMasterSyncTest, TheBindingEndSnapsToTheNearerBeatOrTheEnd) {
    const std::vector<float> beats = {1.0f, 2.0f, 3.0f};
    const struct {
        float end;
        float snapped;
    } cases[] = {{0.5f, 1.0f}, {1.0f, 1.0f}, {1.4f, 1.0f}, {1.5f, 2.0f},
                 {1.6f, 2.0f}, {3.4f, 3.0f}, {3.6f, 4.0f}, {3.5f, 4.0f}};
    // The last beat and the track end at 4.0 are neighbours too, so 3.4 goes back to 3.0 and 3.6
    // on to 4.0. A tie takes the later point: 1.5 gives 2.0 and 3.5 gives 4.0.
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(SnapBindingEnd(c.end, beats.data(), beats.size(), 4.0f), c.snapped) << c.end;
    }
    EXPECT_FLOAT_EQ(SnapBindingEnd(2.2f, nullptr, 0, 4.0f), 2.2f);
}

// Beats 0.5 s apart make a 120 BPM track, so the ratio to aim for is the master tempo over 120.
// The target is a beat, plus the phase as a part of a beat, plus the offset: with phase 0 and
// offset 0.2, a sound at 1.0 is 0.2 s behind 1.2. With a snap of 0, a sound far from its target
// changes speed by 0.1 if it runs at the ratio and jumps if it does not; near the target the speed
// just returns to the ratio.
TEST(BeatMasterSyncTest, JumpAndSmoothModesFollowTheMasterPhase) {
    const std::vector<float> beats = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f};
    using A = BeatMasterSyncStep::Action;
    const struct {
        const char* what;
        double t, bpm, phase, offset, speed, snap;
        A action;
        double speedAfter;
        double target;
    } cases[] = {
        {"in step", 1.0, 120, 0.0, 0.0, 1.0, 0.0, A::None, 0, 0},
        {"behind at the ratio: catch up", 1.0, 120, 0.0, 0.2, 1.0, 0.0, A::SetSpeed, 1.1, 0},
        {"ahead at the ratio: hold back", 1.2, 120, 0.0, 0.0, 1.0, 0.0, A::SetSpeed, 0.9, 0},
        {"far and off: jump", 1.0, 120, 0.0, 0.2, 1.1, 0.0, A::Jump, 1.0, 1.2},
        {"near but off: the ratio", 1.0, 100, 0.0, 0.0, 1.0, 0.0, A::SetSpeed, 100.0 / 120.0, 0},
        {"half a beat of phase, off: jump", 1.0, 120, 0.5, 0.0, 1.2, 0.0, A::Jump, 1.0, 0.75},
        {"smooth, behind", 1.0, 120, 0.0, 0.2, 1.0, 0.5, A::SetSpeed, 1.05 + 0.2 * 0.5, 0},
        {"smooth, ahead", 1.2, 120, 0.0, 0.0, 1.0, 0.5, A::SetSpeed, 0.95 - 0.1 * 0.5, 0},
        {"smooth, on target", 1.0, 120, 0.0, 0.0, 1.0, 0.5, A::None, 0, 0},
        {"no tempo", 1.0, 0, 0.0, 0.2, 1.0, 0.0, A::None, 0, 0},
    };
    // In the half-beat row the phase is worth 0.25 s, so 0.75 and 1.25 are equally far from 1.0
    // and the earlier one is expected. With a snap of 0.5, being 0.2 s behind gives 1.15 and 0.2 s
    // ahead gives 0.90: the two directions are not mirror images, and neither jumps.
    for (const auto& c : cases) {
        BeatMasterSyncInput in;
        in.timeSeconds = c.t;
        in.beats = beats.data();
        in.beatCount = beats.size();
        in.masterBpm = c.bpm;
        in.masterPhase = c.phase;
        in.syncOffsetSeconds = c.offset;
        in.speed = c.speed;
        in.snapSpeed = c.snap;
        const BeatMasterSyncStep step = ComputeBeatMasterSync(in);
        EXPECT_EQ(step.action, c.action) << c.what;
        if (c.action != A::None) {
            EXPECT_NEAR(step.newSpeed, c.speedAfter, 1e-9) << c.what;
        }
        if (c.action == A::Jump && c.target > 0) {
            EXPECT_NEAR(step.targetSeconds, c.target, 1e-6) << c.what;
        }
    }
    BeatMasterSyncInput one;
    one.beats = beats.data();
    one.beatCount = 1;
    one.masterBpm = 120;
    EXPECT_EQ(ComputeBeatMasterSync(one).action, A::None) << "one beat gives no pair";
}

TEST_F(DJSoundAnalysisTest, ABoundSoundCatchesUpThenJumpsOntoTheMasterBeat) {
    DJPlaybackMgr& mgr = start();
    mgr.SetMasterBPM(120.0);
    DJSound* sound = rampSound(1.0f, true);
    std::vector<float> beats;
    for (int i = 0; i < 20; ++i) {
        beats.push_back(0.5f * float(i));
    }
    sound->SetBeats(int(beats.size()), beats.data());
    // The master beat begins now; the sound should sit 0.2 s past its beat.
    sound->BindToBeatMaster(mgr, 0.2f, 0.5f);
    ASSERT_TRUE(sound->IsBoundToBeatMaster());
    EXPECT_FLOAT_EQ(sound->GetBindingEndTime(), 5.0f);

    // The first pull finds speed 1.0, equal to the ratio of 120 to 120, so it goes to 1.1. One
    // block at that speed gains only about 1.2 ms of the 0.2 s, so the second pull is still far
    // away, now off the ratio, and jumps.
    sound->GetData(kBlockFloats);
    EXPECT_NEAR(sound->GetSpeed(), 1.1f, 1e-6) << "0.2 s behind at the ratio: catch up";
    sound->GetData(kBlockFloats);
    EXPECT_NEAR(sound->GetSpeed(), 1.0f, 1e-6) << "far and off: jump at the ratio";
    EXPECT_NEAR(sound->GetTrackTimePos(), 1.2f + kMeanSeconds, 0.002f);

    sound->UnbindFromBeatMaster();
    EXPECT_FALSE(sound->IsBoundToBeatMaster());
    sound->SetSpeed(1.1f);
    sound->GetData(kBlockFloats);
    EXPECT_NEAR(sound->GetSpeed(), 1.1f, 1e-6) << "unbound: left alone";
}

TEST_F(DJSoundAnalysisTest, NewBeatsMoveTheEndOfAnEverBoundSound) {
    DJPlaybackMgr& mgr = start();
    DJSound* sound = rampSound(0.0f, false);
    sound->BindToBeatMaster(mgr, 0.0f, 0.0f); // an unusable fraction: the whole track
    EXPECT_FLOAT_EQ(sound->GetBindingEndTime(), 10.0f);
    sound->UnbindFromBeatMaster();
    sound->BindToBeatMaster(mgr, 0.0f, 0.33f);
    sound->UnbindFromBeatMaster();
    const float beats[] = {1.0f, 3.0f, 3.5f, 8.0f};
    // No beats were known at binding time, so the end stood at 0.33 · 10 = 3.3 s. Setting them
    // snaps it although the sound is no longer bound: 3.5 is 0.2 s away and 3.0 is 0.3 s.
    sound->SetBeats(4, beats);
    EXPECT_FLOAT_EQ(sound->GetBindingEndTime(), 3.5f) << "3.3 s snapped to the nearer beat";
}

// --- the monitor copy -----------------------------------------------------------------

TEST_F(DJSoundAnalysisTest, TheMonitorCopyMirrorsEffectsAndTakesPlaybackBackAndForth) {
    start();
    DJSound* sound = rampSound(2.0f, true);
    auto* gain = static_cast<GainEffect*>(sound->GetEffect(EffectType::Gain));
    gain->SetGain(0.3f);
    sound->SetSpeed(0.9f);

    sound->SetupMonitor();
    DJSound* copy = sound->GetMonitor();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetMonitorOwner(), sound);
    EXPECT_EQ(copy->GetTrackValLength(), sound->GetTrackValLength());
    EXPECT_EQ(copy->GetEffectChainTypes(), std::vector<EffectType>{EffectType::Gain});
    EXPECT_FLOAT_EQ(static_cast<GainEffect*>(copy->GetEffect(EffectType::Gain))->GetGain(), 0.3f);
    sound->SetupMonitor();
    EXPECT_EQ(sound->GetMonitor(), copy) << "one copy";

    // Called just for its side effect: the owner adds the missing equalizer, and the existing copy
    // gets one in the same place.
    sound->GetEffect(EffectType::Equalizer);
    EXPECT_EQ(copy->GetEffectChainTypes(),
              (std::vector<EffectType>{EffectType::Gain, EffectType::Equalizer}));

    sound->TogglePlayToMonitor();
    EXPECT_FALSE(sound->IsPlaying());
    EXPECT_TRUE(copy->IsPlaying());
    EXPECT_NEAR(copy->GetTrackTimePos(), 2.0f, 1e-3);
    EXPECT_FLOAT_EQ(copy->GetSpeed(), 0.9f);

    copy->GetData(kBlockFloats);
    // The copy's settings change and are handed back with the owner's next block.
    static_cast<GainEffect*>(copy->GetEffect(EffectType::Gain))->SetGain(0.7f);
    // Called on the copy, this only leaves changes waiting at the owner. The owner takes them in
    // its own GetData, even though it is stopped.
    copy->ApplyMonitorChanges(2);
    EXPECT_TRUE(sound->HasMonitorChangesPending());
    sound->GetData(kBlockFloats);
    EXPECT_FALSE(sound->HasMonitorChangesPending());
    // Read through the pointer obtained before the copy existed: the setting was written into the
    // owner's effect, which was not replaced.
    EXPECT_FLOAT_EQ(gain->GetGain(), 0.7f);

    sound->TogglePlayFromMonitor();
    EXPECT_TRUE(sound->IsPlaying());
    EXPECT_FALSE(copy->IsPlaying());
    EXPECT_NEAR(sound->GetTrackTimePos(), 2.0f + 0.9f * kMeanSeconds, 2e-3);
}

TEST_F(DJSoundAnalysisTest, CopyFromSoundTakesEveryEffectSetting) {
    start();
    DJSound* from = rampSound(0.0f, false);
    DJSound* to = rampSound(0.0f, false);
    static_cast<GainEffect*>(from->GetEffect(EffectType::Gain))->SetGain(0.2f);
    from->GetEffect(EffectType::Flanger);
    to->CopyFromSound(*from);
    EXPECT_EQ(to->GetEffectChainTypes(), (std::vector<EffectType>{EffectType::Gain, EffectType::Flanger}));
    EXPECT_FLOAT_EQ(static_cast<GainEffect*>(to->GetEffect(EffectType::Gain))->GetGain(), 0.2f);
    DJSound fileless(false, false);
    fileless.SetupMonitor();
    EXPECT_EQ(fileless.GetMonitor(), nullptr);
    fileless.TogglePlayToMonitor(); // no copy: nothing
    fileless.ApplyMonitorChanges(0);
}

} // namespace
} // namespace tw::test
