// Beat detection: onsets in octave bands, the tempo estimate, the period from
// onset spacing, scoring, chains and the grid; whole kick tracks decoded from
// files end to end.

#include "engine/analysis/BandEnvelopes.h"
#include "engine/analysis/BeatDetect.h"
#include "engine/analysis/BeatArray.h"
#include "engine/analysis/BeatGrid.h"
#include "engine/analysis/BpmEstimator.h"
#include "engine/analysis/OrderedFloatList.h"
#include "engine/analysis/TestBeatDetect.h"
#include "engine/decoding/AudioDecoder.h"
#include "support/KickTrack.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace tw::test {
namespace {

// Tests the beat detection from the outside in. Generated kick tracks are decoded and fed
// piecewise to BeatDetect, then its period, onsets and grid are compared with the known kick
// times. The later tests drop the files and call the stages directly with hand-made numbers: band
// analysis, onset lists, interval folding, band choice, chains and grid. Audio is interleaved
// stereo at 44100 Hz, so detector lengths count floats, two to a frame. The constant is one
// analysis window, about 0.0232 s, the step in which onset times are known.
constexpr double kWindowSeconds = 1024.0 / 44100.0;

// A copy of one detector's results, so tests can use them after the detector is gone. An empty
// beats list means that no grid was made.
struct Detected {
    float spb = 0.0f;
    std::vector<float> beats;
};

// Decodes the file in 1024-frame reads (as the analysis pass does) into a detector.
Detected detectFile(const std::filesystem::path& path, int level) {
    auto decoder = AudioDecoder::create();
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which a function
    // returning Detected cannot do. After a failed open the test is marked failed but carries on.
    EXPECT_EQ(decoder->open(path.string()), AudioDecodeStatus::Ok);
    BeatDetect detect(level);
    std::vector<float> buffer(2048);
    for (;;) {
        const std::int64_t frames = decoder->read(buffer.data(), 1024);
        if (frames <= 0) {
            break;
        }
        // The last argument counts floats, not frames: a full read of 1024 frames passes 2048. The
        // last read may be shorter, so the count comes from the read and not from the buffer's
        // size.
        detect.Process(buffer.data(), 0, unsigned(frames * 2));
    }
    // Called once, after the last piece of audio; the period and the beats are read only
    // afterwards.
    detect.Finalize();
    Detected out;
    out.spb = detect.GetSPB();
    unsigned count = 0;
    // Without a grid the pointer is null and out.beats stays empty. Copying the beats leaves the
    // result independent of the local detector, which is destroyed on return.
    if (const float* beats = detect.GetBeats(count)) {
        out.beats.assign(beats, beats + count);
    }
    EXPECT_EQ(detect.HasBeats(), !out.beats.empty());
    return out;
}

// Distance in seconds from t to the closest kick, found by a scan of the whole list. An empty list
// gives infinity, so a comparison with a tolerance then fails instead of passing unnoticed.
double nearestKick(const std::vector<double>& kicks, double t) {
    double best = INFINITY;
    for (double k : kicks) {
        best = std::min(best, std::fabs(k - t));
    }
    return best;
}

// --- whole tracks ------------------------------------------------------------

struct TrackCase {
    double bpm;
    // Level 2 must report the kick period itself, even under 0.4 s. Level 1 reports it moved into
    // the octave: kicks at 174 BPM are 0.345 s apart, and 0.690 s is expected.
    int level;
    // The period the detector reports: the kick period, or (onsets only) its
    // octave in 0.4 … 0.8 s.
    double expectedSpb;
    // Onset intervals are whole analysis windows: the onsets-only period can
    // be off by half a window.
    double spbTolerance;
};

class KickTrackTest : public ::testing::TestWithParam<TrackCase> {
protected:
    static TempDir& dir() {
        // A local static, so all cases of the suite share one directory. It is made at the first
        // call and lives until the program ends.
        static TempDir d("tarnwave-beats");
        return d;
    }
};

TEST_P(KickTrackTest, FindsThePeriodAndPutsEveryBeatOnAKick) {
    const TrackCase c = GetParam();
    KickTrackSpec spec;
    spec.bpm = c.bpm;
    // The name holds only the whole part of the tempo, so both levels of one tempo write the same
    // path. That works because their specs are equal and each case writes the file before it reads
    // it.
    const auto path = makeKickTrackWav(dir().path(), spec, "kicks-" + std::to_string(int(c.bpm)) + ".wav");
    const Detected d = detectFile(path, c.level);

    EXPECT_NEAR(d.spb, c.expectedSpb, c.spbTolerance);
    const std::vector<double> kicks = kickTimes(spec);
    const double expectedBeats = spec.seconds / c.expectedSpb;
    // The count follows the reported period, not the kicks: where the period is doubled, only
    // every second kick gets a beat. Three beats of slack cover the two ends of the track.
    EXPECT_NEAR(double(d.beats.size()), expectedBeats, 3.0);
    for (float beat : d.beats) {
        // The grid runs on to the end of the audio and can pass the last kick, so beats in the
        // final half second have no kick to be measured against.
        if (beat < spec.seconds - 0.5) {
            // The limit of 0.04 s is a little under two analysis windows (0.046 s). Checking from
            // beat to kick, not the other way round, lets the doubled period pass too.
            EXPECT_LT(nearestKick(kicks, beat), 0.04) << "beat at " << beat;
        }
    }
    EXPECT_TRUE(std::is_sorted(d.beats.begin(), d.beats.end()));
}

INSTANTIATE_TEST_SUITE_P(TempoAndLevel, KickTrackTest,
                         ::testing::Values(TrackCase{120.0, 2, 0.5, 0.005}, TrackCase{120.0, 1, 0.5, 0.005},
                                           TrackCase{174.0, 2, 60.0 / 174.0, 0.01 * 60.0 / 174.0},
                                           TrackCase{174.0, 1, 120.0 / 174.0, kWindowSeconds / 2}),
                         [](const auto& info) {
                             // gtest wants unique test names made of letters, digits and
                             // underscores, hence the whole number for the tempo. Two cases with
                             // the same level and tempi such as 174.0 and 174.5 would get the same
                             // name.
                             return "Bpm" + std::to_string(int(info.param.bpm)) + "Level" +
                                    std::to_string(info.param.level);
                         });

TEST(BeatDetectTrackTest, ATrackUnderTwentySecondsGetsNoGrid) {
    TempDir dir;
    KickTrackSpec spec;
    // Half a second short of the first 20 s block, so no block is ever completed and there are no
    // onsets to build a grid from.
    spec.seconds = 19.5;
    const Detected d = detectFile(makeKickTrackWav(dir.path(), spec), 2);
    EXPECT_TRUE(d.beats.empty());
    EXPECT_LE(d.spb, 0.0f);
}

TEST(BeatDetectTrackTest, OnlyCompleteTwentySecondBlocksGiveOnsets) {
    TempDir dir;
    KickTrackSpec spec;
    spec.seconds = 35.0;
    auto decoder = AudioDecoder::create();
    ASSERT_EQ(decoder->open(makeKickTrackWav(dir.path(), spec).string()), AudioDecodeStatus::Ok);
    for (const int level : {1, 2}) {
        // One decoder serves both levels, so it has to go back to the start; otherwise the second
        // detector would get no audio.
        ASSERT_EQ(decoder->seek(0), AudioDecodeStatus::Ok);
        BeatDetect detect(level);
        std::vector<float> buffer(2 * 1000);
        // Reads of 1000 frames: the block ends in the middle of one.
        for (std::int64_t frames; (frames = decoder->read(buffer.data(), 1000)) > 0;) {
            detect.Process(buffer.data(), 0, unsigned(frames * 2));
        }
        detect.Finalize();
        // 882000 frames are 20 s at 44100 Hz: one block of the 35 s track. The remaining 15 s do
        // not fill a second block and are not counted.
        EXPECT_EQ(detect.AnalysedFrames(), 882000u) << level;
        EXPECT_NEAR(detect.GetSPB(), 0.5f, 0.005f) << level;
        for (int band = 0; band < BeatDetect::kOnsetBands; ++band) {
            const BeatArray& onsets = detect.GetOnsets(band);
            for (unsigned i = 0; i < onsets.GetNumBeats(); ++i) {
                // A window that ends after the block does not count.
                EXPECT_LE(onsets.GetTime(i) + kWindowSeconds, BeatDetect::kBlockSeconds) << level << " band " << band;
            }
        }
        // Keeps the loop above from passing on empty lists. One block holds 40 kicks at 0.5 s, so
        // more than 30 onsets in the two lowest bands leaves room for a few misses.
        EXPECT_GT(detect.GetOnsets(0).GetNumBeats() + detect.GetOnsets(1).GetNumBeats(), 30u) << level;
    }
}

TEST(BeatDetectTrackTest, GroupSumsFromTheEnvelopesMeansGiveTheOnsetsOfTheSamples) {
    // The track analysis hands the onset detector the band envelopes' means
    // of every four frames instead of letting it mix the samples down again;
    // reads of 777 frames leave a group's two means in different reads.
    TempDir dir;
    KickTrackSpec spec;
    spec.seconds = 45.0;
    spec.offbeatNoiseAmplitude = 0.3;
    const auto path = makeKickTrackWav(dir.path(), spec);
    // Passes the means that BandEnvelopes delivers on to a detector. It owns nothing: `to` must be
    // set before the first envelopes.Process call, and the detector must outlive the feeding.
    struct Forward : GroupMeanSink {
        BeatDetect* to = nullptr;
        void AddGroupMeans(const float* means, std::size_t count) override { to->AddGroupMeans(means, count); }
    };
    for (const int level : {1, 2}) {
        BeatDetect own(level);
        BeatDetect fromMeans(level, BeatDetect::TempoEstimate::Own, BeatDetect::GroupSums::FromMeans);
        BandEnvelopes envelopes;
        Forward forward;
        forward.to = &fromMeans;
        envelopes.SetGroupMeanSink(&forward);
        auto decoder = AudioDecoder::create();
        ASSERT_EQ(decoder->open(path.string()), AudioDecodeStatus::Ok);
        // 777 is 4 * 194 + 1, so the first read already ends with one frame left over from the
        // groups of four, and the leftover changes from read to read.
        std::vector<float> buffer(2 * 777);
        for (std::int64_t frames; (frames = decoder->read(buffer.data(), 777)) > 0;) {
            own.Process(buffer.data(), 0, unsigned(frames * 2));
            // This detector is fed twice for each read: the samples here, then their means through
            // the sink while envelopes.Process runs. Note the units: the detectors take floats,
            // the envelopes take frames.
            fromMeans.Process(buffer.data(), 0, unsigned(frames * 2));
            envelopes.Process(buffer.data(), std::size_t(frames));
        }
        own.Finalize();
        fromMeans.Finalize();
        ASSERT_GT(own.GetSPB(), 0.0f) << level;
        EXPECT_NEAR(fromMeans.GetSPB(), own.GetSPB(), 1e-4f) << level;
        for (int band = 0; band < BeatDetect::kOnsetBands; ++band) {
            const BeatArray& a = own.GetOnsets(band);
            const BeatArray& b = fromMeans.GetOnsets(band);
            ASSERT_EQ(b.GetNumBeats(), a.GetNumBeats()) << level << " band " << band;
            for (unsigned i = 0; i < a.GetNumBeats(); ++i) {
                // Onset times must match exactly, since both ways should pick the same windows;
                // only the period above is allowed a small difference.
                EXPECT_EQ(b.GetTime(i), a.GetTime(i)) << level << " band " << band << " onset " << i;
            }
        }
        EXPECT_GT(own.GetOnsets(0).GetNumBeats() + own.GetOnsets(1).GetNumBeats(), 30u) << level;
    }
}

TEST(BeatDetectTrackTest, LevelBelowZeroIgnoresEverything) {
    TempDir dir;
    KickTrackSpec spec;
    // Long enough for two whole 20 s blocks, so the empty result comes from the level and not from
    // a lack of audio.
    spec.seconds = 45.0;
    const Detected d = detectFile(makeKickTrackWav(dir.path(), spec), -1);
    EXPECT_TRUE(d.beats.empty());
    EXPECT_FLOAT_EQ(d.spb, -1.0f);
}

// --- feeding -----------------------------------------------------------------

TEST(BeatDetectFeedTest, TimeFedCountsEverythingAcrossBlocksInAnyPieceSize) {
    BeatDetect detect(1);
    // Fed twice from its start. Stereo uses 88200 floats a second, so the pieces last 17.0 s and
    // 27.2 s, 44.2 s together. A block is 1764000 floats, so the second piece crosses the edges at
    // 20 s and at 40 s.
    std::vector<float> silence(3000000, 0.0f);
    // 1.5 million floats, then a piece that crosses the 20 s block edge.
    detect.Process(silence.data(), 0, 1500000);
    EXPECT_NEAR(detect.GetTimeFed(), 1500000 / 88200.0, 1e-3);
    detect.Process(silence.data(), 0, 2400000);
    EXPECT_NEAR(detect.GetTimeFed(), 3900000 / 88200.0, 1e-3);
    detect.Finalize();
    EXPECT_FALSE(detect.HasBeats()) << "silence has no onsets";
    // Starts at a value that is not zero to show that GetBeats also writes the count when it
    // returns null.
    unsigned count = 7;
    EXPECT_EQ(detect.GetBeats(count), nullptr);
    EXPECT_EQ(count, 0u);
}

TEST(BeatDetectFeedTest, AddBeatTimeGrowsTheGrid) {
    BeatDetect detect(2);
    for (int i = 0; i < 1000; ++i) {
        detect.AddBeatTime(float(i) * 0.5f);
    }
    unsigned count = 0;
    const float* beats = detect.GetBeats(count);
    ASSERT_EQ(count, 1000u);
    EXPECT_FLOAT_EQ(beats[999], 499.5f);
}

TEST(BeatDetectFeedTest, AddBeatsLaysBeatsOnNearbyOnsets) {
    BeatArray onsets;
    onsets.AddBeat(1.02f, 1.0f);
    onsets.AddBeat(2.47f, 1.0f);
    BeatDetect detect(2);
    // Empty grid: backwards from 3.0, then ascending.
    detect.AddBeats(1.0f, 3.0f, 0, 0.5f, onsets);
    unsigned count = 0;
    const float* beats = detect.GetBeats(count);
    ASSERT_EQ(count, 5u);
    // Onsets near a beat replace it: 2.5 becomes 2.47 and 1.0 becomes 1.02. The next step is still
    // taken from the even time, not from the onset: 2.0 follows 2.47, where 1.97 would otherwise
    // come.
    const float want[] = {1.02f, 1.5f, 2.0f, 2.47f, 3.0f};
    for (unsigned i = 0; i < count; ++i) {
        EXPECT_NEAR(beats[i], want[i], 1e-5) << i;
    }
    // Non-empty grid: forwards from 3.0.
    detect.AddBeats(3.0f, 4.0f, 0, 0.5f, onsets);
    // The grid has grown, so pointer and count are both read again. Two beats were added, up to
    // and including 4.0; the start at 3.0 is not laid a second time, which makes 5 + 2 = 7.
    beats = detect.GetBeats(count);
    ASSERT_EQ(count, 7u);
    EXPECT_NEAR(beats[6], 4.0f, 1e-5);
}

// --- the band analysis ---------------------------------------------------------

std::vector<float> sineWindow(double hz, double amplitude) {
    std::vector<float> w(1024);
    for (std::size_t i = 0; i < w.size(); ++i) {
        w[i] = float(amplitude * std::sin(2.0 * std::numbers::pi * hz * double(i) / 44100.0));
    }
    return w;
}

TEST(TestBeatDetectTest, OctaveBandsDoubleFromBinOne) {
    // Band 0 is bin 1; band k from 1 on covers bins 2^(k-1) + 1 to 2^k. Band 3 gives 5 to 8, and
    // band 9 ends at 512, half the window length.
    const struct {
        int band, first, last;
    } cases[] = {{0, 1, 1}, {1, 2, 2}, {2, 3, 4}, {3, 5, 8}, {9, 257, 512}};
    for (const auto& c : cases) {
        EXPECT_EQ(TestBeatDetect::FirstBin(c.band), c.first) << c.band;
        EXPECT_EQ(TestBeatDetect::LastBin(c.band), c.last) << c.band;
    }
}

TEST(TestBeatDetectTest, ALoudLowToneAfterSilenceStartsOneOnsetRun) {
    TestBeatDetect bands;
    const std::vector<float> silence(1024, 0.0f);
    // Fills the history with silence first, because an onset is judged against the windows before
    // it.
    for (int i = 0; i < 50; ++i) {
        bands.fEnergy(silence.data());
    }
    EXPECT_FALSE(bands.getIsOnset(0));
    EXPECT_EQ(bands.getOnsetPower(0), 0.0f);

    // Bin 1 is 43 Hz.
    const std::vector<float> tone = sineWindow(44100.0 / 1024.0, 0.9);
    bands.fEnergy(tone.data());
    EXPECT_TRUE(bands.getIsOnset(0));
    EXPECT_EQ(bands.getNumOnsetsInARow(0), 1u);
    EXPECT_GT(bands.getOnsetPower(0), 0.0f);
    EXPECT_TRUE(bands.isKick());
    EXPECT_TRUE(bands.getBandIsOnset(0));
    EXPECT_GT(bands.getBandOnsetPower(0), 0.0f);
    EXPECT_FALSE(bands.getIsOnset(9)) << "nothing in the top band";
    // The same tone again is what the history now expects... for a while.
    for (int i = 0; i < 60; ++i) {
        bands.fEnergy(tone.data());
    }
    EXPECT_FALSE(bands.getIsOnset(0));
    EXPECT_EQ(bands.getNumOnsetsInARow(0), 0u);
}

TEST(TestBeatDetectTest, TrackingOnlyTheLowBandsGivesTheirSameResults) {
    TempDir dir;
    KickTrackSpec spec;
    spec.seconds = 8.0;
    spec.offbeatNoiseAmplitude = 0.4;
    auto decoder = AudioDecoder::create();
    ASSERT_EQ(decoder->open(makeKickTrackWav(dir.path(), spec).string()), AudioDecodeStatus::Ok);
    TestBeatDetect all;
    // The third argument limits the tracking to bands 0, 1 and 2; the others must then read as
    // zero and never as onsets.
    TestBeatDetect low(TestBeatDetect::kWindowSamples, TestBeatDetect::kSampleRateHz, 3);
    std::vector<float> stereo(2048);
    std::vector<float> window(1024);
    int onsets = 0;
    // Only full windows are compared: a shorter last read ends the loop, so stale samples in the
    // buffer are never analysed.
    while (decoder->read(stereo.data(), 1024) == 1024) {
        for (std::size_t i = 0; i < window.size(); ++i) {
            window[i] = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]);
        }
        all.fEnergy(window.data());
        low.fEnergy(window.data());
        for (int band = 0; band < 3; ++band) {
            ASSERT_EQ(low.getEnergy(band), all.getEnergy(band)) << band;
            ASSERT_EQ(low.getOnsetPower(band), all.getOnsetPower(band)) << band;
            ASSERT_EQ(low.getNumOnsetsInARow(band), all.getNumOnsetsInARow(band)) << band;
            // Counts each band and window in onset, so that the equalities cannot pass on a signal
            // without onsets.
            onsets += low.getIsOnset(band) ? 1 : 0;
        }
        for (int band = 3; band < TestBeatDetect::kBandCount; ++band) {
            ASSERT_FALSE(low.getIsOnset(band)) << band;
            ASSERT_EQ(low.getEnergy(band), 0.0f) << band;
        }
    }
    EXPECT_GT(onsets, 8) << "the kicks start onsets in the low bands";
}

