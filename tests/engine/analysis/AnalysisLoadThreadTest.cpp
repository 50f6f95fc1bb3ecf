// The analysis load thread and its pass: batches of means, progress and final
// notices, beats and tempo handed to the sound, last-in-first-out order,
// sounds deleted mid-pass, unreadable files, starting on first use, and the
// naps between reads.

#include "../PlaybackTestSupport.h"

#include "engine/analysis/AnalysisLoadThread.h"
#include "engine/analysis/AnalysisPass.h"
#include "engine/analysis/AnalysisRequests.h"
#include "engine/analysis/NapBudget.h"
#include "engine/api/DJAudioEngine.h"
#include "engine/api/DJNotificationServer.h"
#include "engine/decoding/AudioDecoder.h"
#include "engine/decoding/DJAudioFile.h"
#include "engine/longbuffer/LongBufferProcessor.h"
#include "engine/util/PlatformUtils.h"
#include "support/KickTrack.h"
#include "support/WaitUntil.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tw::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kPassTimeout = 60s;

// Files made once per test program.
class AnalysisFiles {
public:
    static AnalysisFiles& get() {
        static AnalysisFiles files;
        return files;
    }
    std::filesystem::path kicks(double seconds) {
        const std::string name = "kicks-" + std::to_string(int(seconds)) + ".wav";
        const auto path = dir_.path() / name;
        if (!std::filesystem::exists(path)) {
            KickTrackSpec spec;
            spec.seconds = seconds;
            makeKickTrackWav(dir_.path(), spec, name);
        }
        return path;
    }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_{"tarnwave-analysis"};
};

struct Notice {
    std::string name;
    std::uint32_t id;
};

// The shared notice queue, read by the test (the delivery thread is stopped).
std::vector<Notice> drainNotices() {
    std::vector<Notice> out;
    EngineNotice notice;
    while (EngineNoticeQueue::Shared().Take(notice)) {
        out.push_back({notice.name, PlatformUtils::SoundIdOfNoticeInfo(notice.info)});
    }
    return out;
}

std::vector<std::string> namesFor(const std::vector<Notice>& notices, std::uint32_t id) {
    std::vector<std::string> out;
    for (const Notice& n : notices) {
        if (n.id == id) {
            out.push_back(n.name);
        }
    }
    return out;
}

template <class Pred> bool waitFor(Pred pred, std::chrono::milliseconds timeout = 30s) {
    return waitUntil(pred, timeout);
}

const std::string kLoaded = PlatformUtils::kDataLoadedNotice;
const std::string kFinal = PlatformUtils::kTrackLengthFinalNotice;

class AnalysisPassTest : public ::testing::Test {
protected:
    void SetUp() override {
        DJNotificationServer::Shared().Stop();
        drainNotices();
    }
};

// --- one pass -------------------------------------------------------------------

TEST_F(AnalysisPassTest, AFortyFiveSecondTrackHandsOverMeansInBatchesAndEndsWithBothNotices) {
    const auto path = AnalysisFiles::get().kicks(45.0);
    constexpr unsigned kId = 41;
    DJSound sound(false, false);
    // What each hand-over changed, with the notices posted before it.
    std::vector<std::string> timeline;
    auto noteNotices = [&] {
        for (const Notice& n : drainNotices()) {
            timeline.push_back(n.id == kId ? n.name : "other id");
        }
    };
    FindSound find = [&](unsigned id, const std::string& p, const SoundVisitor& visit) {
        EXPECT_EQ(id, kId);
        EXPECT_EQ(p, path.string());
        noteNotices();
        const unsigned means = sound.GetNumTrackMeans();
        const int beats = sound.GetNumBeats();
        visit(sound);
        if (sound.GetNumTrackMeans() != means) {
            timeline.push_back("means " + std::to_string(sound.GetNumTrackMeans() - means));
        } else if (sound.GetNumBeats() != beats) {
            timeline.push_back("beats");
        } else {
            timeline.push_back("done");
        }
        return true;
    };
    LogCapture log;
    AnalysisPassOptions options;
    options.detectionLevel = 2;
    const AnalysisOutcome out = RunAnalysisPass({path.string(), kId}, find, options);
    noteNotices();

    // 1722 means fill at 19.99 s, the 20 s progress notice follows; the same
    // at 40 s; the rest of 3875 means (1984500 frames / 512) at the end.
    EXPECT_EQ(timeline, (std::vector<std::string>{"means 1722", kLoaded, "means 1722", kLoaded, "beats",
                                                  "means 431", "done", kLoaded, kFinal}));
    EXPECT_EQ(sound.GetNumTrackMeans(), 3875u);
    EXPECT_EQ(out.meanCount, 3875u);
    EXPECT_EQ(out.decodedBytes, 1984500u * 8);
    EXPECT_GT(sound.GetNumBeats(), 80);
    EXPECT_NEAR(sound.GetAverageBPM(), 120.0f, 1.0f);
    EXPECT_TRUE(log.contains("Final byte count: 15.141 MB, time: 0:45"));
    EXPECT_TRUE(log.contains("beats for track " + path.string()));
}

