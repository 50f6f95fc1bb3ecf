#pragma once

// The engine's time stretcher: changes the tempo of interleaved stereo float
// audio at 44100 Hz while keeping its pitch. A narrow pipe: frames go in with
// PutSamples, stretched frames come out with ReceiveSamples, in order.
//
// The long-buffer processor's producer thread alone uses its stretcher; a
// stretcher has no lock. Create makes the real one; tests pass a fake
// through the processor's options.

#include <memory>

namespace tw {

class Stretcher {
public:
    // The highest tempo the producer asks for; faster speeds skip slices of the
    // track instead (see ChunkRenderer).
    static constexpr float kMaxTempo = 3.0f;

    virtual ~Stretcher();

    virtual void SetTempo(float tempo) = 0;
    virtual float GetTempo() const = 0;
    // Drops every frame held, input and output.
    virtual void Clear() = 0;
    // Frames the stretcher wants before it can produce its next stretch of output.
    virtual unsigned GetInputSampleReq() const = 0;
    // Alignment after Clear(): feed StartPadFrames() frames ahead of the first
    // frame that counts (silence, or the audio before it), then drop the first
    // StartDelayFrames() frames of output; from there output frame k holds the
    // input at k × tempo frames after that first frame.
    virtual unsigned StartPadFrames() const { return 0; }
    virtual unsigned StartDelayFrames() const { return 0; }
    virtual void PutSamples(const float* frames, unsigned frameCount) = 0;
    // Moves up to maxFrames stretched frames into `out`; returns how many came.
    virtual unsigned ReceiveSamples(float* out, unsigned maxFrames) = 0;

    // The engine's stretcher: the signal split in two bands at 500 Hz, the
    // low one stretched by a phase vocoder, the high one in the time domain,
    // onsets kept in place in both.
    static std::unique_ptr<Stretcher> Create();

    // SoundTouch with rate and pitch 1, the tempo set, quick seek off, two
    // channels at 44100 Hz, tempo 1.
    static std::unique_ptr<Stretcher> CreateSoundTouch();
};

} // namespace tw
