// DJAudioRef: the live level meters, the waveform means, the loudness bounds
// and the beat remix.

#include "engine/api/DJAudioRef.h"
#include "engine/sound/DJSound.h"

#include <algorithm>
#include <cmath>

namespace tw {

// --- meters -------------------------------------------------------------------

float DJAudioRef::leftAverageNow() const {
    // The pointer is read once into a local, so the null test and the call use the same sound. A
    // handle without a sound reads as silence, 0.
    DJSound* sound = soundRef();
    return sound != nullptr ? sound->GetRecentMeanLeft() : 0.0f;
}

float DJAudioRef::rightAverageNow() const {
    DJSound* sound = soundRef();
    return sound != nullptr ? sound->GetRecentMeanRight() : 0.0f;
}

float DJAudioRef::averageNow() const {
    DJSound* sound = soundRef();
    return sound != nullptr ? sound->GetRecentMean() : 0.0f;
}

// --- waveform means and loudness ----------------------------------------------

std::vector<float> DJAudioRef::getMeanValues(int count) const {
    // Tested before the conversion to an unsigned size, where a count of -1 would turn into an
    // enormous allocation.
    if (count < 1) {
        return {};
    }
    // Filled with zeros up front, so a handle without a sound or without means still returns
    // exactly `count` entries and a caller can index by its own count.
    std::vector<float> values(std::size_t(count), 0.0f);
    DJSound* sound = soundRef();
    if (sound == nullptr || sound->GetNumTrackMeans() == 0) {
        return values;
    }
    sound->GetTrackMeans(values.data(), unsigned(count), true);
    for (float& value : values) {
        // Written as a negated >= so that NaN, which fails every comparison, is caught too: -0.2
        // and NaN become 0, while 0.3 stays.
        if (!(value >= 0.0f)) {
            value = 0.0f;
        }
    }
    return values;
}

float DJAudioRef::startTimeOfLoudness(float threshold) const {
    DJSound* sound = soundRef();
    // The && binds before the ?:, so a NaN or infinite threshold never reaches the sound and gives
    // the same 0 as a missing sound.
    return sound != nullptr && std::isfinite(threshold) ? sound->GetBeginningOfLoudness(threshold) : 0.0f;
}

float DJAudioRef::endTimeOfLoudness(float threshold) const {
    DJSound* sound = soundRef();
    // The fallback is 0 here as well, not the track length, so without a sound start and end
    // describe an empty range.
    return sound != nullptr && std::isfinite(threshold) ? sound->GetEndOfLoudness(threshold) : 0.0f;
}

// --- beat remix ---------------------------------------------------------------

void DJAudioRef::setBeatRemixEnabled(bool enabled) {
    if (DJSound* sound = soundRef()) {
        sound->EnableBeatRemix(enabled);
    }
}

bool DJAudioRef::isBeatRemixEnabled() const {
    const DJSound* sound = soundRef();
    return sound != nullptr && sound->IsBeatRemixEnabled();
}

void DJAudioRef::setBeatRemixSize(int size) {
    if (DJSound* sound = soundRef()) {
        sound->SetBeatRemixSize(size);
    }
}

int DJAudioRef::beatRemixSize() const {
    const DJSound* sound = soundRef();
    return sound != nullptr ? sound->GetBeatRemixSize() : kNoSoundBeatRemixSize;
}

void DJAudioRef::setBeatRemixPiece(int slot, int sourceSlot) {
    if (DJSound* sound = soundRef()) {
        sound->SetBeatRemixPiece(slot, sourceSlot);
    }
}

int DJAudioRef::beatRemixPiecePlayedAtTime(int slot) const {
    DJSound* sound = soundRef();
    // Without a sound each slot answers with itself, the order of a beat that is not remixed: slot
    // 3 gives 3.
    return sound != nullptr ? sound->GetBeatRemixedPiece(slot) : slot;
}

void DJAudioRef::setBeatRemixData(const int* order, int count) {
    DJSound* sound = soundRef();
    if (sound == nullptr || order == nullptr || count < 1) {
        return;
    }
    sound->SetBeatRemixData(order, count);
}

} // namespace tw
