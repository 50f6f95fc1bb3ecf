/*
 * Turns interleaved stereo audio into a grid of beat times. While audio comes in, it is only
 * reduced: sums of eight mono frames fill a window, and each full window's bins are stored. Onsets
 * are looked for at the end, when FinalizePeriod settles the beat period from a tempo estimate or
 * from the onsets themselves, and Finalize then scores the onsets, chains the good ones and lays
 * the grid. The sums come either from the samples given to Process or from the means given to
 * AddGroupMeans, as sums_ says.
 */
#include "engine/analysis/BeatDetect.h"

#include "engine/analysis/AnalysisWorkArea.h"

#include "engine/analysis/BeatGrid.h"
#include "engine/analysis/FloatLanes.h"
#include "engine/analysis/OrderedFloatList.h"
#include "engine/util/DJPrefs.h"
#include "engine/util/EngineDebugLog.h"
#include "engine/util/EngineLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace tw {
namespace {

// Grid beats are moved onto an onset this close.
constexpr float kOnsetSnapSeconds = 0.04f;
// Onset lists start their earliest-onset search here.
constexpr float kNoOnsetYetSeconds = 10000.0f;

// The mono mix (left + right) / 2 of eight interleaved stereo frames,
// clamped to −1 … 1, four frames to a vector, and their sum (in the order
// TestBeatDetect::GroupSum adds).
using GroupFloats = FloatLanes;
constexpr std::size_t kFramesPerGroup = 8;
// DirectBins reads the sums made here, so both sides must agree on a group's length.
static_assert(TestBeatDetect::kDirectGroupSamples == kFramesPerGroup);

// The mono mix (left + right) / 2 of eight interleaved stereo frames,
// clamped to −1 … 1, four frames to a vector, added as two vectors: the
// group's sum is (s[0] + s[1]) + (s[2] + s[3]) of the result.
inline GroupFloats monoGroupLanes(const float* frames) {
    const GroupFloats top{1.0f, 1.0f, 1.0f, 1.0f};
    const GroupFloats bottom{-1.0f, -1.0f, -1.0f, -1.0f};
    auto mono = [&](const float* four) {
        GroupFloats m = MonoOfFourFrames(four);
        // The bound when it lies beyond, else the sample (a NaN stays).
#if defined(__SSE__)
        m = _mm_min_ps(top, m);
        // Both intrinsics return their second operand when either one is a NaN, so m has to stand
        // second.
        return _mm_max_ps(bottom, m);
#else
        m = top < m ? top : m;
        return bottom > m ? bottom : m;
#endif
    };
    return mono(frames) + mono(frames + 8);
}

// A group's mono sum (in the order TestBeatDetect::GroupSum adds).
inline float monoGroupSum(const float* frames) {
    const GroupFloats s = monoGroupLanes(frames);
    return (s[0] + s[1]) + (s[2] + s[3]);
}

// The mono sums of four groups in a row, the same additions as
// monoGroupSum's, each group in its own lane.
inline GroupFloats monoGroupSums4(const float* frames) {
    const GroupFloats g0 = monoGroupLanes(frames);
    const GroupFloats g1 = monoGroupLanes(frames + 2 * kFramesPerGroup);
    const GroupFloats g2 = monoGroupLanes(frames + 4 * kFramesPerGroup);
    const GroupFloats g3 = monoGroupLanes(frames + 6 * kFramesPerGroup);
    // Transposed: row j holds every group's lane j.
    const auto [r0, r1, r2, r3] = Transposed({g0, g1, g2, g3});
    return (r0 + r1) + (r2 + r3);
}

// The window values kept room for up front: about ten minutes' worth.
constexpr std::size_t kReservedWindowBins =
    std::size_t(600.0 * TestBeatDetect::kSampleRateHz / TestBeatDetect::kWindowSamples) *
    TestBeatDetect::kDirectBinValues;

} // namespace

