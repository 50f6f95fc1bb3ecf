// Restarting the outputs when the sound server misbehaves, on a JACK dummy
// server of the test's own (a private server name, so stopping or killing it
// disturbs no other test): the restart never waits on the server without a
// limit, and sound comes back once the server answers again.

#include "JackWait.h"

#include "engine/devices/JackPortRouting.h"
#include "engine/devices/PortAudioBackend.h"
#include "engine/mixer/DJPlaybackMgr.h"
#include "engine/sound/DJSound.h"
#include "platform/UserDefaults.h"
#include "support/AudioFixtures.h"
#include "support/JackServerName.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
// After the server went away the engine keeps the library's JACK client (it
// cannot be shut down without closing the dropped stream, which would wait
// for a server that is gone), so the client's own thread is never joined.
// That thread is the library's, not ours: its leak is not reported.
extern "C" const char* __tsan_default_suppressions() {
    return "thread:libjack.so.0\n";
}
#endif

namespace tw::test {
namespace {

constexpr int kRampFrames = 60 * 44100;
// Far beyond the manager's own deadline: a restart that has not returned by
// then waits on the server.
constexpr auto kRestartReturnLimit = std::chrono::seconds(20);
constexpr float kResumedSeconds = 0.5f;

// A name of this process's own, so that no other test run at the same time
// can reach the server. JACK keeps a small machine-wide table of servers, and
// a server that is killed leaves its entry behind until a server of the same
// name starts again: the test that kills it starts it once more at its end.
const std::string kPrivateServerName = ownJackServerName("restart");

// A jackd on the dummy driver under a name of its own; the process's
// PortAudio finds it through JACK_DEFAULT_SERVER.
class PrivateJackServer {
public:
    PrivateJackServer() {
        if (const char* previous = std::getenv("JACK_DEFAULT_SERVER")) {
            previousServer_ = previous;
        }
        setenv("JACK_DEFAULT_SERVER", kPrivateServerName.c_str(), 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        pid_ = spawn();
    }
    ~PrivateJackServer() {
        stop(pid_);
        if (killed_) {
            // Started and stopped once more, so that the killed server's entry
            // in JACK's table is given back.
            const pid_t again = spawn();
            if (again > 0 && waitUntilAnswering()) {
                stop(again);
            } else if (again > 0) {
                ::kill(again, SIGKILL);
                ::waitpid(again, nullptr, 0);
            }
        }
        // A killed server leaves its clients' semaphores behind; the name is
        // this process's own, so nothing else uses them.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ec)) {
            if (entry.path().filename().string().find("_" + kPrivateServerName + "_") != std::string::npos) {
                std::filesystem::remove(entry.path(), ec);
            }
        }
        if (previousServer_) {
            setenv("JACK_DEFAULT_SERVER", previousServer_->c_str(), 1);
        } else {
            unsetenv("JACK_DEFAULT_SERVER");
        }
        unsetenv("JACK_NO_START_SERVER");
    }
    // JACK keeps at most eight servers on a machine: while other programs'
    // servers fill its table, the new one quits at once ("Too many servers
    // already active") and is started again until a place is free.
    bool waitUntilReady() {
        return waitForProgress([&] {
            if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
            }
            if (pid_ <= 0) {
                pid_ = spawn();
                return false;
            }
            return std::system("jack_lsp >/dev/null 2>&1") == 0;
        });
    }
    void pause() const { ::kill(pid_, SIGSTOP); }
    void resume() const { ::kill(pid_, SIGCONT); }
    void killNow() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        killed_ = true;
    }

private:
    static pid_t spawn() {
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // As the fixture's server: a client slowed by a busy machine is not thrown out.
        std::vector<std::string> args = {"jackd", "-n", kPrivateServerName, "--no-realtime", "-t", "10000", "-d", "dummy",
                                         "-r", "44100", "-p", "256"};
        std::vector<char*> argv;
        for (std::string& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawnp(&pid, "jackd", &quiet, nullptr, argv.data(), environ) != 0) {
            pid = -1;
        }
        posix_spawn_file_actions_destroy(&quiet);
        return pid;
    }
    // Stops a server so that it leaves JACK's table clean.
    static void stop(pid_t pid) {
        if (pid > 0) {
            ::kill(pid, SIGCONT);
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    static bool waitUntilAnswering() {
        return waitForProgress([] { return std::system("jack_lsp >/dev/null 2>&1") == 0; });
    }

    pid_t pid_ = -1;
    bool killed_ = false;
    std::optional<std::string> previousServer_;
};

class OutputRestartJackTest : public ::testing::Test {
protected:
    void SetUp() override {
        UserDefaults::resetStandard({});
        ASSERT_TRUE(server_.waitUntilReady()) << "the private jackd did not start";
        mgr_ = std::make_unique<DJPlaybackMgr>(
            DJPlaybackMgr::Parts{std::make_unique<PortAudioBackend>(), nullptr, nullptr});
        ASSERT_TRUE(mgr_->IsPrimaryStreamOpen());
        ramp_ = makeRampWav(dir_.path(), kRampFrames);
        sound_ = mgr_->CreateSound(ramp_.c_str(), true, false, -1.0f, true);
        ASSERT_NE(sound_, nullptr);
        sound_->Play();
        ASSERT_TRUE(waitForProgress([&] { return sound_->GetTrackTimePos() >= kResumedSeconds; }));
    }
    void TearDown() override {
        server_.resume();
        if (mgr_ && sound_ != nullptr) {
            mgr_->DeleteSound(sound_);
        }
        mgr_.reset();
        UserDefaults::resetStandard({});
    }

    // Restarts on another thread; the restart's result, or nothing when it
    // had not returned within the limit.
    std::optional<OutputRestartResult> restartWithinLimit() {
        auto restart = std::async(std::launch::async, [this] { return mgr_->Restart(); });
        if (restart.wait_for(kRestartReturnLimit) != std::future_status::ready) {
            server_.resume(); // let the stuck restart end before the test does
            restart.wait();
            return std::nullopt;
        }
        return restart.get();
    }

    PrivateJackServer server_;
    TempDir dir_;
    std::filesystem::path ramp_;
    std::unique_ptr<DJPlaybackMgr> mgr_;
    DJSound* sound_ = nullptr;
};

TEST_F(OutputRestartJackTest, RestartWhileTheServerIsStoppedReturnsAndSoundResumesOnTheNewStream) {
    server_.pause();
    const std::optional<OutputRestartResult> result = restartWithinLimit();
    ASSERT_TRUE(result.has_value()) << "the restart waited on the stopped server";
    EXPECT_EQ(*result, OutputRestartResult::OldOutputStillClosing);
    EXPECT_FALSE(mgr_->IsPrimaryStreamOpen()) << "the new stream cannot open before the old one has closed";

    server_.resume();
    ASSERT_TRUE(waitForProgress([&] { return mgr_->IsPrimaryStreamOpen(); }));
    const float reopenedAt = sound_->GetTrackTimePos();
    EXPECT_TRUE(waitForProgress([&] { return sound_->GetTrackTimePos() >= reopenedAt + kResumedSeconds; }))
        << "the sound stayed at " << sound_->GetTrackTimePos();
    // The next restart finds a healthy server again: the stream sounds on
    // the chosen output, so it is kept as it is.
    EXPECT_EQ(restartWithinLimit(), OutputRestartResult::Unchanged);
}

// A stream that stopped sounding is opened again on the same output; the
// connections the DJ made by hand (here: the channels crossed) carry over to
// the new ports instead of the library's own connections.
TEST_F(OutputRestartJackTest, AStreamOpenedAgainOnItsOutputKeepsTheConnectionsMadeByHand) {
    const std::vector<std::string> oldPorts = mgr_->PrimaryPortNames();
    ASSERT_EQ(oldPorts.size(), 2u);
    const OutputRouting byHand = {{"system:playback_2"}, {"system:playback_1"}};
    ASSERT_TRUE(JackPortRouting::Connect(oldPorts, byHand));
    ASSERT_EQ(JackPortRouting::Connections(oldPorts), byHand);

    server_.pause();
    const std::optional<OutputRestartResult> result = restartWithinLimit();
    ASSERT_TRUE(result.has_value()) << "the restart waited on the stopped server";
    EXPECT_EQ(*result, OutputRestartResult::OldOutputStillClosing) << "a stalled stream is opened again";
    server_.resume();
    std::vector<std::string> newPorts;
    ASSERT_TRUE(waitForProgress([&] {
        newPorts = mgr_->PrimaryPortNames();
        return newPorts.size() == 2 && newPorts != oldPorts;
    })) << "the stream was not opened again";
    EXPECT_EQ(JackPortRouting::Connections(newPorts), byHand);
    const float reopenedAt = sound_->GetTrackTimePos();
    EXPECT_TRUE(waitForProgress([&] { return sound_->GetTrackTimePos() >= reopenedAt + kResumedSeconds; }));
}

TEST_F(OutputRestartJackTest, AStreamTheServerDroppedIsSetAsideWithoutWaitingOnIt) {
    server_.killNow();
    ASSERT_TRUE(waitForProgress([&] { return mgr_->IsPrimaryStreamDropped(); }));
    const std::optional<OutputRestartResult> result = restartWithinLimit();
    ASSERT_TRUE(result.has_value()) << "the restart waited on the dropped stream";
    EXPECT_EQ(*result, OutputRestartResult::OldOutputLeftOpen);
    // Quitting does not wait on it either.
    auto close = std::async(std::launch::async, [this] { return mgr_->CloseStreams(); });
    EXPECT_EQ(close.wait_for(kRestartReturnLimit), std::future_status::ready);
}

TEST_F(OutputRestartJackTest, AServerKilledMidStreamIsSeenAsAStoppedOutputNamingTheDevice) {
    EXPECT_EQ(mgr_->CheckOutput().state, OutputState::Sounding);
    const std::string device = mgr_->CheckOutput().deviceName;
    EXPECT_FALSE(device.empty());
    server_.killNow();
    ASSERT_TRUE(waitForProgress([&] { return mgr_->CheckOutput().state == OutputState::Stopped; }))
        << "the output still counts as sounding after the server was killed";
    EXPECT_EQ(mgr_->CheckOutput().deviceName, device);
    // It stays stopped: nothing calls the stream any more (time passes on
    // purpose here, this sleep is not a wait).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(mgr_->CheckOutput().state, OutputState::Stopped);
}

// Without any sound server (these machines have no sound card either), the
// engine starts and says that it has no output instead of counting as
// sounding; once a server runs, the chooser's listing finds it and a restart
// opens it.
TEST(OutputWithoutServerJackTest, StartingWithNoServerReportsNoOutputAndAServerStartedLaterIsReached) {
    UserDefaults::resetStandard({});
    setenv("JACK_DEFAULT_SERVER", kPrivateServerName.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);
    auto mgr =
        std::make_unique<DJPlaybackMgr>(DJPlaybackMgr::Parts{std::make_unique<PortAudioBackend>(), nullptr, nullptr});
    // The first open runs on the stream thread; a slow machine (or a
    // sanitizer build) may still be trying when the constructor returns.
    OutputStatus status = mgr->CheckOutput();
    ASSERT_TRUE(test::waitUntil([&] {
        status = mgr->CheckOutput();
        return status.state != OutputState::Restarting;
    })) << "the first open never settled";
    EXPECT_NE(status.state, OutputState::Sounding);
    {
        PrivateJackServer server;
        ASSERT_TRUE(server.waitUntilReady());
        // A listing that outlasts the engine's wait answers the one before
        // it (made without the server); a later asking gets the new one.
        EXPECT_TRUE(test::waitUntil([&] { return !mgr->OutputDeviceNames().empty(); }))
            << "the server started later is not offered";
        // Likewise, a restart that outlasts the wait goes on on the stream thread.
        mgr->Restart();
        ASSERT_TRUE(test::waitUntil([&] {
            status = mgr->CheckOutput();
            return status.state != OutputState::Restarting;
        })) << "the restart never settled";
        EXPECT_EQ(status.state, OutputState::Sounding);
        const std::uint64_t blocks = mgr->PrimaryCallbackCount();
        EXPECT_TRUE(waitForProgress([&] { return mgr->PrimaryCallbackCount() > blocks + 10; }))
            << "the reopened output is not called";
        mgr.reset();
    }
    UserDefaults::resetStandard({});
}

} // namespace
} // namespace tw::test
