/*
 * Controls one track: opening its file, moving its position, segment loops, speed and scratch, and
 * the times and levels it reports. A seek first lets the renderer decode the target, then takes
 * stateLock_ for writing, sets the position and tells the renderer of the skip; the output
 * callback takes the same lock, so slow work stays outside it. Positions and speed are atomics
 * that getters read without the lock. SetupFromFile publishes the renderer and the length, and
 * until then Play starts only a looping sound.
 */
#include "engine/sound/DJSound.h"

#include "engine/analysis/AnalysisRequests.h"
#include "engine/longbuffer/LongBufferInfo.h"
#include "engine/longbuffer/LongBufferProcessor.h"
#include "engine/util/EngineDebugLog.h"
#include "engine/util/EngineLog.h"
#include "engine/util/PlatformUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tw {
namespace {

// Shared by all sounds, and atomic so that it can be set while another thread is in Stop. Null
// means that nobody is told.
std::atomic<DJSound::StoppedCallback> g_pStoppedCallbackFunc{nullptr};

// The longest track the 32-bit position can address, kept even.
constexpr std::uint64_t kMaxLengthFloats = std::numeric_limits<std::uint32_t>::max() - 1;

} // namespace

DJSound::DJSound(bool excluded, bool threaded)
    : excluded_(excluded), threaded_(threaded), effectBuffer_(new float[kInitialEffectBufferFloats]()),
      effectBufferCapacity_(kInitialEffectBufferFloats) {
    // Room for this many effects is taken up front, so adding up to that number does not
    // reallocate the list.
    effects_.reserve(kEffectTypeCount);
}

// Only notes the path and the beat choice; the file is opened later, by SetupFromFile.
DJSound::DJSound(const char* path, bool excluded, bool threaded, float /*timeLengthHint*/,
                 bool noCachedBeats)
    : DJSound(excluded, threaded) {
    analyseBeats_ = noCachedBeats;
    if (path == nullptr) {
        engineLog("File-less DJSound is not supported!!!");
        return;
    }
    path_ = path;
    hasFile_ = true;
}

DJSound::~DJSound() {
    engineDebugLog("************** DJSound Destruct");
    // The renderer's destructor waits for its producer thread.
    delete processor_.exchange(nullptr);
    effects_.clear();
    monitor_.reset();
}

void DJSound::SetStoppedCallback(StoppedCallback callback) {
    g_pStoppedCallbackFunc.store(callback);
}

// Does nothing once a renderer is published. Otherwise it asks for the file's analysis, opens the
// file unlocked, and then under the lock hands over the stored settings, takes the length,
// corrects the position and publishes the renderer.
void DJSound::SetupFromFile() {
    if (!hasFile_ || processor() != nullptr) {
        return;
    }
    parsingFileInfo_.store(true, std::memory_order_relaxed);
    PlatformUtils::ParseFileInfo(path_.c_str(), id_.load(std::memory_order_relaxed), analyseBeats_);

    // Opening (and for a whole-file sound measuring) the file may take a while:
    // done before the state lock is taken.
    auto proc = std::make_unique<LongBufferProcessor>();
    proc->SetFilePath(path_.c_str(), threaded_);

    Lock_Write state(stateLock_);
    // Setters called before this point found no renderer and could only store their values, so
    // they are passed on here.
    proc->SetSpeed(speed_.load(std::memory_order_relaxed));
    proc->SetSpeedPitchLock(pitchLocked_.load(std::memory_order_relaxed));
    // The analysis may have ended while the file was opening (a busy
    // machine): the beats it handed over found no renderer then.
    if (!beats_.empty()) {
        proc->SetBeats(beats_.data(), unsigned(beats_.size()));
    }
    // The minimum is taken in 64 bits before narrowing; a longer track would otherwise wrap round
    // to a short length.
    const std::uint32_t length =
        std::uint32_t(std::min<std::uint64_t>(proc->GetTrackLength(), kMaxLengthFloats));
    lengthFloats_.store(length, std::memory_order_relaxed);
    lengthSeconds_.store(float(double(length) / kFloatsPerSecond), std::memory_order_relaxed);
    // A position set before the length was known may lie past the end. A looping sound wraps (2500
    // in a length of 1000 becomes 500), any other is parked at the end and stopped. A length of 0
    // also takes the second way, so even a looping sound stops then.
    if (position_.load(std::memory_order_relaxed) >= length) {
        if (looping_.load(std::memory_order_relaxed) && length > 0) {
            const double exact = std::fmod(exactPosition_.load(std::memory_order_relaxed), double(length));
            exactPosition_.store(exact, std::memory_order_relaxed);
            position_.store(EvenFloats(exact), std::memory_order_relaxed);
        } else {
            exactPosition_.store(double(length), std::memory_order_relaxed);
            position_.store(length, std::memory_order_relaxed);
            playing_.store(false, std::memory_order_relaxed);
        }
    }
    // Stored last and with release order: a thread that loads the pointer with acquire also sees
    // the finished renderer and the length stored above.
    processor_.store(proc.release(), std::memory_order_release);
}

