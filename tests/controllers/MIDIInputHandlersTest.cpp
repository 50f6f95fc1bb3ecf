// The 106 MIDI input handlers on two real decks: the handler map, the
// message each message handler builds (with the "press" and "value 1.0"
// rules), and the deck work of the loop, bend and effect handlers, which
// happens on the main thread only.

#include "DeckTestSupport.h"

#include "controllers/MIDIInputHandlers.h"
#include "model/TWDeckController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

namespace tw {
namespace {

using Deck = TWDeckController;

// Goes through both lookups, control name to handler name and handler name to handler, so a wrong
// row shows up as a wrong message. An unknown control fails the test but also returns nullopt,
// which is what a handler without a message returns. The key is of the button type for dials and
// wheels too; the tests here tell controls apart by name and value.
std::optional<DJMessage> run(const std::string& control, float value) {
    const auto& map = midiControlMethodMap();
    auto it = map.find(control);
    if (it == map.end()) {
        ADD_FAILURE() << "no handler for " << control;
        return std::nullopt;
    }
    return callMIDIInputHandler(it->second, DJMIDIKey(control, DJMIDI_Type_Button, value));
}

TEST(MIDIInputHandlersTest, TheMapHas106RowsNamedAfterTheirControls) {
    const auto& rows = midiInputHandlerRows();
    // Stops the test on a wrong count, because the loop below indexes rows as far as 105.
    ASSERT_EQ(rows.size(), 106u);
    // The map is keyed by control name, so its size matches the row count only while no two rows
    // share a control.
    EXPECT_EQ(midiControlMethodMap().size(), 106u);
    // A sample of rows that pins the order of the table. Left and right blocks lie 50 rows apart
    // (pitch lock at 0 and 50, load at 21 and 71), and the shared mixer and library controls
    // include 100 and 105. The effect rows matter most, since their handler names differ from the
    // control names: "LeftWahSetX" leads to "_input_LeftFXWahwahSetX:".
    struct Row {
        std::size_t index;
        const char* control;
        const char* handler;
    } expected[] = {
        {0, "DJMIDIInput_LeftPitchLock_Btn", "_input_LeftPitchLock_Btn:"},
        {21, "DJMIDIInput_LoadToLeft_Btn", "_input_LoadToLeft_Btn:"},
        {32, "DJMIDIInput_LeftBitcrushOn", "_input_LeftFXBitcrushOn:"},
        {41, "DJMIDIInput_LeftReverbOn", "_input_LeftFXReverbOn:"},
        {44, "DJMIDIInput_LeftWahOn", "_input_LeftFXWahOn:"},
        {45, "DJMIDIInput_LeftWahSetX", "_input_LeftFXWahwahSetX:"},
        {49, "DJMIDIInput_LeftFilterSetY", "_input_LeftFXFilterSetY:"},
        {50, "DJMIDIInput_RightPitchLock_Btn", "_input_RightPitchLock_Btn:"},
        {71, "DJMIDIInput_LoadToRight_Btn", "_input_LoadToRight_Btn:"},
        {100, "DJMIDIInput_CrossFade_Dial", "_input_CrossFade_Dial:"},
        {105, "DJMIDIInput_LibrarySelect", "_input_LibrarySelect:"},
    };
    for (const Row& r : expected) {
        EXPECT_EQ(rows[r.index].control, r.control);
        EXPECT_EQ(rows[r.index].handler, r.handler);
    }
    // A set drops duplicates, so 106 names here together with 106 rows means that no two rows
    // share a handler.
    std::set<std::string> handlers;
    for (const auto& row : rows) {
        handlers.insert(row.handler);
    }
    EXPECT_EQ(handlers.size(), 106u);
    // A handler name that does not exist gives an empty result rather than a fault.
    EXPECT_FALSE(
        callMIDIInputHandler("_input_Nothing:", DJMIDIKey("x", DJMIDI_Type_Button, 1.0f)).has_value());
}

// Gives each test its own pair of decks. Work that a handler queues for the main thread stays
// pending until the test calls decks_.mainThread->pump(), which is how the tests below tell
// "queued" from "done".
class MIDIHandlersOnDecksTest : public ::testing::Test {
protected:
    Deck& deck(bool left) { return left ? *decks_.left : *decks_.right; }
    test::TwoDecks decks_;
};

// Runs the whole table once per deck. The handlers here leave the decks as they were, so each
// toggle row sees the starting state no matter how many rows ran before it, and the rows can be
// reordered freely.
TEST_F(MIDIHandlersOnDecksTest, MessageHandlersBuildTheirMessageForTheirDeck) {
    struct Case {
        const char* part; // the control after "DJMIDIInput_Left" / "DJMIDIInput_Right"
        float value;
        const char* type; // nullptr: no message
        const char* key;  // field to check
        double expected;  // its value (NaN: must be NaN)
    };
    // Pressing a cue's set button sends no position of its own: the message carries NaN as
    // "timepos". It needs a marker in the table because NaN never compares equal, not even to
    // itself.
    const double nan = std::nan("");
    // Toggle rows expect the opposite of the starting state: pitch lock begins on, so "dolock" is
    // 0, while sync, play and the kills begin off and give 1. Cue numbers in messages count from
    // 0, so button 4 sends "cueidx" 3. A button at 0.0 is a release and gives nothing, but a dial
    // or the jog wheel at 0.0 is a real value and still gives a message. Previous, next and stop
    // have handlers that answer nothing even when pressed.
    const Case cases[] = {
        {"PitchLock_Btn", 1.0f, "DJMsg_soundBeatLock", "dolock", 0}, // pitch lock starts on
        {"PitchLock_Btn", 0.0f, nullptr, nullptr, 0},
        {"Speed_Dial", 0.25f, "DJMsg_soundSpeedChanged", "speed", 0.25},
        {"Sync_Btn", 1.0f, "DJMsg_soundSync", "dosync", 1},
        {"Cue1Set_Btn", 1.0f, "DJMsg_soundSetCue", "cueidx", 0},
        {"Cue1Set_Btn", 1.0f, "DJMsg_soundSetCue", "timepos", nan},
        {"Cue1Set_Btn", 0.0f, nullptr, nullptr, 0},
        {"Cue2Set_Btn", 1.0f, "DJMsg_soundSetCue", "cueidx", 1},
        {"Cue3Set_Btn", 1.0f, "DJMsg_soundSetCue", "cueidx", 2},
        {"Cue4Set_Btn", 1.0f, "DJMsg_soundSetCue", "cueidx", 3},
        {"Cue1Jump_Btn", 1.0f, "DJMsg_soundJumpToCue", "cueidx", 0},
        {"Cue2Jump_Btn", 1.0f, "DJMsg_soundJumpToCue", "cueidx", 1},
        {"Cue3Jump_Btn", 1.0f, "DJMsg_soundJumpToCue", "cueidx", 2},
        {"Cue4Jump_Btn", 1.0f, "DJMsg_soundJumpToCue", "cueidx", 3},
        {"EQHigh_Dial", 0.75f, "DJMsg_soundSetTreble", "value", 0.75},
        {"EQMid_Dial", 0.5f, "DJMsg_soundSetMid", "value", 0.5},
        {"EQLow_Dial", 0.0f, "DJMsg_soundSetBass", "value", 0.0},
        {"EQHighKill_Btn", 1.0f, "DJMsg_soundMuteTreble", "domute", 1},
        {"EQMidKill_Btn", 1.0f, "DJMsg_soundMuteMid", "domute", 1},
        {"EQLowKill_Btn", 1.0f, "DJMsg_soundMuteBass", "domute", 1},
        {"EQLowKill_Btn", 0.0f, nullptr, nullptr, 0},
        {"Previous_Btn", 1.0f, nullptr, nullptr, 0},
        {"Next_Btn", 1.0f, nullptr, nullptr, 0},
        {"Stop_Btn", 1.0f, nullptr, nullptr, 0},
        {"Volume_Dial", 0.6f, "DJMsg_soundSetGain", "gain", 0.6},
        {"PlayPause_Btn", 1.0f, "DJMsg_soundPlaying", "isplaying", 1},
        {"PlayPause_Btn", 0.0f, nullptr, nullptr, 0},
        {"Jog_Wheel", -3.0f, "DJMsg_soundImpulse", "timeadd", -3},
        {"Jog_Wheel", 0.0f, "DJMsg_soundImpulse", "timeadd", 0},
    };
    for (bool left : {true, false}) {
        for (const Case& c : cases) {
            const std::string control = std::string("DJMIDIInput_") + (left ? "Left" : "Right") + c.part;
            SCOPED_TRACE(testing::Message() << control << " " << c.value << " " << (c.key ? c.key : ""));
            const auto message = run(control, c.value);
            if (!c.type) {
                EXPECT_FALSE(message.has_value());
                continue;
            }
            // Must stop the test here, as the lines below dereference the message.
            ASSERT_TRUE(message.has_value());
            EXPECT_EQ(djMessageType(*message), c.type);
            EXPECT_EQ(djMessageUInt32(*message, "id"), left ? DJDeckIdLeft : DJDeckIdRight);
            const double got = (*message)[c.key].toDouble(-1.0);
            if (std::isnan(c.expected)) {
                EXPECT_TRUE(std::isnan(got));
            } else {
                // The value travels as a float and is compared as a double: 0.6f widens to about
                // 0.60000002, so an exact comparison with 0.6 would fail.
                EXPECT_NEAR(got, c.expected, 1e-6);
            }
        }
        // Load buttons name their own deck.
        const auto load = run(left ? "DJMIDIInput_LoadToLeft_Btn" : "DJMIDIInput_LoadToRight_Btn", 1.0f);
        ASSERT_TRUE(load.has_value());
        EXPECT_EQ(djMessageType(*load), "DJMsg_loadToDeck");
        EXPECT_EQ(djMessageUInt32(*load, "id"), left ? DJDeckIdLeft : DJDeckIdRight);
    }
    // No deck state changed: message handlers only read.
    decks_.mainThread->pump();
    EXPECT_FALSE(deck(true).isPlayOn());
    EXPECT_TRUE(deck(true).isPitchLockOn());
}

// A toggle's message carries the wanted new state, worked out from the deck at the moment of the
// press.
TEST_F(MIDIHandlersOnDecksTest, TogglesSendTheOppositeOfTheDecksCurrentState) {
    deck(true).setIsPlayOn(false);
    deck(true).setIsEQLowKilled(true);
    deck(false).setIsSpeedSyncOn(false);
    // The states set above are brought into effect before a handler reads them.
    decks_.mainThread->pump();
    // The low kill was switched on above, so the press asks for it to be off. The table test
    // covers the other direction.
    EXPECT_EQ(djMessageBool(*run("DJMIDIInput_LeftEQLowKill_Btn", 1.0f), "domute"), false);
    // Two presses before the main thread has applied the first both read the old state.
    const auto first = run("DJMIDIInput_LeftPlayPause_Btn", 1.0f);
    // run() hands the message back and nothing here applies it, so the deck still reads as not
    // playing and the second press asks for play again instead of cancelling the first.
    const auto second = run("DJMIDIInput_LeftPlayPause_Btn", 1.0f);
    EXPECT_EQ(djMessageBool(*first, "isplaying"), true);
    EXPECT_EQ(djMessageBool(*second, "isplaying"), true);
}

// Pins a difference between the decks that has to survive any attempt to share code between them.
// For these five controls the left handler takes any value other than 0 as a press, whereas the
// right one wants exactly 1.0, so 0.5 acts on the left and does nothing on the right.
TEST_F(MIDIHandlersOnDecksTest, RightDeckPlayCueFourAndKillsActOnlyAtExactlyOne) {
    const char* parts[] = {"PlayPause_Btn", "Cue4Jump_Btn", "EQHighKill_Btn", "EQMidKill_Btn",
                           "EQLowKill_Btn"};
    for (const char* part : parts) {
        SCOPED_TRACE(part);
        EXPECT_TRUE(run(std::string("DJMIDIInput_Left") + part, 0.5f).has_value());
        // NaN is unequal to 0, so it passes a "not 0" test. It would fail an "equals 1" test.
        EXPECT_TRUE(run(std::string("DJMIDIInput_Left") + part, std::nanf("")).has_value()); // NaN is a press
        EXPECT_FALSE(run(std::string("DJMIDIInput_Right") + part, 0.5f).has_value());
        EXPECT_TRUE(run(std::string("DJMIDIInput_Right") + part, 1.0f).has_value());
    }
    // Other right-deck presses act at any value but 0.
    EXPECT_TRUE(run("DJMIDIInput_RightSync_Btn", 0.5f).has_value());
}

// These controls belong to no deck. The library wheel uses just the sign of its step: 2.0 moves
// down one row, -1.0 moves up one, and 0.0 gives no message.
TEST_F(MIDIHandlersOnDecksTest, MixerAndLibraryControls) {
    struct Case {
        const char* control;
        float value;
        const char* type;
    } cases[] = {
        {"DJMIDIInput_CrossFade_Dial", 0.3f, "DJMsg_soundSetCrossFade"},
        {"DJMIDIInput_Up", 1.0f, "DJMsg_boardUp"},
        {"DJMIDIInput_Up", 0.0f, nullptr},
        {"DJMIDIInput_Down", 1.0f, "DJMsg_boardDown"},
        {"DJMIDIInput_Left", 1.0f, "DJMsg_boardLeft"},
        {"DJMIDIInput_Right", 1.0f, "DJMsg_boardRight"},
        {"DJMIDIInput_LibrarySelect", 2.0f, "DJMsg_boardDown"}, // once, whatever the step
        {"DJMIDIInput_LibrarySelect", -1.0f, "DJMsg_boardUp"},
        {"DJMIDIInput_LibrarySelect", 0.0f, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.control << " " << c.value);
        const auto message = run(c.control, c.value);
        // Checks presence and absence in one go and stops on a mismatch, so the dereference below
        // is reached with a message in hand.
        ASSERT_EQ(message.has_value(), c.type != nullptr);
        if (c.type) {
            EXPECT_EQ(djMessageType(*message), c.type);
        }
    }
    // The dial's value goes into the message unscaled: 0.3 in, 0.3 out.
    EXPECT_NEAR((*run("DJMIDIInput_CrossFade_Dial", 0.3f))["crossfade"].toDouble(), 0.3, 1e-6);
}

// Unlike the message handlers, effect handlers return nothing and change the deck themselves, by
// way of the main thread's queue. Each row is therefore checked twice, before and after the pump.
TEST_F(MIDIHandlersOnDecksTest, EffectControlsChangeTheDeckOnTheMainThread) {
    struct Case {
        const char* part;
        float value;
        // Tells whether the deck shows the row's effect. It must be false at the start, or the
        // check before the pump fails, so a new row needs a value that differs from the deck's
        // initial one.
        std::function<bool(const Deck&)> changed;
    };
    // The control names and the deck's names differ for two effects: "Delay" drives the echo and
    // "Wah" drives the wahwah. The positions are compared exactly, which works because the same
    // float literal is sent and expected, with no arithmetic in between.
    const Case cases[] = {
        {"BitcrushOn", 1.0f, [](const Deck& d) { return d.isFXBitcrushOn(); }},
        {"BitcrushSetX", 0.1f, [](const Deck& d) { return d.fxBitcrushX() == 0.1f; }},
        {"BitcrushSetY", 0.2f, [](const Deck& d) { return d.fxBitcrushY() == 0.2f; }},
        {"DelayOn", 1.0f, [](const Deck& d) { return d.isFXEchoOn(); }},
        {"DelaySetX", 0.3f, [](const Deck& d) { return d.fxEchoX() == 0.3f; }},
        {"DelaySetY", 0.4f, [](const Deck& d) { return d.fxEchoY() == 0.4f; }},
        {"FlangerOn", 1.0f, [](const Deck& d) { return d.isFXFlangerOn(); }},
        {"FlangerSetX", 0.1f, [](const Deck& d) { return d.fxFlangerX() == 0.1f; }},
        {"FlangerSetY", 0.2f, [](const Deck& d) { return d.fxFlangerY() == 0.2f; }},
        {"ReverbOn", 1.0f, [](const Deck& d) { return d.isFXReverbOn(); }},
        {"ReverbSetX", 0.1f, [](const Deck& d) { return d.fxReverbX() == 0.1f; }},
        {"ReverbSetY", 0.2f, [](const Deck& d) { return d.fxReverbY() == 0.2f; }},
        {"WahOn", 1.0f, [](const Deck& d) { return d.isFXWahwahOn(); }},
        {"WahSetX", 0.1f, [](const Deck& d) { return d.fxWahwahX() == 0.1f; }},
        {"WahSetY", 0.2f, [](const Deck& d) { return d.fxWahwahY() == 0.2f; }},
        {"FilterOn", 1.0f, [](const Deck& d) { return d.isFXFilterOn(); }},
        {"FilterSetX", 0.1f, [](const Deck& d) { return d.fxFilterX() == 0.1f; }},
        {"FilterSetY", 0.2f, [](const Deck& d) { return d.fxFilterY() == 0.2f; }},
    };
    for (bool left : {true, false}) {
        for (const Case& c : cases) {
            const std::string control = std::string("DJMIDIInput_") + (left ? "Left" : "Right") + c.part;
            SCOPED_TRACE(control);
            // Handled on another thread, as the MIDI input thread does.
            std::thread([&] { EXPECT_FALSE(run(control, c.value).has_value()); }).join();
            EXPECT_FALSE(c.changed(deck(left))) << "changed before the main thread ran";
            decks_.mainThread->pump();
            EXPECT_TRUE(c.changed(deck(left)));
        }
        // A toggle's release does nothing; a second press turns it off again.
        run(std::string("DJMIDIInput_") + (left ? "Left" : "Right") + "BitcrushOn", 0.0f);
        decks_.mainThread->pump();
        EXPECT_TRUE(deck(left).isFXBitcrushOn());
        run(std::string("DJMIDIInput_") + (left ? "Left" : "Right") + "BitcrushOn", 1.0f);
        decks_.mainThread->pump();
        EXPECT_FALSE(deck(left).isFXBitcrushOn());
    }
}

// The group control decides from the echo and reverb and then sets its members alike. Each deck
// goes through on, off and a move of both axes.
TEST_F(MIDIHandlersOnDecksTest, EffectGroupTogglesEchoReverbAndOnTheLeftTheFilter) {
    for (bool left : {true, false}) {
        SCOPED_TRACE(left);
        Deck& d = deck(left);
        const std::string side = left ? "Left" : "Right";
        // Only the filter on: it is not asked, so the group turns on.
        d.setIsFXFilterOn(true);
        run("DJMIDIInput_" + side + "FXAllOn", 1.0f);
        decks_.mainThread->pump();
        EXPECT_TRUE(d.isFXEchoOn());
        EXPECT_TRUE(d.isFXReverbOn());
        EXPECT_TRUE(d.isFXFilterOn());
        run("DJMIDIInput_" + side + "FXAllOn", 1.0f);
        decks_.mainThread->pump();
        EXPECT_FALSE(d.isFXEchoOn());
        EXPECT_FALSE(d.isFXReverbOn());
        // The filter was on before the first press. On the left the group switched it off with the
        // others; on the right it was never touched and so is still on.
        EXPECT_EQ(d.isFXFilterOn(), !left); // the right deck's group has no filter
        run("DJMIDIInput_" + side + "FXAllXSet", 0.9f);
        run("DJMIDIInput_" + side + "FXAllYSet", 0.8f);
        decks_.mainThread->pump();
        EXPECT_EQ(d.fxEchoX(), 0.9f);
        EXPECT_EQ(d.fxReverbX(), 0.9f);
        EXPECT_EQ(d.fxEchoY(), 0.8f);
        EXPECT_EQ(d.fxReverbY(), 0.8f);
        // The comparison itself is the expected value: the left filter must have followed to 0.9,
        // and the right one must not have.
        EXPECT_EQ(d.fxFilterX() == 0.9f, left);
        EXPECT_EQ(d.fxFilterY() == 0.8f, left);
        // The flanger belongs to neither group, so its position must not follow.
        EXPECT_NE(d.fxFlangerX(), 0.9f);
    }
}

// Each step doubles or halves the remembered length, held between 0.25 and 8. Starting at 1, the
// steps up give 2, 4, 8 and then 8 again; the steps down run from 8 to 0.25 and stay there. The
// repeated last entry in each list is the check of the limit.
TEST_F(MIDIHandlersOnDecksTest, LoopResizeStepsThePreviousLengthWithinItsLimits) {
    Deck& d = deck(true);
    d.setLoopPreviousFraction(1.0f);
    decks_.mainThread->pump();
    const float up[] = {2.0f, 4.0f, 8.0f, 8.0f};
    for (float expected : up) {
        run("DJMIDIInput_LeftLoopFractionResize", 1.0f);
        decks_.mainThread->pump();
        EXPECT_EQ(d.loopPreviousFraction(), expected);
    }
    const float down[] = {4.0f, 2.0f, 1.0f, 0.5f, 0.25f, 0.25f};
    for (float expected : down) {
        run("DJMIDIInput_LeftLoopFractionResize", -1.0f);
        decks_.mainThread->pump();
        EXPECT_EQ(d.loopPreviousFraction(), expected);
    }
    // A step of 0 is no movement: the length stays at 0.25, where a step up would have given 0.5.
    run("DJMIDIInput_LeftLoopFractionResize", 0.0f);
    decks_.mainThread->pump();
    EXPECT_EQ(d.loopPreviousFraction(), 0.25f);
}

TEST_F(MIDIHandlersOnDecksTest, LoopAndBendControlsWithoutATrackChangeNothingUnsafe) {
    // Without a track the loop toggle cannot start a loop and the bends have no handle.
    for (const char* control :
         {"DJMIDIInput_LeftLoopOn_Btn", "DJMIDIInput_LeftBendBy", "DJMIDIInput_LeftBendForward",
          "DJMIDIInput_LeftBendBackward", "DJMIDIInput_RightBendBy"}) {
        SCOPED_TRACE(control);
        EXPECT_FALSE(run(control, 1.0f).has_value());
        // Pumping inside the loop runs each control's queued work while the deck still has no
        // track, so trouble in that work is reported under the name of its control.
        decks_.mainThread->pump();
    }
    EXPECT_FALSE(deck(true).isLoopActive());
}

} // namespace
} // namespace tw
