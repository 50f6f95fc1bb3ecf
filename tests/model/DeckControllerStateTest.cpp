// The deck controller's state, formulas and listeners, without an engine.

#include "DeckTestSupport.h"

#include "model/TWDeckController.h"
#include "model/TWDeckFormulas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace tw {
namespace {

using DeckFormulas::eqBands;
using DeckFormulas::EqInputs;

// Both constants are points on one curve, (2^(10 × level) − 1) / 2048, where level is the gain
// times the deck's share of the cross-fader. Level 1 gives 1023 / 2048 = 0.49951172, so even a
// fully open deck stays just under one half.
constexpr float kFullFader = 0.49951172f;
// Level 0.5 on the same curve: (2^5 − 1) / 2048 = 31 / 2048 = 0.015136719. Half the fader travel
// is therefore far less than half the engine gain.
constexpr float kHalfFader = 0.015136719f;

// --- formulas ----------------------------------------------------------------------

TEST(DeckFormulasTest, GainThroughTheCrossFaderCurve) {
    struct Case {
        float gain;
        float crossFader;
        float left;
        float right;
    };
    // A deck keeps its full share until the fader passes the middle towards the other side. At
    // 0.75 the left share is (1 − 0.75) × 2 = 0.5 while the right stays at 1. Gain and share
    // multiply before the curve is applied: gain 0.5 at fader 0.75 gives the left level 0.25,
    // hence the exponent 2.5 in the last case.
    const Case cases[] = {
        {1.0f, 0.5f, kFullFader, kFullFader},
        {1.0f, 0.75f, kHalfFader, kFullFader},
        {1.0f, 0.25f, kFullFader, kHalfFader},
        {1.0f, 0.0f, kFullFader, 0.0f},
        {1.0f, 1.0f, 0.0f, kFullFader},
        {0.5f, 0.5f, kHalfFader, kHalfFader},
        {0.0f, 0.5f, 0.0f, 0.0f},
        {0.5f, 0.75f, (std::pow(2.0f, 2.5f) - 1.0f) / 2048.0f, kHalfFader},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "gain " << c.gain << " cross-fader " << c.crossFader);
        // The last argument picks the side: true asks for the left deck's gain, false for the
        // right's. Both are checked for each fader position, so swapped sides would show in the
        // asymmetric cases.
        EXPECT_FLOAT_EQ(DeckFormulas::engineGain(c.gain, c.crossFader, true), c.left);
        EXPECT_FLOAT_EQ(DeckFormulas::engineGain(c.gain, c.crossFader, false), c.right);
    }
}

