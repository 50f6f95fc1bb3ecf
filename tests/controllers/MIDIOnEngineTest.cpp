// End to end: bytes from a (fake) controller move real decks over the engine,
// and the decks' state comes back as LED messages.

#include "DecksOnEngineTest.h"
#include "MidiTestSupport.h"

#include "engine/api/DJAudioRef.h"
#include "model/DJController.h"

#include <cmath>
#include <thread>

namespace tw {
namespace {

using namespace tw::test;

// Each test sends raw bytes through the fake backend and the manager, then checks the deck, its
// audio handle or the bytes sent back. The MIDI fixture borrows the inherited main thread, so a
// single pump serves both the controller and the decks.
class MIDIOnEngineTest : public DecksOnEngineTest {
protected:
    void SetUp() override {
        DecksOnEngineTest::SetUp();
        midi_.emplace(mainThread_);
        midi_->addController(1);
        ASSERT_TRUE(midi_->manager->connectToDevice(1));
        DJController::setMIDISink(midi_->manager);
        // Drops anything sent while connecting and installing the sink, so leds() holds only what
        // the test itself causes.
        midi_->backend->clearSent();
    }
    void TearDown() override {
        // The sink goes first because the fixture's destructor gives up its manager, and the
        // fixture goes before the base class because that destructor still pumps the borrowed main
        // thread.
        DJController::setMIDISink(nullptr);
        midi_.reset();
        DecksOnEngineTest::TearDown();
    }
    // The controller plays the bytes on its own thread, then the main thread runs.
    void play(std::vector<Bytes> messages) {
        std::thread input([&] {
            for (const Bytes& m : messages) {
                midi_->backend->deliver(1, m);
            }
        });
        // Joining before the pump means every message has been delivered by then, so one pump can
        // run the work they queued.
        input.join();
        mainThread_->pump();
    }
    std::vector<Bytes> leds() const { return midi_->backend->sentTo(midi_->backend->destinationOf(1)); }

    std::optional<MidiFixture> midi_;
};

TEST_F(MIDIOnEngineTest, PlayButtonStartsTheTrackAndLightsItsLED) {
    left().setLoi(item("play.wav"));
    // A press followed by its release with value 0. The release must not toggle again: the deck
    // stays on and only one LED message appears.
    play({{0xB0, kLeft + kPlay, 0x7F}, {0xB0, kLeft + kPlay, 0x00}});
    EXPECT_TRUE(left().isPlayOn());
    EXPECT_TRUE(left().audioRef()->isPlaying());
    EXPECT_EQ(leds(), (std::vector<Bytes>{{0xB0, kLeftPlayLight, 0x7F}}));
    midi_->backend->clearSent();
    // The same code sent with status 0x90 instead of 0xB0 also toggles play, so the deck stops and
    // the light gets 0.
    play({{0x90, kLeft + kPlay, 0x7F}});
    EXPECT_FALSE(left().audioRef()->isPlaying());
    EXPECT_EQ(leds(), (std::vector<Bytes>{{0xB0, kLeftPlayLight, 0x00}}));
}

TEST_F(MIDIOnEngineTest, EQDialAndKillReachTheTrack) {
    right().setLoi(item("eq.wav"));
    const float before = right().audioRef()->hiFrequency();
    play({{0xB0, kRight + kEQHighDial, 0}});
    EXPECT_EQ(right().eqHigh(), 0.0f);
    EXPECT_NE(right().audioRef()->hiFrequency(), before);
    play({{0xB0, kRight + kEQLowKill, 0x7F}});
    EXPECT_TRUE(right().isEQLowKilled());
    // The kill's LED answers on the button's own code, 50 + 18 = 68, unlike play, whose light has
    // the separate code 110.
    EXPECT_EQ(leds(), (std::vector<Bytes>{{0xB0, kRight + kEQLowKill, 0x7F}}));
}

TEST_F(MIDIOnEngineTest, BendMovesAStoppedTrackAndCueSetMarksThePlayPosition) {
    left().setLoi(item("bend.wav"));
    play({{0xB0, kLeft + 28, 0x7F},
          {0xB0, kLeft + 28, 0x7F},
          {0xB0, kLeft + 27, 0x7F}}); // forward, forward, back
    // Two steps forward and one back leave one step of 0.01 s; the bend-by value of 1 below adds
    // another, giving 0.02 s.
    EXPECT_NEAR(left().audioRef()->currentTimePos(), 0.01f, 1e-3);
    play({{0xB0, kLeft + kBendBy, 0x01}});
    EXPECT_NEAR(left().audioRef()->currentTimePos(), 0.02f, 1e-3);
    // The set-cue button carries no position: the cue lands where the track is.
    play({{0xB0, kLeft + kCue1Set, 0x7F}});
    EXPECT_TRUE(std::isfinite(left().cueTime1()));
    EXPECT_NEAR(left().cueTime1(), 0.02f, 1e-3);
}

TEST_F(MIDIOnEngineTest, LoopButtonStartsABeatLoopOnTheTrack) {
    left().setLoi(item("loop.wav"));
    left().audioRef()->setBeatTimes({0.0f, 0.5f, 1.0f, 1.5f});
    play({{0xB0, kLeft + kLoopOn, 0x7F}});
    EXPECT_TRUE(left().isLoopActive());
    EXPECT_EQ(left().loopFraction(), 1.0f); // no earlier length: one beat
    EXPECT_TRUE(left().audioRef()->isLoopingSegment());
    // A resize value of 1 doubles the loop from 1 beat to 2.
    play({{0xB0, kLeft + kLoopResize, 0x01}});
    EXPECT_EQ(left().loopFraction(), 2.0f);
    play({{0xB0, kLeft + kLoopOn, 0x7F}});
    EXPECT_FALSE(left().isLoopActive());
    EXPECT_FALSE(left().audioRef()->isLoopingSegment());
}

TEST_F(MIDIOnEngineTest, JogAndLoadToDeckArePostedForTheirObservers) {
    // Must exist before play(), since it only collects what is posted after it registers.
    PostedMessages posted;
    play({{0xB0, kLeft + kJog, 0x7D}, {0xB0, kRight + kLoadTo, 0x7F}});
    const auto messages = posted.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(djMessageType(messages[0]), "DJMsg_soundImpulse");
    EXPECT_EQ(djMessageUInt32(messages[0], "id"), DJDeckIdLeft);
    // The jog value is a signed seven-bit number: 0x7D is 125, and 125 - 128 = -3.
    EXPECT_FLOAT_EQ(messages[0]["timeadd"].toDouble(), -3.0);
    EXPECT_EQ(djMessageType(messages[1]), "DJMsg_loadToDeck");
    EXPECT_EQ(djMessageUInt32(messages[1], "id"), DJDeckIdRight);
}

} // namespace
} // namespace tw