TEST_F(AnalysisPassTest, TheFinalTimeIsMinutesAndTwoDigitSeconds) {
    const auto path = AnalysisFiles::get().dir().path() / "silence-90.wav";
    runTool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path.string(), "trim", "0", "90"});
    LogCapture log;
    AnalysisPassOptions options;
    options.detectionLevel = -1;
    const AnalysisOutcome out = RunAnalysisPass({path.string(), 5}, {}, options);
    EXPECT_DOUBLE_EQ(out.LengthSeconds(), 90.0);
    EXPECT_TRUE(log.contains("time: 1:30")) << "minutes, then seconds in two digits";
    EXPECT_TRUE(out.beats.empty());
}

TEST_F(AnalysisPassTest, UnreadableInputStillEndsTheAnalysisEmptyWithBothNotices) {
    TempDir dir;
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"not audio", makeTextFile(dir.path()).string()},
        {"missing", (dir / "missing.wav").string()},
        {"empty file", makeEmptyFile(dir.path()).string()},
        {"no path", ""},
    };
    unsigned id = 60;
    for (const auto& c : cases) {
        ++id;
        DJSound sound(false, false);
        // Stands in for SetupFromFile's mark.
        const float stale[] = {1.0f};
        sound.SetBeats(1, stale);
        bool done = false;
        FindSound find = [&](unsigned, const std::string&, const SoundVisitor& visit) {
            visit(sound);
            done = !sound.IsParsingFileInfo();
            return true;
        };
        LogCapture log;
        const AnalysisOutcome out = RunAnalysisPass({c.path, id}, find);
        EXPECT_FALSE(out.opened) << c.what;
        EXPECT_TRUE(done) << c.what;
        EXPECT_EQ(sound.GetNumBeats(), 0) << c.what << ": an empty analysis";
        EXPECT_EQ(sound.GetNumTrackMeans(), 0u) << c.what;
        EXPECT_EQ(namesFor(drainNotices(), id), (std::vector<std::string>{kLoaded, kFinal})) << c.what;
        EXPECT_TRUE(log.contains(c.path.empty() ? "path to audio is nil" : "returned error code")) << c.what;
    }
}

TEST_F(AnalysisPassTest, AnAbandonedPassHandsOverAndPostsNothingMore) {
    const auto path = AnalysisFiles::get().kicks(60.0);
    std::atomic<bool> cancel{true};
    AnalysisPassOptions options;
    options.cancel = &cancel;
    int visits = 0;
    const AnalysisOutcome out = RunAnalysisPass(
        {path.string(), 9},
        [&](unsigned, const std::string&, const SoundVisitor&) {
            ++visits;
            return false;
        },
        options);
    EXPECT_TRUE(out.cancelled);
    EXPECT_EQ(visits, 0);
    EXPECT_TRUE(namesFor(drainNotices(), 9).empty());
}

TEST(NapBudgetTest, NapsAddUpToTheTimeAskedWhateverOneCosts) {
    // A nap costs what it asks plus an overhead (the timer slack and the
    // wake-up); the naps still add up to 5 µs an iteration.
    const struct {
        double overhead;
        double shortest;
        int iterations;
        int naps;
    } cases[] = {
        {0.0, 0.0, 1000, 1000},      // a nap costs what is asked: one per iteration
        {231.0, 0.0, 10000, 208},    // a usleep(5) here: one nap in about 48 iterations
        {55.0, 0.0, 10000, 833},     // with a small timer slack
        {231.0, 1000.0, 10000, 50},  // at least a millisecond: one nap in 200 iterations
        {2000.0, 1000.0, 10000, 25}, // a nap costing more than the shortest waits for it
    };
    for (const auto& c : cases) {
        NapBudget budget(5.0, c.shortest);
        int naps = 0;
        double slept = 0.0;
        for (int i = 0; i < c.iterations; ++i) {
            if (budget.ShouldNap()) {
                const double ask = budget.AskMicros();
                EXPECT_GE(ask, 5.0);
                budget.Napped(ask, ask + c.overhead);
                slept += ask + c.overhead;
                ++naps;
            }
        }
        EXPECT_NEAR(naps, c.naps, 2) << "overhead " << c.overhead << ", shortest " << c.shortest;
        EXPECT_NEAR(slept, 5.0 * c.iterations, 5.0 + c.overhead + std::max(c.shortest, 5.0))
            << "overhead " << c.overhead << ", shortest " << c.shortest;
    }
}

