#pragma once

// Whether a grid's beats carry a kick each (four on the floor): the off-beat
// move (step 7 of the steady grid) leaves such a grid where it is.

#include <cstddef>
#include <vector>

namespace tw {

struct FloorTuning {
    // Four on the floor: this share of the beats have a low-band onset of at
    // least `kickShareOfStrong` of the strong ones (the `strongQuantile`),
    // found this close.
    double beatsWithKick = 0.8;
    double kickShareOfStrong = 0.5;
    double strongQuantile = 0.9;
    double kickSearchSeconds = 0.010;
    // A beat counts towards it when a kick lies within this many beats before
    // it and after it (the drums play there).
    std::ptrdiff_t drumsReachBeats = 4;
};

// Whether (nearly) every beat carries a kick: a low-band onset (in `kicks`,
// a fine onset strength) as strong as the strong ones.
bool IsFourOnTheFloor(const std::vector<float>& kicks, const std::vector<float>& beats,
                      const FloorTuning& tuning = {});

} // namespace tw
