#include "engine/Effect.h"

#include "engine/CrossFadeEffect.h"
#include "engine/DoubleBassEffect.h"
#include "engine/EngineLog.h"
#include "engine/EqualizerEffect.h"
#include "engine/GainEffect.h"
#include "engine/PanEffect.h"

namespace tw {

EffectSpan EffectWorkSpan(float* data, unsigned count, unsigned long long skipStart,
                          unsigned long long skipEnd) {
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
    case EffectType::Flanger:
    case EffectType::Reverb:
    case EffectType::Chorus:
    case EffectType::WahWah:
    case EffectType::Bitcrusher:
    case EffectType::GenericFilter:
        // Not built yet.
        return nullptr;
    }
    return nullptr;
}

} // namespace tw
