/*
 * Exercises a lock that runs a block while held, a set of static audio and geometry helpers, and
 * the shared object that holds colours and posts change notifications. The lock tests prove a
 * release by taking the lock again. The helper tests mostly run tables of inputs through one
 * function, with the edge cases as rows. The notification tests install a main thread that they
 * pump by hand, so a change either arrives at once or waits until pump() runs. The shared object
 * outlives each test, so what a test stores in it remains for the next.
 */
#include "model/CommonData.h"
#include "model/QYSimpleLock.h"
#include "model/Utils.h"

#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <cmath>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tw {
namespace {

// --- QYSimpleLock -----------------------------------------------------------

TEST(QYSimpleLockTest, ABlockThatThrowsLeavesTheLockFree) {
    QYSimpleLock lock;
    EXPECT_THROW(lock.performBlock([] { throw std::runtime_error("inside"); }), std::runtime_error);
    // Taken again from another thread without waiting: the throw released it.
    auto other = std::async(std::launch::async, [&] { return lock.onlyWaitToPerformBlock(0.0, [] {}); });
    EXPECT_TRUE(other.get());
    // The block's return value is passed through to the caller.
    EXPECT_EQ(lock.performBlock([] { return 42; }), 42);
}

TEST(QYSimpleLockTest, OnlyWaitGivesUpWhileAnotherThreadHoldsTheLock) {
    QYSimpleLock lock;
    // Two promises fix the order without sleeping: the holder reports once it is inside the lock,
    // then stays there until released. Without the first, this thread could take the lock before
    // the holder does.
    std::promise<void> holding;
    std::promise<void> release;
    std::thread holder([&] {
        lock.performBlock([&] {
            holding.set_value();
            release.get_future().wait();
        });
    });
    holding.get_future().wait();
    bool ran = false;
    // False means that the wait ran out and the block was not run.
    EXPECT_FALSE(lock.onlyWaitToPerformBlock(0.01, [&] { ran = true; }));
    EXPECT_FALSE(ran);
    release.set_value();
    // Joined before the next attempt, so the lock is certainly free by then.
    holder.join();
    EXPECT_TRUE(lock.onlyWaitToPerformBlock(0.01, [&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST(QYSimpleLockTest, OnlyWaitReleasesTheLockWhenTheBlockThrows) {
    QYSimpleLock lock;
    // The exception reaches the caller and is not turned into a false result, which would look
    // like a timeout.
    EXPECT_THROW(lock.onlyWaitToPerformBlock(1.0, [] { throw std::logic_error("x"); }), std::logic_error);
    EXPECT_TRUE(lock.onlyWaitToPerformBlock(0.0, [] {}));
}

// --- Utils: supported types ---------------------------------------------------

TEST(UtilsTest, SupportedTypesInTheirOrder) {
    const std::vector<std::string> expected = {"wav", "mp3", "m4a", "aac", "flac", "wma", "ogg"};
    EXPECT_EQ(Utils::supportedAudioFiles(), expected);
    // The same address both times: callers get a reference to one list, not a fresh copy.
    EXPECT_EQ(&Utils::supportedAudioFiles(), &Utils::supportedAudioFiles());
}

TEST(UtilsTest, SupportedTypeComparesTheWholeExtensionIgnoringCase) {
    const struct {
        const char* path;
        bool supported;
    } cases[] = {
        {"/music/a.flac", true},
        {"/music/a.MP3", true}, // any case
        {"/music/a.Ogg", true},
        {"a.wav", true},
        {"/music/a.3", false},  // only the tail of "mp3"
        {"/music/a.ac", false}, // only the tail of "aac"
        {"/music/a.aiff", false},
        {"/music/a.mp3.txt", false},
        {"/music/noextension", false},
        {"/music/a.", false},
        {"/music.mp3/file", false}, // the period is in a folder's name
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utils::isSupportedAudioType(c.path), c.supported) << c.path;
    }
}

// --- Utils: nearest beat and beat phase --------------------------------------

TEST(UtilsTest, NearestBeat) {
    // Returns an index, not a time. Times outside the list go to the nearer end: 0.5 gives index
    // 0, and 7.0 gives index 1 of two beats.
    const std::vector<float> two = {1.0f, 2.0f};
    const std::vector<float> three = {1.0f, 2.0f, 3.0f};
    const std::vector<float> one = {4.0f};
    const struct {
        float t;
        const std::vector<float>* beats;
        std::size_t expected;
    } cases[] = {
        {1.5f, &two, 0}, // exactly midway: the earlier beat
        {1.6f, &two, 1},   {0.5f, &two, 0},   {7.0f, &two, 1}, {1.0f, &two, 0}, {2.0f, &three, 1},
        {2.4f, &three, 1}, {2.6f, &three, 2}, {0.0f, &one, 0}, {9.0f, &one, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utils::findNearestBeatTo(c.t, *c.beats), c.expected) << c.t;
    }
    EXPECT_EQ(Utils::findNearestBeatTo(1.0f, {}), Utils::kNotFound);
    // The largest signed 64-bit value, not the largest size_t, so callers have to compare with the
    // constant and not with size_t(-1).
    EXPECT_EQ(Utils::kNotFound, std::size_t(9223372036854775807LL));
}

TEST(UtilsTest, BeatPhaseOfTrackBMappedIntoTrackA) {
    // Each argument pairs a position with that track's beat times. The result is the place in A
    // with the same phase as B. In the first case B's phase is (1.25 - 1) / (2 - 1) = 0.25, so A
    // gets 10.5 + 0.25 * 0.5 = 10.625.
    const std::vector<float> beatsA = {10.0f, 10.5f, 11.0f};
    const std::vector<float> beatsB = {0.0f, 1.0f, 2.0f, 3.0f};
    // B is a quarter past beat 1; A's nearest beat is 10.5, its next 11.0.
    EXPECT_FLOAT_EQ(Utils::findNearestPositionForTrack({10.4f, beatsA}, {1.25f, beatsB}), 10.625f);
    // B past its last beat: the next beat is one interval further on (phase 0.2).
    // A at its last beat likewise: 11.0 + 0.2 * 0.5.
    EXPECT_FLOAT_EQ(Utils::findNearestPositionForTrack({11.2f, beatsA}, {3.2f, beatsB}), 11.1f);
}

// One beat has no interval and so no phase. Whichever track falls short, A's own position comes
// back unchanged.
TEST(UtilsTest, BeatPhaseNeedsTwoBeatsInEachTrack) {
    const std::vector<float> many = {0.0f, 1.0f, 2.0f};
    const std::vector<float> single = {0.5f};
    EXPECT_FLOAT_EQ(Utils::findNearestPositionForTrack({7.25f, single}, {1.5f, many}), 7.25f);
    EXPECT_FLOAT_EQ(Utils::findNearestPositionForTrack({7.25f, many}, {1.5f, {}}), 7.25f);
}

TEST(UtilsTest, BeatPhaseWithDuplicateBeatsStaysFinite) {
    // The interval between these beats is 0, and dividing by it would give NaN or infinity. The
    // test asks for a finite result, not for a particular one.
    const std::vector<float> doubled = {1.0f, 1.0f};
    const std::vector<float> a = {0.0f, 1.0f};
    const float r = Utils::findNearestPositionForTrack({0.2f, a}, {1.0f, doubled});
    EXPECT_TRUE(std::isfinite(r));
}

// --- Utils: geometry and keys -------------------------------------------------

TEST(UtilsTest, ProportionalFitCentresTheSize) {
    // The smaller of the two scales wins and the spare room is split evenly. For 4 x 3 into 100 x
    // 100 the scale is min(25, 33.3) = 25, giving 100 x 75 with 25 left over, so y is 12.5.
    const struct {
        Size size;
        Rect into;
        Rect expected;
    } cases[] = {
        {{4, 3}, {0, 0, 100, 100}, {0, 12.5, 100, 75}},
        {{3, 4}, {0, 0, 100, 100}, {12.5, 0, 75, 100}},
        {{2, 1}, {10, 20, 40, 20}, {10, 20, 40, 20}},
        {{1, 1}, {0, 0, 200, 100}, {50, 0, 100, 100}},
    };
    for (const auto& c : cases) {
        const Rect r = Utils::proportionallyFitSize(c.size, c.into);
        EXPECT_NEAR(r.x, c.expected.x, 1e-4);
        EXPECT_NEAR(r.y, c.expected.y, 1e-4);
        EXPECT_NEAR(r.width, c.expected.width, 1e-4);
        EXPECT_NEAR(r.height, c.expected.height, 1e-4);
    }
}

TEST(UtilsTest, CapPointKeepsItInsideTheBounds) {
    // The far corner is (10 + 100, 20 + 50) = (110, 70). It counts as inside, so a point exactly
    // there is left alone.
    const Rect bounds{10, 20, 100, 50};
    const struct {
        Point in;
        Point out;
    } cases[] = {{{0, 0}, {10, 20}}, {{200, 200}, {110, 70}}, {{50, 30}, {50, 30}}, {{110, 70}, {110, 70}}};
    for (const auto& c : cases) {
        EXPECT_EQ(Utils::capPoint(c.in, bounds), c.out);
    }
}

TEST(UtilsTest, FrequencyForKey) {
    // Key 9 in octave 4 is 440 Hz, and each octave down halves it: 440 / 16 = 27.5 in octave 0.
    // Keys below that note or above key 0 of octave 8 give 0, as does an absurdly large octave.
    const struct {
        int key;
        int octave;
        float hz;
    } cases[] = {
        {9, 4, 440.0f}, {9, 0, 27.5f}, {0, 8, 4186.01f},      {0, 0, 0.0f},
        {1, 8, 0.0f},   {9, -1, 0.0f}, {9, 2000000000, 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(Utils::frequencyForKey(c.key, c.octave), c.hz, 0.01f) << c.key << " " << c.octave;
    }
}

TEST(UtilsTest, AlertStubsShowNothing) {
    Utils::showCantAccessFileAlert();
    EXPECT_FALSE(Utils::displayAppStoreAccessAlert());
}

// --- CommonData ---------------------------------------------------------------

TEST(CommonDataTest, OneInstanceWithFixedColours) {
    CommonData& data = CommonData::data();
    EXPECT_EQ(&data, &CommonData::data());
    EXPECT_EQ(data.cgClearColor(), (RGBAColor{0, 0, 0, 0}));
    EXPECT_EQ(data.cgGrayColor(), (RGBAColor{0.5f, 0.5f, 0.5f, 1}));
    EXPECT_EQ(data.cgMagentaColor(), (RGBAColor{1, 0, 1, 1}));
    // Returns the colour and also stores it in the one temporary slot that cgTempColor() reads, so
    // the next call replaces it.
    EXPECT_EQ(data.tempCGColorWithRed(0.1f, 0.2f, 0.3f, 0.4f), (RGBAColor{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(data.cgTempColor(), (RGBAColor{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(data.MasterBPMValue(), 0.0f);
    auto object = std::make_shared<int>(3);
    data.setTurntableWithMasterBPM(object);
    EXPECT_EQ(data.turntableWithMasterBPM(), object);
    // Cleared because the shared object outlives this test.
    data.setTurntableWithMasterBPM(nullptr);
}

// Counts the change notifications, with the sender of the last one.
class ChangeNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainThread::install(main_);
        for (const char* name : {PlaycountChangedNotification, SpeedChangedNotification,
                                 AudioDataChangedNotification, PlaylistChangedNotification}) {
            // The tokens are kept because each stands for a live registration. The callbacks use
            // the fixture through this.
            tokens_.push_back(
                NotificationCenter::defaultCenter().addObserver(name, [this](const Notification& n) {
                    received_.push_back(n.name);
                    lastSender_ = n.sender;
                    lastObject_ = n.object;
                }));
        }
    }
    // The observers go first, so no callback can reach a fixture that is being destroyed.
    void TearDown() override {
        tokens_.clear();
        MainThread::install(nullptr);
    }

    std::shared_ptr<ManualMainThread> main_ = std::make_shared<ManualMainThread>();
    std::vector<NotificationCenter::Token> tokens_;
    std::vector<std::string> received_;
    // Compared by address and not dereferenced.
    const void* lastSender_ = nullptr;
    std::any lastObject_;
};

TEST_F(ChangeNotificationsTest, SpeedIsPostedAtOnceTheOthersOnTheMainThread) {
    int handle = 0;
    CommonData& data = CommonData::data();
    data.notifySpeedChanged(&handle);
    EXPECT_EQ(received_, std::vector<std::string>{"DJSpeedChangedNotif"});
    EXPECT_EQ(lastSender_, &handle);

    data.notifyPlaycountChanged();
    data.notifyAudioDataChanged(&handle, std::make_shared<int>(5));
    data.notifyPlaylistChanged();
    // Still one: the other three wait in the queue until pump(), which then delivers them in the
    // order they were posted.
    EXPECT_EQ(received_.size(), 1u);
    main_->pump();
    EXPECT_EQ(received_, (std::vector<std::string>{"DJSpeedChangedNotif", "DJPlaycountChangedNotif",
                                                   "DJAudioDataChangedNotif", "DJPlaylistChangedNotif"}));
}

TEST_F(ChangeNotificationsTest, AudioDataChangeCarriesItsObjectToTheMainThread) {
    int handle = 0;
    auto object = std::make_shared<int>(5);
    CommonData::data().notifyAudioDataChanged(&handle, object);
    std::weak_ptr<int> watch = object;
    // Drops the test's own reference, so the pending notification is what keeps the object alive.
    object.reset();
    EXPECT_FALSE(watch.expired()); // kept alive until delivered
    main_->pump();
    EXPECT_EQ(lastSender_, &handle);
    ASSERT_TRUE(lastObject_.has_value());
    // any_cast needs the exact stored type: the object travels as a shared_ptr<int>, and asking
    // for another type would throw.
    EXPECT_EQ(*std::any_cast<std::shared_ptr<int>>(lastObject_), 5);
}

} // namespace
} // namespace tw
