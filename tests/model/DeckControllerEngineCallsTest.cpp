// The engine calls a deck makes, recorded call by call in front of real track
// handles: the order of a load and of pushing every value, the old handle's
// stop on a clean replacement, the delayed start, marking a cue at the play
// position, and the analysis notice of the loaded track.

#include "DecksOnEngineTest.h"
#include "RecordingDeckHandle.h"

#include "engine/api/DJAudioRef.h"
#include "engine/api/DJCoreNotifications.h"
#include "model/TWDeckController.h"
#include "model/TWLibraryOutlineItem.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <thread>

namespace tw {
namespace {

namespace fs = std::filesystem;
using ItemPtr = std::shared_ptr<TWLibraryOutlineItem>;
using Call = test::DeckCallLog::Call;

// An input for the delayed start only. It must never appear among expected arguments, since NaN is
// near no number and expectCalls would always fail on it.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// What a deck should hold when it pushes its values; the fields a case does
// not set are a fresh deck's.
struct DeckValues {
    // Gain and cross-fader are the deck's own settings, not what the engine receives.
    // engineGainFor() turns them, together with the side, into the pushed number, so a new
    // combination needs a row in its table first.
    float gain = 1.0f;
    float crossFader = 0.5f;
    bool left = true;
    // Low, mid and high, in that order. Each value fans out over several engine bands in
    // eqCalls().
    std::array<float, 3> eq{0.5f, 0.5f, 0.5f}; // as the getters read them (0 while killed)
    float speed = 1.0f;
    bool pitchLock = true;
    bool brmOn = false;
    int brmSize = 8;
    // One map for each remix size of 2, 4, 8 and 16, so index 1 is the four-entry map. A fresh map
    // is the identity, each slot holding its own number.
    std::array<std::vector<int>, 4> maps{std::vector<int>{0, 1},
                                         {0, 1, 2, 3},
                                         {0, 1, 2, 3, 4, 5, 6, 7},
                                         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}};
    // -1 stands for a cue that is not set. It is pushed like a real time, so a load sends four cue
    // calls whatever the deck holds.
    std::array<float, 4> cues{-1.0f, -1.0f, -1.0f, -1.0f};
    // The x and y settings count only while the effect is on; pushCalls() expects zeros for an
    // effect that is off, whatever they hold.
    struct Fx {
        bool on = false;
        float x = 0.0f, y = 0.0f;
    };
    Fx echo, bitcrush, flanger, reverb, wahwah;
    // Adds one last "play" call to the expected push; false adds nothing, not a "stop".
    bool play = false;
};

// The engine gain of a deck, (2^(10 g) - 1) / 1024 x 0.5 with g the gain
// after the cross-fader, worked out by hand for the settings these tests use.
double engineGainFor(const DeckValues& v) {
    struct Case {
        float gain, crossFader;
        bool left;
        double engineGain;
    };
    // Results are written out rather than computed, so the tests don't lean on a second copy of
    // the formula. For g = 1 it gives (1024 - 1) / 1024 x 0.5 = 1023 / 2048; for g = 0.5, (32 - 1)
    // / 2048, about 0.0151.
    static const Case cases[] = {
        {1.0f, 0.5f, true, 1023.0 / 2048.0},  // g = 1
        {1.0f, 0.5f, false, 1023.0 / 2048.0}, // g = 1
        {0.5f, 0.5f, true, 31.0 / 2048.0},    // g = 0.5
        {0.5f, 0.75f, true, 0.0022738546},    // g = 0.5 x 2 x 0.25 = 0.25: (2^2.5 - 1) / 2048
    };
    for (const Case& c : cases) {
        // Exact float comparison works here because 0.5, 0.75 and 1 are stored without rounding. A
        // setting such as 0.1f must be written as the same float literal in both places to match.
        if (c.gain == v.gain && c.crossFader == v.crossFader && c.left == v.left) {
            return c.engineGain;
        }
    }
    // ADD_FAILURE records the failure but does not leave the function. The -1 returned next lies
    // below any gain the formula gives for g of 0 or more, so the comparison of the call fails as
    // well.
    ADD_FAILURE() << "no worked engine gain for gain " << v.gain << ", cross-fader " << v.crossFader;
    return -1.0;
}

// Spreads three knobs over ten engine bands: 0-3 take low, 4-6 mid and 7-9 high. With {0.2, 0,
// 0.9} that is four calls of 0.2, three of 0 and three of 0.9. The handle stays null because
// expectCalls() does not look at it.
std::vector<Call> eqCalls(const DeckValues& v) {
    std::vector<Call> out;
    for (int band = 0; band < 10; ++band) {
        const float value = band < 4 ? v.eq[0] : band < 7 ? v.eq[1] : v.eq[2];
        out.push_back({nullptr, "setEQ", {double(band), value}});
    }
    return out;
}

// The calls of pushing every value, in the order the deck must make them.
std::vector<Call> pushCalls(const DeckValues& v) {
    std::vector<Call> out;
    // The full list is 32 calls: 1 gain, 10 EQ, 4 for speed, pitch lock and remix state, 4 maps, 4
    // cues and 9 for effects. Play makes it 33. Moving any push below changes the order each test
    // here demands.
    out.push_back({nullptr, "setGain", {engineGainFor(v)}});
    for (Call& c : eqCalls(v)) {
        out.push_back(std::move(c));
    }
    out.push_back({nullptr, "setSpeed", {v.speed}});
    out.push_back({nullptr, "setSpeedPitchLocked", {double(v.pitchLock)}});
    out.push_back({nullptr, "setBeatRemixEnabled", {double(v.brmOn)}});
    out.push_back({nullptr, "setBeatRemixSize", {double(v.brmSize)}});
    for (const auto& map : v.maps) {
        // The braces make a vector of one element, the map's length, not a vector of that many
        // zeros. The map follows it, so {3, 1, 2, 3} is expected as the arguments 4, 3, 1, 2, 3.
        std::vector<double> args{double(map.size())};
        args.insert(args.end(), map.begin(), map.end());
        out.push_back({nullptr, "setBeatRemixData", args});
    }
    for (int n = 0; n < 4; ++n) {
        out.push_back({nullptr, "setCue", {double(n), v.cues[n]}});
    }
    // An effect that is off is expected as two zeros rather than as no calls, so the number of
    // calls stays the same whichever effects are on.
    auto pair = [&](const DeckValues::Fx& fx, const char* first, float a, const char* second, float b) {
        out.push_back({nullptr, first, {fx.on ? a : 0.0f}});
        out.push_back({nullptr, second, {fx.on ? b : 0.0f}});
    };
    pair(v.echo, "setChorusDisparity", v.echo.x, "setChorusThickness", v.echo.y);
    pair(v.bitcrush, "setBitcrusherWetLevel", v.bitcrush.x, "setBitcrusherBitLevel", v.bitcrush.y);
    out.push_back({nullptr, "setFlangerOn", {double(v.flanger.on)}});
    pair(v.reverb, "setReverbDecay", v.reverb.x, "setReverbWetness", v.reverb.y);
    // The axes are crossed here, unlike the other pairs: y goes first as the strength and x second
    // as the frequency. With x = 0.15 and y = 0.25 the calls carry 0.25, then 0.15.
    pair(v.wahwah, "setWahWahStrength", v.wahwah.y, "setWahWahFrequency", v.wahwah.x);
    // Play has to come last, so the handle holds every value before it is told to start.
    if (v.play) {
        out.push_back({nullptr, "play", {}});
    }
    return out;
}

// Puts a call list on one line, as in "setCue(2,1.25) play() ", so that a wrong count shows both
// lists in full.
std::string describe(const std::vector<Call>& calls) {
    std::ostringstream out;
    for (const Call& c : calls) {
        out << c.name << '(';
        for (std::size_t i = 0; i < c.args.size(); ++i) {
            out << (i ? "," : "") << c.args[i];
        }
        out << ") ";
    }
    return out.str();
}

// Same operations in the same order with the same arguments (handles are
// checked separately).
void expectCalls(const std::vector<Call>& actual, const std::vector<Call>& expected) {
    // The sizes must agree before the loop indexes both lists. A failed ASSERT leaves only this
    // helper; the calling test runs on.
    ASSERT_EQ(actual.size(), expected.size())
        << "actual:   " << describe(actual) << "\nexpected: " << describe(expected);
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "call " << i << " " << expected[i].name);
        EXPECT_EQ(actual[i].name, expected[i].name);
        ASSERT_EQ(actual[i].args.size(), expected[i].args.size());
        for (std::size_t a = 0; a < actual[i].args.size(); ++a) {
            // Arguments are compared with a tolerance because floats were widened to double on the
            // way, and the smallest worked gain is rounded to ten decimals.
            EXPECT_NEAR(actual[i].args[a], expected[i].args[a], 1e-6) << "argument " << a;
        }
    }
}

