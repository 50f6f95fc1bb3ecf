/*
 * Drives the time formatters through tables of input and expected text, then covers empty input,
 * input of the wrong kind and reading text back. One formatter cuts fractions off, the stamp
 * formatter rounds to tenths, and the track length functions add an hours part from 3600 seconds
 * on. LogCapture takes over the platform log sink for its lifetime, so a test creates it before
 * the call whose console output it inspects.
 */
#include "decks/support/TimeFormatters.h"

#include "platform/Log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tw {
namespace {

// Collects the console lines written while it lives.
class LogCapture {
public:
    LogCapture() {
        // The sink holds this object's address, which is why the class can't be copied and why the
        // destructor must take the sink out again before the lines go away.
        setPlatformLogSink([this](LogLevel level, std::string_view message) {
            lines.push_back({level, std::string(message)});
        });
    }
    ~LogCapture() { setPlatformLogSink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    struct Line {
        LogLevel level;
        std::string text;
    };
    std::vector<Line> lines;
};

TEST(TimeFormatter, ShowsWholeSecondsAsSecondsOrMinutes) {
    struct Case {
        std::optional<double> seconds;
        const char* expected;
    };
    // Truncation is toward zero for both signs: 45.7 gives 45, and -61.5 becomes -61, shown as
    // -1:01. Anything that truncates to zero gives an empty string, as do a missing value, NaN and
    // infinity.
    const Case cases[] = {
        {std::nullopt, ""},
        {0.0, ""},
        {0.9, ""},      // the fraction is dropped
        {-0.9, ""},
        {1.0, "1 sec"},
        {45.7, "45 sec"},
        {59.0, "59 sec"},
        {59.99, "59 sec"},
        {-30.0, "-30 sec"},
        {-59.0, "-59 sec"},
        {60.0, "1:00"},
        {61.0, "1:01"},
        {69.0, "1:09"},
        {70.0, "1:10"},
        {125.0, "2:05"},
        {3599.0, "59:59"},
        {3600.0, "60:00"},
        // Negative times keep their seconds.
        {-60.0, "-1:00"},
        {-90.0, "-1:30"},
        {-61.5, "-1:01"},
        {-3600.0, "-60:00"},
        {std::numeric_limits<double>::quiet_NaN(), ""},
        {std::numeric_limits<double>::infinity(), ""},
    };
    const QDJTimeFormatter formatter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds ? std::to_string(*c.seconds) : std::string("nothing"));
        EXPECT_EQ(formatter.stringForObjectValue(c.seconds).toStdString(), c.expected);
    }
}

TEST(TimeStampFormatter, ShowsTenthsOfSecondsWithPaddedSeconds) {
    struct Case {
        double seconds;
        const char* expected;
    };
    // Rounding has to come before the split into minutes and seconds, or 59.96 would read 0:60.0.
    // The tie 3600.25 is exact in binary and goes to the even tenth, .2, while 0.05 is stored
    // slightly above its decimal value and goes up to .1. Negative zero must not show a sign.
    const Case cases[] = {
        {0.0, "0:00.0"},
        {-0.0, "0:00.0"},
        {0.04, "0:00.0"},
        {0.05, "0:00.1"},
        {5.5, "0:05.5"},
        {9.94, "0:09.9"},
        {9.96, "0:10.0"},   // rounding carries into the tens of seconds
        {10.0, "0:10.0"},
        {59.94, "0:59.9"},
        {59.96, "1:00.0"},  // and into the minutes, never "0:60.0"
        {60.0, "1:00.0"},
        {75.5, "1:15.5"},
        {119.99, "2:00.0"},
        {3600.25, "60:00.2"},
        {-5.5, "-0:05.5"},
        {-59.96, "-1:00.0"},
        {-65.5, "-1:05.5"},
    };
    const QDJTimeStampFormatter formatter;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(formatter.stringForObjectValue(c.seconds).toStdString(), c.expected);
    }
}

