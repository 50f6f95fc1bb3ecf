// DJ messages from the control surfaces reaching the decks: the deck-id rule,
// every handled type, values a peer must not be able to push through, and
// the broadcasts the decks send back.

#include "DeckTestSupport.h"

#include "QYCrashAndUpdate/QYEventLog.h"
#include "QYCrashAndUpdate/QYEventLogStore.h"
#include "model/ControllerMessageConversion.h"
#include "model/DJMessage.h"
#include "model/TWDeckController.h"
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tw {

// Reaches the pan handler, which no message type leads to.
struct TWDeckControllerTestAccess {
    // Calls the handler directly, so neither the message type nor the deck id is looked at on the
    // way in.
    static void msgPan(TWDeckController& deck, const Value& message) { deck.msgPan(message); }
};

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Neither a deck id nor 0, so decks without a track must ignore it.
constexpr std::uint32_t kSomeTrackUID = 12345;

// Kills have no names of their own here: a killed band is announced under the name of its EQ
// value, such as eqMid.
const std::vector<std::string> kAllValueNames{
    "loi",      "isPlayOn",      "gain",          "eqLow",     "eqMid",        "eqHigh",
    "speed",    "isSpeedSyncOn", "isPitchLockOn", "cueTime1",  "cueTime2",     "cueTime3",
    "cueTime4", "loopFraction",  "loopTime1",     "loopTime2", "isLoopActive", "brmValue"};

using Fields = std::vector<std::pair<std::string, Value>>;

// Type and id are written first and the extra fields after them.
DJMessage message(const std::string& type, std::uint32_t id, const Fields& fields) {
    DJMessage m = Value::dictionary();
    m.set("type", type);
    m.set("id", id);
    for (const auto& [key, value] : fields) {
        m.set(key, value);
    }
    return m;
}

// The type doubles as the notification name. A message that lacks a type, or is not a dictionary,
// therefore has to be posted by hand under a chosen name.
void post(const DJMessage& m) {
    NotificationCenter::defaultCenter().post(m["type"].toString(), nullptr, m);
}

// Everything a message can change on a deck without a track, as text.
std::string fingerprint(const TWDeckController& d) {
    // Two decks, or one deck at two moments, are compared by this text. Floats are written with
    // the stream's default of six significant digits, which is enough to tell the values used in
    // these tests apart.
    std::ostringstream out;
    out << d.isPlayOn() << ' ' << d.gain() << ' ' << d.eqLow() << ' ' << d.eqMid() << ' ' << d.eqHigh() << ' '
        << d.isEQLowKilled() << d.isEQMidKilled() << d.isEQHighKilled() << ' ' << d.speed() << ' '
        << d.isPitchLockOn() << d.isSpeedSyncOn() << ' ' << d.loopFraction() << ' ' << d.isLoopActive()
        << ' ';
    for (int n = 0; n < 4; ++n) {
        out << d.cueTimeForNum(n) << ',';
    }
    return out.str();
}

class DeckMessagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& deck : {decks_.left, decks_.right}) {
            // Refers to the fixture's own vector, so the callbacks that capture it stay valid
            // after the loop has ended.
            auto& heard = deck->isLeft() ? leftHeard_ : rightHeard_;
            for (const std::string& name : kAllValueNames) {
                // The callback is not told which value changed. Each name therefore gets its own
                // registration with a copy of the name, and the vectors show what was announced
                // and how often.
                tokens_.push_back(deck->addValueChangeListener(
                    nullptr, [&heard, name] { heard.push_back(name); }, TWDeckController::ValueNames{name}));
            }
        }
    }

    test::TwoDecks decks_;
    std::vector<std::string> leftHeard_;
    std::vector<std::string> rightHeard_;
    // Declared last and so destroyed first, before the vectors the callbacks write to and before
    // the decks.
    std::vector<TWDeckController::ListenerToken> tokens_;
};

// One message type with fields that move a fresh deck away from its defaults.
struct TypeCase {
    std::string type;
    Fields fields;
    // The value name whose listeners must be called once, or empty where the announcement is not
    // checked.
    std::string announced;
    // Must be false on an untouched deck, because the same test is used to show that a deck was
    // not reached.
    std::function<bool(const TWDeckController&)> changed;
};

