#pragma once

// One analysis pass over a sound's file: decode it from start to end (a
// second decoding, independent of the sound's own), hand the sound its track
// means in batches, detect beats and tempo (TrackBeatAnalysis) unless the
// sound came with its beat list, and tell the
// application how far it has come and when it is done (engine notices
// "core_DataLoadedNotif" and "core_TrackLengthFinalNotif", with the sound id).
//
// The sound is looked up afresh by id at every hand-over, through FindSound,
// which runs the hand-over while the sound cannot be destroyed; a sound
// deleted meanwhile just receives nothing more. A file that cannot be read
// still ends with an empty analysis: the sound's parsing mark is cleared and
// both final notices are posted, so nothing waits for ever.
//
// Threads: runs on the analysis thread (AnalysisLoadThread) or a tool's own
// thread; one pass at a time per caller. Not real-time.

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tw {

class DJSound;

struct AnalysisRequest {
    std::string path;
    unsigned soundId = 0;
    // False for a sound that came with its beat list: the pass then finds
    // the means and length only, and hands over no beats and no tempo.
    bool analyseBeats = true;
};

using SoundVisitor = std::function<void(DJSound&)>;
// Runs `visit` on the sound with that id and file path while the sound cannot
// be destroyed; false (nothing run) when there is no such sound.
using FindSound = std::function<bool(unsigned soundId, const std::string& path, const SoundVisitor& visit)>;

// Looks sounds up in the process-wide playback manager (never creating one).
FindSound FindSoundInSharedManager();

struct AnalysisPassOptions {
    static constexpr int kLevelFromPreferences = INT_MIN;
    // The beat detection level; by default the engine preference.
    int detectionLevel = kLevelFromPreferences;
    // Set by another thread to abandon the pass: it stops decoding and hands
    // over and posts nothing more.
    const std::atomic<bool>* cancel = nullptr;
    // Nap between reads (see NapBudget); off only for measurements.
    bool napBetweenReads = true;
    // False: a real nap after every read, however long it takes (measurements).
    bool spreadNaps = true;
};

struct AnalysisOutcome {
    bool opened = false;
    bool cancelled = false;
    std::uint64_t decodedBytes = 0;
    std::uint64_t meanCount = 0;
    // Whether the pass looked for beats (see AnalysisRequest::analyseBeats).
    bool beatsAnalysed = false;
    // Beats in ascending seconds and the period the detector found (≤ 0: none).
    std::vector<float> beats;
    float secondsPerBeat = -1.0f;
    // How clearly the grid's beats stand out of the track's onsets (a grid
    // needs kGridConfidenceThreshold).
    double gridConfidence = 0.0;
    // The naps taken and the time they really cost.
    std::uint64_t naps = 0;
    double napSeconds = 0.0;

    double LengthSeconds() const;
};

// The pass's constants.
inline constexpr unsigned kAnalysisReadFrames = 1024;
inline constexpr unsigned kAnalysisBytesPerFrame = 8;
// Decoded bytes between two progress hand-overs (20 s).
inline constexpr std::uint64_t kAnalysisChunkBytes = 7056000;
// Track means per batch handed over (about 20 s).
inline constexpr unsigned kAnalysisMeansPerBatch = 1722;
inline constexpr double kAnalysisNapMicrosPerRead = 5.0;
// The naps are gathered into sleeps of at least this long: each wake-up costs
// the processor tens of microseconds, so fewer, longer naps leave it more.
inline constexpr double kAnalysisShortestNapMicros = 1000.0;

// The passes run so far in this process that looked for beats (for tests).
std::uint64_t BeatAnalysesRun();

AnalysisOutcome RunAnalysisPass(const AnalysisRequest& request, const FindSound& findSound,
                                const AnalysisPassOptions& options = {});

} // namespace tw
