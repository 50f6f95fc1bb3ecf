#pragma once

// Formatters that show a number of seconds as text in a table column or a
// label: `QDJTimeFormatter` in whole seconds ("45 sec", "2:05"),
// `QDJTimeStampFormatter` to a tenth of a second ("1:15.5"),
// `trackLengthText`, a length as a clock reads it ("2:05", "1:02:05"), and
// `trackDurationText`, a track's length, which reads "<0:01" under a second.
//
// All are stateless; their functions are pure and may run on any thread.
// None parses: reading a string back stores the string itself.

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tw {

// How trackLengthText writes the hours of an hour or more.
enum class HourDigits {
    AsNeeded,   // "1:02:05"
    AtLeastTwo, // "01:02:05"
};

// Whole seconds s as "m:ss" below an hour and as hours, two-digit minutes
// and two-digit seconds from an hour on; minutes and seconds are s / 60 and
// s - 60 * (s / 60) with the quotient truncated toward zero.
std::string trackLengthText(std::int64_t wholeSeconds, HourDigits hours);

// A track's length: trackLengthText of its whole seconds, except that a
// length above 0 and under one second reads kUnderOneSecondText, so that a
// short sound never reads as no length at all. Not finite: "".
inline constexpr const char* kUnderOneSecondText = "<0:01";
std::string trackDurationText(double seconds, HourDigits hours);

// Stands for a value of a kind that has no number to show (a formatter
// attached to the wrong column).
struct ObjectWithoutFloatValue {};

// What a time-stamp column hands its formatter: nothing, a number of
// seconds, or a value of the wrong kind.
using TimeStampObject = std::variant<std::monostate, double, ObjectWithoutFloatValue>;

class QDJTimeFormatter {
public:
    // Whole seconds (the fraction dropped): nothing and 0 give "", from -59
    // to 59 "<s> sec", otherwise "<m>:<ss>" of the magnitude with a leading
    // "-" for negative times (-90 gives "-1:30").
    QString stringForObjectValue(std::optional<double> seconds) const;

    // Stores the string itself as the object (when `outObject` is given);
    // always succeeds.
    bool getObjectValue(QString* outObject, const QString& string, QString* errorDescription) const;
};

class QDJTimeStampFormatter {
public:
    // Nothing gives ""; a value of the wrong kind gives "" and a console
    // line; exactly 0 gives "0:00.0"; otherwise "<m>:<ss.s>" of the
    // magnitude rounded to tenths, with a leading "-" for negative times.
    QString stringForObjectValue(const TimeStampObject& object) const;

    // As for QDJTimeFormatter.
    bool getObjectValue(QString* outObject, const QString& string, QString* errorDescription) const;
};

} // namespace tw