// --- transport ----------------------------------------------------------------

void DJSound::PrepareRendererAt(double positionFloats) {
    // A whole-file sound decodes the chunks there before the move (the output
    // callback only reads decoded chunks); done before the state lock, which
    // the callback takes. A looping sound's time beyond the end wraps.
    LongBufferProcessor* proc = processor();
    const std::uint32_t length = lengthFloats_.load(std::memory_order_relaxed);
    // The negated comparison turns NaN away as well as negative positions.
    if (proc == nullptr || length == 0 || !(positionFloats >= 0.0)) {
        return;
    }
    if (positionFloats >= double(length)) {
        positionFloats = std::fmod(positionFloats, double(length));
    }
    proc->PrepareToRead(EvenFloats(positionFloats));
}

// The caller holds stateLock_ for writing. The exact position and its even counterpart are set
// together so that they agree. At or past the end both become 0, so the full length of a track,
// when even, lands on the start.
void DJSound::nolock_setPositions(double exact) {
    std::uint32_t position = EvenFloats(exact);
    if (position >= lengthFloats_.load(std::memory_order_relaxed)) {
        exact = 0.0;
        position = 0;
    }
    exactPosition_.store(exact, std::memory_order_relaxed);
    position_.store(position, std::memory_order_relaxed);
}

void DJSound::Play() {
    {
        Lock_Write state(stateLock_);
        if (lengthFloats_.load(std::memory_order_relaxed) > 0 || looping_.load(std::memory_order_relaxed)) {
            // Heard blocks are dropped only when a standing sound starts; Play on a sound that is
            // already playing leaves them alone.
            if (!playing_.load(std::memory_order_relaxed)) {
                forgetHeardBlocks();
            }
            playing_.store(true, std::memory_order_relaxed);
        }
    }
    noteStart();
}

// Turns the seconds into a fraction of the length and that into a position. Negative times and NaN
// start at 0. Past the end a looping sound wraps: 25 s in a 10 s track is 2.5, so 0.5, and it
// starts at 5 s. A sound that does not loop keeps its position and playing state then. While the
// length is unknown, a looping sound is set playing without a move.
void DJSound::PlayFromTime(float seconds) {
    PrepareRendererAt(double(seconds) * kFloatsPerSecond);
    Lock_Write state(stateLock_);
    const float lengthSeconds = lengthSeconds_.load(std::memory_order_relaxed);
    const bool loops = looping_.load(std::memory_order_relaxed);
    if (lengthSeconds > 0.0f) {
        float fraction = seconds / lengthSeconds;
        if (!(fraction > 0.0f)) {
            fraction = 0.0f;
        }
        if (fraction >= 1.0f && loops) {
            fraction -= std::floor(fraction);
        }
        if (fraction < 1.0f) {
            nolock_setPositions(double(fraction) * double(lengthFloats_.load(std::memory_order_relaxed)));
            // Still under the lock, so the output callback cannot come between the new position
            // and the renderer's notice of it.
            if (LongBufferProcessor* proc = processor()) {
                proc->TrackPosSkipped(position_.load(std::memory_order_relaxed));
            }
            if (!playing_.load(std::memory_order_relaxed)) {
                forgetHeardBlocks();
            }
            playing_.store(true, std::memory_order_relaxed);
        }
    } else if (loops) {
        if (!playing_.load(std::memory_order_relaxed)) {
            forgetHeardBlocks();
        }
        playing_.store(true, std::memory_order_relaxed);
    }
    noteStart();
}

