/*
 * Turns track time, mouse steps and jog impulses into platter angles and scratch movement. Mouse
 * points go through calculateAngle() first, and both movement formulas then unwrap the resulting
 * pair before comparing it. Apart from JogImpulseCollector, which carries its run from one call to
 * the next, nothing here keeps state.
 */
#include "decks/turntable/TurntableFormulas.h"

#include "model/DJMessage.h"

#include <cmath>

namespace tw::Turntable {

float angleForPosition(float positionSeconds) {
    return positionSeconds * kTwoPi * (1.0f / SECONDS_PER_ROTATION_AT_1X_SPEED) + kStartAngle;
}

float spunAngle(float angle, float speed, double elapsedSeconds) {
    return angle + float(double(speed) * elapsedSeconds * (1.0 / SECONDS_PER_ROTATION_AT_1X_SPEED) * double(kTwoPi));
}

float wrapAngle(float angle) { return std::fmod(angle, kTwoPi); }

bool turnIsVisible(float from, float to, double labelRimPixels) {
    if (dimpleFrameIndex(from) != dimpleFrameIndex(to)) {
        return true;
    }
    if (!(labelRimPixels > 0.0)) {
        return false;
    }
    // remainder() folds the difference into [-π, π], so angles a whole turn apart count as equal.
    // With a 100-pixel rim, 0.005 rad is enough to show.
    const double turn = std::fabs(std::remainder(double(to) - double(from), 2.0 * M_PI));
    return turn * labelRimPixels >= kVisibleTurnPixels;
}

int dimpleFrameIndex(float angle) {
    const float d = std::fmod(angle * 57.2958f, kDimplePeriodDegrees);
    int i = int(d * float(kDimpleFrameCount) / kDimplePeriodDegrees) % kDimpleFrameCount;
    // fmod keeps the sign, so negative angles end up here: -0.1 rad is -5.73°, gives -6 and
    // becomes frame 19.
    if (i < 0) {
        i += kDimpleFrameCount;
    }
    return i;
}

float calculateAngle(Point p, Size size) {
    const float dx = float(p.x - size.width / 2.0);
    const float dy = float(p.y - size.height / 2.0);
    if (dx == 0.0f) {
        return dy > 0.0f ? kPi / 2.0f : 3.0f * kPi / 2.0f;
    }
    if (dy == 0.0f) {
        return dx > 0.0f ? 0.0f : kPi;
    }
    // atan covers the right half only, so the left half needs π added and the lower right 2π. An
    // offset of (-1, 1) gives -π/4 + π = 3π/4.
    float a = std::atan(dy / dx);
    if (dx < 0.0f) {
        a += kPi;
    }
    if (a < 0.0f) {
        a += kTwoPi;
    }
    return a;
}

void unwrapAcrossSeam(float& a0, float& a1) {
    // Going from 6.2 to 0.1, the second angle becomes 6.38: a step of 0.18 instead of -6.1.
    if (a1 < kPi / 2.0f && a0 > 3.0f * kPi / 2.0f) {
        a1 += kTwoPi;
    } else if (a0 < kPi / 2.0f && a1 > 3.0f * kPi / 2.0f) {
        a0 += kTwoPi;
    }
}

float rotationDiff(float a0, float a1) {
    unwrapAcrossSeam(a0, a1);
    return (a1 - a0) * kRotationDiffPerRadian;
}

float linearDiff(Point p0, Point p1, float a0, float a1, Size size) {
    unwrapAcrossSeam(a0, a1);
    // A growing angle gives minus, as the negative factor in rotationDiff() does, so both modes
    // scratch the same way.
    const float sign = a1 > a0 ? -1.0f : 1.0f;
    const float dist = float(std::hypot(p1.x - p0.x, p1.y - p0.y));
    const float side = float(std::min(size.width, size.height));
    return sign * dist / (side * 0.5f * 0.75f) * 4.0f;
}

bool jogMessageIsForDeck(std::uint32_t id, bool isLeftDeck, std::uint32_t loadedTrackUID) {
    if (id == DJDeckIdAny) {
        return true;
    }
    if (id == (isLeftDeck ? DJDeckIdLeft : DJDeckIdRight)) {
        return true;
    }
    return id != DJDeckIdLeft && id != DJDeckIdRight && id == loadedTrackUID && loadedTrackUID != 0xFFFFFFFFu;
}

JogImpulseCollector::Outcome JogImpulseCollector::add(float timeAdd, double now) {
    Outcome outcome;
    const float s = timeAdd > 0.0f ? 1.0f : (timeAdd < 0.0f ? -1.0f : 0.0f);
    const double gap = now - lastInputTime;
    lastInputTime = now;
    const float e = s * (takingInput ? float(gap * kImpulseGapWeight) : kFirstImpulseWeight);
    if (recentSum == 0.0f) {
        recentSum = e;
        zeroTime = now;
    } else if ((e < 0.0f) == (recentSum < 0.0f)) {
        recentSum = e;
    } else {
        outcome.reversed = true;
        recentSum = e;
        zeroTime = 0.0;
    }
    // When the sum was 0, zeroTime has just been set to now, so this impulse is boosted: the first
    // of a run yields 0.25 + 50 × 0.25 = 12.75.
    if (now - zeroTime < kFirstImpulseWindowSeconds) {
        recentSum += kFirstImpulseExtra * e;
    }
    if (!takingInput) {
        takingInput = true;
        outcome.began = true;
    }
    return outcome;
}

float JogImpulseCollector::take() {
    const float sum = recentSum;
    recentSum = 0.0f;
    return sum;
}

} // namespace tw::Turntable