// Takes the first list by value and appends to that copy, so neither of the caller's lists
// changes.
std::vector<Call> concat(std::vector<Call> a, const std::vector<Call>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Gives both decks handles that write to one shared log, so a call that reaches the wrong deck
// shows up in the same list, in its true place. Tests clear the log after their preparation,
// leaving only the calls of the step they examine.
class DeckEngineCallsTest : public test::DecksOnEngineTest {
protected:
    void SetUp() override {
        test::DecksOnEngineTest::SetUp();
        left().setEngineHandleFactory(log_->factory());
        right().setEngineHandleFactory(log_->factory());
    }

    std::shared_ptr<test::DeckCallLog> log_ = std::make_shared<test::DeckCallLog>();
};

// Each case changes a deck that has no track, loads one, and compares the recorded calls with the
// push worked out from the values the deck should then hold.
TEST_F(DeckEngineCallsTest, ALoadPushesEveryValueInItsFixedOrderToTheNewHandleOnly) {
    struct Case {
        const char* what;
        bool newTrackChangesEffects;
        // Runs before the load, on the left deck and the cross-fader of its window.
        std::function<void(TWDeckController&, test::FakeCrossFader&)> before;
        DeckValues pushed;
        // Calls the load makes ahead of the push (the preference's EQ reset).
        bool eqResetFirst;
    };
    DeckValues everything;
    everything.gain = 0.5f;
    everything.crossFader = 0.75f;
    everything.eq = {0.2f, 0.0f, 0.9f};
    everything.pitchLock = false;
    everything.brmSize = 4;
    // The case that uses this sets the remix size to 4 and then calls setBRMValue(3, 0): value 3
    // goes to slot 0 of the four-entry map, and the other three maps stay as they were.
    everything.maps[1] = {3, 1, 2, 3};
    everything.echo = {true, 0.1f, 0.2f};
    everything.bitcrush = {true, 0.3f, 0.4f};
    everything.flanger = {true, 0.5f, 0.6f};
    everything.reverb = {true, 0.7f, 0.8f};
    everything.wahwah = {true, 0.15f, 0.25f};
    everything.play = true;
    // What survives when a new track changes the effects: gain, remix size and the mid kill stay.
    // The low knob goes from 0.2 back to 0.5, the changed map is the identity again, and echo and
    // reverb are pushed as zeros.
    DeckValues reset;
    reset.gain = 0.5f;
    reset.eq = {0.5f, 0.0f, 0.5f};
    reset.brmSize = 4;

    const Case cases[] = {
        {"a fresh deck", false, [](TWDeckController&, test::FakeCrossFader&) {}, DeckValues{}, false},
        {"every value changed before the load, play on", false,
         [](TWDeckController& d, test::FakeCrossFader& cf) {
             // For the left deck 0.75 halves the gain: 0.5 x 2 x 0.25 = 0.25, the last row of
             // engineGainFor().
             cf.value = 0.75f;
             d.setGain(0.5f);
             d.setEqLow(0.2f);
             d.setIsEQMidKilled(true);
             d.setEqHigh(0.9f);
             d.setSpeed(1.2f); // a load resets the speed
             d.setIsPitchLockOn(false);
             d.setBrmSize(4);
             d.setBRMValue(3, 0);
             d.setIsFXEchoOn(true);
             d.setFxEchoX(0.1f);
             d.setFxEchoY(0.2f);
             d.setIsFXBitcrushOn(true);
             d.setFxBitcrushX(0.3f);
             d.setFxBitcrushY(0.4f);
             d.setIsFXFlangerOn(true);
             d.setFxFlangerX(0.5f);
             d.setFxFlangerY(0.6f);
             d.setIsFXReverbOn(true);
             d.setFxReverbX(0.7f);
             d.setFxReverbY(0.8f);
             d.setIsFXWahwahOn(true);
             d.setFxWahwahX(0.15f);
             d.setFxWahwahY(0.25f);
             // With no track there is nothing to start yet; the wish is kept and becomes the last
             // call of the load's push.
             d.setIsPlayOn(true);
         },
         everything, false},
        {"a new track changes the effects", true,
         [](TWDeckController& d, test::FakeCrossFader&) {
             d.setGain(0.5f);
             d.setEqLow(0.2f);
             d.setIsEQMidKilled(true);
             d.setBrmSize(4);
             d.setBRMValue(3, 0);
             d.setIsFXEchoOn(true);
             d.setIsFXReverbOn(true);
         },
         reset, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh decks and a log of their own for each case, since settings left by one case would
        // show up in the next one's push.
        test::TwoDecks decks(mainThread_);
        auto log = std::make_shared<test::DeckCallLog>();
        decks.left->setEngineHandleFactory(log->factory());
        // The preference lives in the shared defaults, not in the deck, so it is written for every
        // case before the load and set back to false at the end.
        UserDefaults::standard().set(TWDeckController::kPrefNewTrackChangeEffects.name,
                                     Value(c.newTrackChangesEffects));
        c.before(*decks.left, *decks.window->crossFader);
        EXPECT_TRUE(log->calls().empty()) << "nothing reaches an engine before a load";

        decks.left->setLoi(item("load.wav"));
        const auto handle = decks.left->audioRef();
        ASSERT_NE(handle, nullptr);
        // With the reset, the ten EQ calls are expected twice, first from the reset and then
        // within the push: 42 calls instead of 32. Both rounds carry the values after the reset.
        const std::vector<Call> expected =
            c.eqResetFirst ? concat(eqCalls(c.pushed), pushCalls(c.pushed)) : pushCalls(c.pushed);
        const auto calls = log->calls();
        expectCalls(calls, expected);
        for (const Call& call : calls) {
            // expectCalls() ignores handles, so this is where a call to some other handle would be
            // caught.
            EXPECT_EQ(call.handle, handle.get()) << call.name;
        }
        decks.left->replaceLOI(nullptr, true);
        UserDefaults::standard().set(TWDeckController::kPrefNewTrackChangeEffects.name, Value(false));
    }
}

// The second push must repeat the whole list, with values changed since the load in their usual
// places, even though the handle has been given them before.
TEST_F(DeckEngineCallsTest, PushingAllValuesAgainKeepsTheOrderAndCarriesLaterChanges) {
    left().setLoi(item("push.wav"));
    // The name counts from 1 while the expected array counts from 0, so this is cues[2] below.
    left().setCueTime3(1.25f);
    left().setIsBRMOn(true);
    left().setIsFXFlangerOn(true);
    left().setFxFlangerX(0.4f);
    left().setIsPlayOn(true);
    // Drops the calls of the load and of the setters above, so the log holds one push only.
    log_->clear();

    left().updateAllValuesToAudioRef();
    DeckValues v;
    v.cues[2] = 1.25f;
    v.brmOn = true;
    v.flanger = {true, 0.4f, 0.0f}; // only its on state is pushed
    v.play = true;
    expectCalls(log_->calls(), pushCalls(v));
}

TEST_F(DeckEngineCallsTest, ACleanReplacementStopsTheOldHandleBeforeTheNewOneIsSetUp) {
    left().setLoi(item("old.wav"));
    // Kept as a bare address to compare with. It must not be dereferenced after the replacement,
    // when the deck no longer holds the handle.
    const DJAudioRef* old = left().audioRef().get();
    log_->clear();
    left().replaceLOI(item("new.wav"), true);
    const auto calls = log_->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].name, "stop");
    EXPECT_EQ(calls[0].handle, old);
    // The leading "stop" is not part of a push, so it is cut off before the comparison. Skipping
    // one element is valid only because the list was just asserted not to be empty.
    const std::vector<Call> rest(calls.begin() + 1, calls.end());
    expectCalls(rest, pushCalls(DeckValues{}));
    for (const Call& c : rest) {
        EXPECT_EQ(c.handle, left().audioRef().get());
    }

    log_->clear();
    left().replaceLOI(nullptr, true);
    EXPECT_EQ(log_->names(), std::vector<std::string>{"stop"}) << "emptying the deck reaches no other engine";
}

