// DJAudioRef: the live level meters, the waveform means, the loudness bounds
// and the beat remix.

#include "engine/DJSound.h"
#include "engine/api/DJAudioRef.h"

#include <algorithm>
#include <cmath>

namespace tw {

// --- meters -------------------------------------------------------------------

float DJAudioRef::leftAverageNow() const {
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

} // namespace tw
