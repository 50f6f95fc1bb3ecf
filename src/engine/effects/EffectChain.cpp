/*
 * A linear scan finds the first bracketing gap.
 */
#include "engine/effects/EffectChain.h"

namespace tw {

std::size_t EffectChainInsertIndex(std::span<const EffectType> chain, EffectType wanted) {
    // Starting at 1 sends empty and one-effect chains to the fallback.
    for (std::size_t i = 1; i < chain.size(); ++i) {
        if (int(chain[i - 1]) < int(wanted) && int(wanted) < int(chain[i])) {
            return i;
        }
    }
    return chain.size();
}

} // namespace tw