TEST(TestBeatDetectTest, UnknownGroupsAndTheWholeSignalDetector) {
    TestBeatDetect bands;
    EXPECT_FALSE(bands.getBandIsOnset(5));
    EXPECT_EQ(bands.getBandOnsetPower(-1), 0.0f);
    const std::vector<float> loud(1024, 0.5f);
    const std::vector<float> silence(1024, 0.0f);
    EXPECT_FALSE(bands.sEnergy(loud.data())) << "never on the first window";
    for (int i = 0; i < 20; ++i) {
        bands.sEnergy(silence.data());
    }
    EXPECT_TRUE(bands.sEnergy(loud.data()));
}

// --- onset lists ---------------------------------------------------------------

TEST(BeatArrayTest, OrderedInsertPutsEqualValuesFirstAndOutOfRangeReadsNeutral) {
    BeatArray a;
    a.AddOrdered(0.5f, 1.0f);
    a.AddOrdered(0.3f, 2.0f);
    // The times are now 0.3, 0.5, 0.5 with powers 2, 3, 1: the new 0.5 went in before the old one.
    a.AddOrdered(0.5f, 3.0f);
    ASSERT_EQ(a.GetNumBeats(), 3u);
    EXPECT_FLOAT_EQ(a.GetTime(0), 0.3f);
    EXPECT_FLOAT_EQ(a.GetPower(1), 3.0f) << "the later equal value goes first";
    EXPECT_FLOAT_EQ(a.GetPower(2), 1.0f);
    // Index 3 is one past the end: times and scores read as 0 and the owner as -1, with no
    // failure.
    EXPECT_EQ(a.GetTime(3), 0.0f);
    EXPECT_EQ(a.GetScore(3), 0.0f);
    EXPECT_EQ(a.OwningString(3), -1);
    a.SetUsed(1, 4);
    a.MultiplyPower(1, 2.0f);
    EXPECT_EQ(a.OwningString(1), 4);
    EXPECT_FLOAT_EQ(a.GetPower(1), 6.0f);
    for (int i = 0; i < 200; ++i) {
        a.AddBeat(float(i), 1.0f);
    }
    EXPECT_EQ(a.GetNumBeats(), 203u);
}

