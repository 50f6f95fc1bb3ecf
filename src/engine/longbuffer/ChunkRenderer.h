#pragma once

// ChunkRenderer: renders one ring chunk (kRingChunkFloats floats, 0.25 s of
// output) of a streamed sound from its decoded track at the sound's speed,
// either with the pitch kept (the stretcher) or with the pitch following the
// speed (SpeedAdjustNatural). It also restarts the stretcher after a jump or
// a speed change, with a pre-roll that spends the stretcher's start-up
// transient on discarded output and a short crossfade from the audio the
// listener was about to hear, and reads the track in regular slices when the
// speed is above what the stretcher accepts.
//
// Units: positions in floats of the engine format (double where they carry
// fractions), speeds signed.
//
// Threads: the producer thread alone; it owns the render buffer, the
// stretcher, the crossfade buffer and the processing positions. The track is
// read from the DecodedChunkTable in the producer's reader slot; a render is
// started only when SourceReady says the chunks it reads are published.

#include "engine/decoding/DecodedChunkTable.h"
#include "engine/longbuffer/LongBufferInfo.h"
#include "engine/longbuffer/LongBufferRing.h"
#include "engine/longbuffer/Stretcher.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tw {

class ChunkRenderer {
public:
    // The crossfade after a restart (about 36 ms).
    static constexpr std::uint32_t kCrossfadeFloats = 3200;
    // A restart feeds the stretcher this much track (0.5 s) before the wanted position.
    static constexpr std::uint32_t kPreRollFloats = 44100;
    // Above the stretcher's top tempo the track is read in slices of 0.1 s.
    static constexpr std::uint32_t kSkipSliceFloats = 8820;
    // Render-buffer growth beyond the need.
    static constexpr std::uint32_t kBufferSlackFloats = 1024;

    ChunkRenderer(const DecodedChunkTable& table, std::unique_ptr<Stretcher> stretcher);

    double ProcessingPosition() const { return processing_; }
    double StretcherInputPosition() const { return input_; }
    // Without pitch lock: the next chunk starts at `pos` (processing and stretcher input).
    void SetPositions(double pos);
    // After a resampled chunk: both positions move by `delta`, kept within the track.
    void AdvancePositions(double delta);
    Stretcher& GetStretcher() { return *stretcher_; }

    // Restarts the stretcher at `pos` with tempo min(|speed|, kMaxTempo): keeps
    // the audio the ring holds at `pos` as the crossfade source, clears the
    // stretcher, and sets the ring base to `pos`. The pre-roll runs before the
    // next stretched chunk, once its track data is ready.
    void nolock_setTDStretchSpeed(LongBufferRing& ring, float speed, double pos);
    // Renders ring chunk `chunk` through the stretcher; the processing position
    // moves by the track floats the output covers.
    void ProcessTDStretch(LongBufferRing& ring, std::uint32_t chunk, bool reverse,
                          const LongBufferInfo& info);
    // Renders ring chunk `chunk` by resampling the track around `srcPos`
    // (forward: from it; reverse: ending at it), which may lie between two
    // frames: chunks rendered from where the one before ended join without
    // a jump. The caller moves the processing position.
    void ProcessNaturalStretch(LongBufferRing& ring, std::uint32_t chunk, double srcPos, bool reverse,
                               const LongBufferInfo& info);
    // Fills the render buffer from the track span [pos, pos + span), keeping
    // the first kSkipSliceFloats of every period of kSkipSliceFloats x
    // |speed| / 3 floats; at most `limit` floats are written. Returns the floats written.
    std::uint32_t nolock_copyDataWithSkips(std::uint32_t pos, std::uint32_t span, float speed,
                                           std::uint32_t limit);
    void nolock_ensureChunkTempBufferSize(std::uint32_t n);
    const float* RenderBuffer() const { return render_.data(); }

    // True when the track the next chunk reads (at this speed, with or
    // without the stretcher, pre-roll included) is in the table.
    bool SourceReady(bool pitchLocked, float speed) const;
    // The track position the next chunk starts reading at.
    double NextReadPosition(bool pitchLocked) const;

    // Fades the kept audio out over the first floats of `out` (the next
    // output buffer after a restart); nothing once the fade is used up.
    void ApplyCrossfade(float* out, std::uint32_t count);
    // No crossfade after the last restart (the callback fades instead).
    void DropCrossfade() { crossfadeLength_ = 0; }
    std::uint32_t CrossfadeLength() const { return crossfadeLength_; }
    // Track floats that were not ready when a render read them (0 unless a chunk was retired mid-render).
    std::uint64_t MissedFloats() const { return missed_; }

private:
    void Read(float* dst, std::int64_t pos, std::uint32_t count);
    // The pre-roll of a restart.
    void PrimeStretcher();
    // The source span a render reads, [first, end).
    void NeededSpan(bool pitchLocked, float speed, std::int64_t& first, std::int64_t& end) const;

    const DecodedChunkTable& table_;
    const std::uint64_t trackLength_;
    std::unique_ptr<Stretcher> stretcher_;
    std::vector<float> render_;
    std::vector<float> work_;
    double processing_ = 0.0;
    double input_ = 0.0;
    bool primePending_ = false;
    double primeAt_ = 0.0;
    std::array<float, kCrossfadeFloats> crossfade_{};
    std::uint32_t crossfadeLength_ = 0;
    std::uint32_t crossfadeRead_ = 0;
    std::uint64_t missed_ = 0;
};

// Reverses the order of the stereo frames of `floats` floats (an even count).
void ReverseFrames(float* data, std::uint32_t floats);

} // namespace tw
