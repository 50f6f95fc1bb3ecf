// The MIDI manager and its devices on the fake backend: which devices can be
// connected, the auto-connect timer, connection faults (failed attempts,
// reconnection after a replug, disconnection while input arrives), input
// reaching the main thread, and the LED output of broadcast deck state.

#include "MidiTestSupport.h"

#include "model/ControllerMessageConversion.h"
#include "model/DJMessage.h"
#include "platform/LogVerbosity.h"

#include <atomic>
#include <thread>

namespace tw {
namespace {

using namespace tw::test;
using CMC = ControllerMessageConversion;

// Creating the manager opens the client with the backend; a status of 0 means success.
TEST(MIDIManagerTest, OpensItsClientByName) {
    MidiFixture f;
    EXPECT_EQ(f.backend->clientName(), MIDIManager::kClientName);
    EXPECT_EQ(f.manager->clientStatus(), 0);
}

// Built by hand rather than with MidiFixture, because the failing status has to be set on the
// backend before the manager is created.
TEST(MIDIManagerTest, AFailedClientLeavesAManagerThatCannotConnect) {
    UserDefaults::resetStandard({});
    MainThread::setMainThread(std::this_thread::get_id());
    auto main = std::make_shared<ManualMainThread>();
    MainThread::install(main);
    auto backend = std::make_shared<FakeMidiBackend>();
    backend->setCreateClientStatus(-2);
    auto manager = MIDIManager::create(backend);
    EXPECT_EQ(manager->clientStatus(), -2);
    MidiDeviceProperties p{1, "c", kTestMaker, kTestModel, 0, std::nullopt};
    backend->addDevice(p);
    // Whether a device can be connected is judged from its properties, so the answer stays true
    // without a working client. Connecting is what fails, and it must do so before a port is
    // opened.
    EXPECT_TRUE(manager->canConnectDevice(1));
    EXPECT_FALSE(manager->connectToDevice(1));
    EXPECT_EQ(backend->openPortCount(), 0);
    // The main thread is installed globally, so the timer is stopped and the queue emptied before
    // it is taken away, leaving nothing of this test to run in the next one.
    manager->stopAutoConnectTimer();
    main->pump();
    MainThread::install(nullptr);
}

// Covers one reason for refusal per device: 2 has an unknown model, 3 is offline, 4 names no
// maker, and 99 does not exist.
TEST(MIDIManagerTest, OnlyOnlineSupportedDevicesCanBeConnected) {
    MidiFixture f;
    f.addController(1);
    f.addController(2, "Other Model");
    f.addController(3, kTestModel, /*offline*/ true);
    MidiDeviceProperties noMaker;
    noMaker.uniqueID = 4;
    noMaker.model = kTestModel;
    noMaker.offline = 0;
    f.backend->addDevice(noMaker);

    // Being visible asks for less than being connectable: the offline, unsupported and incomplete
    // devices are all still listed.
    EXPECT_EQ(f.manager->visibleDevices().size(), 4u);
    EXPECT_TRUE(f.manager->canConnectDevice(1));
    for (std::int64_t id : {2, 3, 4, 99}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(f.manager->canConnectDevice(id));
    }
    // Connecting repeats the check itself instead of relying on the caller to ask first. A refused
    // device must not be left in the list either, in contrast to a supported one whose connection
    // attempt fails.
    EXPECT_FALSE(f.manager->connectToDevice(2));
    EXPECT_FALSE(f.manager->connectToDevice(4));
    EXPECT_FALSE(f.manager->connectToDevice(99));
    EXPECT_TRUE(f.manager->connectedDevices()->empty());
}

// Time is simulated, so the intervals are exact: 4.9 + 0.1 reaches the first tick at 5 s, and one
// more interval reaches the second at 10 s. With the preference off, the same ticks must connect
// nothing.
TEST(MIDIManagerTest, AutoConnectFollowsThePreferenceEveryFiveSeconds) {
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        MidiFixture f;
        f.setAutoConnect(on);
        f.addController(1);
        f.addController(2, "Unsupported");
        f.mainThread->advance(4.9);
        EXPECT_FALSE(f.manager->isDeviceConnected(1)); // the first tick comes after 5 s
        f.mainThread->advance(0.1);
        EXPECT_EQ(f.manager->isDeviceConnected(1), on);
        // A device that appears later is connected within one interval.
        f.addController(3);
        f.mainThread->advance(MIDIManager::kAutoConnectIntervalSeconds);
        EXPECT_EQ(f.manager->isDeviceConnected(3), on);
        // Six more ticks. They must neither pick up the unsupported device nor list the two
        // connected ones again, hence a size of 2 at the end.
        f.mainThread->advance(30.0);
        EXPECT_FALSE(f.manager->isDeviceConnected(2));
        EXPECT_EQ(f.manager->connectedDevices()->size(), on ? 2u : 0u);
    }
}

TEST(MIDIManagerTest, ConnectingSendsThePollMessageAndAConnectedDeviceIsOnlyPolledAgain) {
    MidiFixture f;
    f.addController(1);
    ASSERT_TRUE(f.manager->connectToDevice(1));
    const MidiEndpointRef dest = f.backend->destinationOf(1);
    EXPECT_EQ(f.backend->sentTo(dest), std::vector<Bytes>{kPoll});
    ASSERT_TRUE(f.manager->connectToDevice(1));
    // Asking again for a connected device succeeds but just sends the poll a second time. The
    // checks below show what must not be repeated: one list entry, two ports and one subscription,
    // since a second subscription would deliver each input twice.
    EXPECT_EQ(f.backend->sentTo(dest), (std::vector<Bytes>{kPoll, kPoll}));
    EXPECT_EQ(f.manager->connectedDevices()->size(), 1u);
    EXPECT_EQ(f.backend->openPortCount(), 2);
    EXPECT_EQ(f.backend->subscriptionCount(f.backend->sourceOf(1)), 1);
    const auto device = f.manager->connectedDevices()->front();
    EXPECT_EQ(device->attributes()->name, "Controller 1");
    EXPECT_EQ(device->trackWheelImpulse(), MIDIDevice::kTrackWheelImpulse);
}

// The timer retries for as long as a device stays unconnected, so anything a failed attempt left
// behind would pile up tick by tick.
TEST(MIDIManagerTest, FailingFirstConnectionsDoNotGrowTheListOrLeavePortsOpen) {
    struct Case {
        const char* what;
        // A pointer to a member function lets each row pick the backend fault to inject; its
        // argument is how many attempts are to fail.
        void (FakeMidiBackend::*inject)(int);
    } cases[] = {{"input port fails", &FakeMidiBackend::failInputPorts},
                 {"source connection fails", &FakeMidiBackend::failSourceConnections}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MidiFixture f;
        f.setAutoConnect(true);
        f.addController(1);
        ((*f.backend).*c.inject)(3);
        // Exactly three ticks, one for each injected fault, so the attempt after them is the first
        // that can succeed.
        f.mainThread->advance(3 * MIDIManager::kAutoConnectIntervalSeconds);
        // The first failed attempt makes the entry and the later ones reuse it. An entry in the
        // list is therefore no proof of a connection, and isDeviceConnected has to be asked for
        // that.
        EXPECT_EQ(f.manager->connectedDevices()->size(), 1u);
        EXPECT_FALSE(f.manager->isDeviceConnected(1)); // a failed subscription is not a connection
        // In the second case the input port had already been opened when the subscription failed,
        // so the failed attempt has to close it again.
        EXPECT_EQ(f.backend->openPortCount(), 0);
        // The poll message is held back until the connection stands.
        EXPECT_TRUE(f.backend->sentTo(f.backend->destinationOf(1)).empty());
        // The next tick succeeds with the same entry.
        f.mainThread->advance(MIDIManager::kAutoConnectIntervalSeconds);
        EXPECT_TRUE(f.manager->isDeviceConnected(1));
        EXPECT_EQ(f.manager->connectedDevices()->size(), 1u);
        EXPECT_EQ(f.backend->openPortCount(), 2);
        EXPECT_EQ(f.backend->subscriptionCount(f.backend->sourceOf(1)), 1);
    }
}

// Here the device returns with a new destination, while its unique id stays the same. The manager
// must find its old entry by that id and point it at the new address.
TEST(MIDIManagerTest, AReplugReconnectsTheSameEntryOnceWithTheNewDestination) {
    MidiFixture f;
    PostedMessages posted;
    f.addController(1);
    ASSERT_TRUE(f.manager->connectToDevice(1));
    const auto device = f.manager->connectedDevices()->front();
    // Has to be read before the device is removed, as the backend afterwards knows just the new
    // destination for this id.
    const MidiEndpointRef oldDest = f.backend->destinationOf(1);
    f.backend->removeDevice(1);
    EXPECT_FALSE(f.manager->isDeviceConnected(1));
    f.addController(1);
    ASSERT_TRUE(f.manager->connectToDevice(1));
    EXPECT_EQ(f.manager->connectedDevices()->size(), 1u);
    // The very same device object, so whoever kept hold of it across the replug still has the live
    // one.
    EXPECT_EQ(f.manager->connectedDevices()->front(), device);
    EXPECT_EQ(f.backend->openPortCount(), 2); // the old ports are gone
    EXPECT_EQ(device->destination(), f.backend->destinationOf(1));

    // One press is decoded once (a doubled input would toggle twice).
    EXPECT_EQ(f.backend->deliver(1, {0xB0, kUp, 0x7F}), 1);
    f.mainThread->pump();
    EXPECT_EQ(posted.messages().size(), 1u);
    // Drops the poll sent on connecting, so that the exact comparison below sees the light message
    // alone.
    f.backend->clearSent();
    f.manager->broadcastMessage(CMC::makeDictSoundPlaying(DJDeckIdLeft, true));
    EXPECT_EQ(f.backend->sentTo(f.backend->destinationOf(1)),
              (std::vector<Bytes>{{0xB0, kLeftPlayLight, 0x7F}}));
    EXPECT_TRUE(f.backend->sentTo(oldDest).empty());
}

// A controller unplugged and plugged in again at the same address: the
// system has dropped the old subscription, whether or not the main thread
// saw the device leave before it came back.
TEST(MIDIManagerTest, AControllerThatLeavesReadsDisconnectedAndOneThatReturnsIsConnectedAgain) {
    struct Case {
        const char* what;
        bool autoConnect;
        bool seenLeaving; // the main thread runs between unplugging and plugging back in
    } cases[] = {
        {"auto-connect on", true, true},
        {"auto-connect on, quick replug", true, false},
        {"auto-connect off", false, true},
        {"auto-connect off, quick replug", false, false},
    };
    // The two flags are independent. The first decides whether the manager may reconnect by
    // itself, the second whether it has handled the departure by the time the controller is back.
    // The outcome must depend on the first alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MidiFixture f;
        PostedMessages posted;
        f.setAutoConnect(c.autoConnect);
        f.addController(1);
        f.addController(2);
        ASSERT_TRUE(f.manager->connectToDevice(1));
        ASSERT_TRUE(f.manager->connectToDevice(2));
        const auto device = f.manager->connectedDevices()->front();
        const MidiEndpointRef source = f.backend->sourceOf(1);
        const MidiEndpointRef dest = f.backend->destinationOf(1);
        // Clears the work and messages of the first connection, so that the poll counted below can
        // only come from a reconnection.
        f.mainThread->pump();
        f.backend->clearSent();

        f.backend->unplug(1);
        if (c.seenLeaving) {
            // Away for a while: the timer's ticks leave it alone.
            f.mainThread->advance(2 * MIDIManager::kAutoConnectIntervalSeconds);
            EXPECT_FALSE(f.manager->isDeviceConnected(1));
            EXPECT_EQ(f.backend->openPortCount(), 2); // only the other controller's ports
            // Unplugging keeps the entry, unlike an explicit disconnect. That is what lets the
            // same device object come back into use further down.
            EXPECT_EQ(f.manager->connectedDevices()->size(), 2u); // still listed
        }
        ASSERT_TRUE(f.backend->plugBackIn(1));
        // With an unchanged address the manager cannot recognise the replug by comparing
        // endpoints, yet the subscription behind that address is dead.
        ASSERT_EQ(f.backend->sourceOf(1), source); // the same address
        f.mainThread->pump(); // no timer tick: the announcement alone

        EXPECT_EQ(f.manager->isDeviceConnected(1), c.autoConnect);
        // Without a reconnection the bytes reach nobody, which is why reporting the device as
        // connected at this point would be wrong.
        EXPECT_EQ(f.backend->deliver(1, {0xB0, kUp, 0x7F}), c.autoConnect ? 1 : 0);
        f.mainThread->pump();
        EXPECT_EQ(posted.messages().size(), c.autoConnect ? 1u : 0u);
        EXPECT_EQ(f.backend->sentTo(dest), c.autoConnect ? std::vector<Bytes>{kPoll} : std::vector<Bytes>{});
        // Two ports for each connected controller: 4 when both are up, 2 when just the second one
        // is.
        EXPECT_EQ(f.backend->openPortCount(), c.autoConnect ? 4 : 2);
        EXPECT_EQ(f.manager->connectedDevices()->front(), device);
        EXPECT_TRUE(f.manager->isDeviceConnected(2)); // the other one was never touched

        // Without auto-connect the user's connect brings it back.
        ASSERT_TRUE(f.manager->connectToDevice(1));
        EXPECT_TRUE(f.manager->isDeviceConnected(1));
        EXPECT_EQ(f.backend->deliver(1, {0xB0, kUp, 0x7F}), 1);
        EXPECT_EQ(f.backend->subscriptionCount(f.backend->sourceOf(1)), 1);
    }
}