const std::vector<TypeCase>& typeCases() {
    static const std::vector<TypeCase> cases{
        {"DJMsg_soundPlaying",
         {{"isplaying", false}},
         "isPlayOn",
         [](auto& d) {
             // The message says false, yet play goes on: the type toggles, and a fresh deck is
             // stopped.
             return d.isPlayOn();
         }},
        {"DJMsg_soundSpeedChanged",
         {{"speed", 0.0}},
         "speed",
         [](auto& d) {
             // The message has its own speed scale: 0.0 is the slow end and means 0.75, while 0.5
             // means the normal speed 1.0.
             return d.speed() == 0.75f;
         }},
        {"DJMsg_soundLoopOn",
         {{"ison", true}, {"fraction", 2.0}},
         "",
         [](auto& d) {
             return d.loopFraction() == 2.0f;
         }},
        {"DJMsg_soundSetCue",
         {{"cueidx", 2}, {"timepos", 12.5}},
         "cueTime3",
         [](auto& d) {
             // The index counts from 0, so 2 is the third cue. 12.5 has an exact float form, so ==
             // holds.
             return d.cueTime3() == 12.5f;
         }},
        {"DJMsg_soundSetGain",
         {{"gain", 0.3}},
         "gain",
         [](auto& d) {
             // The message carries a double, and the deck must end up with the float nearest to
             // 0.3. Any further arithmetic on the way could break this exact comparison.
             return d.gain() == 0.3f;
         }},
        {"DJMsg_soundSetTreble",
         {{"value", 0.2}},
         "eqHigh",
         [](auto& d) {
             return d.eqHigh() == 0.2f;
         }},
        {"DJMsg_soundSetMid",
         {{"value", 0.2}},
         "eqMid",
         [](auto& d) {
             return d.eqMid() == 0.2f;
         }},
        {"DJMsg_soundSetBass",
         {{"value", 0.2}},
         "eqLow",
         [](auto& d) {
             return d.eqLow() == 0.2f;
         }},
        {"DJMsg_soundMuteTreble",
         {{"domute", true}},
         "eqHigh",
         [](auto& d) {
             return d.isEQHighKilled();
         }},
        {"DJMsg_soundMuteMid",
         {{"domute", true}},
         "eqMid",
         [](auto& d) {
             return d.isEQMidKilled();
         }},
        {"DJMsg_soundMuteBass",
         {{"domute", true}},
         "eqLow",
         [](auto& d) {
             return d.isEQLowKilled();
         }},
        {"DJMsg_soundBeatLock",
         {{"dolock", true}},
         "isPitchLockOn",
         [](auto& d) {
             // Pitch lock is on by default and this type toggles too, so a message that asks for
             // the lock turns it off.
             return !d.isPitchLockOn();
         }},
        {"DJMsg_soundSync",
         {{"dosync", true}},
         "isSpeedSyncOn",
         [](auto& d) {
             return d.isSpeedSyncOn();
         }},
    };
    return cases;
}

TEST_F(DeckMessagesTest, EveryHandledTypeFollowsTheDeckIdRule) {
    struct Target {
        std::uint32_t id;
        bool left;
        bool right;
    };
    const Target targets[] = {{DJDeckIdLeft, true, false},
                              {DJDeckIdRight, false, true},
                              {DJDeckIdAny, true, true},
                              {kSomeTrackUID, false, false},
                              // A deck without a track counts its track id as 0.
                              {0, true, true}};
    for (const TypeCase& c : typeCases()) {
        for (const Target& t : targets) {
            SCOPED_TRACE(testing::Message() << c.type << " to id " << std::hex << t.id);
            // A new pair for each type and id. The toggling types would otherwise give a result
            // that depends on how many messages came before.
            test::TwoDecks fresh;
            std::vector<std::string> heardLeft;
            // Counts calls on the left deck for the one expected name. Types without such a name
            // register under a filler, and their count is not checked.
            auto token = fresh.left->addValueChangeListener(
                nullptr, [&] { heardLeft.push_back(c.announced); },
                TWDeckController::ValueNames{c.announced.empty() ? "none" : c.announced});
            const std::string rightBefore = fingerprint(*fresh.right);
            const std::string leftBefore = fingerprint(*fresh.left);
            post(message(c.type, t.id, c.fields));
            EXPECT_EQ(c.changed(*fresh.left), t.left);
            EXPECT_EQ(c.changed(*fresh.right), t.right);
            // The case's own test checks the one expected value. The fingerprint adds that a deck
            // the id does not address keeps all its other values as well.
            EXPECT_EQ(fingerprint(*fresh.left) != leftBefore, t.left);
            EXPECT_EQ(fingerprint(*fresh.right) != rightBefore, t.right);
            if (!c.announced.empty()) {
                EXPECT_EQ(heardLeft.size(), t.left ? 1u : 0u);
            }
        }
    }
}

