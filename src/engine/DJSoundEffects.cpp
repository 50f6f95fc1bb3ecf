// DJSound's effect chain: at most one effect per type, placed by
// EffectChainInsertIndex and applied in chain order by GetData.

#include "engine/DJSound.h"

#include "engine/EffectChain.h"
#include "engine/EngineLog.h"

#include <array>

namespace tw {

// Searches the chain first, so asking again for a type hands back the effect already there. The
// chain keeps ownership; callers get a plain pointer.
Effect* DJSound::GetEffect_nolock(EffectType type) {
    for (const std::unique_ptr<Effect>& effect : effects_) {
        if (effect->GetType() == type) {
            return effect.get();
        }
    }
    // Created before the chain is touched, so a type without a class leaves the chain as it was.
    std::unique_ptr<Effect> created = Effect::CreateEffect(type);
    if (!created) {
        engineLog("ERROR DJSound::AddEffect, failed to create type %i", int(type));
        return nullptr;
    }
    std::array<EffectType, kEffectTypeCount> types{};
    const std::size_t count = std::min(effects_.size(), types.size());
    for (std::size_t i = 0; i < count; ++i) {
        types[i] = effects_[i]->GetType();
    }
    const std::size_t at = EffectChainInsertIndex(std::span(types.data(), count), type);
    // Taken before the move below, which empties `created`.
    Effect* result = created.get();
    effects_.insert(effects_.begin() + std::ptrdiff_t(at), std::move(created));
    return result;
}

Effect* DJSound::GetEffect(EffectType type) {
    Effect* effect = nullptr;
    bool created = false;
    {
        Lock_Write lock(effectListLock_);
        const std::size_t before = effects_.size();
        effect = GetEffect_nolock(type);
        // The pointer alone can't tell a found effect from a new one, but only an insertion
        // changes the size.
        created = effects_.size() != before;
    }
    // The monitor copy's chain mirrors this one.
    if (created && monitor_) {
        monitor_->GetEffect(type);
    }
    return effect;
}

Effect* DJSound::AddEffect(EffectType type) {
    Effect* effect = nullptr;
    {
        Lock_Write lock(effectListLock_);
        // Search and insertion share one write lock; otherwise two callers could both miss the
        // type, and the later one would get the other's effect instead of null.
        for (const std::unique_ptr<Effect>& existing : effects_) {
            if (existing->GetType() == type) {
                return nullptr;
            }
        }
        effect = GetEffect_nolock(type);
    }
    // Runs after the lock's scope ends; the monitor copy takes its own effect-list lock in this
    // call.
    if (effect != nullptr && monitor_) {
        monitor_->GetEffect(type);
    }
    return effect;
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