TEST(DeckFormulasTest, EqBandsWithKillsAndTheFilter) {
    // Builds the inputs of one case: three different knob values first, then the case's own
    // change. Since 0.2, 0.5 and 0.8 differ, each expected band shows which knob it came from:
    // bands 0 to 3 low, 4 to 6 mid, 7 to 9 high.
    auto in = [](auto tweak) {
        EqInputs e;
        e.low = 0.2f;
        e.mid = 0.5f;
        e.high = 0.8f;
        tweak(e);
        return e;
    };
    using Bands = std::array<float, 10>;
    struct Case {
        const char* what;
        EqInputs inputs;
        Bands expected;
    };
    // The filter is added after the kills and the sum is held at 0 from below. In the half filter
    // case band 2 is 0.2 − 0.25 × (10/9 − 0.5) = 0.047, while band 1 would be 0.2 − 0.25 × (20/9 −
    // 0.5) = −0.23 and so becomes 0.
    const Case cases[] = {
        {"knobs by group",
         in([](EqInputs&) {}),
         {0.2f, 0.2f, 0.2f, 0.2f, 0.5f, 0.5f, 0.5f, 0.8f, 0.8f, 0.8f}},
        {"low kill",
         in([](EqInputs& e) { e.lowKilled = true; }),
         {0, 0, 0, 0, 0.5f, 0.5f, 0.5f, 0.8f, 0.8f, 0.8f}},
        {"mid kill",
         in([](EqInputs& e) { e.midKilled = true; }),
         {0.2f, 0.2f, 0.2f, 0.2f, 0, 0, 0, 0.8f, 0.8f, 0.8f}},
        {"high kill",
         in([](EqInputs& e) { e.highKilled = true; }),
         {0.2f, 0.2f, 0.2f, 0.2f, 0.5f, 0.5f, 0.5f, 0, 0, 0}},
        {"filter on with Y 0 changes nothing",
         in([](EqInputs& e) {
             e.filterOn = true;
             e.filterX = 0.3f;
         }),
         {0.2f, 0.2f, 0.2f, 0.2f, 0.5f, 0.5f, 0.5f, 0.8f, 0.8f, 0.8f}},
        {"filter off ignores Y",
         in([](EqInputs& e) {
             e.filterX = 1.0f / 3.0f;
             e.filterY = 1.0f;
         }),
         {0.2f, 0.2f, 0.2f, 0.2f, 0.5f, 0.5f, 0.5f, 0.8f, 0.8f, 0.8f}},
        // Y 1 at X = 3/9: band 3 gains 0.5 (a killed band rises), the others
        // lose 10/9 per band of distance.
        {"full filter lifts a killed band at X",
         in([](EqInputs& e) {
             e.lowKilled = true;
             e.filterOn = true;
             e.filterX = 1.0f / 3.0f;
             e.filterY = 1.0f;
         }),
         {0, 0, 0, 0.5f, 0, 0, 0, 0, 0, 0}},
        // Y 0.5 at X = 3/9: band i moves by 0.25 × (0.5 − 10 × |i/9 − 1/3|).
        {"half filter",
         in([](EqInputs& e) {
             e.filterOn = true;
             e.filterX = 1.0f / 3.0f;
             e.filterY = 0.5f;
         }),
         {0, 0, 0.2f - 0.25f * (10.0f / 9.0f - 0.5f), 0.2f + 0.125f, 0.5f - 0.25f * (10.0f / 9.0f - 0.5f),
          0.5f - 0.25f * (20.0f / 9.0f - 0.5f), 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bands bands = eqBands(c.inputs);
        for (int i = 0; i < 10; ++i) {
            // A tolerance is used because the filter cases go through ninths, which floats cannot
            // hold exactly.
            EXPECT_NEAR(bands[i], c.expected[i], 1e-5f) << "band " << i;
        }
    }
}

TEST(DeckFormulasTest, SyncSpeedDoublesAndHalvesIntoTheSpeedRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float otherHeard;
        float median;
        std::optional<float> expected;
    };
    // The ratio is the other deck's heard tempo over this deck's median tempo. It is moved by
    // whole octaves towards the range and only then clamped, so 128 / 90 ends at 0.75 and no
    // longer matches the beat exactly. A zero or NaN on either side gives no speed at all, which
    // leaves the caller to keep the present one.
    const Case cases[] = {
        {120.0f, 120.0f, 1.0f},       {70.0f, 150.0f, 0.93333334f}, // 0.4667 doubled once
        {240.0f, 100.0f, 1.2f},                                     // 2.4 halved once
        {60.0f, 100.0f, 1.2f},                                      // 0.6 doubled once
        {128.0f, 90.0f, 0.75f},       // 1.4222 halved to 0.7111, kept at the lowest speed
        {100.0f, 0.0f, std::nullopt}, // no median tempo
        {0.0f, 120.0f, std::nullopt}, // the other deck is silent
        {nan, 120.0f, std::nullopt},  {120.0f, nan, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.otherHeard << " against " << c.median);
        const auto s = DeckFormulas::syncSpeed(c.otherHeard, c.median, 0.75f, 1.25f);
        // An assertion that stops the test here, since the lines below dereference the expected
        // value whenever a speed came back.
        ASSERT_EQ(s.has_value(), c.expected.has_value());
        if (s) {
            EXPECT_FLOAT_EQ(*s, *c.expected);
            EXPECT_GE(*s, 0.75f);
            EXPECT_LE(*s, 1.25f);
        }
    }
}

TEST(DeckFormulasTest, ATrackEndsWithinOneBlockOfItsLength) {
    // The margin lies between 0.01 s and 0.1 s: 9.99 of 10 counts as ended, 9.9 does not. A length
    // of 0 never counts as ended in these cases, even though the position has reached it, so a
    // deck without a known length is not taken for a finished one.
    const struct {
        float position, length;
        bool ended;
    } cases[] = {{10.0f, 10.0f, true},  {10.2f, 10.0f, true},  {9.99f, 10.0f, true},
                 {9.9f, 10.0f, false},  {0.0f, 0.0f, false},  {0.0f, 10.0f, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(DeckFormulas::hasTrackEnded(c.position, c.length), c.ended) << c.position << " of " << c.length;
    }
}

TEST(DeckFormulasTest, LoopBounds) {
    const std::vector<float> beats{10.0f, 10.5f, 11.0f};
    const std::vector<float> twoBeats{10.0f, 10.5f};
    const std::vector<float> sameBeat{10.0f, 10.0f};
    // Beats of uneven length, and a tempo change after the third.
    const std::vector<float> uneven{0.0f, 0.48f, 1.0f, 1.5f, 2.0f};
    // Beats 0.5 s apart up to 11.0, then 0.4 s apart. Four beats from 10.0 end at 11.8 by the
    // list, but would end at 12.0 if the first beat's length or the BPM of 120 were multiplied
    // out.
    const std::vector<float> faster{10.0f, 10.5f, 11.0f, 11.4f, 11.8f};
    struct Case {
        const char* what;
        DeckFormulas::LoopInputs in;
        std::optional<DeckFormulas::LoopBounds> expected;
    };
    // The arguments are: loop length in beats, the length before it (0 when there was no loop),
    // the play position, the old segment's start and end, the beat times, and the BPM.
    auto loop = [](float f, float p, float pos, float s1, float s2, std::span<const float> b, float bpm) {
        DeckFormulas::LoopInputs in;
        in.fraction = f;
        in.previousFraction = p;
        in.currentSeconds = pos;
        in.segmentStartSeconds = s1;
        in.segmentEndSeconds = s2;
        // The beat times are a span, so the inputs only borrow the vectors declared above, which
        // must live as long as the cases do.
        in.beatTimes = b;
        in.bpm = bpm;
        return in;
    };
    using B = DeckFormulas::LoopBounds;
    // A new loop starts at the nearest beat; 10.2 goes to 10.0. Shortening 10.0–11.0 from two
    // beats to one leaves 10.7 outside, so it moves back by the new length 0.5 to 10.2. For 1.5
    // beats from 10.5, one beat reaches 11.0 and half of the next 0.4 s beat gives 11.2. Eight
    // beats from 11.4 take one listed beat to 11.8, then seven more of 0.4 s to 14.6.
    const Case cases[] = {
        {"new loop from the nearest beat", loop(2, 0, 10.2f, 0, 0, beats, 120),
         B{10.0f, 11.0f, std::nullopt}},
        {"shorter loop wraps the position", loop(1, 2, 10.7f, 10.0f, 11.0f, beats, 120),
         B{10.0f, 10.5f, 10.2f}},
        {"longer loop keeps the position", loop(4, 2, 10.7f, 10.0f, 11.0f, beats, 120),
         B{10.0f, 12.0f, std::nullopt}},
        {"no beats, BPM 120", loop(4, 0, 30.0f, 0, 0, {}, 120), B{30.0f, 32.0f, std::nullopt}},
        {"no beats, no BPM: seconds", loop(4, 0, 30.0f, 0, 0, {}, 0), B{30.0f, 34.0f, std::nullopt}},
        {"last beat uses the BPM", loop(2, 0, 10.6f, 0, 0, twoBeats, 120), B{10.5f, 11.5f, std::nullopt}},
        {"last beat without BPM: 1 s beats", loop(2, 0, 10.6f, 0, 0, twoBeats, 0),
         B{10.5f, 12.5f, std::nullopt}},
        {"n beats last n beats of the list", loop(4, 0, 0.1f, 0, 0, uneven, 120), B{0.0f, 2.0f, std::nullopt}},
        {"n beats across a tempo change", loop(4, 0, 10.1f, 0, 0, faster, 120), B{10.0f, 11.8f, std::nullopt}},
        {"a fraction of the beat it falls in", loop(1.5f, 0, 10.6f, 0, 0, faster, 120),
         B{10.5f, 11.2f, std::nullopt}},
        {"past the list the last beat goes on", loop(8, 0, 11.4f, 0, 0, faster, 120),
         B{11.4f, 14.6f, std::nullopt}},
        {"beats at one time: refused", loop(2, 0, 10.0f, 0, 0, sameBeat, 120), std::nullopt},
        {"old segment of no length: refused", loop(1, 2, 10.0f, 10.0f, 10.0f, beats, 120), std::nullopt},
        {"old segment backwards: refused", loop(1, 2, 10.0f, 11.0f, 10.0f, beats, 120), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = DeckFormulas::loopBounds(c.in);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        // Refused inputs have no bounds to compare; the assertion above has already made sure that
        // the refusal was expected.
        if (!got) {
            continue;
        }
        EXPECT_FLOAT_EQ(got->startSeconds, c.expected->startSeconds);
        EXPECT_FLOAT_EQ(got->endSeconds, c.expected->endSeconds);
        // Whether the position moves is part of the result: an empty value means playback may go
        // on where it is, so an unexpected jump fails here.
        ASSERT_EQ(got->wrappedSeconds.has_value(), c.expected->wrappedSeconds.has_value());
        if (got->wrappedSeconds) {
            EXPECT_NEAR(*got->wrappedSeconds, *c.expected->wrappedSeconds, 1e-5f);
        }
    }
}

// --- the deck's state ---------------------------------------------------------------

class DeckStateTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for every test, so each one starts with fresh decks. The
    // thread running the test becomes the main thread, and work posted to it waits until the test
    // pumps it.
    test::TwoDecks decks_;
    TWDeckController& left() { return *decks_.left; }
    TWDeckController& right() { return *decks_.right; }
};

TEST_F(DeckStateTest, FreshDeckDefaults) {
    const TWDeckController& d = left();
    EXPECT_EQ(d.loi(), nullptr);
    EXPECT_FALSE(d.isPlayOn());
    EXPECT_FLOAT_EQ(d.gain(), 1.0f);
    EXPECT_FLOAT_EQ(d.eqLow(), 0.5f);
    EXPECT_FLOAT_EQ(d.eqMid(), 0.5f);
    EXPECT_FLOAT_EQ(d.eqHigh(), 0.5f);
    EXPECT_FLOAT_EQ(d.speed(), 1.0f);
    EXPECT_TRUE(d.isPitchLockOn());
    EXPECT_FALSE(d.isSpeedSyncOn());
    EXPECT_FALSE(d.isBRMOn());
    EXPECT_EQ(d.brmSize(), 8);
    // The beat remix map starts as the identity: slot n plays beat n.
    for (int slot = 0; slot < 8; ++slot) {
        EXPECT_EQ(d.brmValueAtTime(slot), slot);
    }
    EXPECT_FALSE(d.isLoopActive());
    // Minus one stands for a time that is not set, since 0 would be a valid position in a track.
    EXPECT_FLOAT_EQ(d.loopTime1(), -1.0f);
    EXPECT_FLOAT_EQ(d.loopTime2(), -1.0f);
    EXPECT_FLOAT_EQ(d.loopFraction(), 0.0f);
    for (int n = 0; n < 4; ++n) {
        EXPECT_FLOAT_EQ(d.cueTimeForNum(n), -1.0f);
    }
    // Cue numbers run from 0 to 3; one outside that range answers like an unset cue instead of
    // reading past the stored times.
    EXPECT_FLOAT_EQ(d.cueTimeForNum(4), -1.0f);
    EXPECT_FLOAT_EQ(d.cueTimeForNum(-1), -1.0f);
    const float x[] = {d.fxEchoX(),    d.fxBitcrushX(), d.fxWahwahX(),
                       d.fxFlangerX(), d.fxReverbX(),   d.fxFilterX()};
    // The six effects start spread evenly over the X axis at (k + 1.5) / 7: the echo at 1.5 / 7 =
    // 0.214, the filter at 6.5 / 7 = 0.929. The loop compares the stored floats exactly and the
    // formula only nearly, because its rounding may differ in the last digit.
    const float expected[] = {0.21428573f, 0.35714287f, 0.5f, 0.64285713f, 0.78571427f, 0.9285714f};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(x[k], expected[k]);
        EXPECT_NEAR(x[k], (k + 1.5f) / 7.0f, 1e-6f);
    }
    EXPECT_FALSE(d.isFXEchoOn() || d.isFXBitcrushOn() || d.isFXWahwahOn() || d.isFXFlangerOn() ||
                 d.isFXReverbOn() || d.isFXFilterOn());
    EXPECT_EQ(d.fxEchoY() + d.fxBitcrushY() + d.fxWahwahY() + d.fxFlangerY() + d.fxReverbY() + d.fxFilterY(),
              0.0f);
}

TEST_F(DeckStateTest, SidesSharedInstancesAndTheOtherDeck) {
    EXPECT_TRUE(left().isLeft());
    EXPECT_FALSE(right().isLeft());
    EXPECT_EQ(TWDeckController::sharedInstance_Left(), decks_.left);
    EXPECT_EQ(TWDeckController::sharedInstance_Right(), decks_.right);
    EXPECT_EQ(left().otherDeckController(), decks_.right);
    EXPECT_EQ(right().otherDeckController(), decks_.left);
}

TEST_F(DeckStateTest, KillHidesTheKnobValueWithoutLosingIt) {
    // The kill is a flag beside the knob value. The getter answers 0 while the flag is set, and
    // clearing it brings back 0.8 without anyone having to remember it.
    left().setEqLow(0.8f);
    left().setIsEQLowKilled(true);
    EXPECT_FLOAT_EQ(left().eqLow(), 0.0f);
    EXPECT_TRUE(left().isEQLowKilled());
    left().setIsEQLowKilled(false);
    EXPECT_FLOAT_EQ(left().eqLow(), 0.8f);
}

TEST_F(DeckStateTest, SettersWithoutATrackStoreClampedValuesAndRefuseNonFinite) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    left().setGain(1.7f);
    EXPECT_FLOAT_EQ(left().gain(), 1.0f);
    left().setGain(-0.2f);
    EXPECT_FLOAT_EQ(left().gain(), 0.0f);
    // The refused NaN leaves the last stored value, here the 0 from the clamp above, and does not
    // fall back to the default of 1.
    left().setGain(nan);
    EXPECT_FLOAT_EQ(left().gain(), 0.0f);
    // Infinity is refused too, not clamped: a clamp would have moved the knob to the top of its
    // range, but it stays at its default.
    left().setEqMid(inf);
    EXPECT_FLOAT_EQ(left().eqMid(), 0.5f);
    left().setSpeed(2.0f);
    EXPECT_FLOAT_EQ(left().speed(), 1.25f);
    left().setSpeed(0.1f);
    EXPECT_FLOAT_EQ(left().speed(), 0.75f);
    left().setSpeed(nan);
    EXPECT_FLOAT_EQ(left().speed(), 0.75f);
    left().setFxEchoX(nan);
    EXPECT_FLOAT_EQ(left().fxEchoX(), 0.21428573f);
    // Unclamped effect values are kept as given.
    left().setFxEchoY(1.5f);
    EXPECT_FLOAT_EQ(left().fxEchoY(), 1.5f);
}