// Disconnecting on purpose goes further than unplugging: input, ports and the list entry all go.
TEST(MIDIManagerTest, DisconnectingStopsInputAndRemovesTheEntry) {
    MidiFixture f;
    f.addController(1);
    ASSERT_TRUE(f.manager->connectToDevice(1));
    const auto first = f.manager->connectedDevices()->front();
    f.manager->disconnectFromDevice(1);
    EXPECT_TRUE(f.manager->connectedDevices()->empty());
    EXPECT_FALSE(f.manager->isDeviceConnected(1));
    EXPECT_EQ(f.backend->deliver(1, {0xB0, kUp, 0x7F}), 0);
    EXPECT_EQ(f.backend->openPortCount(), 0);
    f.manager->disconnectFromDevice(1); // not listed: nothing happens
    ASSERT_TRUE(f.manager->connectToDevice(1));
    // Since the entry was removed, the new connection makes a new device object instead of
    // reviving the old one.
    EXPECT_NE(f.manager->connectedDevices()->front(), first);
}

TEST(MIDIManagerTest, DisconnectWhileInputArrivesLeavesNoCallbackRunning) {
    // The overlap of the disconnect with a running callback differs from run to run, so the race
    // is tried several times, each with a fresh fixture.
    for (int round = 0; round < 20; ++round) {
        MidiFixture f;
        f.addController(1);
        ASSERT_TRUE(f.manager->connectToDevice(1));
        std::atomic<bool> stop{false};
        std::thread input([&] {
            while (!stop) {
                f.backend->deliver(1, {0xB0, kUp, 0x7F});
            }
        });
        // Each decoded press posts its message from inside the callback.
        while (f.mainThread->pendingCount() < 3) {
            std::this_thread::yield();
        }
        f.manager->disconnectFromDevice(1);
        // The queue is not pumped between here and the comparison, so the count can only rise, and
        // a rise would mean that a callback was still at work after the disconnect returned.
        const std::size_t atDisconnect = f.mainThread->pendingCount();
        // Gives the input thread, which goes on delivering, a chance to slip something through.
        for (int i = 0; i < 100; ++i) {
            std::this_thread::yield();
        }
        stop = true;
        // Joined before the count is read, so no delivery is still under way, and before the
        // fixture that the thread uses is destroyed.
        input.join();
        EXPECT_EQ(f.mainThread->pendingCount(), atDisconnect);
        f.mainThread->pump();
    }
}

