/*
 * Turns the deck's loading state, a track's length and a playability answer into one decision, and
 * a refusal into alert text, keeping no state between calls.
 */
#include "decks/panel/DeckLoadRules.h"

#include <cctype>

namespace tw::DeckLoad {

bool isUnderMaxLimit(float limitSeconds, float lengthSeconds) {
    return limitSeconds <= 0.0f || lengthSeconds <= limitSeconds;
}

// An empty measuring function counts as within the limit.
bool isUnderMaxLimit(float limitSeconds, const std::function<float()>& measureLengthSeconds) {
    return limitSeconds <= 0.0f || !measureLengthSeconds || isUnderMaxLimit(limitSeconds, measureLengthSeconds());
}

Decision check(float currentFractionLoaded, float limitSeconds, float lengthSeconds,
               const std::function<int()>& playableStatus) {
    if (currentFractionLoaded > 0.0f && currentFractionLoaded < 1.0f) {
        return Decision::RefuseStillLoading;
    }
    if (!isUnderMaxLimit(limitSeconds, lengthSeconds)) {
        return Decision::RefuseTooLong;
    }
    // An empty playableStatus counts as playable, so a caller can run the earlier checks alone.
    if (playableStatus && playableStatus() != 0) {
        return Decision::RefuseUnplayable;
    }
    return Decision::Accept;
}

UnplayableAlert unplayableAlert(bool isProtected, const std::string& reason) {
    if (isProtected) {
        return {kUnplayableMessage, ""};
    }
    // The stock reason stands in for an empty one, so that the first and last characters exist
    // below. "bad header" becomes "Bad header.", and a reason that already ends in a full stop
    // gets no second one.
    std::string sentence = reason.empty() ? std::string("the file cannot be decoded") : reason;
    sentence[0] = char(std::toupper(static_cast<unsigned char>(sentence[0])));
    if (sentence.back() != '.') {
        sentence += '.';
    }
    return {kUnplayableTitle, sentence};
}

std::optional<std::size_t> firstWithinLimit(const std::vector<float>& lengths, float limitSeconds) {
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        if (isUnderMaxLimit(limitSeconds, lengths[i])) {
            return i;
        }
    }
    return std::nullopt;
}

} // namespace tw::DeckLoad