TEST(BeatArrayTest, ScoresRewardOnsetsOnTheBeatAroundThem) {
    BeatArray a;
    for (float t : {0.0f, 0.5f, 1.0f, 1.25f, 1.5f, 2.0f}) {
        a.AddBeat(t, 1.0f);
    }
    // With all powers at 1, each onset a whole number of beats away adds 1.5. The reach is at
    // least four beats both ways: the onset at 2.0 still hears the one at 0.0.
    a.ScoreBeatsUsingSPB(0.5f);
    const struct {
        unsigned index;
        float score;
    } want[] = {
        {0, 4 * 1.5f}, // 0.5, 1.0, 1.5, 2.0
        {2, 4 * 1.5f}, // 0.0, 0.5, 1.5, 2.0
        {3, 0.0f},     // off the beat: nothing at 0.25, 0.75, 1.75, ...
        {5, 4 * 1.5f}, // 0.0, 0.5, 1.0, 1.5
    };
    for (const auto& w : want) {
        EXPECT_FLOAT_EQ(a.GetScore(w.index), w.score) << w.index;
    }
    // Sorted: 0, 6, 6, 6, 6, 6 (1.0 hears 0, 0.5, 1.5, 2.0 too).
    EXPECT_FLOAT_EQ(a.GetMiddleScore(), 6.0f);
}