TEST_F(DeckStateTest, BeatRemixSizeOnlyTakesGridSizes) {
    // The value comes first and the slot second: slot 0 now plays beat 3. This marks the 8-slot
    // map, so that the end of the test can recognise it.
    left().setBRMValue(3, 0);
    EXPECT_EQ(left().brmValueAtTime(0), 3);
    left().setBrmSize(3);
    EXPECT_EQ(left().brmSize(), 8);
    // Declared before the token, so that the registration ends before the listener goes; the
    // registered method holds the listener's address.
    test::CountingListener listener;
    auto token =
        left().addValueChangeListener(&listener, listener.method(), TWDeckController::ValueNames{"brmValue"});
    // Each grid size has a map of its own. A change of size switches to another map, so it is
    // announced under the name of the map's values.
    left().setBrmSize(4);
    EXPECT_EQ(left().brmSize(), 4);
    EXPECT_EQ(listener.calls, 1);
    for (int slot = 0; slot < 4; ++slot) {
        EXPECT_EQ(left().brmValueAtTime(slot), slot) << "the 4-slot map";
    }
    left().setBrmSize(8);
    EXPECT_EQ(left().brmValueAtTime(0), 3) << "the 8-slot map kept its entry";
}

// --- listeners ------------------------------------------------------------------------