void DJSound::Stop() {
    {
        Lock_Write state(stateLock_);
        playing_.store(false, std::memory_order_relaxed);
    }
    // Called after the lock is released, so the callback may use methods of this sound that take
    // the lock. It runs on each Stop, even if the sound was not playing.
    if (StoppedCallback callback = g_pStoppedCallbackFunc.load()) {
        callback(this);
    }
}

// Rewinds to the start and sets the countdown with playing_ off; IsPlaying still answers true,
// because it looks at countdown_ too. A negative time is refused before anything changes.
void DJSound::PlayAfterCountdown(float seconds) {
    if (seconds < 0.0f) {
        engineLog("DJSound::PlayAfterCountdown - ERROR a_fCountdownSeconds cannot be negative");
        return;
    }
    Lock_Write state(stateLock_);
    playing_.store(false, std::memory_order_relaxed);
    forgetHeardBlocks();
    countdown_.store(seconds, std::memory_order_relaxed);
    exactPosition_.store(0.0, std::memory_order_relaxed);
    position_.store(0, std::memory_order_relaxed);
    if (LongBufferProcessor* proc = processor()) {
        proc->TrackPosSkipped(0);
    }
    noteStart();
}

// A scratch or a running countdown counts as playing, so this can be true while playing_ is false.
bool DJSound::IsPlaying() const {
    const LongBufferProcessor* proc = processor();
    return (proc != nullptr && proc->GetScratching()) || countdown_.load(std::memory_order_relaxed) > 0.0f ||
           playing_.load(std::memory_order_relaxed);
}

// Takes a fraction of the track, not a percentage. Zero, negative values and NaN go to the start,
// and nothing moves while the length is unknown. The renderer is told of a skip even when a
// fraction above 1 left the position alone.
void DJSound::SetTrackPos(float fraction) {
    PrepareRendererAt(double(fraction) * double(lengthFloats_.load(std::memory_order_relaxed)));
    Lock_Write state(stateLock_);
    if (lengthSeconds_.load(std::memory_order_relaxed) == 0.0f) {
        return;
    }
    if (!(fraction > 0.0f)) {
        nolock_setPositions(0.0);
    } else if (fraction <= 1.0f) {
        nolock_setPositions(double(fraction) * double(lengthFloats_.load(std::memory_order_relaxed)));
    }
    // A fraction beyond the end leaves the position where it was.
    if (LongBufferProcessor* proc = processor()) {
        proc->TrackPosSkipped(position_.load(std::memory_order_relaxed));
    }
}

void DJSound::SetTrackTimePos(float seconds) {
    const float lengthSeconds = lengthSeconds_.load(std::memory_order_relaxed);
    // Guards the division below. 30 s in a track of 120 s gives the fraction 0.25.
    if (lengthSeconds == 0.0f) {
        return;
    }
    SetTrackPos(seconds / lengthSeconds);
}

// Answers a fraction, 0.25 after a quarter of the track, taken from the heard position rather than
// the rendered one.
float DJSound::GetTrackPercentPos() const {
    const std::uint32_t length = lengthFloats_.load(std::memory_order_relaxed);
    return length == 0 ? 0.0f : float(GetHeardPosition() / double(length));
}

float DJSound::GetTrackTimePos() const {
    return SecondsAt(GetHeardPosition());
}

// Differs from GetTrackTimePos only in the position it starts from: exactPosition_ instead of the
// heard one. Both go through SecondsAt, so a countdown shows in both.
float DJSound::GetRenderedTimePos() const {
    return SecondsAt(exactPosition_.load(std::memory_order_relaxed));
}

