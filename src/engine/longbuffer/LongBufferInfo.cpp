/*
 * Turns raw speeds and float counts into values the long-buffer code can use, and lays out the
 * remix order tables of all sizes in one array. Both RemixTable overloads find their part of it
 * through the same offset lookup.
 */
#include "engine/longbuffer/LongBufferInfo.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tw {
namespace {

// Where each size's table starts in remixTables.
int tableOffset(int size) {
    // Each offset is the sum of the smaller sizes: 2 + 4 = 6, 2 + 4 + 8 = 14; the last table ends
    // at 14 + 16 = 30, the array's length.
    switch (size) {
    case 2:
        return 0;
    case 4:
        return 2;
    case 8:
        return 6;
    case 16:
        return 14;
    default:
        return -1;
    }
}

} // namespace

float ClampSpeed(float speed) {
    // Tested first, so infinity gives 0 rather than the upper cap.
    if (!std::isfinite(speed)) {
        return 0.0f;
    }
    const float magnitude = std::fabs(speed);
    if (magnitude < kSilentSpeedBelow) {
        return 0.0f;
    }
    if (magnitude < kMinUsableSpeed) {
        return std::copysign(kMinUsableSpeed, speed);
    }
    if (magnitude > kMaxRenderSpeed) {
        return std::copysign(kMaxRenderSpeed, speed);
    }
    return speed;
}

std::uint32_t EvenFloats(double floats) {
    // Written as a negation so that not-a-number, which fails every comparison, also ends here.
    if (!(floats > 0.0)) {
        return 0;
    }
    constexpr double kLargest = double(std::numeric_limits<std::uint32_t>::max() - 1);
    // Converting a double beyond the integer's range is undefined, hence the cap, itself even.
    if (floats >= kLargest) {
        return std::uint32_t(kLargest);
    }
    return std::uint32_t(floats) & ~1u;
}

std::uint32_t EvenFloatsUp(double floats) {
    if (!(floats > 0.0)) {
        return 0;
    }
    constexpr double kLargest = 4294967292.0;
    // 5.2 becomes 6, then 7, then 6; 6.1 becomes 7, then 8. The cap leaves room for the added 1
    // without wrapping.
    return (std::uint32_t(std::ceil(std::min(floats, kLargest))) + 1u) & ~1u;
}

std::array<int, 30> LongBufferInfo::MakeIdentityTables() {
    std::array<int, 30> tables{};
    for (int size : {2, 4, 8, 16}) {
        for (int i = 0; i < size; ++i) {
            tables[std::size_t(tableOffset(size) + i)] = i;
        }
    }
    return tables;
}

// The span points into this record's own array, so it must not outlive the record.
std::span<int> LongBufferInfo::RemixTable(int size) {
    const int offset = tableOffset(size);
    if (offset < 0) {
        return {};
    }
    return std::span<int>(remixTables.data() + offset, std::size_t(size));
}

std::span<const int> LongBufferInfo::RemixTable(int size) const {
    const int offset = tableOffset(size);
    if (offset < 0) {
        return {};
    }
    return std::span<const int>(remixTables.data() + offset, std::size_t(size));
}

} // namespace tw
