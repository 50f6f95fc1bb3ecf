// DJSound's effect chain: at most one effect per type, placed by
// EffectChainInsertIndex and applied in chain order by GetData.

#include "engine/sound/DJSound.h"

#include "engine/effects/EffectChain.h"
#include "engine/util/EngineLog.h"

#include <algorithm>
#include <array>

namespace tw {

namespace {

Effect* findEffect(const std::vector<std::unique_ptr<Effect>>& chain, EffectType type) {
    for (const std::unique_ptr<Effect>& effect : chain) {
        if (effect->GetType() == type) {
            return effect.get();
        }
    }
    return nullptr;
}

std::unique_ptr<Effect> createEffect(EffectType type) {
    std::unique_ptr<Effect> created = Effect::CreateEffect(type);
    if (!created) {
        engineLog("ERROR DJSound::AddEffect, failed to create type %i", int(type));
    }
    return created;
}

// Inserts `effect` where the chain order puts it; the caller holds the
// effect-list lock for writing.
Effect* insertEffect(std::vector<std::unique_ptr<Effect>>& chain, std::unique_ptr<Effect> effect) {
    std::array<EffectType, kEffectTypeCount> types{};
    const std::size_t count = std::min(chain.size(), types.size());
    for (std::size_t i = 0; i < count; ++i) {
        types[i] = chain[i]->GetType();
    }
    const std::size_t at = EffectChainInsertIndex(std::span(types.data(), count), effect->GetType());
    Effect* inserted = effect.get();
    chain.insert(chain.begin() + std::ptrdiff_t(at), std::move(effect));
    return inserted;
}

} // namespace

Effect* DJSound::GetEffect_nolock(EffectType type) {
    if (Effect* existing = findEffect(effects_, type)) {
        return existing;
    }
    std::unique_ptr<Effect> created = createEffect(type);
    return created ? insertEffect(effects_, std::move(created)) : nullptr;
}

// The new effect is built (and a failure printed) before the effect-list lock
// is taken for writing, so the output callback never waits on either.
Effect* DJSound::findOrAddEffect(EffectType type, bool& made) {
    made = false;
    {
        Lock_Read lock(effectListLock_);
        if (Effect* existing = findEffect(effects_, type)) {
            return existing;
        }
    }
    std::unique_ptr<Effect> created = createEffect(type);
    if (!created) {
        return nullptr;
    }
    Effect* effect = nullptr;
    {
        Lock_Write lock(effectListLock_);
        if (Effect* existing = findEffect(effects_, type)) {
            return existing; // another caller made it meanwhile
        }
        effect = insertEffect(effects_, std::move(created));
    }
    made = true;
    // The monitor copy's chain mirrors this one.
    if (DJSound* copy = GetMonitor()) {
        copy->GetEffect(type);
    }
    return effect;
}

Effect* DJSound::GetEffect(EffectType type) {
    bool made = false;
    return findOrAddEffect(type, made);
}

Effect* DJSound::AddEffect(EffectType type) {
    bool made = false;
    Effect* effect = findOrAddEffect(type, made);
    return made ? effect : nullptr;
}

std::vector<EffectType> DJSound::GetEffectChainTypes() {
    Lock_Read lock(effectListLock_);
    std::vector<EffectType> types;
    for (const std::unique_ptr<Effect>& effect : effects_) {
        types.push_back(effect->GetType());
    }
    return types;
}

} // namespace tw
