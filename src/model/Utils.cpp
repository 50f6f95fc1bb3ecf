/*
 * Small helpers for audio file types, beats, geometry and key frequencies. The type test compares
 * the extension of the path's last component with a fixed list. The phase mapping finds the
 * nearest beat in each track, measures the second track's distance from its beat as a fraction of
 * the interval, and applies that fraction at the first track's beat.
 */
#include "model/Utils.h"

#include "platform/KeyFrequency.h"
#include "platform/Log.h"

#include <algorithm>
#include <array>

namespace tw::Utils {
namespace {

constexpr std::array<const char*, 7> kSupportedAudioTypes = {"wav",  "mp3", "m4a", "aac",
                                                             "flac", "wma", "ogg"};

// Dropping the folders first keeps a period in a folder name out of the search: "/a.b/song" gives
// no extension, and neither does "song.".
std::string_view extensionOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        };
        return lower(x) == lower(y);
    });
}

// The beat at `index` and the one after it; after the last beat, one more
// interval of the same length. Needs at least two beats.
void beatAndNext(std::span<const float> beats, std::size_t index, float& beat, float& next) {
    beat = beats[index];
    next = index + 1 < beats.size() ? beats[index + 1] : beat + (beat - beats[index - 1]);
}

} // namespace

// Built once, on the first call; the reference stays valid afterwards.
const std::vector<std::string>& supportedAudioFiles() {
    static const std::vector<std::string> types(kSupportedAudioTypes.begin(), kSupportedAudioTypes.end());
    return types;
}

bool isSupportedAudioType(std::string_view path) {
    const std::string_view extension = extensionOf(path);
    if (extension.empty()) {
        return false;
    }
    return std::ranges::any_of(supportedAudioFiles(), [&](const std::string& type) {
        return equalsIgnoringAsciiCase(type, extension);
    });
}

std::size_t findNearestBeatTo(float t, std::span<const float> beats) {
    if (beats.empty()) {
        return kNotFound;
    }
    if (t <= beats.front()) {
        return 0;
    }
    const std::size_t last = beats.size() - 1;
    if (t >= beats.back()) {
        return last;
    }
    // First beat not earlier than t; clamped so that beats out of order cannot
    // send the index past the end.
    std::size_t i = std::size_t(std::lower_bound(beats.begin(), beats.end(), t) - beats.begin());
    i = std::min(i, last);
    // A NaN time fails both edge tests above and lands here with index 0; without this return,
    // beats[i - 1] would read before the start.
    if (i == 0) {
        return 0;
    }
    const float prev = beats[i - 1];
    const float next = beats[i];
    return (t - prev) > (next - t) ? i : i - 1;
}

float findNearestPositionForTrack(const TrackBeatPosition& a, const TrackBeatPosition& b) {
    if (a.beatTimes.size() < 2 || b.beatTimes.size() < 2) {
        return a.currentTimePos;
    }
    float b0 = 0.0f;
    float b1 = 0.0f;
    // The nearest beat may lie ahead, which makes the phase negative. With B at 1.75 and beats 1,
    // 2, 3, b0 is 2 and the phase -0.25; an A beat at 10 followed by 10.5 then gives 9.875.
    beatAndNext(b.beatTimes, findNearestBeatTo(b.currentTimePos, b.beatTimes), b0, b1);
    // Two beats at the same time have no phase between them.
    const float phase = b1 != b0 ? (b.currentTimePos - b0) / (b1 - b0) : 0.0f;
    float a0 = 0.0f;
    float a1 = 0.0f;
    beatAndNext(a.beatTimes, findNearestBeatTo(a.currentTimePos, a.beatTimes), a0, a1);
    const float r = a0 + phase * (a1 - a0);
    return r < 0.0f ? a0 + r : r;
}

Rect proportionallyFitSize(Size size, Rect rect) {
    const float aspect = float(size.width / size.height);
    const float rectAspect = float(rect.width / rect.height);
    double width = rect.width;
    double height = rect.height;
    // Only the side with room to spare shrinks: a 200 by 100 size in a 400 by 100 rectangle gives
    // width 200, set in by 100 on the left.
    if (rectAspect > aspect) {
        width = double(aspect) * rect.height;
    } else if (rectAspect < aspect) {
        height = rect.width / double(aspect);
    }
    return {rect.x + (rect.width - width) * 0.5, rect.y + (rect.height - height) * 0.5, width, height};
}

Point capPoint(Point p, Rect r) {
    return {std::min(std::max(p.x, r.x), r.x + r.width), std::min(std::max(p.y, r.y), r.y + r.height)};
}

float frequencyForKey(int key, int octave) {
    // Subtracting 9 puts key 9 of octave 0 at table index 0; key 0 of octave 0 gives -9 and so
    // answers 0. The 64-bit sum keeps extreme arguments from overflowing before the range test.
    const std::int64_t n = std::int64_t(key) + std::int64_t(kKeysPerOctave) * octave - 9;
    if (n < 0 || n >= kKeyCount) {
        return 0.0f;
    }
    return keyFrequencyTable[n];
}

void showCantAccessFileAlert() {
    platformLog(LogLevel::Console, "TODO maybe put alert here");
}

bool displayAppStoreAccessAlert() {
    platformLog(LogLevel::Console, "TODO maybe put alert here");
    return false;
}

} // namespace tw::Utils