TEST(OrderedFloatListTest, KeepsValuesAscending) {
    OrderedFloatList list;
    for (float x : {3.0f, 1.0f, 2.0f, 1.0f, 5.0f}) {
        list.AddValue(x);
    }
    // Reserving room after values are in must not lose them. The list is 1, 1, 2, 3, 5, with the
    // duplicate kept.
    list.PreAllocate(100);
    unsigned count = 0;
    const float* v = list.GetList(count);
    ASSERT_EQ(count, 5u);
    EXPECT_TRUE(std::is_sorted(v, v + count));
    EXPECT_EQ(list.GetNumVals(), 5u);
    list.ClearAll();
    EXPECT_EQ(list.GetNumVals(), 0u);
}

// --- the period from onsets ------------------------------------------------------

TEST(BeatGridTest, FoldsIntervalsIntoOneOctave) {
    const struct {
        float in, out;
    } cases[] = {{0.3f, 0.6f}, {1.7f, 0.425f}, {0.8f, 0.8f}, {0.4f, 0.8f}, {0.41f, 0.41f}, {1.61f, 0.4025f}};
    for (const auto& c : cases) {
        EXPECT_FLOAT_EQ(FoldBeatInterval(c.in), c.out) << c.in;
    }
}

TEST(BeatGridTest, PairsSkipCloseOnesAndEndAtTheFirstFarOne) {
    BeatArray onsets;
    const float times[] = {0.0f, 0.15f, 0.45f, 1.7f, 4.2f};
    const float powers[] = {1.0f, 3.0f, 5.0f, 7.0f, 9.0f};
    for (int i = 0; i < 5; ++i) {
        onsets.AddBeat(times[i], powers[i]);
    }
    // From 0: 0.15 skipped, 0.45, 1.7 → 0.425, 4.2 ends. From 0.15: 0.3 → 0.6,
    // 1.55 → 0.775, 4.05 ends. From 0.45: 1.25 → 0.625, 3.75 ends. From 1.7: 2.5 ends.
    const std::vector<IntervalCandidate> c = CollectIntervalCandidates(onsets);
    // Sorted by interval, not by pair. Each power is the mean of the pair's two: 0.45 and 1.7 have
    // 5 and 7, so their 0.625 carries 6.
    const IntervalCandidate want[] = {
        {0.425f, 4.0f}, {0.45f, 3.0f}, {0.6f, 4.0f}, {0.625f, 6.0f}, {0.775f, 5.0f}};
    ASSERT_EQ(c.size(), std::size(want));
    for (std::size_t i = 0; i < c.size(); ++i) {
        EXPECT_NEAR(c[i].seconds, want[i].seconds, 1e-5) << i;
        EXPECT_FLOAT_EQ(c[i].power, want[i].power) << i;
    }
}

