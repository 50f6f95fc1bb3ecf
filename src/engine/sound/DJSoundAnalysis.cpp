// DJSound's analysis results: the track means a waveform is drawn from, the
// loud part of the track, the beat list and average BPM, and the beat-remix
// settings it forwards to the renderer.
//
// The analysis thread writes the means (means lock) and the beats (state
// lock) while the application's threads read them; copies are made before a
// lock is taken and old arrays are freed after it is released, so the output
// callback, which takes the state lock, never waits on an allocation.

#include "engine/sound/DJSound.h"

#include "engine/longbuffer/LongBufferProcessor.h"
#include "engine/sound/TrackMeans.h"

#include <algorithm>
#include <cmath>

namespace tw {
namespace {

// Average tempos are kept within this range by octaves.
constexpr float kMinAverageBPM = 70.0f;
constexpr float kMaxAverageBPM = 150.0f;

double secondsOfMeans(double means) {
    return means * kFramesPerTrackMean / kTrackMeansSampleRateHz;
}

bool isRemixSize(int size) {
    return size == 2 || size == 4 || size == 8 || size == 16;
}

} // namespace

// --- track means --------------------------------------------------------------

void DJSound::AddTrackMeans(const float* means, unsigned count) {
    if (means == nullptr || count == 0) {
        return;
    }
    Lock_Write lock(meansLock_);
    trackMeans_.insert(trackMeans_.end(), means, means + count);
}

void DJSound::SetTrackMeans(const float* means, unsigned count) {
    std::vector<float> copy;
    if (means != nullptr) {
        copy.assign(means, means + count);
    }
    {
        Lock_Write lock(meansLock_);
        trackMeans_.swap(copy);
    }
}

unsigned DJSound::GetNumTrackMeans() {
    Lock_Read lock(meansLock_);
    return unsigned(trackMeans_.size());
}

void DJSound::GetTrackMeans(float* out, unsigned count, bool resample) {
    Lock_Read lock(meansLock_);
    ResampleTrackMeans(trackMeans_.data(), trackMeans_.size(), double(GetTrackTimeLength()), out, count,
                       resample);
}

float DJSound::GetBeginningOfLoudness(float threshold) {
    const float kept = loudnessBeginning_.load(std::memory_order_relaxed);
    if (kept >= 0.0f) {
        return kept;
    }
    float beginning = 0.0f;
    {
        Lock_Read lock(meansLock_);
        const auto at = std::find_if(trackMeans_.begin(), trackMeans_.end(),
                                     [threshold](float m) { return m >= threshold; });
        beginning = float(secondsOfMeans(double(at - trackMeans_.begin())));
    }
    // Means still arriving can move it: keep it only once the analysis is done.
    if (!IsParsingFileInfo()) {
        loudnessBeginning_.store(beginning, std::memory_order_relaxed);
    }
    return beginning;
}

float DJSound::GetEndOfLoudness(float threshold) {
    const float kept = loudnessEnd_.load(std::memory_order_relaxed);
    if (kept >= 0.0f) {
        return kept;
    }
    float end = 0.0f;
    {
        Lock_Read lock(meansLock_);
        const auto at = std::find_if(trackMeans_.rbegin(), trackMeans_.rend(),
                                     [threshold](float m) { return m >= threshold; });
        // None loud: index -1, a negative time that counts as not computed.
        end = float(secondsOfMeans(double(trackMeans_.rend() - at) - 1.0));
    }
    if (!IsParsingFileInfo()) {
        loudnessEnd_.store(end, std::memory_order_relaxed);
    }
    return end;
}

// --- beats and BPM ------------------------------------------------------------

void DJSound::SetBeats(int count, const float* times) {
    std::vector<float> beats;
    if (count > 0 && times != nullptr) {
        beats.assign(times, times + count);
    }
    {
        Lock_Write state(stateLock_);
        beats_.swap(beats);
        if (!beats_.empty()) {
            if (LongBufferProcessor* proc = processor()) {
                proc->SetBeats(beats_.data(), unsigned(beats_.size()));
            }
        }
        if (everBound_) {
            nolock_updateBindingEnd();
        }
    }
    // `beats` now holds the old list, freed here outside the lock.
}

std::unique_ptr<float[]> DJSound::MakeBeatListCopy(int& count) {
    count = 0;
    std::unique_ptr<float[]> copy;
    Lock_Read state(stateLock_);
    if (!beats_.empty()) {
        copy.reset(new float[beats_.size()]);
        std::copy(beats_.begin(), beats_.end(), copy.get());
        count = int(beats_.size());
    }
    return copy;
}

int DJSound::GetNumBeats() {
    Lock_Read state(stateLock_);
    return int(beats_.size());
}

void DJSound::SetAverageBPM(float bpm) {
    if (!std::isfinite(bpm) || bpm <= 0.0f) {
        bpm = 0.0f;
    } else {
        while (bpm < kMinAverageBPM) {
            bpm *= 2.0f;
        }
        while (bpm > kMaxAverageBPM) {
            bpm *= 0.5f;
        }
    }
    averageBPM_.store(bpm, std::memory_order_relaxed);
}

// --- beat remix ---------------------------------------------------------------

void DJSound::EnableBeatRemix(bool enabled) {
    Lock_Write state(stateLock_);
    beatRemixEnabled_.store(enabled, std::memory_order_relaxed);
    if (LongBufferProcessor* proc = processor()) {
        proc->SetBeatRemixEnabled(enabled);
    }
}

void DJSound::SetBeatRemixSize(int size) {
    Lock_Write state(stateLock_);
    if (isRemixSize(size)) {
        beatRemixSize_.store(size, std::memory_order_relaxed);
    }
    if (LongBufferProcessor* proc = processor()) {
        proc->SetBeatRemixSize(beatRemixSize_.load(std::memory_order_relaxed));
    }
}

void DJSound::SetBeatRemixPiece(int remixPiece, int playPiece) {
    if (LongBufferProcessor* proc = processor()) {
        proc->SetBeatRemixTime(remixPiece, playPiece);
    }
}

void DJSound::SetBeatRemixData(const int* order, int count) {
    if (LongBufferProcessor* proc = processor()) {
        proc->SetBeatRemixData(order, count);
    }
}

int DJSound::GetBeatRemixedPiece(int remixPiece) {
    LongBufferProcessor* proc = processor();
    return proc != nullptr ? proc->GetBeatRemixTime(remixPiece) : remixPiece;
}

} // namespace tw