// --- the thread --------------------------------------------------------------------

TEST_F(AnalysisPassTest, TheLastRequestQueuedIsServedFirst) {
    AnalysisLoadThread thread([](unsigned, const std::string&, const SoundVisitor&) { return false; });
    thread.Start();
    const auto longTrack = AnalysisFiles::get().kicks(60.0);
    const auto shortTrack = RampFiles::get().oneSecond();
    thread.Enqueue(longTrack.string(), 101);
    ASSERT_TRUE(waitFor([&] { return thread.CurrentSoundId() == 101; }));
    // Two tracks loaded in quick succession while the first is analysed.
    thread.Enqueue(shortTrack.string(), 102);
    thread.Enqueue(shortTrack.string(), 103);
    EXPECT_EQ(thread.PendingCount(), 2u);
    ASSERT_TRUE(thread.WaitUntilIdle(kPassTimeout));
    EXPECT_EQ(thread.PassesDone(), 3u);

    std::vector<std::uint32_t> finished;
    for (const Notice& n : drainNotices()) {
        if (n.name == kFinal) {
            finished.push_back(n.id);
        }
    }
    EXPECT_EQ(finished, (std::vector<std::uint32_t>{101, 103, 102}));
    thread.Stop();
    EXPECT_FALSE(thread.IsRunning());
}

TEST_F(AnalysisPassTest, QueuedTracksShareTheAnalysisBuffersWhichGoBackOnceTheQueueIsEmpty) {
    // What the thread's buffers held while the second track was analysed.
    std::atomic<std::size_t> keptDuringSecond{0};
    std::atomic<AnalysisLoadThread*> self{nullptr};
    AnalysisLoadThread thread([&](unsigned id, const std::string&, const SoundVisitor&) {
        if (id == 1) {
            keptDuringSecond = std::max(keptDuringSecond.load(), self.load()->KeptAnalysisBytes());
        }
        return false;
    });
    self = &thread;
    thread.SetHeld(true);
    thread.Start();
    const auto track = AnalysisFiles::get().kicks(60.0);
    thread.Enqueue(track.string(), 1);
    thread.Enqueue(track.string(), 2); // served first
    thread.SetHeld(false);
    ASSERT_TRUE(thread.WaitUntilIdle(kPassTimeout));
    EXPECT_EQ(thread.PassesDone(), 2u);
    EXPECT_GT(keptDuringSecond.load(), std::size_t(1) << 16);
    EXPECT_EQ(thread.KeptAnalysisBytes(), 0u);
    thread.Stop();
}

TEST_F(AnalysisPassTest, AHeldThreadKeepsItsQueueAndStoppingDropsIt) {
    int passes = 0;
    AnalysisLoadThread thread([&](unsigned, const std::string&, const SoundVisitor&) {
        ++passes;
        return false;
    });
    thread.SetHeld(true);
    thread.Start();
    thread.Start(); // once is enough
    thread.Enqueue(RampFiles::get().oneSecond().string(), 7);
    // Time for a pass that must not come: slept on purpose, not a wait.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(thread.PassesDone(), 0u);
    EXPECT_FALSE(thread.WaitUntilIdle(20ms));
    thread.Stop();
    EXPECT_EQ(thread.PendingCount(), 0u);
    EXPECT_TRUE(thread.WaitUntilIdle(0ms));
    EXPECT_TRUE(namesFor(drainNotices(), 7).empty());
}

