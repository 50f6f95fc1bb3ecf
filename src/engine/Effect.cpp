#include "engine/Effect.h"

#include "engine/EngineLog.h"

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
    // The effect classes are not built yet: every known type answers no effect.
    return nullptr;
}

} // namespace tw