// Input callbacks, broadcasts from another thread and connections on the
// main thread each take the backend's and the device's locks; they must all
// take them in one order (a cycle deadlocks, and ThreadSanitizer names it).
TEST(MIDIManagerTest, BroadcastsOffTheMainThreadWhileInputArrivesAndControllersComeAndGo) {
    MidiFixture f;
    f.addController(1);
    f.addController(2);
    // Device 1 stays connected throughout, which keeps input and broadcasts busy, while device 2
    // is the one that comes and goes.
    ASSERT_TRUE(f.manager->connectToDevice(1));
    std::atomic<bool> stop{false};
    std::atomic<int> delivered{0};
    std::atomic<int> broadcasts{0};
    std::thread input([&] {
        while (!stop) {
            delivered += f.backend->deliver(1, {0xB0, kUp, 0x7F});
        }
    });
    std::thread broadcaster([&] {
        const DJMessage playing = CMC::makeDictSoundPlaying(DJDeckIdLeft, true);
        while (!stop) {
            f.manager->broadcastMessage(playing);
            ++broadcasts;
        }
    });
    // Waits until both counters reach the given totals. The targets are passed by value, so a call
    // with "delivered + 1" fixes its goal at the time of the call instead of chasing the moving
    // counter.
    auto bothRan = [&](int input, int broadcast) {
        while (delivered < input || broadcasts < broadcast) {
            std::this_thread::yield();
        }
    };
    // Makes sure both threads are at work before the first connection is made.
    bothRan(1, 1);
    constexpr int kRounds = 200;
    for (int round = 1; round <= kRounds; ++round) {
        ASSERT_TRUE(f.manager->connectToDevice(2));
        f.manager->disconnectFromDevice(2);
        // Emptying the queue and the record of sent messages in each round keeps both from growing
        // with the two busy threads.
        f.mainThread->pump();
        f.backend->clearSent();
        // Ten times in the 200 rounds the main thread waits for fresh progress from both sides. If
        // one of them is stuck on a lock, the test hangs here instead of passing by luck.
        if (round % 20 == 0) {
            bothRan(delivered + 1, broadcasts + 1); // both still move
        }
    }
    stop = true;
    input.join();
    broadcaster.join();
    f.mainThread->pump();
    EXPECT_TRUE(f.manager->isDeviceConnected(1));
    // What remains are the two ports of device 1; the 200 connections of device 2 left none open.
    EXPECT_EQ(f.backend->openPortCount(), 2);
}

