#pragma once

// Decoding a file alone, the way the analysis pass reads it (the engine's
// decoder, the same engine format, the same reads of kAnalysisReadFrames
// frames, nothing else done with them), for the tools that time the
// analysis beside it.

#include "engine/analysis/AnalysisPass.h"
#include "engine/decoding/AudioDecoder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tw::bench {

// Decodes the whole file; false (nothing decoded) when it cannot be opened.
inline bool decodeAlone(const std::string& path) {
    auto decoder = tw::AudioDecoder::create();
    if (decoder->open(path) != tw::AudioDecodeStatus::Ok) {
        return false;
    }
    std::vector<float> buffer(std::size_t(tw::kAnalysisReadFrames) * tw::AudioDecoder::kOutputChannels);
    while (decoder->read(buffer.data(), tw::kAnalysisReadFrames) == std::int64_t(tw::kAnalysisReadFrames)) {
    }
    decoder->close();
    return true;
}

// The seconds decodeAlone took by `clock` (a function answering seconds);
// 0 when the file cannot be opened.
template <class Clock>
double secondsToDecodeAlone(const std::string& path, Clock clock) {
    const double start = clock();
    return decodeAlone(path) ? clock() - start : 0.0;
}

} // namespace tw::bench
