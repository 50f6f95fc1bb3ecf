#pragma once

// Effect: base of the per-sound effects that rework a sound's block in the
// output callback before the sounds are mixed, and the numbering EffectType
// that identifies an effect within its sound (a sound holds at most one
// effect of each type).
//
// Threads: effects have no lock of their own. Apply runs on the output
// callback while the sound holds its effect-list lock for reading; creation
// and insertion happen under that lock for writing. Setters and getters run
// on control threads at any time, also while Apply runs, so:
// - every setting Apply reads is a std::atomic, read once per block;
// - a setting from which several fields are derived (equaliser band gains,
//   filter coefficients) is published whole through a SettingsSnapshot, so a
//   block never sees half an update;
// - running state (filter memories, delay rings) belongs to Apply; a control
//   thread that must clear it raises a flag that Apply honours at the start
//   of its next block.
// Apply never allocates, locks or logs: every buffer is sized at
// construction for the largest block (kEffectMaxBlockFloats); a longer block
// is processed in slices where an effect needs scratch memory.
//
// SetFromEffect runs with this effect's sound holding its effect-list lock
// for writing (so this effect's Apply is not running) and the other effect's
// sound holding its lock for reading (the other Apply may be running): it
// reads the other effect only through atomics or snapshots.

#include <cstddef>
#include <memory>

namespace tw {

enum class EffectType : int {
    Pan = 0,
    Equalizer = 1,
    Flanger = 2,
    Reverb = 3,
    Chorus = 4,
    CrossFade = 5,
    DoubleBass = 6,
    WahWah = 7,
    Bitcrusher = 8,
    Gain = 9,
    GenericFilter = 10,
};

inline constexpr int kEffectTypeCount = 11;

// The largest block the engine hands an effect (8192 stereo frames).
inline constexpr unsigned kEffectMaxBlockFrames = 8192;
inline constexpr unsigned kEffectMaxBlockFloats = 2 * kEffectMaxBlockFrames;

// The part of a block an effect works on: `floats` floats from `data`, an
// even number (a trailing odd float is left alone), even index = left channel.
struct EffectSpan {
    float* data = nullptr;
    std::size_t floats = 0;
};

// The span of a block of `count` floats that begins `skipStart` floats in and
// leaves `skipEnd` floats at the end; empty when the skips cover the block.
EffectSpan EffectWorkSpan(float* data, unsigned count, unsigned long long skipStart,
                          unsigned long long skipEnd);

class Effect {
public:
    explicit Effect(bool flag) : flag_(flag) {}
    virtual ~Effect() = default;
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    // Takes over the settings (for some classes also the running state) of
    // another effect of the same type; the base does nothing.
    virtual void SetFromEffect(const Effect& other);
    // Processes `count` floats of `data` in place, leaving `skipStart` floats
    // at the start and `skipEnd` at the end untouched (see EffectWorkSpan).
    // Output callback only.
    virtual void Apply(float* data, unsigned count, unsigned long long skipStart,
                       unsigned long long skipEnd) = 0;
    virtual void* GetPrefix() const { return prefix_; }
    virtual void* GetSuffix() const { return suffix_; }
    virtual EffectType GetType() const = 0;

    // A new effect of the type's class, built with `false`, owned by the
    // caller; null after printing a line for a value outside the numbering.
    // Defined in EffectFactory.cpp.
    static std::unique_ptr<Effect> CreateEffect(EffectType type);

private:
    [[maybe_unused]] bool flag_;
    void* prefix_ = nullptr;
    void* suffix_ = nullptr;
};

} // namespace tw