TEST_F(AnalysisPassTest, QueueingAFileStartsTheSharedThreadOnceFromAnyThread) {
    AnalysisLoadThread& shared = AnalysisLoadThread::Shared();
    shared.Stop(); // as a process that never started the engine
    ASSERT_FALSE(shared.IsRunning());
    std::vector<std::thread> loaders;
    for (unsigned i = 0; i < 4; ++i) {
        loaders.emplace_back([i] {
            EXPECT_EQ(PlatformUtils::ParseFileInfo(RampFiles::get().oneSecond().c_str(), 900 + i), 0);
        });
    }
    for (std::thread& t : loaders) {
        t.join();
    }
    EXPECT_TRUE(shared.IsRunning());
    ASSERT_TRUE(shared.WaitUntilIdle(kPassTimeout));
    const std::vector<Notice> notices = drainNotices();
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(namesFor(notices, 900 + i), (std::vector<std::string>{kLoaded, kFinal})) << i;
    }
    shared.Stop();
}

// --- through the engine -------------------------------------------------------------

// The engine started on a hand-pulled backend; its analysis thread hands
// results to the manager's sounds.
class EngineAnalysisTest : public AnalysisPassTest {
protected:
    void SetUp() override {
        AnalysisPassTest::SetUp();
        UserDefaults::resetStandard({});
        if (DJAudioEngine::isEngineStarted()) {
            ASSERT_TRUE(DJAudioEngine::shutdownForTesting());
        }
        auto backend = std::make_unique<ManualAudioBackend>(twoOutputs());
        backend->SetDefaultOutputDevice(0);
        backend_ = backend.get();
        ASSERT_TRUE(DJAudioEngine::startEngine(DJPlaybackMgr::Parts{std::move(backend), nullptr, nullptr}));
        ASSERT_TRUE(AnalysisLoadThread::Shared().IsRunning());
    }
    void TearDown() override {
        EXPECT_TRUE(DJAudioEngine::shutdownForTesting());
        EXPECT_FALSE(AnalysisLoadThread::Shared().IsRunning());
        UserDefaults::resetStandard({});
    }
    static DJPlaybackMgr& mgr() { return *DJPlaybackMgr::Instance(); }
    int primaryStream() const { return test::openStreamId(*backend_, DJPlaybackMgr::kPrimaryLatencySeconds); }

    ManualAudioBackend* backend_ = nullptr;
};

TEST_F(EngineAnalysisTest, ANewSoundIsAnalysedAndTheApplicationIsTold) {
    const auto path = AnalysisFiles::get().kicks(45.0);
    DJSound* sound = mgr().CreateSound(path.c_str(), true, false, -1.0f, true);
    ASSERT_NE(sound, nullptr);
    const auto id = std::uint32_t(sound->GetUID());
    ASSERT_TRUE(AnalysisLoadThread::Shared().WaitUntilIdle(kPassTimeout));

    EXPECT_FALSE(sound->IsParsingFileInfo());
    EXPECT_EQ(sound->GetNumTrackMeans(), 3875u);
    EXPECT_GT(sound->GetNumBeats(), 80);
    EXPECT_NEAR(sound->GetAverageBPM(), 120.0f, 1.0f);
    EXPECT_EQ(namesFor(drainNotices(), id), (std::vector<std::string>{kLoaded, kLoaded, kLoaded, kFinal}));
    // The loud part is known for good now.
    EXPECT_NEAR(sound->GetBeginningOfLoudness(0.05f), 0.25f, 0.02f);
    mgr().DeleteSound(sound);
}

TEST_F(EngineAnalysisTest, AnUnreadableFileEndsItsAnalysisSoNothingWaitsForEver) {
    TempDir dir;
    DJSound* sound = mgr().CreateSound(makeTextFile(dir.path()).c_str(), true, false, -1.0f, true);
    const auto id = std::uint32_t(sound->GetUID());
    ASSERT_TRUE(AnalysisLoadThread::Shared().WaitUntilIdle(kPassTimeout));
    EXPECT_FALSE(sound->IsParsingFileInfo());
    EXPECT_EQ(sound->GetNumBeats(), 0);
    EXPECT_EQ(sound->GetAverageBPM(), 0.0f);
    EXPECT_EQ(namesFor(drainNotices(), id), (std::vector<std::string>{kLoaded, kFinal}));
    mgr().DeleteSound(sound);
}