TEST(BeatGridTest, EqualIntervalsAreOrderedAsOneByOneInsertionOrdersThem) {
    BeatArray onsets;
    onsets.AddBeat(0.0f, 1.0f);
    onsets.AddBeat(0.5f, 2.0f);
    onsets.AddBeat(1.0f, 4.0f);
    BeatArray inserted;
    inserted.AddOrdered(0.5f, 1.5f); // (0, 0.5)
    inserted.AddOrdered(0.5f, 2.5f); // (0, 1.0) folded
    inserted.AddOrdered(0.5f, 3.0f); // (0.5, 1.0)
    const std::vector<IntervalCandidate> c = CollectIntervalCandidates(onsets);
    ASSERT_EQ(c.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        // Each later equal value goes in front, so the expected powers read 3.0, 2.5, 1.5, the
        // reverse of the order in which the pairs are met. An ordinary stable sort would give them
        // the other way round.
        EXPECT_FLOAT_EQ(c[i].power, inserted.GetPower(i)) << i;
    }
}

TEST(BeatGridTest, ThePeriodIsTheCommonestInterval) {
    BeatArray steady;
    for (int i = 0; i < 60; ++i) {
        steady.AddBeat(0.25f + 0.5f * float(i), 1.0f);
    }
    float spb = -1.0f;
    float score = -1.0f;
    // Neighbours at 0.5 and pairs at 1.0 both fold to 0.5, while pairs at 1.5 fold to 0.75, so the
    // right period has to win against a rival.
    CalculateSPB(steady, spb, score);
    EXPECT_NEAR(spb, 0.5f, 1e-4);
    EXPECT_GT(score, 0.0f);

    BeatArray one;
    one.AddBeat(1.0f, 1.0f);
    // A single onset forms no pair. Both outputs must be overwritten with 0 and not keep the
    // values of the call before.
    CalculateSPB(one, spb, score);
    EXPECT_EQ(spb, 0.0f);
    EXPECT_EQ(score, 0.0f);
}

