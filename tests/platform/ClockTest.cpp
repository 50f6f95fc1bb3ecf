/*
 * Checks the real clock against the C library's time and the fake clock against hand-worked
 * values. The installed clock is process-wide state, so the fake is installed, driven through
 * advance and setWall, read back through Clock::current and then removed with a null install.
 */
#include "platform/Clock.h"

#include "platform/Value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

namespace tw {
namespace {

TEST(ClockTest, SystemClockCountsFromTheReferenceDate) {
    const Clock& clock = Clock::system();
    const double unixNow = double(std::time(nullptr));
    const double fromClock = clock.secondsSinceReferenceDate();
    // The two reads are taken a moment apart; a few seconds of slack is plenty.
    EXPECT_NEAR(fromClock, unixNow - kReferenceDateUnixSeconds, 5.0);

    const double first = clock.monotonicSeconds();
    EXPECT_GE(clock.monotonicSeconds(), first);
}

TEST(ClockTest, FakeClockReplacesTheCurrentClockUntilRestored) {
    struct RestoreSystemClock {
        ~RestoreSystemClock() { Clock::install(nullptr); }
    } restore;
    EXPECT_EQ(&Clock::current(), &Clock::system());

    FakeClock fake;
    Clock::install(&fake);
    EXPECT_EQ(&Clock::current(), &fake);

    fake.advance(2.5);
    EXPECT_EQ(Clock::current().monotonicSeconds(), 2.5);
    EXPECT_EQ(Clock::current().secondsSinceReferenceDate(), 2.5);
    // Sets the wall time alone. The next advance of 0.5 takes the monotonic reading from 2.5 to
    // 3.0 and the wall time to 700000000.5.
    fake.setWall(700000000.0);
    fake.advance(0.5);
    EXPECT_EQ(Clock::current().monotonicSeconds(), 3.0);
    EXPECT_EQ(Clock::current().secondsSinceReferenceDate(), 700000000.5);

    Clock::install(nullptr);
    EXPECT_EQ(&Clock::current(), &Clock::system());
}

} // namespace
} // namespace tw