TEST_F(DeckEngineCallsTest, LoadingTheOtherDecksItemSetsUpOnlyTheCopysHandle) {
    const ItemPtr shared = item("shared.wav");
    left().setLoi(shared);
    const DJAudioRef* leftHandle = left().audioRef().get();
    log_->clear();
    right().setLoi(shared);
    // The right deck must end up with an item of its own; with a shared one the handle checks
    // below would mean nothing.
    ASSERT_NE(right().loi(), shared);
    DeckValues v;
    // Selects the right deck's row in engineGainFor(). With the cross-fader in the middle both
    // sides get 1023 / 2048.
    v.left = false;
    expectCalls(log_->calls(), pushCalls(v));
    for (const Call& c : log_->calls()) {
        EXPECT_NE(c.handle, leftHandle) << c.name;
        EXPECT_EQ(c.handle, right().audioRef().get()) << c.name;
    }
}

TEST_F(DeckEngineCallsTest, PlayAfterDelay) {
    struct Case {
        const char* what;
        bool loaded;
        float seconds;
        bool playOn;
        // Empty means the engine hears nothing. That covers both a refused time and a deck with no
        // track, which playOn tells apart.
        std::vector<Call> calls;
    };
    const Case cases[] = {
        {"counts down on the handle", true, 2.0f, true, {{nullptr, "playAfterCountdown", {2.0}}}},
        {"no countdown", true, 0.0f, true, {{nullptr, "playAfterCountdown", {0.0}}}},
        {"no track: play on for the next load", false, 2.0f, true, {}},
        {"not a number: refused", true, kNaN, false, {}},
        {"infinite: refused", true, std::numeric_limits<float>::infinity(), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.loaded) {
            left().setLoi(item("delay.wav"));
        }
        // Cleared after the load, whose push would otherwise be counted as calls of the delayed
        // start.
        log_->clear();
        decks_->broadcasts->clear();
        left().playAfterDelay(c.seconds);
        EXPECT_EQ(left().isPlayOn(), c.playOn);
        expectCalls(log_->calls(), c.calls);
        EXPECT_TRUE(decks_->broadcasts->messages().empty()) << "a delayed start is not broadcast";
        if (c.loaded && c.playOn) {
            EXPECT_NEAR(left().audioRef()->getCountdownSeconds(), c.seconds, 0.05);
        }
        // Play must be off again before the next row. The row without a track leaves it on, and
        // the refused row after it expects to find it off.
        left().setIsPlayOn(false);
        left().replaceLOI(nullptr, true);
    }
}