TEST(BeatGridTest, ChoosesTheBandByAgreementCountsAndScores) {
    using E = PeriodEstimate;
    // Each case gives the period and score of bands 0 to 2, their onset counts and the band to
    // choose. The 90 onsets are three quarters of the 120 beats in 60 s. Where bands agree, counts
    // decide among them and a band outside is ignored, even with 99 onsets. Where none agree,
    // scores decide with band 0 counted five times: 5 beats 4 and 4, but loses to 6.
    const struct {
        const char* what;
        std::array<E, 3> e;
        std::array<unsigned, 3> n;
        int band;
    } cases[] = {
        // time fed 60 s, spb 0.5: band 0 is trusted from 90 onsets.
        {"all agree, band 0 trusted", {E{0.5f, 1}, E{0.5f, 1}, E{0.5f, 1}}, {90, 200, 200}, 0},
        {"all agree, band 0 most", {E{0.5f, 1}, E{0.5f, 1}, E{0.5f, 1}}, {50, 40, 30}, 0},
        {"all agree, band 1 over 2", {E{0.5f, 1}, E{0.5f, 1}, E{0.5f, 1}}, {10, 40, 30}, 1},
        {"all agree, band 2", {E{0.5f, 1}, E{0.5f, 1}, E{0.5f, 1}}, {10, 30, 30}, 2},
        {"0 and 1 agree, band 1", {E{0.5f, 1}, E{0.5f, 1}, E{0.6f, 1}}, {10, 30, 99}, 1},
        {"0 and 1 agree, band 0", {E{0.5f, 1}, E{0.5f, 1}, E{0.6f, 1}}, {31, 30, 99}, 0},
        {"1 and 2 agree", {E{0.7f, 1}, E{0.5f, 1}, E{0.5f, 1}}, {99, 30, 30}, 2},
        {"0 and 2 agree", {E{0.5f, 1}, E{0.6f, 1}, E{0.5f, 1}}, {90, 99, 99}, 0},
        {"0 and 2 agree, band 2", {E{0.5f, 1}, E{0.6f, 1}, E{0.5f, 1}}, {10, 99, 30}, 2},
        {"none, band 0 by five times its score", {E{0.5f, 1}, E{0.6f, 4}, E{0.7f, 4}}, {0, 0, 0}, 0},
        {"none, band 2 beats weighted band 0", {E{0.5f, 1}, E{0.6f, 4}, E{0.7f, 6}}, {0, 0, 0}, 2},
        {"none, band 1", {E{0.5f, 1}, E{0.6f, 6}, E{0.7f, 5}}, {0, 0, 0}, 1},
        {"none, band 2 on a tie", {E{0.5f, 1}, E{0.6f, 6}, E{0.7f, 6}}, {0, 0, 0}, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChooseOnsetBand(c.e, c.n, 60.0f), c.band) << c.what;
    }
}

