#pragma once

#include "platform/SettingsKeys.h"

// The rules by which a deck takes a track: the load checks of setActiveLOI
// and the choice among dropped library items and files. Pure functions.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw {

class TWLibraryOutlineItem;

namespace DeckLoad {

// The alert text of a protected file the engine cannot play (two spaces after the first full stop).
inline constexpr const char* kUnplayableMessage = "Unable to play selected track.  It may be restricted by DRM.";
// The alert title of any other file the engine cannot play; the decoder's reason goes beneath it.
inline constexpr const char* kUnplayableTitle = "Unable to play selected track.";
inline constexpr const auto& kPrefMaxTurntableTrackLength = Settings::maxTurntableTrackLength;

enum class Decision { Accept, RefuseStillLoading, RefuseTooLong, RefuseUnplayable };

// A track of `lengthSeconds` is within `limitSeconds` (0 or less: no limit;
// a track exactly as long as the limit is within it).
bool isUnderMaxLimit(float limitSeconds, float lengthSeconds);
// The same, with the length measured only when a limit applies: measuring
// may read the file.
bool isUnderMaxLimit(float limitSeconds, const std::function<float()>& measureLengthSeconds);
// The load checks in their order: the current track still loading
// (fraction strictly between 0 and 1), the length limit, playability (0 =
// playable). `playableStatus` is asked only when the earlier checks pass.
Decision check(float currentFractionLoaded, float limitSeconds, float lengthSeconds,
               const std::function<int()>& playableStatus);

struct UnplayableAlert {
    std::string messageText;
    std::string informativeText;
};
// The alert for a refused file: the DRM text for a protected one, otherwise
// the title with the decoder's `reason` as a sentence beneath it.
UnplayableAlert unplayableAlert(bool isProtected, const std::string& reason);

// The first index whose length passes the limit; nullopt when none does.
std::optional<std::size_t> firstWithinLimit(const std::vector<float>& lengths, float limitSeconds);

} // namespace DeckLoad
} // namespace tw
