/*
 * Block skips become an even-length work span here.
 */
#include "engine/effects/Effect.h"

namespace tw {

EffectSpan EffectWorkSpan(float* data, unsigned count, unsigned long long skipStart,
                          unsigned long long skipEnd) {
    // Testing skipStart first keeps count - skipStart from wrapping, and avoids summing two large
    // skips.
    if (data == nullptr || skipStart >= count || skipEnd >= count - skipStart) {
        return {};
    }
    const unsigned long long floats = (count - skipStart - skipEnd) & ~1ULL;
    return {data + skipStart, std::size_t(floats)};
}

void Effect::SetFromEffect(const Effect&) {
}

} // namespace tw