TEST(BeatGridTest, TheThirdTempoOfTheEstimatorIsCorrectedOnlyWhenItsBeatsSaySo) {
    auto beats = [](float spacing) {
        std::vector<float> b;
        for (int i = 0; i < 20; ++i) {
            b.push_back(1.0f + spacing * float(i));
        }
        return b;
    };
    // Beats 0.345 s apart, which is 174 BPM. An estimate of 58 is a third of that and is tripled;
    // 87 is half and stays.
    const std::vector<float> fast = beats(60.0f / 174.0f);
    const std::vector<float> steady = beats(0.5f);
    const struct {
        const char* what;
        float bpm;
        const std::vector<float>* beats;
        int count;
        float want;
    } cases[] = {
        {"a third of 174", 58.0f, &fast, 20, 174.0f},
        {"right already", 120.0f, &steady, 20, 120.0f},
        {"half tempo is left alone", 87.0f, &fast, 20, 87.0f},
        {"too few beats", 58.0f, &fast, 5, 58.0f},
        {"no tempo", 0.0f, &fast, 20, 0.0f},
    };
    for (const auto& c : cases) {
        // The count is passed apart from the data, so the same 20 beats also serve as the case
        // with only 5.
        EXPECT_FLOAT_EQ(CorrectThirdTempo(c.bpm, c.beats->data(), c.count), c.want) << c.what;
    }
}

