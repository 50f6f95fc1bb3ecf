#include "engine/analysis/OnsetEnvelopeMath.h"

#include <cmath>

namespace tw {

double LogNormalTempoWeight(double bpm, double preferredBpm, double spreadOctaves) {
    const double octaves = std::log2(bpm / preferredBpm) / spreadOctaves;
    return std::exp(-0.5 * octaves * octaves);
}

std::vector<float> SumsOfConsecutive(const std::vector<float>& x, std::size_t factor) {
    std::vector<float> out;
    if (factor == 0) {
        return out;
    }
    out.reserve(x.size() / factor);
    for (std::size_t i = 0; i + factor <= x.size(); i += factor) {
        float sum = 0.0f;
        for (std::size_t j = 0; j < factor; ++j) {
            sum += x[i + j];
        }
        out.push_back(sum);
    }
    return out;
}

} // namespace tw