// markCueNow() counts cues from 1 to 4, the engine and cueTimeForNum() from 0 to 3, so number 3
// sets index 2. Numbers outside 1-4, and a deck with no track, must change nothing and reach no
// engine.
TEST_F(DeckEngineCallsTest, MarkCueNowSetsTheNumberedCueAtThePlayPosition) {
    struct Case {
        int num;
        bool loaded;
        int setsCue; // 0-3, or -1 for none
    };
    const Case cases[] = {{1, true, 0},  {2, true, 1},  {3, true, 2},   {4, true, 3},
                          {0, true, -1}, {5, true, -1}, {-1, true, -1}, {1, false, -1}};
    int fileNumber = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "markCueNow " << c.num << (c.loaded ? " loaded" : " empty"));
        if (c.loaded) {
            // A file of its own each time: the analysis cache keeps cues by path.
            const std::string name = "mark-" + std::to_string(++fileNumber) + ".wav";
            left().setLoi(item(name.c_str()));
            left().audioRef()->setTrackTimePosition(1.5f);
        }
        // Read back from the handle rather than taken as 1.5, so the checks hold even if the
        // handle settles on a slightly different position.
        const float now = c.loaded ? left().audioRef()->currentTimePos() : 0.0f;
        test::CountingListener listener;
        auto token = left().addValueChangeListener(&listener, listener.method(), std::nullopt);
        // Has to follow the reading of the position above, because currentTimePos is itself a
        // recorded call and would appear twice in the list.
        log_->clear();
        left().markCueNow(c.num);
        for (int n = 0; n < 4; ++n) {
            // Checks all four cues, so a mark that also touched a neighbour would fail: the others
            // must still read -1.
            EXPECT_FLOAT_EQ(left().cueTimeForNum(n), n == c.setsCue ? now : -1.0f) << n;
        }
        if (c.setsCue >= 0) {
            expectCalls(log_->calls(),
                        {{nullptr, "currentTimePos", {}}, {nullptr, "setCue", {double(c.setsCue), now}}});
            EXPECT_FLOAT_EQ(left().audioRef()->cueTime(c.setsCue), now);
            EXPECT_FLOAT_EQ(left().loi()->savedCueTime(c.setsCue), now) << "the cache keeps it";
        } else {
            EXPECT_TRUE(log_->calls().empty()) << describe(log_->calls());
        }
        EXPECT_EQ(listener.calls, 0) << "the caller announces the cue";
        left().replaceLOI(nullptr, true);
    }
}