float DJSound::SecondsAt(double position) const {
    const float countdown = countdown_.load(std::memory_order_relaxed);
    if (countdown > 0.0f) {
        // Time before the start is negative and counted in track seconds: 2 s left at speed 1.5
        // gives -3, which rises to 0 as the countdown ends.
        return -countdown * speed_.load(std::memory_order_relaxed);
    }
    const std::uint32_t length = lengthFloats_.load(std::memory_order_relaxed);
    if (length == 0) {
        return 0.0f;
    }
    return float(position / double(length)) * lengthSeconds_.load(std::memory_order_relaxed);
}

unsigned DJSound::GetDataPos() {
    return position_.load(std::memory_order_relaxed);
}

void DJSound::SetDataPos(unsigned positionFloats) {
    PrepareRendererAt(double(positionFloats));
    Lock_Write state(stateLock_);
    position_.store(positionFloats, std::memory_order_relaxed);
    if (LongBufferProcessor* proc = processor()) {
        proc->TrackPosSkipped(positionFloats);
    }
}

// The output callback waits for this lock, so whatever `hold` does delays the sound and has to be
// short.
void DJSound::RunHoldingStateLock(const std::function<void()>& hold) {
    Lock_Write state(stateLock_);
    hold();
}

void DJSound::SetLooping(bool looping) {
    looping_.store(looping, std::memory_order_relaxed);
}

// --- segment loops ------------------------------------------------------------

void DJSound::PlaySegment(float startSeconds, float endSeconds, bool loops, bool partial) {
    // Empty and reversed spans are refused, and so are spans with NaN, before any state changes.
    if (!(startSeconds < endSeconds)) {
        return;
    }
    PrepareRendererAt(double(startSeconds) * kFloatsPerSecond);
    Lock_Write state(stateLock_);
    const float lengthSeconds = lengthSeconds_.load(std::memory_order_relaxed);
    // Both ends are kept inside the track: 8 to 15 s in a track of 10 s becomes 8 to 10 s.
    startSeconds = std::clamp(startSeconds, 0.0f, lengthSeconds);
    endSeconds = std::clamp(endSeconds, 0.0f, lengthSeconds);
    segmentStart_.store(startSeconds, std::memory_order_relaxed);
    segmentEnd_.store(endSeconds, std::memory_order_relaxed);
    segmentLoops_.store(loops, std::memory_order_relaxed);
    segmentPartial_ = partial;
    segmentOn_.store(true, std::memory_order_relaxed);
    // Without a length both ends were just clamped to 0, so the segment is switched off again and
    // has to be asked for anew once the file is open.
    if (lengthSeconds == 0.0f) {
        segmentOn_.store(false, std::memory_order_relaxed);
        return;
    }
    // A sound already inside the segment plays on from where it is; only one outside is moved. For
    // a segment of 8 to 10 s, 9 s stays and 3 s goes to 8 s.
    const double now = exactPosition_.load(std::memory_order_relaxed) / kFloatsPerSecond;
    const bool moves = now < startSeconds || now > endSeconds;
    if (moves) {
        nolock_setPositions(double(startSeconds) * kFloatsPerSecond);
    }
    if (LongBufferProcessor* proc = processor()) {
        // The renderer takes a start and a length, not an end: 8 and 2 for a segment of 8 to 10 s.
        proc->SetSegmentLoopOn(startSeconds, endSeconds - startSeconds);
        if (moves) {
            // Told as a move too, so that a scratch begun before anything
            // has played starts at the loop, not where the deck was.
            proc->TrackPosSkipped(position_.load(std::memory_order_relaxed));
        }
    }
}

// Leaves the position, the playing state and the stored bounds as they are; only the switch goes
// off, here and in the renderer.
void DJSound::BreakSegment() {
    Lock_Write state(stateLock_);
    segmentOn_.store(false, std::memory_order_relaxed);
    if (LongBufferProcessor* proc = processor()) {
        proc->SetSegmentLoopOff();
    }
}

// A segment set with `loops` false is on without looping, so both flags are needed.
bool DJSound::IsLoopingSegment() const {
    return segmentOn_.load(std::memory_order_relaxed) && segmentLoops_.load(std::memory_order_relaxed);
}

// --- speed, pitch and scratch -------------------------------------------------

