// The controller registry and its broadcast: deliveries queued on the main
// thread in order, the MIDI side called at once under the registry lock, and
// broadcasts from other threads while the registry changes.

#include "model/DJController.h"
#include "model/ControllerMessageConversion.h"
#include "model/DJControllerIOSWiFi.h"
#include "model/DJControllerMIDI.h"
#include "model/DJMessageDefs.h"
#include "model/ModelServiceFakes.h"
#include "platform/MainThread.h"
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tw {
namespace {

using CMC = ControllerMessageConversion;

// A surface that records what reaches it and on which thread.
class RecordingConnection : public DJControllerConnection {
public:
    void sendMessage(const DJMessage& message) override {
        std::lock_guard lock(mutex);
        received.push_back(message);
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<DJMessage> messages() const {
        std::lock_guard lock(mutex);
        return received;
    }

    mutable std::mutex mutex;
    std::vector<DJMessage> received;
    std::vector<std::thread::id> threads;
};

// A manual main thread, a fake MIDI sink, and an empty registry before and
// after each test.
class DJControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        clearRegistry();
        MainThread::install(mainThread_);
    }
    void TearDown() override {
        mainThread_->pump();
        clearRegistry();
        MainThread::install(nullptr);
    }
    static void clearRegistry() {
        for (const auto& controller : DJController::registeredControllers()) {
            DJController::removeController(controller);
        }
    }
    // A registered remote controller wired to a recording connection.
    std::shared_ptr<RecordingConnection> connect() {
        auto connection = std::make_shared<RecordingConnection>();
        DJController::createIOSWiFiController()->setParentConnection(connection);
        connections_.push_back(connection);
        return connection;
    }

    std::shared_ptr<ManualMainThread> mainThread_ = std::make_shared<ManualMainThread>();
    testing::ScopedModelServices services_;
    std::vector<std::shared_ptr<RecordingConnection>> connections_;
};

TEST_F(DJControllerTest, RegistryKeepsCreationOrderAndRemovesOnce) {
    const auto a = DJController::createIOSWiFiController();
    const auto b = DJController::createMIDIController();
    const auto c = DJController::createIOSWiFiController();
    using List = std::vector<std::shared_ptr<DJController>>;
    EXPECT_EQ(DJController::registeredControllers(), (List{a, b, c}));

    DJController::removeController(b);
    EXPECT_EQ(DJController::registeredControllers(), (List{a, c}));
    // A second removal, null, and a controller never registered change nothing.
    DJController::removeController(b);
    DJController::removeController(nullptr);
    DJController::removeController(std::make_shared<DJControllerIOSWiFi>());
    EXPECT_EQ(DJController::registeredControllers(), (List{a, c}));
}

TEST_F(DJControllerTest, RegistryHoldsTheOnlyReferenceUntilRemoval) {
    std::weak_ptr<DJControllerIOSWiFi> weak = DJController::createIOSWiFiController();
    EXPECT_FALSE(weak.expired());
    DJController::removeController(weak.lock());
    EXPECT_TRUE(weak.expired());
}

TEST_F(DJControllerTest, BroadcastWithoutControllersStillReachesTheMIDISide) {
    DJController::broadcastDJMessage(CMC::makeDictSoundPlaying(DJDeckIdLeft, true));
    const auto received = services_.midi->received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(djMessageType(received[0].message), "DJMsg_soundPlaying");
    EXPECT_EQ(received[0].thread, std::this_thread::get_id());
    EXPECT_EQ(mainThread_->pendingCount(), 0u);
}

TEST_F(DJControllerTest, BroadcastWithoutAMIDISideReachesTheControllers) {
    DJController::setMIDISink(nullptr);
    const auto peer = connect();
    DJController::broadcastDJMessage(CMC::makeDictSetSync(DJDeckIdRight, true));
    mainThread_->pump();
    EXPECT_EQ(peer->messages().size(), 1u);
}

TEST_F(DJControllerTest, DeliveriesAreQueuedInConnectionOrderAndRunOnTheMainThreadLater) {
    const auto first = connect();
    const auto second = connect();
    std::vector<int> order;
    services_.midi->onMessage = [&](const DJMessage&) {
        // The MIDI side goes first: no peer has been sent anything yet.
        EXPECT_TRUE(first->messages().empty());
        EXPECT_TRUE(second->messages().empty());
    };

    const DJMessage play = CMC::makeDictSoundPlaying(DJDeckIdLeft, true);
    const DJMessage lock = CMC::makeDictSetBeatLock(DJDeckIdRight, false);
    DJController::broadcastDJMessage(play);
    DJController::broadcastDJMessage(lock);

    // Returned before any delivery ran: two per broadcast wait on the main thread.
    EXPECT_EQ(mainThread_->pendingCount(), 4u);
    EXPECT_TRUE(first->messages().empty());
    EXPECT_EQ(services_.midi->received().size(), 2u);

    EXPECT_EQ(mainThread_->pump(), 4u);
    EXPECT_EQ(first->messages(), (std::vector<DJMessage>{play, lock}));
    EXPECT_EQ(second->messages(), (std::vector<DJMessage>{play, lock}));
    for (const auto& thread : first->threads) {
        EXPECT_EQ(thread, std::this_thread::get_id());
    }
}

TEST_F(DJControllerTest, ADeliveryStillQueuedKeepsItsRemovedControllerAlive) {
    auto connection = std::make_shared<RecordingConnection>();
    auto controller = DJController::createIOSWiFiController();
    controller->setParentConnection(connection);
    std::weak_ptr<DJControllerIOSWiFi> weak = controller;

    DJController::broadcastDJMessage(CMC::makeDictMuteBass(DJDeckIdLeft, true));
    DJController::removeController(controller);
    controller.reset();
    EXPECT_FALSE(weak.expired());

    mainThread_->pump();
    EXPECT_EQ(connection->messages().size(), 1u);
    EXPECT_TRUE(weak.expired());
}

TEST_F(DJControllerTest, AControllerWhoseConnectionHasGoneSendsNothing) {
    auto connection = std::make_shared<RecordingConnection>();
    const auto controller = DJController::createIOSWiFiController();
    controller->setParentConnection(connection);
    EXPECT_EQ(controller->parentConnection(), connection);

    DJController::broadcastDJMessage(CMC::makeDictMuteMid(DJDeckIdRight, true));
    connection.reset();
    EXPECT_EQ(controller->parentConnection(), nullptr);
    mainThread_->pump(); // nothing to send through, nothing happens

    // A MIDI registry entry only logs what it is given.
    DJController::createMIDIController();
    DJController::broadcastDJMessage(CMC::makeDictMuteTreble(DJDeckIdLeft, false));
    EXPECT_EQ(mainThread_->pump(), 2u);
}

// The MIDI side runs on the broadcasting thread while the registry lock is
// held: a registration made meanwhile on another thread waits for it.
TEST_F(DJControllerTest, MIDISideRunsUnderTheRegistryLock) {
    std::atomic<bool> registered{false};
    std::atomic<bool> registeredDuringSink{true};
    std::thread registrar;
    services_.midi->onMessage = [&](const DJMessage&) {
        registrar = std::thread([&] {
            DJController::createIOSWiFiController();
            registered = true;
        });
        // Long enough for an unblocked registration to finish; a correct
        // registry never lets it finish at all while we are here.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        registeredDuringSink = registered.load();
    };
    DJController::broadcastDJMessage(CMC::makeDictSetSync(DJDeckIdLeft, false));
    registrar.join();
    EXPECT_FALSE(registeredDuringSink);
    EXPECT_TRUE(registered);
    EXPECT_EQ(DJController::registeredControllers().size(), 1u);
}

TEST_F(DJControllerTest, AnExceptionFromTheMIDISideEndsTheBroadcastAndFreesTheLock) {
    const auto peer = connect();
    services_.midi->onMessage = [](const DJMessage&) {
        throw std::runtime_error("device unplugged");
    };
    DJController::broadcastDJMessage(CMC::makeDictSoundPlaying(DJDeckIdRight, false));

    // The lock was released: the registry answers and takes another broadcast.
    services_.midi->onMessage = nullptr;
    EXPECT_EQ(DJController::registeredControllers().size(), 1u);
    DJController::broadcastDJMessage(CMC::makeDictSoundPlaying(DJDeckIdRight, true));
    mainThread_->pump();
    // The delivery queued before the throw still runs.
    ASSERT_EQ(peer->messages().size(), 2u);
    EXPECT_EQ(services_.midi->received().size(), 1u);
}

// Broadcasts from the animation thread (end-of-track stop) and the main
// thread at once, while peers connect and disconnect and the main thread
// runs the deliveries. Under ThreadSanitizer this checks the registry's
// locking; the counts check that nothing was lost or reordered.
TEST_F(DJControllerTest, BroadcastsFromAnotherThreadWhilePeersComeAndGo) {
    constexpr int kBroadcastsPerThread = 300;
    const auto steady = connect();
    std::atomic<bool> done{false};

    std::thread animation([] {
        for (int i = 0; i < kBroadcastsPerThread; ++i) {
            DJController::broadcastDJMessage(CMC::makeDictSetGain(DJDeckIdLeft, static_cast<float>(i)));
        }
    });
    std::thread peers([&] {
        while (!done) {
            auto transient = DJController::createIOSWiFiController();
            transient->setParentConnection(std::make_shared<RecordingConnection>());
            DJController::removeController(transient);
        }
    });
    for (int i = 0; i < kBroadcastsPerThread; ++i) {
        DJController::broadcastDJMessage(CMC::makeDictSetGain(DJDeckIdRight, static_cast<float>(i)));
        mainThread_->pump();
    }
    animation.join();
    done = true;
    peers.join();
    mainThread_->pump();

    // Each thread's broadcasts arrive in the order it made them.
    int nextLeft = 0;
    int nextRight = 0;
    for (const DJMessage& message : steady->messages()) {
        int& next = message["id"].toInt() == DJDeckIdLeft ? nextLeft : nextRight;
        EXPECT_EQ(message["gain"].toDouble(), next);
        ++next;
    }
    EXPECT_EQ(nextLeft, kBroadcastsPerThread);
    EXPECT_EQ(nextRight, kBroadcastsPerThread);
    EXPECT_EQ(services_.midi->received().size(), 2u * kBroadcastsPerThread);
}

TEST_F(DJControllerTest, BroadcastListenerObservesEveryTableType) {
    std::vector<std::string> seen;
    const auto tokens = DJControllerIOSWiFi::addBroadcastListener(
        [&](const Notification& notification) { seen.push_back(notification.name); });
    EXPECT_EQ(tokens.size(), kDJMessageDefCount);

    NotificationCenter::defaultCenter().post("DJMsg_connectionEchoServer");
    NotificationCenter::defaultCenter().post("DJMsg_soundWaveformValues");
    NotificationCenter::defaultCenter().post("DJMsg_notInTheTable");
    EXPECT_EQ(seen, (std::vector<std::string>{"DJMsg_connectionEchoServer", "DJMsg_soundWaveformValues"}));
}

} // namespace
} // namespace tw