TEST_F(DeckMessagesTest, UnhandledTypesAndMessagesWithoutIdOrTypeAreDropped) {
    const std::string left = fingerprint(*decks_.left);
    const std::string right = fingerprint(*decks_.right);
    for (const char* type : {"DJMsg_infoTimeBase", "DJMsg_soundTimePosChanged", "DJMsg_soundImpulse",
                             "DJMsg_soundAdded", "DJMsg_soundRemoved"}) {
        // The fields would change gain, speed and play if one of these types were taken for a
        // handled one.
        post(message(type, DJDeckIdAny, {{"gain", 0.1}, {"speed", 0.0}, {"isplaying", true}}));
    }
    DJMessage noId = Value::dictionary();
    noId.set("type", "DJMsg_soundSetGain");
    noId.set("gain", 0.1);
    post(noId);
    // The notification name alone is not enough: the type must also be inside the message.
    DJMessage noType = message("DJMsg_soundSetGain", DJDeckIdAny, {{"gain", 0.1}});
    noType.erase("type");
    NotificationCenter::defaultCenter().post("DJMsg_soundSetGain", nullptr, noType);
    NotificationCenter::defaultCenter().post("DJMsg_soundSetGain", nullptr, Value("not a dictionary"));
    EXPECT_EQ(fingerprint(*decks_.left), left);
    EXPECT_EQ(fingerprint(*decks_.right), right);
    // An empty record also rules out a value that was changed and then put back, which the
    // fingerprints would not show.
    EXPECT_TRUE(leftHeard_.empty());
    EXPECT_TRUE(rightHeard_.empty());
}

TEST_F(DeckMessagesTest, PlayAndPitchLockToggleWhateverTheMessageSays) {
    post(message("DJMsg_soundPlaying", DJDeckIdLeft, {{"isplaying", false}}));
    EXPECT_TRUE(decks_.left->isPlayOn());
    post(message("DJMsg_soundPlaying", DJDeckIdLeft, {{"isplaying", true}}));
    EXPECT_FALSE(decks_.left->isPlayOn());
    post(message("DJMsg_soundBeatLock", DJDeckIdLeft, {{"dolock", true}}));
    EXPECT_FALSE(decks_.left->isPitchLockOn());
    const auto plays = decks_.broadcasts->ofType("DJMsg_soundPlaying");
    ASSERT_EQ(plays.size(), 2u);
    // The broadcast carries the state after the toggle and not the value received: false came in
    // and true went out, then the other way round.
    EXPECT_TRUE(plays[0]["isplaying"].toBool());
    EXPECT_FALSE(plays[1]["isplaying"].toBool());
    EXPECT_EQ(plays[0]["id"].toInt(), DJDeckIdLeft);
    ASSERT_EQ(decks_.broadcasts->ofType("DJMsg_soundBeatLock").size(), 1u);
}