TEST(MIDIManagerTest, InputIsPostedOnTheMainThreadInArrivalOrder) {
    MidiFixture f;
    PostedMessages posted;
    f.addController(1);
    ASSERT_TRUE(f.manager->connectToDevice(1));
    // Six packets go in and three messages come out: the unknown code, the handler without an
    // answer and the release each drop out without disturbing the order of the rest.
    std::thread input([&] {
        f.backend->deliver(1, {0xB0, kUp, 0x7F});
        f.backend->deliver(1, {0xB0, 120, 0x7F});            // a code the mapping lacks
        f.backend->deliver(1, {0xB0, kLeft + 19, 0x7F});     // "previous": its handler answers nothing
        f.backend->deliver(1, {0xB0, kUp, 0x00});            // a release
        // The wheel sends a signed step in seven bits: 0x7E is 126, and 126 - 128 = -2. Two steps
        // still make a single "up".
        f.backend->deliver(1, {0xB0, kLibrarySelect, 0x7E}); // wheel -2: up once
        f.backend->deliver(1, {0xB0, kCrossFade, 0x7F});
    });
    input.join();
    EXPECT_TRUE(posted.messages().empty()); // nothing before the main thread runs
    f.mainThread->pump();
    const auto messages = posted.messages();
    // Stops on a wrong count, since the lines below index the first three messages.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(djMessageType(messages[0]), "DJMsg_boardUp");
    EXPECT_EQ(djMessageType(messages[1]), "DJMsg_boardUp");
    EXPECT_EQ(djMessageType(messages[2]), "DJMsg_soundSetCrossFade");
    // The top controller value, 0x7F, becomes the full dial value of 1.0.
    EXPECT_FLOAT_EQ(messages[2]["crossfade"].toDouble(), 1.0);
    // The packets came in on the input thread, yet each message has to be seen on the test's own
    // thread, which acts as the main thread.
    for (auto id : posted.threads()) {
        EXPECT_EQ(id, std::this_thread::get_id());
    }
}