// --- chains and the grid ----------------------------------------------------------

TEST(BeatGridTest, TheLongestChainKeepsTheBeat) {
    const struct {
        const char* what;
        std::vector<float> times;
        float spb;
        // Indexes into times, not seconds. In the first case 0, 2, 3, 5 are the onsets 0.0, 0.5,
        // 1.03 and 1.5, whose steps of 0.5, 0.53 and 0.47 s are each close to one beat. In the
        // second, the 1.02 s from 1.5 to 2.52 count as two beats.
        std::vector<unsigned> chain;
    } cases[] = {
        {"off-beat onsets stay out", {0.0f, 0.25f, 0.5f, 1.03f, 1.3f, 1.5f}, 0.5f, {0, 2, 3, 5}},
        {"a missing beat is bridged", {1.0f, 1.5f, 2.52f, 3.0f}, 0.5f, {0, 1, 2, 3}},
        {"an echo after a member joins", {1.0f, 1.5f, 1.52f, 2.0f}, 0.5f, {0, 1, 2, 3}},
        {"a gap over 45 s ends the chain", {0.0f, 0.5f, 50.0f, 50.5f, 51.0f}, 0.5f, {2, 3, 4}},
        {"the first chain wins a tie", {0.0f, 0.5f, 0.7f, 1.2f}, 0.5f, {0, 1}},
        {"no onsets", {}, 0.5f, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindLongestBeatChain(c.times.data(), unsigned(c.times.size()), c.spb), c.chain) << c.what;
    }
}

TEST(BeatGridTest, TheGridFillsGapsEvenlyFromTheStartToTheEnd) {
    const struct {
        const char* what;
        std::vector<float> chain;
        float spb;
        float timeFed;
        // Gaps are divided by the rounded number of beats: 2.02 / 0.5 is 4.04, so four steps of
        // 0.505 s. An echo 0.01 s later rounds to no beat. Backwards the grid stops before 0, so
        // 0.5 is the first beat added ahead of 1.0; forwards it may pass the end by part of a
        // beat, as 1.2 does with 1.0 s fed.
        std::vector<float> grid;
    } cases[] = {
        {"back to the start", {1.1f}, 0.5f, 1.1f, {0.1f, 0.6f, 1.1f}},
        {"on to the end", {0.2f}, 0.5f, 1.0f, {0.2f, 0.7f, 1.2f}},
        {"a gap of 2.02 s gets four beats",
         {1.0f, 3.02f},
         0.5f,
         3.02f,
         {0.5f, 1.0f, 1.505f, 2.01f, 2.515f, 3.02f}},
        {"an echo adds no beat", {0.5f, 0.51f, 1.0f}, 0.5f, 1.0f, {0.5f, 1.0f}},
        {"a chain at 0 keeps its first beat", {0.0f, 0.5f}, 0.5f, 0.5f, {0.0f, 0.5f}},
        {"no period, no grid", {1.0f}, 0.0f, 10.0f, {}},
    };
    for (const auto& c : cases) {
        const std::vector<float> grid = BuildBeatGrid(c.chain, c.spb, c.timeFed);
        // Must stop the test on a mismatch, since the loop below indexes both lists by the size of
        // one.
        ASSERT_EQ(grid.size(), c.grid.size()) << c.what;
        for (std::size_t i = 0; i < grid.size(); ++i) {
            EXPECT_NEAR(grid[i], c.grid[i], 1e-4) << c.what << " beat " << i;
        }
    }
}

} // namespace
} // namespace tw::test
