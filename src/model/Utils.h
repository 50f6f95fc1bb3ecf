#pragma once

// Utils: small shared helpers — the supported audio types, the nearest-beat
// search, the beat-phase mapping between two tracks, rectangle fitting, point
// capping and the frequency of a musical key. All are pure functions callable
// from any thread.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// y-up geometry, as drawn.
struct Size {
    double width = 0.0;
    double height = 0.0;
    bool operator==(const Size&) const = default;
};

struct Point {
    double x = 0.0;
    double y = 0.0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;
    bool operator==(const Rect&) const = default;
};

// One track's place for the beat-phase mapping: its current time and its beat
// times, seconds, ascending (what the track handle reports).
struct TrackBeatPosition {
    float currentTimePos = 0.0f;
    std::span<const float> beatTimes;
};

namespace Utils {

// "Not found", the largest signed 64-bit value.
inline constexpr std::size_t kNotFound = std::size_t(std::numeric_limits<std::int64_t>::max());

// The supported audio file types, lower case, in a fixed order.
const std::vector<std::string>& supportedAudioFiles();

// True when the path's extension (after the last period of its last
// component) is one of the supported types, ignoring case.
bool isSupportedAudioType(std::string_view path);

// Index of the beat nearest to `timeSeconds` among ascending beat times;
// kNotFound for no beats. A time exactly midway between two beats gives the
// earlier one.
std::size_t findNearestBeatTo(float timeSeconds, std::span<const float> beatTimes);

// Where in track A lies the beat phase at which track B plays now: a time in
// A, seconds. Answers A's current time when either track has fewer than two beats.
float findNearestPositionForTrack(const TrackBeatPosition& trackA, const TrackBeatPosition& syncedToB);

// The largest rectangle of the size's aspect that fits the rectangle, centred in it.
Rect proportionallyFitSize(Size size, Rect intoRect);

// The point moved inside the rectangle (edges included).
Point capPoint(Point point, Rect toBounds);

// Frequency in Hz of key 0..11 (9 = A) in the octave; 0.0 outside the piano's 88 keys.
float frequencyForKey(int key, int octave);

// Stand-ins for alerts that were never designed: write a console line.
void showCantAccessFileAlert();
bool displayAppStoreAccessAlert();

} // namespace Utils
} // namespace tw