// The tempo fader moves many times a second: no state lock (the renderer's
// own pending-change record takes the new speed).
void DJSound::SetSpeed(float speed) {
    // exchange stores the new speed and answers the old one in a single step, so a repeated value
    // never reaches the renderer. Without a renderer the stored speed waits for SetupFromFile.
    if (speed_.exchange(speed, std::memory_order_relaxed) != speed) {
        if (LongBufferProcessor* proc = processor()) {
            proc->SetSpeed(speed);
        }
    }
}

void DJSound::SetLockSpeedPitch(bool locked) {
    if (LongBufferProcessor* proc = processor()) {
        proc->SetSpeedPitchLock(locked);
    }
    pitchLocked_.store(locked, std::memory_order_relaxed);
}

void DJSound::SetPitchShift(float factor) {
    // Zero, negative factors and NaN are ignored and the former factor stays.
    if (factor > 0.0f) {
        pitchShift_.store(factor, std::memory_order_relaxed);
    }
}

void DJSound::SetDoScratch(bool on) {
    if (LongBufferProcessor* proc = processor()) {
        proc->SetDoScratch(on);
    }
    // A scratch makes a sound count as playing without a call to Play, so its start is noted here
    // too.
    if (on) {
        noteStart();
    }
}

void DJSound::SetScratchSpeed(float speed) {
    if (LongBufferProcessor* proc = processor()) {
        proc->SetScratchSpeed(speed);
    }
}

float DJSound::GetScratchSpeed() const {
    const LongBufferProcessor* proc = processor();
    return proc != nullptr ? proc->GetScratchSpeed() : 0.0f;
}

void DJSound::SmoothMoveAdjustBy(float seconds) {
    Lock_Write state(stateLock_);
    // The tw:: is needed: inside the class the bare name finds this method, which hides the free
    // function.
    tw::SmoothMoveAdjustBy(smoothMove_, seconds, exactPosition_.load(std::memory_order_relaxed),
                           double(lengthFloats_.load(std::memory_order_relaxed)));
}

// --- levels -------------------------------------------------------------------

float DJSound::GetRecentMeanLeft() {
    return recentMeanLeft_.load(std::memory_order_relaxed);
}

float DJSound::GetRecentMeanRight() {
    return recentMeanRight_.load(std::memory_order_relaxed);
}

float DJSound::GetRecentMean() {
    // The two sides are loaded one after the other, so a mean may mix levels of neighbouring
    // updates.
    return (recentMeanLeft_.load(std::memory_order_relaxed) + recentMeanRight_.load(std::memory_order_relaxed)) *
           0.5f;
}

// --- debug hooks --------------------------------------------------------------

namespace {

// One set of debug values for all sounds, with a lock of its own apart from any sound's
// stateLock_.
struct SoundDebug {
    ReadWriteLock lock{LockRank::SoundDebug};
    float value = 0.0f;
    std::string text;
};

// Built at the first call, which C++ makes safe between threads, so it is ready even for calls
// during static initialisation.
SoundDebug& soundDebug() {
    static SoundDebug debug;
    return debug;
}

} // namespace

float DJSound::GetDebugFloat() {
    Lock_Read lock(soundDebug().lock);
    return soundDebug().value;
}

void DJSound::SetDebugFloat(float value) {
    {
        Lock_Write lock(soundDebug().lock);
        soundDebug().value = value;
    }
    // Logged after the lock is released, so the log's own work never runs while the debug lock is
    // held.
    engineDebugLog("New debug value: %f", double(value));
}

std::string DJSound::GetDebugString() {
    Lock_Read lock(soundDebug().lock);
    // The returned copy is made before the lock object is destroyed, so a writer cannot change the
    // text halfway through.
    return soundDebug().text;
}

void DJSound::SetDebugString(const char* text) {
    {
        Lock_Write lock(soundDebug().lock);
        // Null has to be replaced here: assigning a null pointer to a std::string is undefined.
        soundDebug().text = text != nullptr ? text : "";
    }
    engineDebugLog("New debug string: %s", text != nullptr ? text : "");
}

void DJSound::DebugActionA() {
    engineDebugLog("Debug action A");
}
void DJSound::DebugActionB() {
    engineDebugLog("Debug action B");
}
void DJSound::DebugActionC() {
    engineDebugLog("Debug action C");
}

} // namespace tw
