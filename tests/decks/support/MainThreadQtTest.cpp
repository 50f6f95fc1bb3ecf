/*
 * Posts counting work to a QObject through MainThread and moves a hand-driven clock to see whether
 * the work runs once or is dropped with its target.
 */
#include "decks/support/MainThreadQt.h"

#include <gtest/gtest.h>

#include <QObject>

#include <memory>

namespace tw {
namespace {

class Counter : public QObject {
public:
    int calls = 0;
};

// Work posted to a view runs on the main thread only while the view exists,
// immediately or after its delay.
TEST(MainThreadQtTest, WorkForAViewRunsOnlyWhileItExists) {
    const struct {
        const char* name;
        bool delayed;
        bool deleted;
        int expected;
    } cases[] = {
        {"lives", false, false, 1},
        {"deleted", false, true, 0},
        {"delayed, lives", true, false, 1},
        {"delayed, deleted", true, true, 0},
    };
    auto manual = std::make_shared<ManualMainThread>();
    MainThread::install(manual);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto counter = std::make_unique<Counter>();
        int ran = 0;
        auto work = [&ran](Counter& target) { ran = ++target.calls; };
        if (c.delayed) {
            MainThread::postDelayedTo(counter.get(), work, 1.0);
            // Half of the 1.0 delay passes here, so the work must still wait; the later advance
            // brings the total to 1.5.
            manual->advance(0.5);
            EXPECT_EQ(ran, 0) << "not before its delay";
        } else {
            MainThread::postTo(counter.get(), work);
        }
        if (c.deleted) {
            // Destroying the target after posting but before the clock moves leaves the work
            // pending on an object that is gone.
            counter.reset();
        }
        manual->advance(1.0);
        EXPECT_EQ(ran, c.expected);
    }
    MainThread::install(nullptr);
}

} // namespace
} // namespace tw