TEST_F(DeckMessagesTest, PeerValuesAreCheckedAtTheDoor) {
    struct Case {
        const char* what;
        DJMessage m;
        std::function<bool(const TWDeckController&)> holds;
    };
    const Case cases[] = {
        {"NaN gain", message("DJMsg_soundSetGain", DJDeckIdLeft, {{"gain", kNaN}}),
         [](auto& d) {
             // A NaN is refused outright, so the gain keeps its default of 1. Comparisons with NaN
             // are false, so a range check has to be written with that in mind.
             return d.gain() == 1.0f;
         }},
        {"infinite gain", message("DJMsg_soundSetGain", DJDeckIdLeft, {{"gain", kInf}}),
         [](auto& d) {
             return d.gain() == 1.0f;
         }},
        {"gain above 1 clamped", message("DJMsg_soundSetGain", DJDeckIdLeft, {{"gain", 5.0}}),
         [](auto& d) {
             return d.gain() == 1.0f;
         }},
        {"gain too large for a float", message("DJMsg_soundSetGain", DJDeckIdLeft, {{"gain", 1e300}}),
         [](auto& d) {
             // The largest float is about 3.4e38. 1e300 lies outside that range, and converting it
             // without a check first is undefined in C++.
             return d.gain() == 1.0f;
         }},
        {"negative EQ clamped", message("DJMsg_soundSetBass", DJDeckIdLeft, {{"value", -3.0}}),
         [](auto& d) {
             return d.eqLow() == 0.0f;
         }},
        {"NaN EQ", message("DJMsg_soundSetMid", DJDeckIdLeft, {{"value", kNaN}}),
         [](auto& d) {
             return d.eqMid() == 0.5f;
         }},
        {"NaN speed", message("DJMsg_soundSpeedChanged", DJDeckIdLeft, {{"speed", kNaN}}),
         [](auto& d) {
             return d.speed() == 1.0f;
         }},
        {"speed 0.5 is normal", message("DJMsg_soundSpeedChanged", DJDeckIdLeft, {{"speed", 0.5}}),
         [](auto& d) {
             return d.speed() == 1.0f;
         }},
        {"speed 2 is the fastest", message("DJMsg_soundSpeedChanged", DJDeckIdLeft, {{"speed", 2.0}}),
         [](auto& d) {
             return d.speed() == 1.25f;
         }},
        {"speed -1 is the slowest", message("DJMsg_soundSpeedChanged", DJDeckIdLeft, {{"speed", -1.0}}),
         [](auto& d) {
             return d.speed() == 0.75f;
         }},
        {"NaN loop length", message("DJMsg_soundLoopOn", DJDeckIdLeft, {{"ison", true}, {"fraction", kNaN}}),
         [](auto& d) {
             return d.loopFraction() == 0.0f;
         }},
        {"huge loop length bounded",
         message("DJMsg_soundLoopOn", DJDeckIdLeft, {{"ison", true}, {"fraction", 1000.0}}),
         [](auto& d) {
             // 64 is the longest loop a message can ask for.
             return d.loopFraction() == 64.0f;
         }},
        {"negative loop length made positive",
         message("DJMsg_soundLoopOn", DJDeckIdLeft, {{"ison", true}, {"fraction", -2.0}}),
         [](auto& d) {
             // The value is raised to the lower bound of 1/16. Its sign is not just dropped, which
             // would have given 2.
             return d.loopFraction() == 1.0f / 16.0f;
         }},
        {"cue index out of range",
         message("DJMsg_soundSetCue", DJDeckIdLeft, {{"cueidx", 4}, {"timepos", 3.0}}),
         [](auto& d) {
             // Valid indexes are 0 to 3, so 4 is the first one past the end.
             return d.cueTime1() == -1.0f && d.cueTime4() == -1.0f;
         }},
        {"NaN cue time without a track marks nothing",
         message("DJMsg_soundSetCue", DJDeckIdLeft, {{"cueidx", 0}, {"timepos", kNaN}}),
         [](auto& d) {
             // A NaN time asks for the play position, and a deck without a track has none to give.
             return d.cueTime1() == -1.0f;
         }},
        {"jump to cue 4 does nothing", message("DJMsg_soundJumpToCue", DJDeckIdLeft, {{"cueidx", 4}}),
         [](auto& d) {
             return !d.isLoopActive();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New decks for each case, so the expected defaults (gain 1, EQ 0.5, speed 1, cues -1)
        // really are the starting point.
        test::TwoDecks fresh;
        post(c.m);
        EXPECT_TRUE(c.holds(*fresh.left));
    }
    // An id that is not a whole 32-bit number reaches no deck.
    for (const Value& id :
         {Value(kNaN), Value(1.5), Value(-1), Value(std::int64_t(1) << 40), Value("left")}) {
        test::TwoDecks fresh;
        // Starts with id 0, which decks without a track accept, and then replaces it. A bad id
        // that ended up as 0 would change the gain: 2^40, for example, has 32 zero bits at its low
        // end and would become 0 if cut to 32 bits.
        DJMessage m = message("DJMsg_soundSetGain", 0, {{"gain", 0.2}});
        m.set("id", id);
        post(m);
        EXPECT_EQ(fresh.left->gain(), 1.0f);
        EXPECT_EQ(fresh.right->gain(), 1.0f);
    }
}

TEST_F(DeckMessagesTest, KillMessagesAlwaysBroadcastTheBandsStateWithTheDecksOwnId) {
    post(message("DJMsg_soundMuteMid", DJDeckIdAny, {{"domute", true}}));
    // The same message again changes nothing, but it is still broadcast: two posts to two decks
    // make four messages, while the listener heard one change.
    post(message("DJMsg_soundMuteMid", DJDeckIdAny, {{"domute", true}}));
    EXPECT_EQ(std::count(rightHeard_.begin(), rightHeard_.end(), "eqMid"), 1) << "announced when it changed";
    const auto sent = decks_.broadcasts->ofType("DJMsg_soundMuteMid");
    ASSERT_EQ(sent.size(), 4u);
    // The post was addressed to any deck. Each deck answers under its own id, the left one first.
    EXPECT_EQ(sent[0]["id"].toInt(), DJDeckIdLeft);
    EXPECT_EQ(sent[1]["id"].toInt(), DJDeckIdRight);
    for (const DJMessage& m : sent) {
        EXPECT_TRUE(m["domute"].toBool());
        EXPECT_TRUE(m.contains("timestamp"));
    }
    // This band was not killed, so nothing changes, yet a broadcast goes out. Unlike play and
    // pitch lock, kills take the value in the message and do not toggle.
    post(message("DJMsg_soundMuteBass", DJDeckIdRight, {{"domute", false}}));
    post(message("DJMsg_soundMuteTreble", DJDeckIdRight, {{"domute", true}}));
    ASSERT_EQ(decks_.broadcasts->ofType("DJMsg_soundMuteBass").size(), 1u);
    EXPECT_FALSE(decks_.broadcasts->ofType("DJMsg_soundMuteBass")[0]["domute"].toBool());
    EXPECT_TRUE(decks_.broadcasts->ofType("DJMsg_soundMuteTreble")[0]["domute"].toBool());
}

TEST_F(DeckMessagesTest, SyncBroadcastsTwiceWhenItChangesAndOnceWhenNot) {
    post(message("DJMsg_soundSync", DJDeckIdLeft, {{"dosync", true}}));
    auto sent = decks_.broadcasts->ofType("DJMsg_soundSync");
    ASSERT_EQ(sent.size(), 2u);
    for (const DJMessage& m : sent) {
        EXPECT_TRUE(m["dosync"].toBool());
        EXPECT_EQ(m["id"].toInt(), DJDeckIdLeft);
        // Sync broadcasts carry no timestamp, while the kill broadcasts do.
        EXPECT_FALSE(m.contains("timestamp"));
    }
    decks_.broadcasts->clear();
    // Sync is already on, so just the one broadcast that does not depend on a change is left.
    post(message("DJMsg_soundSync", DJDeckIdLeft, {{"dosync", true}}));
    EXPECT_EQ(decks_.broadcasts->ofType("DJMsg_soundSync").size(), 1u);
}

TEST_F(DeckMessagesTest, LoopFractionSetNeedsAnActiveLoopAndLoopOffBreaksIt) {
    // With no loop running there is nothing to resize, so the length stays at 0 and is not kept
    // for later.
    post(message("DJMsg_soundLoopFractionSet", DJDeckIdLeft, {{"fraction", 4.0}}));
    EXPECT_FLOAT_EQ(decks_.left->loopFraction(), 0.0f);
    post(message("DJMsg_soundLoopOn", DJDeckIdLeft, {{"ison", false}}));
    EXPECT_FALSE(decks_.left->isLoopActive());
}

TEST_F(DeckMessagesTest, MessagesAndSettersFromAnotherThreadActOnTheMainThread) {
    std::thread midi([&] {
        for (int i = 0; i < 20; ++i) {
            post(message("DJMsg_soundMuteTreble", DJDeckIdAny, {{"domute", true}}));
            post(message("DJMsg_soundSetGain", DJDeckIdRight, {{"gain", 0.25}}));
            decks_.left->setIsPitchLockOn(i % 2 == 0);
            decks_.left->setIsPlayOn(i % 2 == 0);
        }
    });
    // Joining first means the checks below do not race with the worker. All its work is queued by
    // now and none of it has run.
    midi.join();
    EXPECT_FLOAT_EQ(decks_.right->gain(), 1.0f);
    EXPECT_TRUE(decks_.broadcasts->messages().empty()) << "nothing happened off the main thread";
    // Runs the queued messages and setter calls on this thread, in which the decks may be changed.
    decks_.mainThread->pump();
    EXPECT_FLOAT_EQ(decks_.right->gain(), 0.25f);
    // The last round has i = 19, which is odd, so both switches end up off.
    EXPECT_FALSE(decks_.left->isPitchLockOn());
    EXPECT_FALSE(decks_.left->isPlayOn());
    // Play starts off, and the rounds set on, off, on and so forth, so each of the 20 calls is a
    // change.
    EXPECT_EQ(decks_.broadcasts->ofType("DJMsg_soundPlaying").size(), 20u);
    // Pitch lock starts on, so the first round, which sets it on, changes nothing and sends
    // nothing. That leaves 19.
    EXPECT_EQ(decks_.broadcasts->ofType("DJMsg_soundBeatLock").size(), 19u);
    // 20 messages times two decks. Kills broadcast even when the band is already killed.
    EXPECT_EQ(decks_.broadcasts->ofType("DJMsg_soundMuteTreble").size(), 40u);
    EXPECT_TRUE(decks_.left->isEQHighKilled() && decks_.right->isEQHighKilled());
    // Gain is announced for each message, although the value stays at 0.25 after the first one.
    EXPECT_EQ(std::count(rightHeard_.begin(), rightHeard_.end(), "gain"), 20);
}

// The pan handler only writes its event-log line: no message type leads to
// it, and whatever it is handed changes nothing and sends nothing.
TEST_F(DeckMessagesTest, PanHandlerOnlyLogsAndNoMessageReachesIt) {
    auto store = std::make_shared<EventLogMemoryStore>();
    QYEventLog::installStore(store);
    // Counts the log lines that carry the pan handler's tag. Other records in the store, and
    // records without a message text, are passed over.
    auto panLines = [&] {
        int lines = 0;
        for (const auto& record : store->read(QYEventLog::setUp().appIdentity)) {
            const auto message = record.find("Message");
            if (message != record.end() &&
                message->second.find("[TWDeckController _msg_pan:]") != std::string::npos) {
                ++lines;
            }
        }
        return lines;
    };
    const std::string leftBefore = fingerprint(*decks_.left);
    const std::string rightBefore = fingerprint(*decks_.right);

    struct Case {
        const char* what;
        Value m;
    };
    // The inputs reach from a proper message to a plain string, because the handler must accept
    // whatever it is given. One bears the other deck's id, which does not stop the left deck from
    // logging.
    const Case cases[] = {
        {"a pan message", message("DJMsg_soundSetPan", DJDeckIdLeft, {{"pan", 0.2}})},
        {"a pan that is not a number", message("DJMsg_soundSetPan", DJDeckIdLeft, {{"pan", kNaN}})},
        {"another deck's message", message("DJMsg_soundSetGain", DJDeckIdRight, {{"gain", 0.1}})},
        {"an empty dictionary", Value::dictionary()},
        {"not a dictionary", Value("pan")},
    };
    int expectedLines = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TWDeckControllerTestAccess::msgPan(*decks_.left, c.m);
        // One more line after each call, so no input is skipped and none is logged twice.
        EXPECT_EQ(panLines(), ++expectedLines);
    }
    for (const std::uint32_t id : {DJDeckIdLeft, DJDeckIdRight, DJDeckIdAny}) {
        post(message("DJMsg_soundSetPan", id, {{"pan", 0.9}}));
    }
    // Pumped before counting, so that a delivery put off to the main thread would show up too.
    decks_.mainThread->pump();
    EXPECT_EQ(panLines(), expectedLines) << "no message type leads to the pan handler";
    EXPECT_EQ(fingerprint(*decks_.left), leftBefore);
    EXPECT_EQ(fingerprint(*decks_.right), rightBefore);
    EXPECT_TRUE(leftHeard_.empty());
    EXPECT_TRUE(rightHeard_.empty());
    EXPECT_TRUE(decks_.broadcasts->messages().empty());
    // The log store is shared by the whole process, so it is taken out again before the next test.
    QYEventLog::installStore(nullptr);
}

} // namespace
} // namespace tw
