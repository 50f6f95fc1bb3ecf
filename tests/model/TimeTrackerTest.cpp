// The debugging aid that times named tasks.

#include "model/TimeTracker.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <string>

namespace tw {
namespace {

TEST(TimeTrackerTest, ReportsEventsOfANamedTask) {
    FakeClock clock;
    Clock::install(&clock);
    TimeTracker tracker;
    tracker.stepTask("load"); // no event yet: nothing
    // The first event runs from 0 to 1.0 s.
    tracker.beginTask("load");
    clock.advance(1.0);
    tracker.stepTask("load");
    clock.advance(2.0);
    // Starts the second event at 3.0 s, which gives the gap of 3.0 between starts. Its steps come
    // at 3.5 and 5.0; the last one sets the length, so it lasts 2.0 s.
    tracker.beginTask("load");
    clock.advance(0.5);
    tracker.stepTask("load");
    clock.advance(1.5);
    tracker.stepTask("load");
    // Takes the clock out before the local object it points to goes away.
    Clock::install(nullptr);

    const std::string report = tracker.printTask("load");
    for (const char* part :
         {"2 events", "total tracked time 3.000000 s", "average gap between starts 3.000000 s",
          "average length 1.500000 s", "shortest 1.000000 s (event 1)", "longest 2.000000 s (event 2)"}) {
        EXPECT_NE(report.find(part), std::string::npos) << part << "\n" << report;
    }
    EXPECT_EQ(tracker.printTask("save"), "(no task named save)\n");
    // Equal because there is one task; asking for "save" must not have created another.
    EXPECT_EQ(tracker.printAllTasks(), report);
}

} // namespace
} // namespace tw