// The reverse of input: a state message is turned back into the control's bytes. All six message
// types are tried with four ids and both states, 48 combinations in all.
TEST(MIDIManagerTest, BroadcastStateLightsTheMatchingLED) {
    struct Type {
        const char* what;
        // The builders share one signature, deck id and state, so a row can name its builder
        // directly.
        DJMessage (*make)(std::uint32_t, bool);
        std::uint8_t code; // the control's code on the left deck
    } types[] = {
        {"play", &CMC::makeDictSoundPlaying, kPlay},
        {"pitch lock", &CMC::makeDictSetBeatLock, kPitchLock},
        {"sync", &CMC::makeDictSetSync, kSync},
        {"bass kill", &CMC::makeDictMuteBass, kEQLowKill},
        {"mid kill", &CMC::makeDictMuteMid, kEQMidKill},
        {"treble kill", &CMC::makeDictMuteTreble, kEQHighKill},
    };
    MidiFixture f;
    f.addController(1);
    ASSERT_TRUE(f.manager->connectToDevice(1));
    const MidiEndpointRef dest = f.backend->destinationOf(1);
    for (const Type& t : types) {
        // Every id but the left deck's lights the right deck's LED.
        for (std::uint32_t id : {DJDeckIdLeft, DJDeckIdRight, DJDeckIdAny, 7u}) {
            for (bool on : {true, false}) {
                SCOPED_TRACE(testing::Message() << t.what << " id " << id << " on " << on);
                f.backend->clearSent();
                f.manager->broadcastMessage(t.make(id, on));
                // A control's code is an offset within its deck's block, so the same offset is
                // added to the left or the right base.
                std::uint8_t out = std::uint8_t(t.code + (id == DJDeckIdLeft ? kLeft : kRight));
                // The left play button is the one exception: its light has a code of its own,
                // apart from the code the button sends.
                if (t.code == kPlay && id == DJDeckIdLeft) {
                    out = kLeftPlayLight;
                }
                // Comparing the whole list also shows that one broadcast lights a single LED and
                // sends nothing besides.
                EXPECT_EQ(f.backend->sentTo(dest),
                          (std::vector<Bytes>{{0xB0, out, std::uint8_t(on ? 0x7F : 0)}}));
            }
        }
    }
    f.backend->clearSent();
    f.manager->broadcastMessage(CMC::makeDictSpeed(DJDeckIdLeft, 1.0f)); // no LED for it
    EXPECT_TRUE(f.backend->sent().empty());
}

