// Effect::CreateEffect: the one file that knows every Effect subclass, so
// that the base class's own files include none of them.

#include "engine/effects/Effect.h"
#include "engine/effects/BitcrusherEffect.h"
#include "engine/effects/ChorusEffect.h"
#include "engine/effects/CrossFadeEffect.h"
#include "engine/effects/DoubleBassEffect.h"
#include "engine/effects/EqualizerEffect.h"
#include "engine/effects/FlangerEffect.h"
#include "engine/effects/GainEffect.h"
#include "engine/effects/GenericFilterEffect.h"
#include "engine/effects/PanEffect.h"
#include "engine/effects/ReverbEffect.h"
#include "engine/effects/WahWahEffect.h"
#include "engine/util/EngineLog.h"

namespace tw {

// The caller gets a base pointer, and Effect's virtual destructor lets it destroy any of the
// classes through that.
std::unique_ptr<Effect> Effect::CreateEffect(EffectType type) {
    const int value = int(type);
    // An EffectType can hold any int after a cast, so the range is tested before the switch. The
    // test relies on the numbering running from 0 to 10 without gaps; a type added at the end
    // needs kEffectTypeCount raised as well as a case below.
    if (value < 0 || value >= kEffectTypeCount) {
        engineLog("ERROR: Effect::CreateEffect unknown type ID %i", value);
        return nullptr;
    }
    constexpr bool kFlag = false;
    // There is no default case, so a compiler that checks enum switches can point out a type
    // without one.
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
        return std::make_unique<FlangerEffect>(kFlag);
    case EffectType::Reverb:
        return std::make_unique<ReverbEffect>(kFlag);
    case EffectType::Chorus:
        return std::make_unique<ChorusEffect>(kFlag);
    case EffectType::WahWah:
        return std::make_unique<WahWahEffect>(kFlag);
    case EffectType::Bitcrusher:
        return std::make_unique<BitcrusherEffect>(kFlag);
    case EffectType::GenericFilter:
        return std::make_unique<GenericFilterEffect>(kFlag);
    }
    // Each value from 0 to 10 has returned by now; this line gives the function a result on every
    // path.
    return nullptr;
}

} // namespace tw