BeatDetect::BeatDetect(int level, TempoEstimate tempo, GroupSums sums) : level_(level), tempo_(tempo), sums_(sums) {
    grid_.reserve(kInitialGridCapacity);
    windowBins_ = AnalysisWorkArea::ThisThread().Take<float>(0, kReservedWindowBins);
}

BeatDetect::BeatDetect() : BeatDetect(DJPrefs_BeatDetectLevel()) {
}

// The buffer goes to the area of the thread that destroys the object, so a later analysis finds it
// again only on that thread.
BeatDetect::~BeatDetect() {
    AnalysisWorkArea::ThisThread().Give(std::move(windowBins_));
}

// `count` is in floats, not frames. The input is cut at block ends: with room for 100 floats left
// and 300 given, the first turn takes 100 and closes the block before the rest starts the next.
void BeatDetect::Process(const float* data, unsigned /*unused*/, unsigned count) {
    if (level_ < 0 || data == nullptr) {
        return;
    }
    while (count > 0) {
        const unsigned take = std::min(count, kBlockFloats - blockFill_);
        FeedWithinBlock(data, take);
        data += take;
        count -= take;
    }
}

// Needs `floats` to be whole frames and no more than the block has room for: the fill restarts at
// 0 when a block closes, so an excess would go uncounted. Process must be fed even when the sums
// come from means, as the block count kept here limits the windows DetectOnsets reads.
void BeatDetect::FeedWithinBlock(const float* data, unsigned floats) {
    if (level_ > 1 && tempo_ == TempoEstimate::Own) {
        bpm_.inputSamples(data, floats / kChannels);
    }
    if (sums_ == GroupSums::Own) {
        CollectOnsets(data, floats);
    }
    blockFill_ += floats;
    if (blockFill_ < kBlockFloats) {
        timeFed_ = blockStart_ + float(double(blockFill_) / kFloatsPerSecond);
        return;
    }
    // A complete block: what it gave counts.
    blockStart_ += kBlockSeconds;
    timeFed_ = blockStart_;
    blockFill_ = 0;
    // Tempo hops and frames are noted at block ends alone. A last, partial block therefore
    // lengthens timeFed_ but adds nothing to the tempo estimate or the onsets.
    bpmHops_ = bpm_.HopCount();
    analysedFrames_ += kBlockFloats / kChannels;
}

// Finds no onsets itself, but passes whole groups on to AddGroups. With 3 frames held back and 20
// fed, 5 complete the held group, 8 go straight on as one group and 7 are held for the next call.
void BeatDetect::CollectOnsets(const float* data, unsigned floats) {
    const unsigned frames = floats / kChannels;
    unsigned f = 0;
    // A group fed in pieces is gathered first, so that every group is
    // summed the same way however the audio is cut.
    while (partialFrames_ > 0 && f < frames) {
        partialGroup_[2 * partialFrames_] = data[2 * f];
        partialGroup_[2 * partialFrames_ + 1] = data[2 * f + 1];
        ++f;
        if (++partialFrames_ == kGroupFrames) {
            AddGroups(partialGroup_.data(), 1);
            partialFrames_ = 0;
        }
    }
    // If the input was too short to complete the held group, f equals frames here: no group
    // follows and the held frames stay as they are.
    const unsigned groups = (frames - f) / kGroupFrames;
    AddGroups(data + 2 * f, groups);
    f += groups * kGroupFrames;
    for (; f < frames; ++f) {
        partialGroup_[2 * partialFrames_] = data[2 * f];
        partialGroup_[2 * partialFrames_ + 1] = data[2 * f + 1];
        ++partialFrames_;
    }
}

// Takes four groups at once only while the window has room for four, so that a batch never runs
// past its end. With two places left and ten groups to add, two go in singly and fill the window;
// the others follow in the next. Single and batched sums are added in the same order and come out
// equal.
void BeatDetect::AddGroups(const float* frames, unsigned groups) {
    constexpr unsigned kGroupsAtOnce = 4;
    unsigned g = 0;
    while (g < groups) {
        if (groups - g >= kGroupsAtOnce && groupSums_.size() - groupsFilled_ >= kGroupsAtOnce) {
            const GroupFloats sums = monoGroupSums4(frames + 2 * kGroupFrames * g);
            std::memcpy(groupSums_.data() + groupsFilled_, &sums, sizeof sums);
            groupsFilled_ += kGroupsAtOnce;
            g += kGroupsAtOnce;
        } else {
            groupSums_[groupsFilled_++] = monoGroupSum(frames + 2 * kGroupFrames * g);
            ++g;
        }
        if (groupsFilled_ == groupSums_.size()) {
            AnalyseWindow();
        }
    }
}