TEST_F(DeckStateTest, ListenersHearTheNamesTheyAskedFor) {
    test::CountingListener some;
    test::CountingListener all;
    auto t1 =
        left().addValueChangeListener(&some, some.method(), TWDeckController::ValueNames{"eqLow", "eqMid"});
    // Without a list of names the listener hears every announcement.
    auto t2 = left().addValueChangeListener(&all, all.method());

    left().notifyOfChanges({"eqLow", "eqMid", "eqHigh"});
    EXPECT_EQ(some.calls, 1) << "once per announcement, however many names match";
    EXPECT_EQ(all.calls, 1);
    left().notifyOfChange("gain");
    EXPECT_EQ(some.calls, 1);
    EXPECT_EQ(all.calls, 2);
    // An announcement without names reaches the listeners that asked for certain names as well.
    left().notifyChangeListeners();
    EXPECT_EQ(some.calls, 2);
    EXPECT_EQ(all.calls, 3);
    // The sender is not told of its own change.
    left().notifyOfChange("eqLow", &some);
    left().notifyOfChanges({"eqLow"}, &all);
    // The first call skipped one listener and the second the other, so each count rose by one: 2
    // to 3 and 3 to 4.
    EXPECT_EQ(some.calls, 3);
    EXPECT_EQ(all.calls, 4);
    // Another deck's listeners hear nothing.
    right().notifyChangeListeners();
    EXPECT_EQ(some.calls, 3);
}