// On a busy machine the analysis may end before the file is open for
// playing: the beats it found while the sound had no renderer yet still
// reach the renderer (the beat remix plays by them).
TEST_F(EngineAnalysisTest, BeatsFoundBeforeTheRendererIsMadeReachIt) {
    const auto path = AnalysisFiles::get().kicks(45.0);
    const auto loadingThread = std::this_thread::get_id();
    // The renderer's file opens (on the loading thread) once the analysis,
    // queued before it, has ended.
    DJAudioFile::SetDecoderFactory([&] {
        if (std::this_thread::get_id() == loadingThread) {
            EXPECT_TRUE(AnalysisLoadThread::Shared().WaitUntilIdle(kPassTimeout));
        }
        return AudioDecoder::create();
    });
    DJSound* sound = mgr().CreateSound(path.c_str(), true, true, -1.0f, true);
    DJAudioFile::SetDecoderFactory(nullptr);
    ASSERT_NE(sound, nullptr);
    ASSERT_GT(sound->GetNumBeats(), 80);
    // Handed over, whether or not the producer has taken them yet.
    const auto held = const_cast<LongBufferProcessor*>(sound->GetRenderer())->PeekPending();
    const auto& beats = held.beatsChanged ? held.pendingBeats : held.beats;
    ASSERT_TRUE(beats) << "the renderer has no beats";
    EXPECT_EQ(beats->size(), std::size_t(sound->GetNumBeats()));
    mgr().DeleteSound(sound);
}

TEST_F(EngineAnalysisTest, ASoundDeletedMidPassGetsNothingMoreButBothNoticesComeAnyway) {
    const auto path = AnalysisFiles::get().kicks(60.0);
    // Held while the sound is made: on a busy machine, opening and measuring
    // the file could otherwise take longer than the whole pass.
    AnalysisLoadThread::Shared().SetHeld(true);
    DJSound* sound = mgr().CreateSound(path.c_str(), true, false, -1.0f, true);
    const auto id = std::uint32_t(sound->GetUID());
    AnalysisLoadThread::Shared().SetHeld(false);
    ASSERT_TRUE(waitFor([&] { return AnalysisLoadThread::Shared().CurrentSoundId() == id; }));
    mgr().DeleteSound(sound);
    ASSERT_TRUE(AnalysisLoadThread::Shared().WaitUntilIdle(kPassTimeout));
    const std::vector<std::string> names = namesFor(drainNotices(), id);
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
              (std::vector<std::string>{kLoaded, kFinal}));
    EXPECT_EQ(mgr().GetSound(id), nullptr);
}

// Runs under ThreadSanitizer in the engine's TSan job: the analysis hands
// means and beats to a streamed sound that an output thread plays and a
// control thread scratches, reads and finally deletes.
TEST_F(EngineAnalysisTest, AnalysisWhileTheSoundPlaysIsScratchedAndIsDeleted) {
    const auto path = AnalysisFiles::get().kicks(60.0);
    AnalysisLoadThread::Shared().SetHeld(true);
    DJSound* sound = mgr().CreateSound(path.c_str(), true, true, -1.0f, true);
    const auto id = std::uint32_t(sound->GetUID());
    sound->Play();
    std::atomic<bool> stop{false};
    const int stream = primaryStream();
    std::thread output([&] {
        std::vector<float> block(1024);
        while (!stop.load()) {
            backend_->Pull(stream, block.data(), 512);
        }
    });
    AnalysisLoadThread::Shared().SetHeld(false);
    ASSERT_TRUE(waitFor([&] { return AnalysisLoadThread::Shared().CurrentSoundId() == id; }));

    std::vector<float> waveform(500);
    const auto until = std::chrono::steady_clock::now() + 300ms;
    bool scratching = false;
    while (std::chrono::steady_clock::now() < until && AnalysisLoadThread::Shared().CurrentSoundId() == id) {
        scratching = !scratching;
        sound->SetDoScratch(scratching);
        sound->SetScratchSpeed(scratching ? -0.5f : 0.0f);
        std::fill(waveform.begin(), waveform.end(), 0.0f);
        sound->GetTrackMeans(waveform.data(), unsigned(waveform.size()), true);
        int count = 0;
        sound->MakeBeatListCopy(count);
        sound->GetBeginningOfLoudness(0.05f);
        sound->GetRecentMean();
        // A user's moves come with time between them.
        std::this_thread::sleep_for(5ms);
    }
    sound->SetDoScratch(false);
    mgr().DeleteSound(sound);
    ASSERT_TRUE(AnalysisLoadThread::Shared().WaitUntilIdle(kPassTimeout));
    stop.store(true);
    output.join();
    // The analysis's own notices end with the final one. The output's
    // "stopped" notices for the scratched sound come from another thread and
    // may fall anywhere among them (one block can end after the final notice).
    std::vector<std::string> names = namesFor(drainNotices(), id);
    std::erase(names, std::string(PlatformUtils::kAudioStoppedNotice));
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names.back(), kFinal);
}

} // namespace
} // namespace tw::test
