// Where a new effect enters a sound's chain: between the first neighbours
// that bracket its type, else at the end.

#include "engine/effects/EffectChain.h"

#include <gtest/gtest.h>

#include <vector>

namespace tw {
namespace {

std::vector<int> chainAfterAsking(const std::vector<int>& asked) {
    std::vector<EffectType> chain;
    for (int type : asked) {
        chain.insert(chain.begin() + std::ptrdiff_t(EffectChainInsertIndex(chain, EffectType(type))),
                     EffectType(type));
    }
    std::vector<int> out;
    for (EffectType t : chain) {
        out.push_back(int(t));
    }
    return out;
}

TEST(EffectChainTest, InsertionOrderTable) {
    struct Case {
        std::vector<int> asked;
        std::vector<int> chain;
    };
    const Case cases[] = {
        {{}, {}},
        {{9, 1, 4, 8, 2, 3, 7}, {9, 1, 2, 3, 4, 7, 8}}, // a fresh deck: gain first, then the equaliser
        {{1, 0}, {1, 0}},                               // never in front of the first effect
        {{0, 5, 3}, {0, 3, 5}},
        {{5, 3, 4}, {5, 3, 4}},
        {{0, 10, 5, 7, 6}, {0, 5, 6, 7, 10}},
        {{2, 8, 8}, {2, 8, 8}}, // equal types never bracket (the sound asks only for missing types)
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chainAfterAsking(c.asked), c.chain);
    }
}

} // namespace
} // namespace tw