TEST_F(DeckStateTest, ReleasingTheTokenEndsTheRegistration) {
    test::CountingListener listener;
    auto token = left().addValueChangeListener(&listener, listener.method());
    left().notifyOfChange("gain");
    token.reset();
    left().notifyOfChange("gain");
    EXPECT_EQ(listener.calls, 1);
    // A token may outlive its deck.
    auto late = right().addValueChangeListener(&listener, listener.method());
    decks_.right.reset();
    late.reset();
}

TEST_F(DeckStateTest, ListenerMayReleaseItselfDuringAnAnnouncement) {
    test::CountingListener other;
    // Declared before the registration because the callback captures it by reference and releases
    // it from inside its own call.
    TWDeckController::ListenerToken self;
    int selfCalls = 0;
    self = left().addValueChangeListener(nullptr, [&] {
        ++selfCalls;
        self.reset();
    });
    auto t2 = left().addValueChangeListener(&other, other.method());
    left().notifyChangeListeners();
    left().notifyChangeListeners();
    EXPECT_EQ(selfCalls, 1);
    // The second listener heard both rounds, so a registration that disappears in the middle of an
    // announcement does not make the walk skip the next one.
    EXPECT_EQ(other.calls, 2);
}

TEST_F(DeckStateTest, MainThreadAnnouncementsWaitForTheMainThreadAndKeepTheirOrder) {
    std::vector<std::string> heard;
    auto t1 = left().addValueChangeListener(
        nullptr, [&] { heard.push_back("gain"); }, TWDeckController::ValueNames{"gain"});
    auto t2 = left().addValueChangeListener(
        nullptr, [&] { heard.push_back("speed"); }, TWDeckController::ValueNames{"speed"});
    std::thread midi([&] {
        left().notifyOfChangeOnMainThread("speed");
        left().notifyOfChange("gain"); // off the main thread: posted too
    });
    // Joining first means both posts are in the queue before it is looked at, and leaves the
    // vector to be touched by the test's own thread alone.
    midi.join();
    EXPECT_TRUE(heard.empty());
    decks_.mainThread->pump();
    EXPECT_EQ(heard, (std::vector<std::string>{"speed", "gain"}));
}

