#pragma once

// The colours of the deck's four cue points: the flags on the waveform and
// the lit cue buttons take them from here, so a cue's button and its flag
// always match.

#include <QColor>

#include <array>

namespace tw {

inline constexpr int kCueColourCount = 4;

// Cue number 0..3 → its colour (numbers outside are clamped).
inline QColor cueColour(int cueIndex) {
    static const std::array<QColor, kCueColourCount> colours{
        QColor(212, 236, 235), QColor(0, 165, 235), QColor(138, 222, 124), QColor(232, 94, 104)};
    return colours[std::size_t(cueIndex < 0 ? 0 : cueIndex >= kCueColourCount ? kCueColourCount - 1 : cueIndex)];
}

} // namespace tw
