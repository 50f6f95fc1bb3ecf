// The output callback never waits and never allocates while a DJ works the
// decks: two streamed decks (pitch lock on one, a flanger on the other) play
// through the manual backend while one thread moves tempo, EQ and gain every
// millisecond and another reads positions, levels and play state every
// millisecond, as deck views do. The lock wrapper counts every acquisition on
// the audio thread that had to wait; the allocation counter below counts
// every operator new on it. Both stay at zero.

#include "../FacadeTestSupport.h"

#include "engine/longbuffer/LongBufferControls.h"
#include "engine/util/ReadWriteLock.h"
#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <thread>

namespace {

// Allocations made on an audio thread (inside an AudioThreadScope), counted by
// the replacement operator new of this test program.
std::atomic<std::uint64_t> g_audioThreadAllocations{0};

void* countedAllocation(std::size_t size) {
    if (tw::IsAudioThread()) {
        g_audioThreadAllocations.fetch_add(1, std::memory_order_relaxed);
    }
    return std::malloc(size == 0 ? 1 : size);
}

void* countedAlignedAllocation(std::size_t size, std::align_val_t alignment) {
    if (tw::IsAudioThread()) {
        g_audioThreadAllocations.fetch_add(1, std::memory_order_relaxed);
    }
    const auto align = static_cast<std::size_t>(alignment);
    const std::size_t rounded = (std::max<std::size_t>(size, 1) + align - 1) / align * align;
    return std::aligned_alloc(align, rounded);
}

// Out of line, so that the compiler does not pair an inlined operator new
// with this free and call it a mismatch.
[[gnu::noinline]] void release(void* p) noexcept {
    std::free(p);
}

} // namespace

