/*
 * Converts between what the preference controls show and what is stored or displayed: slider
 * curves, list rows, device lists and short texts. No function keeps state or calls another one
 * here, so they can be used in any order. Two pairs must change together: capForSliderValue with
 * sliderValueForCap, and beatDetectionLevelForRow with rowForBeatDetectionLevel.
 */
#include "shell/preferences/PreferencesFormulas.h"

#include "decks/support/TimeFormatters.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace tw::PreferencesFormulas {
namespace {

constexpr float kCapRange = 49.5f;
constexpr float kCapMinimum = 0.5f;
constexpr double kBytesPerSecond = 352800.0; // 8 bytes per frame at 44100 Hz

} // namespace

// The cube gives low ceilings most of the travel: the midpoint 0.5 yields 49.5 × 0.125 + 0.5 =
// 6.6875, not about 25.
float capForSliderValue(float s) {
    return kCapRange * s * s * s + kCapMinimum;
}

// There is no clamping: a cap under 0.5 gives a negative position, since cbrt accepts negative
// input.
float sliderValueForCap(float cap) {
    return std::cbrt((cap - kCapMinimum) / kCapRange);
}

std::string timeAndByteFormatString(float seconds) {
    // Written as a negation so that NaN also counts as no limit.
    if (!(seconds > 0.0f)) {
        return "No limit";
    }
    // The time drops the fraction while the size keeps it: 1.5 seconds shows the time for 1 second
    // beside 516.80 kB.
    const std::string time = trackLengthText(static_cast<long long>(seconds), HourDigits::AsNeeded);
    double bytes = double(seconds) * kBytesPerSecond;
    const char* unit = "bytes";
    if (bytes >= 1048576.0) {
        bytes /= 1048576.0;
        unit = "MB";
    } else if (bytes >= 1024.0) {
        bytes /= 1024.0;
        unit = "kB";
    }
    char text[128];
    std::snprintf(text, sizeof text, "%s (about %.2f %s)", time.c_str(), double(float(bytes)), unit);
    return text;
}

float lengthForSlider(float value, float maximum) {
    return value >= maximum ? -1.0f : value;
}

std::vector<std::string> recentDeviceList(std::vector<std::string> stored, const std::string& chosen) {
    // Inserting before the duplicates go lets the chosen name win over its older copy: A, B, C
    // with B chosen becomes B, A, C.
    stored.insert(stored.begin(), chosen);
    std::vector<std::string> unique;
    for (const std::string& name : stored) {
        if (std::find(unique.begin(), unique.end(), name) == unique.end()) {
            unique.push_back(name);
        }
    }
    if (unique.size() > std::size_t(kRecentDeviceCount)) {
        unique.resize(kRecentDeviceCount);
    }
    return unique;
}

std::vector<std::string> offeredOutputNames(const std::vector<std::string>& engineNames) {
    std::vector<std::string> offered;
    for (const std::string& name : engineNames) {
        std::string lower = name;
        // tolower is undefined for negative char values, hence the unsigned char parameter.
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (lower != "airplay") {
            offered.push_back(name);
        }
    }
    return offered;
}

int selectionFor(const std::vector<std::string>& names, const std::string& wanted, int fallback) {
    if (const auto it = std::find(names.begin(), names.end(), wanted); it != names.end()) {
        return int(it - names.begin());
    }
    return fallback >= 0 && fallback < int(names.size()) ? fallback : -1;
}

int beatDetectionLevelForRow(int row) {
    return row == 0 ? -1 : row;
}

int rowForBeatDetectionLevel(long long level) {
    if (level == 0) {
        return 2;
    }
    if (level < 0) {
        return 0;
    }
    // The minimum is taken as long long, so a huge stored level cannot wrap in the conversion to
    // int.
    return int(std::min<long long>(level, 2));
}

const char* syncSnapDescription(float value) {
    if (value == 0.0f) {
        return "(immediate)";
    }
    return value < 0.5f ? "(quickly)" : "(slowly)";
}

double conformedToRange(double value, double minimum, double maximum) {
    if (value < minimum) {
        return minimum;
    }
    if (value > maximum) {
        return maximum;
    }
    return value;
}

} // namespace tw::PreferencesFormulas
