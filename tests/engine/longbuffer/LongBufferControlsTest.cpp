// The producer rests between cycles until a setter records a change: every
// change from a control thread ends its rest, a setter that changes nothing
// does not, and of the output callback's changes only a jump (a looping
// sound's wrap) does; its speed steps wait for the producer's next cycle.

#include "engine/longbuffer/LongBufferControls.h"
#include "engine/util/ReadWriteLock.h"

#include <gtest/gtest.h>

#include <functional>

namespace tw {
namespace {

struct Change {
    const char* what;
    std::function<void(LongBufferControls&)> make;
};

// A rest that a wake posted before it ends at once; without one it runs out.
bool wokenByLastChange(LongBufferControls& controls) {
    return controls.RestUntilChange(1);
}

TEST(LongBufferControlsTest, ChangesFromControlThreadsEndTheProducersRest) {
    const float beats[] = {1.0f, 1.5f, 2.0f};
    const int order[] = {1, 0, 0, 0, 0, 0, 0, 0}; // the default remix size
    const Change cases[] = {
        {"speed", [](LongBufferControls& c) { c.SetSpeed(1.2f); }},
        {"speed and position", [](LongBufferControls& c) { c.SetSpeedAndPosition(1.0f, 1000); }},
        {"jump", [](LongBufferControls& c) { c.TrackPosSkipped(88200); }},
        {"pitch lock", [](LongBufferControls& c) { c.SetSpeedPitchLock(true); }},
        {"beats", [&](LongBufferControls& c) { c.SetBeats(beats, 3); }},
        {"remix on", [](LongBufferControls& c) { c.SetBeatRemixEnabled(true); }},
        {"remix order while on",
         [&](LongBufferControls& c) {
             c.SetBeatRemixEnabled(true);
             LongBufferInfo taken;
             c.TakeSnapshot(taken);
             c.RestUntilChange(0);
             c.SetBeatRemixData(order, 8);
         }},
        {"loop on", [](LongBufferControls& c) { c.SetSegmentLoopOn(1.0f, 2.0f); }},
        {"loop off", [](LongBufferControls& c) { c.SetSegmentLoopOff(); }},
        {"producer woken", [](LongBufferControls& c) { c.WakeProducer(); }},
    };
    for (const auto& c : cases) {
        LongBufferControls controls;
        c.make(controls);
        EXPECT_TRUE(wokenByLastChange(controls)) << c.what;
        EXPECT_FALSE(wokenByLastChange(controls)) << c.what << ": one change ends one rest";
    }
}

TEST(LongBufferControlsTest, SettersThatChangeNothingLeaveTheProducerResting) {
    const int order[] = {1, 0, 0, 0, 0, 0, 0, 0}; // the default remix size
    const Change cases[] = {
        {"the same speed", [](LongBufferControls& c) { c.SetSpeed(1.0f); }},
        {"pitch lock already off", [](LongBufferControls& c) { c.SetSpeedPitchLock(false); }},
        {"a remix order while the remix is off", [&](LongBufferControls& c) { c.SetBeatRemixData(order, 8); }},
        {"a remix size that does not exist", [](LongBufferControls& c) { c.SetBeatRemixSize(5); }},
    };
    for (const auto& c : cases) {
        LongBufferControls controls;
        c.make(controls);
        EXPECT_FALSE(wokenByLastChange(controls)) << c.what;
    }
}

TEST(LongBufferControlsTest, OnTheCallbackOnlyAJumpWakesTheProducer) {
    LongBufferControls controls;
    {
        AudioThreadScope audio;
        controls.SetSpeed(1.3f);
        EXPECT_FALSE(wokenByLastChange(controls)) << "a speed step";
        controls.TrackPosSkipped(0);
        EXPECT_TRUE(wokenByLastChange(controls)) << "a wrap to the start";
    }
    LongBufferInfo snapshot;
    controls.TakeSnapshot(snapshot);
    EXPECT_EQ(snapshot.speed, 1.3f) << "the speed step is taken at the next cycle";
    EXPECT_TRUE(snapshot.positionChanged);
}

} // namespace
} // namespace tw
