#pragma once

// The settings' formulas, shared by the preferences window and the output
// chooser of the up-next strip. Pure functions; any thread.

#include <string>
#include <vector>

namespace tw::PreferencesFormulas {

inline constexpr int kRecentDeviceCount = 3;

// The limiter ceiling for a cap slider at 0–1: 49.5 s³ + 0.5, so 0.5 to 50.
float capForSliderValue(float sliderValue);
// The slider position showing a ceiling (cube root of (cap − 0.5) / 49.5).
float sliderValueForCap(float cap);
// The warning (and red amount) starts at this ceiling.
inline constexpr float kHighCapWarning = 20.0f;

// "20:00 (about 403.75 MB)"; "No limit" for 0 seconds or less.
std::string timeAndByteFormatString(float seconds);
// A length slider at or above its maximum means no limit (−1).
float lengthForSlider(float value, float maximum);

// The chosen name first, later duplicates removed, at most three names.
std::vector<std::string> recentDeviceList(std::vector<std::string> stored, const std::string& chosen);
// The output names offered: every name but "airplay" in any letter case, in order.
std::vector<std::string> offeredOutputNames(const std::vector<std::string>& engineNames);
// Index of the wanted name, else `fallback` when it is a valid index, else −1.
int selectionFor(const std::vector<std::string>& names, const std::string& wanted, int fallback);

// Beat-detection rows 0, 1, 2 store −1, 1, 2; a stored 0 shows row 2.
int beatDetectionLevelForRow(int row);
int rowForBeatDetectionLevel(long long level);

// "(immediate)" at 0, "(quickly)" below 0.5, "(slowly)" from 0.5 on.
const char* syncSnapDescription(float value);

// The value a min/max field keeps, given its stepper's range.
double conformedToRange(double value, double minimum, double maximum);

} // namespace tw::PreferencesFormulas