TEST_F(DeckStateTest, SettersFromAnotherThreadReachTheDeckOnlyOnTheMainThread) {
    test::CountingListener listener;
    auto token = left().addValueChangeListener(&listener, listener.method());
    const auto mainId = std::this_thread::get_id();
    std::thread midi([&] {
        for (int i = 1; i <= 50; ++i) {
            left().setGain(float(i) / 100.0f);
            // Odd steps kill and even steps restore. A fresh deck is not killed, so each of the 50
            // calls is a real change, and the last one, i = 50, leaves the kill off.
            left().setIsEQHighKilled(i % 2 == 1);
            left().setLoopFraction(2.0f);
            (void)left().gain(); // getters may be read anywhere
            (void)left().loi();
        }
    });
    midi.join();
    EXPECT_FLOAT_EQ(left().gain(), 1.0f) << "nothing changed before the main thread ran";
    EXPECT_EQ(listener.calls, 0);
    decks_.mainThread->pump();
    // The posted setters run in the order they were made, so the last one wins: 50 / 100 = 0.5.
    EXPECT_FLOAT_EQ(left().gain(), 0.5f);
    EXPECT_FALSE(left().isEQHighKilled());
    // The listener asked for every name, so this count also shows that the 50 gain and 50 loop
    // fraction calls on a deck without a track added no announcement to it.
    EXPECT_EQ(listener.calls, 50) << "each kill change announced";
    EXPECT_EQ(listener.lastThread, mainId);
}

} // namespace
} // namespace tw
