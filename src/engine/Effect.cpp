/*
 * Creates effects from their type number and works out which part of a block an effect may change.
 * The factory's reach is set at compile time: an optional effect whose header is found gets a
 * macro, and that macro enables its case in CreateEffect. A type without a case yields null, which
 * callers have to check.
 */
#include "engine/Effect.h"

#include "engine/CrossFadeEffect.h"
#include "engine/DoubleBassEffect.h"
#include "engine/EngineLog.h"
#include "engine/EqualizerEffect.h"
#include "engine/GainEffect.h"
#include "engine/PanEffect.h"

// The time-based and filter effects live beside these; each joins the factory
// as soon as its header is there.
#if __has_include("engine/FlangerEffect.h")
#include "engine/FlangerEffect.h"
#define TW_HAVE_FLANGER 1
#endif
#if __has_include("engine/ReverbEffect.h")
#include "engine/ReverbEffect.h"
#define TW_HAVE_REVERB 1
#endif
#if __has_include("engine/ChorusEffect.h")
#include "engine/ChorusEffect.h"
#define TW_HAVE_CHORUS 1
#endif
#if __has_include("engine/WahWahEffect.h")
#include "engine/WahWahEffect.h"
#define TW_HAVE_WAHWAH 1
#endif
#if __has_include("engine/BitcrusherEffect.h")
#include "engine/BitcrusherEffect.h"
#define TW_HAVE_BITCRUSHER 1
#endif
#if __has_include("engine/GenericFilterEffect.h")
#include "engine/GenericFilterEffect.h"
#define TW_HAVE_GENERIC_FILTER 1
#endif

namespace tw {

// Example: count 1024, skipStart 100 and skipEnd 101 leave 823 floats, rounded down to 822,
// starting at data + 100. The odd float is dropped at the end, so the length holds whole stereo
// pairs; skipStart is used as given.
EffectSpan EffectWorkSpan(float* data, unsigned count, unsigned long long skipStart,
                          unsigned long long skipEnd) {
    // The order matters: once skipStart is known to be below count, count - skipStart can't wrap.
    // Adding the two skips instead could overflow for huge values.
    if (data == nullptr || skipStart >= count || skipEnd >= count - skipStart) {
        return {};
    }
    const unsigned long long floats = (count - skipStart - skipEnd) & ~1ULL;
    return {data + skipStart, std::size_t(floats)};
}

void Effect::SetFromEffect(const Effect&) {
}

std::unique_ptr<Effect> Effect::CreateEffect(EffectType type) {
    const int value = int(type);
    // Only numbers outside the enum print a line here; a numbered type without a class gets null
    // silently from the default case.
    if (value < 0 || value >= kEffectTypeCount) {
        engineLog("ERROR: Effect::CreateEffect unknown type ID %i", value);
        return nullptr;
    }
    constexpr bool kFlag = false;
    switch (type) {
    case EffectType::Pan:
        return std::make_unique<PanEffect>(kFlag);
    case EffectType::Equalizer:
        return std::make_unique<EqualizerEffect>(kFlag);
    case EffectType::CrossFade:
        return std::make_unique<CrossFadeEffect>(kFlag);
    case EffectType::DoubleBass:
        return std::make_unique<DoubleBassEffect>(kFlag);
    case EffectType::Gain:
        return std::make_unique<GainEffect>(kFlag);
#ifdef TW_HAVE_FLANGER
    case EffectType::Flanger:
        return std::make_unique<FlangerEffect>(kFlag);
#endif
#ifdef TW_HAVE_REVERB
    case EffectType::Reverb:
        return std::make_unique<ReverbEffect>(kFlag);
#endif
#ifdef TW_HAVE_CHORUS
    case EffectType::Chorus:
        return std::make_unique<ChorusEffect>(kFlag);
#endif
#ifdef TW_HAVE_WAHWAH
    case EffectType::WahWah:
        return std::make_unique<WahWahEffect>(kFlag);
#endif
#ifdef TW_HAVE_BITCRUSHER
    case EffectType::Bitcrusher:
        return std::make_unique<BitcrusherEffect>(kFlag);
#endif
#ifdef TW_HAVE_GENERIC_FILTER
    case EffectType::GenericFilter:
        return std::make_unique<GenericFilterEffect>(kFlag);
#endif
    default:
        // Not built yet.
        return nullptr;
    }
}

} // namespace tw
