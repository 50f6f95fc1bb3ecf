/*
 * Posts incoming messages, reads their fields with kind and range checks, and prints them for
 * logs. postDJMessage uses the message's type as the notification name. The readers look fields up
 * through numberField, so a missing key, a non-number and a message that is no dictionary all end
 * in nullopt. djMessageFloat builds on djMessageDouble, whereas the variant that lets non-finite
 * values through makes its own checks. No state is kept between calls.
 */
#include "model/DJMessage.h"

#include "platform/NotificationCenter.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace tw {

namespace {

constexpr double kUInt32Max = 4294967295.0;
constexpr double kFloatMax = std::numeric_limits<float>::max();

// The answer points into the message, so it must not outlive it; null stands for every failed
// lookup.
const Value* numberField(const DJMessage& message, std::string_view key) {
    const Value* field = message.isDictionary() ? message.find(key) : nullptr;
    return field && field->isNumber() ? field : nullptr;
}

} // namespace

std::string djMessageType(const DJMessage& message) {
    return message[kDJMessageTypeKey].toString();
}

void postDJMessage(const DJMessage& message) {
    const std::string type = djMessageType(message);
    if (type.empty()) {
        return;
    }
    NotificationCenter::defaultCenter().post(type, nullptr, message);
}

std::optional<bool> djMessageBool(const DJMessage& message, std::string_view key) {
    const Value* field = numberField(message, key);
    if (!field) {
        return std::nullopt;
    }
    // NaN compares unequal to 0.0, so without this test it would read as true.
    if (field->isReal() && !std::isfinite(field->toDouble())) {
        return std::nullopt;
    }
    return field->isReal() ? field->toDouble() != 0.0 : field->toInt() != 0;
}

std::optional<std::uint32_t> djMessageUInt32(const DJMessage& message, std::string_view key) {
    const Value* field = numberField(message, key);
    if (!field) {
        return std::nullopt;
    }
    if (field->isReal()) {
        const double d = field->toDouble();
        // 4294967295.0 passes; 4294967296.0, -1.0 and 1.5 fail. The test comes before the cast,
        // which is undefined for a value outside the target's range.
        if (!std::isfinite(d) || d < 0.0 || d > kUInt32Max || std::floor(d) != d) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(d);
    }
    const std::int64_t i = field->toInt();
    if (i < 0 || i > static_cast<std::int64_t>(kUInt32Max)) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(i);
}

std::optional<double> djMessageDouble(const DJMessage& message, std::string_view key) {
    const Value* field = numberField(message, key);
    if (!field) {
        return std::nullopt;
    }
    const double d = field->toDouble();
    if (!std::isfinite(d)) {
        return std::nullopt;
    }
    return d;
}

std::optional<float> djMessageFloat(const DJMessage& message, std::string_view key) {
    const std::optional<double> d = djMessageDouble(message, key);
    // Narrowing a finite double beyond the float range is undefined, so 1e39 is refused here,
    // while 0.1 passes and is merely rounded.
    if (!d || std::fabs(*d) > kFloatMax) {
        return std::nullopt;
    }
    return static_cast<float>(*d);
}

std::optional<float> djMessageFloatAllowingNonFinite(const DJMessage& message, std::string_view key) {
    const Value* field = numberField(message, key);
    if (!field) {
        return std::nullopt;
    }
    const double d = field->toDouble();
    // Only finite values are measured against the limit: infinity would exceed it, yet has to
    // pass.
    if (std::isfinite(d) && std::fabs(d) > kFloatMax) {
        return std::nullopt;
    }
    return static_cast<float>(d);
}

} // namespace tw

namespace tw {

namespace {

// Appends to out and calls itself for array elements and dictionary values, so the recursion goes
// as deep as the message is nested.
void describeInto(const Value& value, std::string& out) {
    switch (value.type()) {
    case Value::Type::Null:
        out += "(null)";
        break;
    case Value::Type::Bool:
        out += value.toBool() ? "true" : "false";
        break;
    case Value::Type::Integer:
        out += std::to_string(value.toInt());
        break;
    case Value::Type::Real: {
        char buffer[32];
        // Seventeen significant digits give back the same double when read again. The longest
        // result, such as -1.7976931348623157e+308, takes 24 characters plus the terminator.
        std::snprintf(buffer, sizeof buffer, "%.17g", value.toDouble());
        out += buffer;
        break;
    }
    case Value::Type::String:
        out += '"';
        out += value.asString();
        out += '"';
        break;
    case Value::Type::Data:
        out += '<';
        out += std::to_string(value.asData().size());
        out += " bytes>";
        break;
    case Value::Type::Date:
        out += "date ";
        out += std::to_string(value.toDateSeconds());
        break;
    case Value::Type::Array: {
        out += '(';
        bool first = true;
        for (const Value& element : value.asArray()) {
            out += first ? "" : ", ";
            first = false;
            describeInto(element, out);
        }
        out += ')';
        break;
    }
    case Value::Type::Dictionary:
        out += '{';
        for (const auto& [key, element] : value.asDictionary()) {
            out += key;
            out += " = ";
            describeInto(element, out);
            out += "; ";
        }
        out += '}';
        break;
    }
}

} // namespace

std::string describeDJMessage(const DJMessage& message) {
    std::string out;
    describeInto(message, out);
    return out;
}

} // namespace tw
