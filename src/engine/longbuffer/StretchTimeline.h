#pragma once

// What the time stretcher's bands share: the sample rate, the channel count
// and the timeline they follow.

namespace tw {

namespace stretch {

constexpr int kChannels = 2;
constexpr double kSampleRateHz = 44100.0;

// Where output frames take their input: output frame j belongs at input
// frame in0 + (j − out0) × tempo.
struct Timeline {
    double out0 = 0.0;
    double in0 = 0.0;
    double tempo = 1.0;

    double InputAt(double out) const { return in0 + (out - out0) * tempo; }
    double OutputAt(double in) const { return out0 + (in - in0) / tempo; }
};

} // namespace stretch

} // namespace tw
