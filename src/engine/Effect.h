#pragma once

// Effect: base of the per-sound effects that rework a sound's block in the
// output callback before the sounds are mixed, and the numbering EffectType
// that identifies an effect within its sound.
//
// Threads: effects have no lock of their own. Apply runs on the output
// callback while the sound holds its effect-list lock for reading; setters
// run on the caller's thread at the same time, so every setting is a single
// word written whole.
//
// So far only the framework exists: CreateEffect answers no effect for any
// type until the effect classes are built.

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

class Effect {
public:
    explicit Effect(bool flag) : flag_(flag) {}
    virtual ~Effect() = default;
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    // Takes over the settings of another effect of the same type; the base does nothing.
    virtual void SetFromEffect(const Effect& other);
    // Processes `count` floats of `data` in place, leaving `skipStart` floats
    // at the start and `skipEnd` at the end untouched.
    virtual void Apply(float* data, unsigned count, unsigned long long skipStart,
                       unsigned long long skipEnd) = 0;
    virtual void* GetPrefix() const { return prefix_; }
    virtual void* GetSuffix() const { return suffix_; }
    virtual EffectType GetType() const = 0;

    // A new effect of the type's class, owned by the caller; null (after
    // printing a line for a value outside the numbering) when the type has no class.
    static std::unique_ptr<Effect> CreateEffect(EffectType type);

private:
    [[maybe_unused]] bool flag_;
    void* prefix_ = nullptr;
    void* suffix_ = nullptr;
};

} // namespace tw