// On this controller the decks share their note numbers and differ by channel, so the mapping must
// take the status byte into account in both directions.
TEST(MIDIManagerTest, AControllerWithADeckPerChannelDrivesAndLightsEachDeck) {
    MidiFixture f;
    PostedMessages posted;
    MidiDeviceProperties p;
    p.uniqueID = 9;
    p.name = "DDJ-ERGO MIDI 1";
    p.manufacturer = "PIONEER";
    p.model = "DDJ-ERGO";
    f.backend->addDevice(p, true, true);
    ASSERT_TRUE(f.manager->connectToDevice(9));
    const MidiEndpointRef dest = f.backend->destinationOf(9);

    // The same note on the two decks' channels: the right deck's, then the left deck's play button.
    f.backend->deliver(9, {0x91, 11, 0x7F});
    f.backend->deliver(9, {0x90, 11, 0x7F});
    f.mainThread->pump();
    const auto messages = posted.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(djMessageType(messages[0]), "DJMsg_soundPlaying");
    EXPECT_EQ(djMessageUInt32(messages[0], "id"), DJDeckIdRight);
    EXPECT_EQ(djMessageUInt32(messages[1], "id"), DJDeckIdLeft);

    // Lights go out on the channel the button came in on, with velocity 0x7F for on and 0 for off.
    // As with the other controller, an id that is not the left deck's goes to the right deck.
    struct Case {
        std::uint32_t id;
        bool on;
        Bytes led;
    } cases[] = {
        {DJDeckIdLeft, true, {0x90, 11, 0x7F}},
        {DJDeckIdLeft, false, {0x90, 11, 0x00}},
        {DJDeckIdRight, true, {0x91, 11, 0x7F}},
        {DJDeckIdAny, false, {0x91, 11, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " " << c.on);
        f.backend->clearSent();
        f.manager->broadcastMessage(CMC::makeDictSoundPlaying(c.id, c.on));
        EXPECT_EQ(f.backend->sentTo(dest), std::vector<Bytes>{c.led});
    }
    f.backend->clearSent();
    f.manager->broadcastMessage(CMC::makeDictMuteBass(DJDeckIdLeft, true)); // no kill buttons: nothing sent
    EXPECT_TRUE(f.backend->sentTo(dest).empty());
}

TEST(MIDIManagerTest, BroadcastsAndTestBytesReachEveryListedDevice) {
    MidiFixture f;
    f.manager->broadcastMessage(CMC::makeDictSoundPlaying(DJDeckIdLeft, true)); // none listed: nothing
    EXPECT_TRUE(f.backend->sent().empty());
    f.addController(1);
    f.addController(2);
    // Has a source but no destination. It can still be connected and listed, and sending has to
    // pass over it.
    f.addController(3, kTestModel, false, /*hasDestination*/ false);
    ASSERT_TRUE(f.manager->connectToDevice(1));
    ASSERT_TRUE(f.manager->connectToDevice(2));
    ASSERT_TRUE(f.manager->connectToDevice(3)); // input only
    f.backend->clearSent();
    f.manager->broadcastMessage(CMC::makeDictSoundPlaying(DJDeckIdRight, true));
    // Three devices are listed but only two have somewhere to send to.
    EXPECT_EQ(f.backend->sent().size(), 2u);

    f.backend->clearSent();
    // The bytes count upwards, so the 255 that are sent hold the distinct values 0 to 254, and a
    // packet cut at the wrong end or out of order would not match.
    Bytes big(300);
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = std::uint8_t(i);
    }
    f.manager->testSendData(big);
    for (std::int64_t id : {1, 2}) {
        const auto sent = f.backend->sentTo(f.backend->destinationOf(id));
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], Bytes(big.begin(), big.begin() + 255)); // one packet of the first 255 bytes
    }
    EXPECT_EQ(f.backend->sent().size(), 2u);
}