void* operator new(std::size_t size) {
    if (void* p = countedAllocation(size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = countedAllocation(size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return countedAllocation(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return countedAllocation(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* p = countedAlignedAllocation(size, alignment)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    if (void* p = countedAlignedAllocation(size, alignment)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}

namespace tw::test {
namespace {

constexpr double kTrackSeconds = 30.0;
constexpr unsigned long kBlockFrames = 256;
// About three seconds of output, pulled at roughly the pace a host would.
constexpr int kBlocks = 520;
// The pace of the simulated host, and of the control and view threads that
// act meanwhile: these sleeps stand for time passing between a real host's
// callbacks and a user's moves, not for waits.
constexpr auto kBlockPeriod = std::chrono::microseconds(5805);
constexpr auto kControlPeriod = std::chrono::milliseconds(1);

class CallbackNeverWaitsTest : public FacadeTest {
protected:
    TempDir dir_{"tw-callback-never-waits"};
};

TEST_F(CallbackNeverWaitsTest, ATwoDeckSessionWithMovingControlsAndPolledLevelsNeverWaitsOrAllocates) {
    startEngine();
    ToneSpec low;
    low.seconds = kTrackSeconds;
    low.frequencyHz = 220.0;
    ToneSpec high = low;
    high.frequencyHz = 660.0;
    const auto first = makeTone(dir_.path(), AudioFormat::Mp3, low);
    const auto second = encodeAs(makeSineWav(dir_.path(), high, "high.wav"), dir_.path(), AudioFormat::Mp3, "high.mp3");

    auto deckA = DJAudioRef::initWithFile(first.string(), true);
    auto deckB = DJAudioRef::initWithFile(second.string(), true);
    ASSERT_NE(deckA, nullptr);
    ASSERT_NE(deckB, nullptr);
    deckA->setSpeedPitchLocked(true);
    deckA->setSpeed(1.04f);
    deckB->setFlangerOn(true);
    for (int band = 0; band < 3; ++band) {
        deckA->setEQ(band, 0.5f);
        deckB->setEQ(band, 0.5f);
    }
    deckA->play();
    deckB->play();

    const std::uint64_t waitsBefore = ReadWriteLock::AudioThreadWaits();
    const std::uint64_t allocationsBefore = g_audioThreadAllocations.load();

    std::atomic<bool> done{false};
    std::thread controls([&] {
        for (int step = 0; !done.load(); ++step) {
            const float wave = float(std::sin(step * 0.01));
            deckA->setSpeed(1.0f + 0.05f * wave);
            deckB->setSpeed(1.0f - 0.05f * wave);
            deckA->setEQ(step % 3, 0.5f + 0.4f * wave);
            deckB->setEQ(step % 3, 0.5f - 0.4f * wave);
            deckA->setGain(0.5f + 0.5f * wave);
            deckB->setGain(0.5f - 0.5f * wave);
            deckB->setFlangerDepth(0.5f + 0.5f * wave);
            std::this_thread::sleep_for(kControlPeriod);
        }
    });
    std::atomic<int> polls{0};
    std::atomic<float> loudest{0.0f};
    std::thread views([&] {
        while (!done.load()) {
            const float level = std::max(deckA->averageNow(), deckB->averageNow());
            loudest.store(std::max(loudest.load(), level));
            (void)deckA->currentTimePos();
            (void)deckB->currentTimePos();
            (void)deckA->isPlaying();
            (void)deckB->isPlaying();
            polls.fetch_add(1);
            std::this_thread::sleep_for(kControlPeriod);
        }
    });

    const int stream = primaryStream();
    std::vector<float> block(2 * kBlockFrames);
    // At least kBlocks; on a loaded machine the decks may start late, so the
    // session goes on (up to a minute) until both have moved on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto bothMovedOn = [&] { return deckA->currentTimePos() > 0.5f && deckB->currentTimePos() > 0.5f; };
    for (int i = 0; i < kBlocks || (!bothMovedOn() && std::chrono::steady_clock::now() < deadline); ++i) {
        ASSERT_TRUE(backend_->Pull(stream, block.data(), kBlockFrames));
        std::this_thread::sleep_for(kBlockPeriod);
    }
    done.store(true);
    controls.join();
    views.join();

    EXPECT_EQ(ReadWriteLock::AudioThreadWaits() - waitsBefore, 0u) << "the callback waited on a lock";
    EXPECT_EQ(g_audioThreadAllocations.load() - allocationsBefore, 0u) << "the callback allocated";
    // The session really ran: both decks moved on and were heard.
    EXPECT_GT(polls.load(), 0);
    EXPECT_GT(deckA->currentTimePos(), 0.5f);
    EXPECT_GT(deckB->currentTimePos(), 0.5f);
    EXPECT_GT(loudest.load(), 0.0f);

    deckA.reset();
    deckB.reset();
}

// The counter sees a wait: a lock another thread holds, taken on an audio
// thread. The holder lets go only once the count has gone up, which happens
// when the audio thread has found the lock taken and is about to wait.
TEST(AudioThreadWaitCounterTest, CountsAnAcquisitionOnTheAudioThreadThatHadToWait) {
    ReadWriteLock lock;
    const std::uint64_t before = ReadWriteLock::AudioThreadWaits();
    std::atomic<bool> held{false};
    std::thread holder([&] {
        Lock_Write hold(lock);
        held.store(true);
        while (ReadWriteLock::AudioThreadWaits() == before) {
            std::this_thread::yield();
        }
    });
    while (!held.load()) {
        std::this_thread::yield();
    }
    {
        AudioThreadScope audio;
        Lock_TryRead attempt(lock);
        EXPECT_FALSE(attempt.IsLocked()) << "a try never waits";
        EXPECT_EQ(ReadWriteLock::AudioThreadWaits(), before) << "a failed try is no wait";
        Lock_Read waited(lock);
        EXPECT_TRUE(waited.IsLocked());
    }
    holder.join();
    EXPECT_EQ(ReadWriteLock::AudioThreadWaits() - before, 1u);
    {
        AudioThreadScope audio;
        Lock_Write free(lock);
        EXPECT_TRUE(free.IsLocked());
    }
    EXPECT_EQ(ReadWriteLock::AudioThreadWaits() - before, 1u) << "a free lock is no wait";
}

// Speed and position changes from the callback (smooth moves, the beat
// master, a loop's wrap) never wait for the renderer's pending-change record:
// while another thread holds it they are handed over, and the latest of them
// is what the producer finally takes.
TEST(RendererControlsFromTheCallbackTest, NeverWaitAndTheLatestChangeIsTaken) {
    constexpr int kChanges = 20000;
    // The changes go on until the producer has held the record this often meanwhile.
    constexpr int kSnapshotsDuring = 2000;
    LongBufferControls controls;
    std::atomic<bool> done{false};
    std::atomic<int> snapshots{0};
    std::thread producer([&] {
        LongBufferInfo snapshot;
        while (!done.load()) {
            controls.TakeSnapshot(snapshot);
            (void)controls.Peek();
            snapshots.fetch_add(1);
        }
    });
    while (snapshots.load() == 0) {
        std::this_thread::yield();
    }
    const std::uint64_t waitsBefore = ReadWriteLock::AudioThreadWaits();
    float lastSpeed = 1.0f;
    std::uint32_t lastPosition = 0;
    {
        AudioThreadScope audio;
        const int snapshotsBefore = snapshots.load();
        for (int i = 0; i < kChanges || snapshots.load() - snapshotsBefore < kSnapshotsDuring; ++i) {
            lastSpeed = 0.5f + float(i % 1000) / 1000.0f;
            lastPosition = std::uint32_t(2 * i);
            controls.SetSpeed(lastSpeed);
            controls.TrackPosSkipped(lastPosition);
        }
    }
    done.store(true);
    producer.join();
    EXPECT_EQ(ReadWriteLock::AudioThreadWaits(), waitsBefore);
    LongBufferInfo snapshot;
    controls.TakeSnapshot(snapshot);
    EXPECT_FLOAT_EQ(snapshot.speed, lastSpeed);
    EXPECT_EQ(snapshot.newPosition, lastPosition);
    EXPECT_FLOAT_EQ(controls.PendingSpeed(), lastSpeed);
    EXPECT_EQ(controls.LatestPositionRequest().position, lastPosition);
}

} // namespace
} // namespace tw::test