// Each mean covers four frames, so a pair makes one group's sum: means of 0.5 and 0.25 give 4 ×
// 0.75 = 3. A mean left without a partner waits in pendingMean_ and is paired with the next call's
// first.
void BeatDetect::AddGroupMeans(const float* means, std::size_t count) {
    if (level_ < 0 || sums_ != GroupSums::FromMeans) {
        return;
    }
    constexpr auto kMeanFrames = float(kFramesPerGroup / 2);
    std::size_t i = 0;
    if (meanPending_ && count > 0) {
        groupSums_[groupsFilled_++] = kMeanFrames * (pendingMean_ + means[0]);
        meanPending_ = false;
        i = 1;
        if (groupsFilled_ == groupSums_.size()) {
            AnalyseWindow();
        }
    }
    while (i + 2 <= count) {
        // There is room for at least one sum here, since a full window is analysed and its fill
        // reset at once; the loop therefore moves on each turn.
        const std::size_t room = groupSums_.size() - groupsFilled_;
        const std::size_t take = std::min(room, (count - i) / 2);
        float* out = groupSums_.data() + groupsFilled_;
        for (std::size_t g = 0; g < take; ++g) {
            out[g] = kMeanFrames * (means[i + 2 * g] + means[i + 2 * g + 1]);
        }
        groupsFilled_ += unsigned(take);
        i += 2 * take;
        if (groupsFilled_ == groupSums_.size()) {
            AnalyseWindow();
        }
    }
    if (i < count) {
        pendingMean_ = means[i];
        meanPending_ = true;
    }
}

// Only stores the window's bins; DetectOnsets reads them later, once it is known how many windows
// count. The pointer for the new bins is taken after the resize, which may move the buffer.
void BeatDetect::AnalyseWindow() {
    groupsFilled_ = 0;
    const std::size_t at = windowBins_.size();
    windowBins_.resize(at + TestBeatDetect::kDirectBinValues);
    bands_.DirectBins(groupSums_.data(), windowBins_.data() + at);
    ++windowCount_;
}

// Goes on from the window where the last call stopped. Runs of onsets are counted from one window
// to the next, so the windows must pass through bands_ in order and once each. When the search
// stops at a first onset, that window is already counted as done. The result tells of this call's
// onsets alone.
bool BeatDetect::DetectOnsets(bool untilFirstOnset) {
    // The windows of the complete blocks alone.
    const std::size_t windows = std::min<std::size_t>(
        windowCount_, std::size_t(analysedFrames_ / std::uint64_t(TestBeatDetect::kWindowSamples)));
    bool found = false;
    for (; detectedWindows_ < windows && !(untilFirstOnset && found); ++detectedWindows_) {
        bands_.fEnergyOfBins(windowBins_.data() + detectedWindows_ * TestBeatDetect::kDirectBinValues);
        // Worked out from the index in double each time, so rounding does not build up over a long
        // track.
        const float windowStart = float(double(detectedWindows_) * TestBeatDetect::kWindowSamples /
                                        double(TestBeatDetect::kSampleRateHz));
        for (int k = 0; k < kOnsetBands; ++k) {
            // Only the window that starts a run of onsets counts.
            if (bands_.getNumOnsetsInARow(k) == 1) {
                onsets_[std::size_t(k)].AddBeat(windowStart, bands_.getOnsetPower(k));
                found = true;
            }
        }
    }
    return found;
}

