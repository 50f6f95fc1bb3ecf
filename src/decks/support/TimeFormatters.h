#pragma once

// Two formatters that show a number of seconds as text in a table column or
// a label: `QDJTimeFormatter` in whole seconds ("45 sec", "2:05") and
// `QDJTimeStampFormatter` to a tenth of a second ("1:15.5").
//
// Both are stateless; their functions are pure and may run on any thread.
// Neither parses: reading a string back stores the string itself.

#include <QString>

#include <optional>
#include <variant>

namespace tw {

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
