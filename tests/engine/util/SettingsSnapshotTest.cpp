// Grouped settings reach the reader whole: a reader never sees a mix of two
// publications, and always ends on the newest one.

#include "engine/util/SettingsSnapshot.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

namespace tw {
namespace {

// Sixteen ints rather than one, so that a copy caught halfway can show as unequal fields.
struct Group {
    std::array<int, 16> fields{};
};

TEST(SettingsSnapshotTest, ReaderSeesTheNewestWholePublication) {
    SettingsSnapshot<Group> snapshot;
    EXPECT_EQ(snapshot.Read().fields[0], 0);
    snapshot.Edit([](Group& g) { g.fields.fill(7); });
    // An edit starts from the newest settings, not from a blank group: field 3 changes while field
    // 4 keeps its 7.
    snapshot.Edit([](Group& g) { g.fields[3] = 9; });
    EXPECT_EQ(snapshot.Get().fields[3], 9);
    EXPECT_EQ(snapshot.Read().fields[3], 9);
    EXPECT_EQ(snapshot.Read().fields[4], 7);
    EXPECT_EQ(snapshot.Read().fields[3], 9); // nothing new: the same settings again
}

// Each edit sets all fields to one value, one higher than before. Unequal fields therefore mean a
// mixed copy, and a falling first field means an older publication seen after a newer one.
TEST(SettingsSnapshotTest, ConcurrentWritersAndOneReaderNeverTear) {
    SettingsSnapshot<Group> snapshot;
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<int> backwards{0};
    std::thread reader([&] {
        int last = 0;
        while (!stop.load()) {
            const Group& g = snapshot.Read();
            for (int f : g.fields) {
                if (f != g.fields[0]) {
                    torn.fetch_add(1);
                }
            }
            if (g.fields[0] < last) {
                backwards.fetch_add(1);
            }
            last = g.fields[0];
        }
    });
    auto writer = [&] {
        for (int i = 0; i < 20000; ++i) {
            snapshot.Edit([](Group& g) { g.fields.fill(g.fields[0] + 1); });
        }
    };
    std::thread w1(writer);
    std::thread w2(writer);
    w1.join();
    w2.join();
    stop.store(true);
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(backwards.load(), 0);
    // Two writers make 20000 edits each, so a lost update would end below 40000. The main thread
    // reads only after the reader has been joined.
    EXPECT_EQ(snapshot.Read().fields[0], 40000);
}

} // namespace
} // namespace tw