// The second onset pass takes up the windows left over when FinalizePeriod stopped at the first
// onset; if the period came from the onsets, none are left. Without a period no grid is made.
void BeatDetect::Finalize() {
    FinalizePeriod();
    if (spb_ > 0.0f) {
        DetectOnsets(false);
        OnsetAnalize3();
    }
}

void BeatDetect::FinalizePeriod(float givenBpm) {
    const float bpm = tempo_ == TempoEstimate::Given ? givenBpm : bpm_.BpmOfFirstHops(bpmHops_);
    // With a tempo estimate the onsets need only show that there are any;
    // without, they give the period.
    DetectOnsets(bpm > 0.0f);
    std::array<unsigned, kOnsetBands> counts{};
    for (int k = 0; k < kOnsetBands; ++k) {
        counts[std::size_t(k)] = onsets_[std::size_t(k)].GetNumBeats();
    }
    // Without a single onset the period stays unset even when a tempo is known, and Finalize then
    // makes no grid.
    if (counts[0] == 0 && counts[1] == 0 && counts[2] == 0) {
        return;
    }
    // 120 BPM gives 0.5 s per beat.
    if (bpm > 0.0f) {
        spb_ = 60.0f / bpm;
    }
    engineDebugLog("Got a BPM of %.3f, which means SPB of %.3f", double(bpm), double(spb_));
    // No tempo was found, so the pass above went through all the windows and each band can
    // estimate a period from its full list.
    if (spb_ <= 0.0f) {
        std::array<PeriodEstimate, kOnsetBands> estimates{};
        for (int k = 0; k < kOnsetBands; ++k) {
            CalculateSPB(onsets_[std::size_t(k)], estimates[std::size_t(k)].spb,
                         estimates[std::size_t(k)].score);
        }
        chosenBand_ = ChooseOnsetBand(estimates, counts, timeFed_);
        spb_ = estimates[std::size_t(chosenBand_)].spb;
    }
}

// Asks for two things: at least one band with enough onsets, and onsets of all bands together that
// span enough of the track. Three minutes at 0.5 s per beat make 360 + 2 expected beats, of which
// the fraction kEnoughOnsetsFraction is needed.
bool BeatDetect::AreOnsetsGoodEnough() const {
    if (spb_ == 0.0f) {
        return false;
    }
    const int expected = int(timeFed_ / spb_) + 2;
    engineDebugLog("DEBUG: should have about %i beats, onset counts are %i, %i, %i ", expected,
              int(onsets_[0].GetNumBeats()), int(onsets_[1].GetNumBeats()), int(onsets_[2].GetNumBeats()));
    const unsigned needed = unsigned(std::max(0, int(float(expected) * kEnoughOnsetsFraction)));
    if (std::all_of(onsets_.begin(), onsets_.end(),
                    [&](const BeatArray& b) { return b.GetNumBeats() < needed; })) {
        return false;
    }
    // If no band has an onset, first keeps this value and last stays 0, so the range is −10000 and
    // fails the test at the end.
    float first = kNoOnsetYetSeconds;
    float last = 0.0f;
    for (const BeatArray& band : onsets_) {
        if (band.GetNumBeats() > 0) {
            first = std::min(first, band.GetTime(0));
            last = std::max(last, band.GetTime(band.GetNumBeats() - 1));
        }
    }
    engineDebugLog("DEBUG: track time is %.2f, first onst %.2f, last onset %.2f, range %.2f", double(timeFed_),
              double(first), double(last), double(last - first));
    return last - first >= kOnsetSpanFraction * timeFed_;
}