// Calls the device's message builders directly, without any input bytes, to pin their scaling.
TEST(MIDIManagerTest, MessageHelpers) {
    MidiFixture f;
    f.addController(1);
    ASSERT_TRUE(f.manager->connectToDevice(1));
    const auto& d = *f.manager->connectedDevices()->front();
    // Pan is stretched from 0...1 to -1...1: 0.25 * 2 - 1 = -0.5.
    EXPECT_FLOAT_EQ(d.handlePan(0.25f)["pan"].toDouble(), -0.5);
    EXPECT_EQ(djMessageType(d.handleMainVolume(0.5f)), "DJMsg_masterSetVolume");
    EXPECT_EQ(djMessageType(d.handleCrossFade(0.5f)), "DJMsg_soundSetCrossFade");
    // The flag says whether the left deck is meant, so false gives the right one. The movement is
    // scaled down to a tenth: 2.0 becomes 0.2.
    const DJMessage scratch = d.handleScratch(false, 2.0f);
    EXPECT_EQ(djMessageUInt32(scratch, "id"), DJDeckIdRight);
    EXPECT_FLOAT_EQ(scratch["timeadd"].toDouble(), 0.2);
    EXPECT_EQ(djMessageType(d.handleUp()), "DJMsg_boardUp");
    EXPECT_EQ(djMessageType(d.handleDown()), "DJMsg_boardDown");
}