// The analysis notice comes on the engine notification thread; the deck's
// listeners belong to the main thread, so "audioFinishedLoad" is announced
// there, and only while the notice's handle is still the deck's.
TEST_F(DeckEngineCallsTest, TheAnalysisNoticeIsAnnouncedOnTheMainThreadForTheLoadedHandleOnly) {
    struct Case {
        const char* what;
        bool otherDecksHandle;
        bool replaceBeforeMainThreadRuns;
        int heard;
    };
    const Case cases[] = {
        {"the loaded track", false, false, 1},
        {"the other deck's track", true, false, 0},
        {"a track replaced before the main thread ran", false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        left().setLoi(item("notice-left.wav"));
        right().setLoi(item("notice-right.wav"));
        test::CountingListener listener;
        auto token = left().addValueChangeListener(&listener, listener.method(),
                                                   TWDeckController::ValueNames{"audioFinishedLoad"});
        // Runs whatever the two loads left queued for the main thread before the count is set to
        // zero. The other way round, late announcements of the loads would be counted as the
        // notice's.
        mainThread_->pump();
        listener.calls = 0;
        const auto sent = c.otherDecksHandle ? right().audioRef() : left().audioRef();
        std::thread notices([&] {
            NotificationCenter::defaultCenter().post(DJCore_AudioSizeFinalNotif, sent.get(), {}, sent);
        });
        // Joining before the check means the post has returned, and it keeps "sent", captured by
        // reference, alive for as long as the thread uses it.
        notices.join();
        EXPECT_EQ(listener.calls, 0) << "nothing runs on the notification thread";
        if (c.replaceBeforeMainThreadRuns) {
            left().replaceLOI(item("notice-next.wav"), true);
            listener.calls = 0; // the load told every listener
        }
        // The handle is judged here, when the queued work runs, not when the notice was posted. In
        // the last case it was the deck's at the post but no longer is, so nothing is heard.
        mainThread_->pump();
        EXPECT_EQ(listener.calls, c.heard);
        if (c.heard) {
            // The test's own thread pumps the queue and so plays the main thread; a call made
            // directly from the posting thread would carry another id.
            EXPECT_EQ(listener.lastThread, std::this_thread::get_id());
        }
        token.reset();
        left().replaceLOI(nullptr, true);
        right().replaceLOI(nullptr, true);
    }
}

} // namespace
} // namespace tw
