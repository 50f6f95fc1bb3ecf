#include "decks/support/TimeFormatters.h"

#include "platform/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace tw {
namespace {

constexpr int kSecondsPerMinute = 60;
constexpr int kSecondsPerHour = 3600;
constexpr std::int64_t kTenthsPerMinute = 600;
constexpr const char* kWrongKindMessage =
    "QDJTimeStampFormatter - ERROR: connected to an object that does not respond to floatValue\n";

// The value's whole seconds, truncated toward zero and held to the int range
// (what asking a number for its int value gives).
std::int64_t wholeSeconds(double seconds) {
    constexpr double kLowest = std::numeric_limits<int>::min();
    constexpr double kHighest = std::numeric_limits<int>::max();
    return static_cast<std::int64_t>(std::trunc(std::clamp(seconds, kLowest, kHighest)));
}

bool storeString(QString* outObject, const QString& string) {
    if (outObject != nullptr) {
        *outObject = string;
    }
    return true;
}

} // namespace

std::string trackLengthText(std::int64_t wholeSeconds, HourDigits hours) {
    const long long s = wholeSeconds;
    const long long m = s / kSecondsPerMinute;
    const long long r = s - kSecondsPerMinute * m;
    char text[96];
    if (s < kSecondsPerHour) {
        // The precision, not a width, pads the seconds: a negative length
        // keeps both signs ("-1:-05").
        std::snprintf(text, sizeof text, "%lld:%.2lld", m, r);
    } else {
        std::snprintf(text, sizeof text,
                      hours == HourDigits::AtLeastTwo ? "%.2lld:%.2lld:%.2lld" : "%lld:%.2lld:%.2lld",
                      s / kSecondsPerHour, m % kSecondsPerMinute, r);
    }
    return text;
}

std::string trackDurationText(double seconds, HourDigits hours) {
    if (!std::isfinite(seconds)) {
        return {};
    }
    if (seconds > 0.0 && seconds < 1.0) {
        return kUnderOneSecondText;
    }
    return trackLengthText(wholeSeconds(seconds), hours);
}

QString QDJTimeFormatter::stringForObjectValue(std::optional<double> seconds) const {
    if (!seconds || !std::isfinite(*seconds)) {
        return {};
    }
    const std::int64_t s = wholeSeconds(*seconds);
    if (s == 0) {
        return {};
    }
    if (s > -kSecondsPerMinute && s < kSecondsPerMinute) {
        return QStringLiteral("%1 sec").arg(s);
    }
    // The magnitude is split so that the seconds of a negative time are kept.
    const std::int64_t magnitude = s < 0 ? -s : s;
    const std::int64_t minutes = magnitude / kSecondsPerMinute;
    const std::int64_t rest = magnitude % kSecondsPerMinute;
    return QStringLiteral("%1%2:%3")
        .arg(s < 0 ? QStringLiteral("-") : QString())
        .arg(minutes)
        .arg(rest, 2, 10, QLatin1Char('0'));
}

bool QDJTimeFormatter::getObjectValue(QString* outObject, const QString& string, QString* /*errorDescription*/) const {
    return storeString(outObject, string);
}

QString QDJTimeStampFormatter::stringForObjectValue(const TimeStampObject& object) const {
    if (std::holds_alternative<std::monostate>(object)) {
        return {};
    }
    if (std::holds_alternative<ObjectWithoutFloatValue>(object)) {
        platformLog(LogLevel::Console, kWrongKindMessage);
        return {};
    }
    // Columns hand over single-precision values.
    const float value = static_cast<float>(std::get<double>(object));
    if (!std::isfinite(value)) {
        return {};
    }
    if (value == 0.0f) {
        return QStringLiteral("0:00.0");
    }
    // Rounded to tenths before the split, so that 59.96 shows as 1:00.0 and
    // never as 0:60.0. The product is exact in double precision, and ties go
    // to even as they do when printing one decimal.
    // Held to the int range, as the whole seconds of any column are.
    const double magnitude = std::min(std::fabs(static_cast<double>(value)), double{std::numeric_limits<int>::max()});
    const auto tenths = static_cast<std::int64_t>(std::nearbyint(magnitude * 10.0));
    const std::int64_t minutes = tenths / kTenthsPerMinute;
    const std::int64_t restTenths = tenths % kTenthsPerMinute;
    return QStringLiteral("%1%2:%3.%4")
        .arg(value < 0.0f ? QStringLiteral("-") : QString())
        .arg(minutes)
        .arg(restTenths / 10, 2, 10, QLatin1Char('0'))
        .arg(restTenths % 10);
}

bool QDJTimeStampFormatter::getObjectValue(QString* outObject, const QString& string,
                                           QString* /*errorDescription*/) const {
    return storeString(outObject, string);
}

} // namespace tw