void BeatDetect::OnsetAnalize3() {
    if (!AreOnsetsGoodEnough()) {
        engineLog("GIVING UP ON BEAT DETECTION");
        return;
    }
    OrderedFloatList merged;
    unsigned total = 0;
    for (const BeatArray& band : onsets_) {
        total += band.GetNumBeats();
    }
    merged.PreAllocate(total);
    std::array<int, kOnsetBands> good{};
    for (int k = 0; k < kOnsetBands; ++k) {
        BeatArray& band = onsets_[std::size_t(k)];
        engineDebugLog("Scoring beats %i...", k);
        band.ScoreBeatsUsingSPB(spb_);
        const float middle = band.GetMiddleScore();
        engineDebugLog("-------------------");
        engineDebugLog("For Beat list %i", k);
        engineDebugLog("Middle score is %.4f, out of %i total", double(middle), int(band.GetNumBeats()));
        for (unsigned i = 0; i < band.GetNumBeats(); ++i) {
            // Strictly above the middle, so less than half of a band's onsets pass: of the scores
            // 1, 2, 3 and 4 the middle is 3 and only 4 is kept. A band whose scores are all equal
            // adds nothing.
            if (band.GetScore(i) > middle) {
                merged.AddValue(band.GetTime(i));
                ++good[std::size_t(k)];
            }
        }
    }
    engineDebugLog("Good score: %i,   %i,   %i", good[0], good[1], good[2]);

    const int expected = int(timeFed_ / spb_) + 2;
    if (int(merged.GetNumVals()) < int(float(expected) * kEnoughGoodOnsetsFraction)) {
        engineLog("Giving up on beat detection. Only %i onsets to use when there should be %i beats in track",
                  int(merged.GetNumVals()), expected);
        return;
    }
    unsigned count = 0;
    const float* times = merged.GetList(count);
    const std::vector<unsigned> chain = FindLongestBeatChain(times, count, spb_);
    std::vector<float> chainTimes;
    chainTimes.reserve(chain.size());
    // The chain holds indices into `times`, while BuildBeatGrid works on the times themselves.
    for (unsigned i : chain) {
        chainTimes.push_back(times[i]);
    }
    // Cleared only once both checks have passed; giving up earlier leaves the grid as it was.
    grid_.clear();
    grid_.reserve(std::size_t(timeFed_ / spb_) + kGridSpareBeats);
    for (float t : BuildBeatGrid(chainTimes, spb_, timeFed_)) {
        AddBeatTime(t);
    }
    engineDebugLog("...Finished Beats!");
}

// The pointer leads into grid_ and holds only until the grid is next changed.
const float* BeatDetect::GetBeats(unsigned& count) const {
    count = unsigned(grid_.size());
    return grid_.empty() ? nullptr : grid_.data();
}

void BeatDetect::AddBeatTime(float seconds) {
    if (grid_.size() == grid_.capacity()) {
        // Grows by half and ten more, 100 to 160 for instance; the ten also get it started from a
        // capacity of 0.
        grid_.reserve(grid_.capacity() * 6 / 4 + 10);
    }
    grid_.push_back(seconds);
}

// Fills from … to with beats spb apart. An empty grid is filled backwards from `to`; otherwise
// `from` counts as already present and the first new beat comes one period later. With 1, 3 and
// 0.5 the first case gives 1, 1.5 … 3 and the second 1.5 … 3.
void BeatDetect::AddBeats(float from, float to, unsigned index, float spb, const BeatArray& onsets) {
    // Written as negations so that a NaN is turned away too.
    if (!(spb > 0.0f) || !(to >= from)) {
        return;
    }
    // The onset within kOnsetSnapSeconds of `t`, searched from `index`; else t.
    auto snap = [&](float t) {
        for (unsigned i = index; i < onsets.GetNumBeats(); ++i) {
            // Takes the first onset in the list that is close enough, which need not be the
            // nearest.
            if (std::fabs(onsets.GetTime(i) - t) < kOnsetSnapSeconds) {
                return onsets.GetTime(i);
            }
        }
        return t;
    };
    if (grid_.empty()) {
        // Only the stored time is snapped; t keeps its even steps, so one beat's shift does not
        // carry over to the next.
        for (float t = to; t >= from; t -= spb) {
            AddBeatTime(snap(t));
        }
        // The grid was empty before the loop, so reversing all of it puts just these beats in
        // ascending order.
        std::reverse(grid_.begin(), grid_.end());
    } else {
        for (float t = from + spb; t <= to; t += spb) {
            AddBeatTime(snap(t));
        }
    }
}

} // namespace tw