TEST(TimeStampFormatter, NothingShowsNothingWithoutAConsoleLine) {
    LogCapture log;
    // An empty value is a normal state for a display, so it yields empty text and leaves the log
    // alone, unlike the wrong kind of value in the next test.
    EXPECT_TRUE(QDJTimeStampFormatter().stringForObjectValue(std::monostate{}).isEmpty());
    EXPECT_TRUE(log.lines.empty());
}

TEST(TimeStampFormatter, ValueOfTheWrongKindShowsNothingAndWritesOneConsoleLine) {
    LogCapture log;
    EXPECT_TRUE(QDJTimeStampFormatter().stringForObjectValue(ObjectWithoutFloatValue{}).isEmpty());
    // This must be an ASSERT, since the lines below index the first entry and would read past an
    // empty vector.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].level, LogLevel::Console);
    EXPECT_EQ(log.lines[0].text,
              "QDJTimeStampFormatter - ERROR: connected to an object that does not respond to floatValue\n");
}

TEST(TrackLengthText, MinutesBelowAnHourAndHoursFromOneOnInEitherWidth) {
    struct Case {
        std::int64_t seconds;
        const char* asNeeded;
        const char* atLeastTwo;
    };
    // For 3725 the split is 1 hour, 2 minutes and 5 seconds; the hour width changes just the
    // padding of a one-digit hour, so 36000 + 59 reads the same both ways. For -65 the quotient is
    // -1 and the remainder -5.
    const Case cases[] = {
        {0, "0:00", "0:00"},
        {5, "0:05", "0:05"},
        {754, "12:34", "12:34"},
        {3599, "59:59", "59:59"},
        {3600, "1:00:00", "01:00:00"},
        {3725, "1:02:05", "01:02:05"},
        {36000 + 59, "10:00:59", "10:00:59"},
        {-65, "-1:-05", "-1:-05"}, // both parts of the truncated division keep the sign
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(trackLengthText(c.seconds, HourDigits::AsNeeded), c.asNeeded);
        EXPECT_EQ(trackLengthText(c.seconds, HourDigits::AtLeastTwo), c.atLeastTwo);
    }
}

TEST(TimeFormatters, ATrackShorterThanASecondNeverReadsAsNoLength) {
    struct Case {
        double seconds;
        const char* asNeeded;
        const char* atLeastTwo;
    };
    // Fractions are dropped as in 59.9 to 0:59, except between 0 and 1, where a plain 0:00 would
    // look like an empty track. Exactly 0.0 still reads 0:00, and NaN gives empty text.
    const Case cases[] = {
        {0.0, "0:00", "0:00"},        {0.25, "<0:01", "<0:01"},     {0.5, "<0:01", "<0:01"},
        {0.9999, "<0:01", "<0:01"},   {1.0, "0:01", "0:01"},        {59.9, "0:59", "0:59"},
        {3725.5, "1:02:05", "01:02:05"}, {std::nan(""), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(trackDurationText(c.seconds, HourDigits::AsNeeded), c.asNeeded);
        EXPECT_EQ(trackDurationText(c.seconds, HourDigits::AtLeastTwo), c.atLeastTwo);
    }
}

TEST(TimeFormatters, ReadingBackStoresTheStringItself) {
    // The text is deliberately no valid time: it must come back unchanged, which shows that
    // reading back does no parsing and reports no error.
    const QString typed = QStringLiteral("not a time 1:2");
    QString stored;
    QString error;
    EXPECT_TRUE(QDJTimeFormatter().getObjectValue(&stored, typed, &error));
    EXPECT_EQ(stored, typed);
    stored.clear();
    EXPECT_TRUE(QDJTimeStampFormatter().getObjectValue(&stored, typed, &error));
    EXPECT_EQ(stored, typed);
    EXPECT_TRUE(error.isEmpty());
    // Without somewhere to store it the answer is still yes.
    EXPECT_TRUE(QDJTimeFormatter().getObjectValue(nullptr, typed, nullptr));
    EXPECT_TRUE(QDJTimeStampFormatter().getObjectValue(nullptr, typed, nullptr));
}

} // namespace
} // namespace tw