TEST(MIDIManagerTest, AllOffSweepLightsThenDarkensEveryControlOverSixSeconds) {
    MidiFixture f;
    f.addController(1);
    ASSERT_TRUE(f.manager->connectToDevice(1));
    f.backend->clearSent();
    f.manager->connectedDevices()->front()->sendAllOffMessage();
    // Stops just short of a full second. Twenty messages by then fit a spacing of 50 ms, sent at 0
    // to 0.95 s.
    f.mainThread->advance(0.999);
    EXPECT_EQ(f.backend->sent().size(), 20u); // on for 0 ... 19
    f.mainThread->advance(5.0);
    const auto sent = f.backend->sent();
    // One "on" and one "off" for each of the codes 0 to 99. The last message is the "off" for 99,
    // so the sweep ends dark.
    ASSERT_EQ(sent.size(), 200u);
    EXPECT_EQ(sent.back().bytes, (Bytes{0xB0, 99, 0x00}));
}

TEST(MIDIManagerTest, DebugPrintingOfDevicesAndPackets) {
    // The trailing field is left empty and does not appear in the text, while offline is printed
    // as a number and the strings are quoted.
    MidiDeviceProperties p{7, "Deck", kTestMaker, kTestModel, 0, std::nullopt};
    EXPECT_EQ(describeMidiDeviceProperties(p), "{manufacturer = \"Tarnwave\"; model = \"Test Controller\"; "
                                               "name = \"Deck\"; offline = 0; uniqueID = 7; }");
    MidiFixture f;
    f.backend->addDevice(p);
    // Developer lines: printed at the debug level only.
    setConsoleLogLevel(LogLevel::Console);
    testing::internal::CaptureStdout();
    // The first argument is a position in the device list, where 0 is the one device added above.
    // Position 5 does not exist and must print nothing, not even its heading.
    f.manager->printMIDIObject(0, "first");
    f.manager->printMIDIObject(5, "none");
    const Bytes packet{0xB0, 0x01, 0x02};
    // Fetches the read callback and feeds it a packet by hand, with 42 as the timestamp; the bytes
    // come out as one run of hex digits, B0 01 02 as "b00102".
    MIDIManager::tempDJMIDIDeviceRead()(packet, 42);
    const std::string out = testing::internal::GetCapturedStdout();
    // The log level is global, so it is put back before the checks and later tests do not inherit
    // it.
    resetConsoleLogLevelForTesting();
    EXPECT_NE(out.find("--------------------\nPrinting object first\n{manufacturer"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("Printing object none"), std::string::npos);
    EXPECT_NE(out.find("Read a packet, timestamp 42...\n<b00102>"), std::string::npos) << out;
}

} // namespace
} // namespace tw
