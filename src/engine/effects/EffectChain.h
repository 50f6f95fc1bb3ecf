#pragma once

// Where a new effect enters a sound's effect chain. The chain is applied from
// its first effect on, so this rule fixes the order in which effects sound.

#include "engine/effects/Effect.h"

#include <cstddef>
#include <span>

namespace tw {

// The position at which an effect of type `wanted` is inserted into a chain
// whose effects have the types `chain`, first to last: between the first pair
// of neighbours whose types bracket it (previous < wanted < current), else at
// the end. Never in front of the first effect.
std::size_t EffectChainInsertIndex(std::span<const EffectType> chain, EffectType wanted);

} // namespace tw
