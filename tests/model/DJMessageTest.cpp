// The DJ message table, its builders, the typed readers and the checker that
// guards the decks against malformed or non-finite input.

#include "model/DJMessage.h"
#include "model/ControllerMessageConversion.h"
#include "model/DJMessageDefs.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tw {
namespace {

using CMC = ControllerMessageConversion;

// Doubles, because a Value is given these directly. Calls that need a float argument, such as
// makeDictSetCue, use numeric_limits<float> instead.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One row as the test expects it. The leading "type" field is left out because the test checks it
// once per row, so expected field f sits at table index f + 1 and a row holds fields.size() + 1
// fields. DJMsg_infoTimeBase lists one pair here and has two fields in the table. A vector keeps
// the order, which is compared as well.
struct ExpectedRow {
    const char* name;
    std::vector<std::pair<DJMsgFieldKind, const char*>> fields; // after "type"
};

// The table as the wire format fixes it: row order and field order matter.
const std::vector<ExpectedRow> kExpectedTable = {
    {"DJMsg_connectionEchoServer", {}},
    {"DJMsg_connectionEchoClient", {}},
    {"DJMsg_infoTimeBase", {{DJMsgFieldDouble, "time"}}},
    {"DJMsg_soundPlaying",
     {{DJMsgFieldUInt32, "id"}, {DJMsgFieldBool, "isplaying"}, {DJMsgFieldDouble, "timestamp"}}},
    {"DJMsg_soundSpeedChanged",
     {{DJMsgFieldUInt32, "id"}, {DJMsgFieldFloat, "speed"}, {DJMsgFieldDouble, "timestamp"}}},
    {"DJMsg_soundTimePosChanged",
     {{DJMsgFieldUInt32, "id"}, {DJMsgFieldFloat, "timepos"}, {DJMsgFieldDouble, "timestamp"}}},
    {"DJMsg_soundScratch",
     {{DJMsgFieldUInt32, "id"},
      {DJMsgFieldFloat, "timepos"},
      {DJMsgFieldFloat, "timetomove"},
      {DJMsgFieldDouble, "timestamp"}}},
    {"DJMsg_soundFreeze",
     {{DJMsgFieldUInt32, "id"}, {DJMsgFieldBool, "isfrozen"}, {DJMsgFieldDouble, "timestamp"}}},
    {"DJMsg_soundImpulse",
     {{DJMsgFieldUInt32, "id"}, {DJMsgFieldFloat, "timeadd"}, {DJMsgFieldDouble, "timestamp"}}},
    {"DJMsg_soundSegment",
     {{DJMsgFieldUInt32, "id"},
      {DJMsgFieldBool, "dosegment"},
      {DJMsgFieldFloat, "timepos1"},
      {DJMsgFieldFloat, "timepos2"},
      {DJMsgFieldDouble, "timestamp"}}},
    {"DJMsg_soundSetCue",
     {{DJMsgFieldUInt32, "id"},
      {DJMsgFieldUInt32, "cueidx"},
      {DJMsgFieldFloat, "timepos"},
      {DJMsgFieldDouble, "timestamp"}}},
    {"DJMsg_soundJumpToCue",
     {{DJMsgFieldUInt32, "id"}, {DJMsgFieldUInt32, "cueidx"}, {DJMsgFieldDouble, "timestamp"}}},
    {"DJMsg_soundLoopOn",
     {{DJMsgFieldUInt32, "id"},
      {DJMsgFieldBool, "ison"},
      {DJMsgFieldFloat, "starttime"},
      {DJMsgFieldFloat, "fraction"},
      {DJMsgFieldFloat, "endtime"}}},
    {"DJMsg_soundLoopFractionSet", {{DJMsgFieldUInt32, "id"}, {DJMsgFieldFloat, "fraction"}}},
    {"DJMsg_soundSetGain",
     {{DJMsgFieldUInt32, "id"}, {DJMsgFieldFloat, "gain"}, {DJMsgFieldDouble, "timestamp"}}},
    {"DJMsg_soundSetTreble",
     {{DJMsgFieldUInt32, "id"}, {DJMsgFieldFloat, "value"}, {DJMsgFieldDouble, "timestamp"}}},
    {"DJMsg_soundMuteTreble",
     {{DJMsgFieldUInt32, "id"}, {DJMsgFieldBool, "domute"}, {DJMsgFieldDouble, "timestamp"}}},
    {"DJMsg_soundSetMid",
     {{DJMsgFieldUInt32, "id"}, {DJMsgFieldFloat, "value"}, {DJMsgFieldDouble, "timestamp"}}},
    {"DJMsg_soundMuteMid",
     {{DJMsgFieldUInt32, "id"}, {DJMsgFieldBool, "domute"}, {DJMsgFieldDouble, "timestamp"}}},
    {"DJMsg_soundSetBass",
     {{DJMsgFieldUInt32, "id"}, {DJMsgFieldFloat, "value"}, {DJMsgFieldDouble, "timestamp"}}},
    {"DJMsg_soundMuteBass",
     {{DJMsgFieldUInt32, "id"}, {DJMsgFieldBool, "domute"}, {DJMsgFieldDouble, "timestamp"}}},
    {"DJMsg_soundBeatLock",
     {{DJMsgFieldUInt32, "id"}, {DJMsgFieldBool, "dolock"}, {DJMsgFieldDouble, "timestamp"}}},
    {"DJMsg_soundSetPan",
     {{DJMsgFieldUInt32, "id"}, {DJMsgFieldFloat, "pan"}, {DJMsgFieldDouble, "timestamp"}}},
    {"DJMsg_soundSetCrossFade", {{DJMsgFieldFloat, "crossfade"}, {DJMsgFieldDouble, "timestamp"}}},
    {"DJMsg_soundSync", {{DJMsgFieldUInt32, "id"}, {DJMsgFieldBool, "dosync"}}},
    {"DJMsg_soundBendBy", {{DJMsgFieldUInt32, "id"}, {DJMsgFieldFloat, "amount"}}},
    {"DJMsg_soundFXReverbOn", {{DJMsgFieldUInt32, "id"}, {DJMsgFieldBool, "ison"}}},
    {"DJMsg_soundFXBitcrushOn", {{DJMsgFieldUInt32, "id"}, {DJMsgFieldBool, "ison"}}},
    {"DJMsg_soundFXWahOn", {{DJMsgFieldUInt32, "id"}, {DJMsgFieldBool, "ison"}}},
    {"DJMsg_soundFXDelayOn", {{DJMsgFieldUInt32, "id"}, {DJMsgFieldBool, "ison"}}},
    {"DJMsg_soundFXFlangeOn", {{DJMsgFieldUInt32, "id"}, {DJMsgFieldBool, "ison"}}},
    {"DJMsg_soundFXReverbSet",
     {{DJMsgFieldUInt32, "id"}, {DJMsgFieldFloat, "xvalue"}, {DJMsgFieldFloat, "yvalue"}}},
    {"DJMsg_soundFXBitcrushSet",
     {{DJMsgFieldUInt32, "id"}, {DJMsgFieldFloat, "xvalue"}, {DJMsgFieldFloat, "yvalue"}}},
    {"DJMsg_soundFXWahSet",
     {{DJMsgFieldUInt32, "id"}, {DJMsgFieldFloat, "xvalue"}, {DJMsgFieldFloat, "yvalue"}}},
    {"DJMsg_soundFXDelaySet",
     {{DJMsgFieldUInt32, "id"}, {DJMsgFieldFloat, "xvalue"}, {DJMsgFieldFloat, "yvalue"}}},
    {"DJMsg_soundFXFlangeSet",
     {{DJMsgFieldUInt32, "id"}, {DJMsgFieldFloat, "xvalue"}, {DJMsgFieldFloat, "yvalue"}}},
    {"DJMsg_playlistLoad", {{DJMsgFieldBool, "loadleft"}}},
    {"DJMsg_boardUp", {}},
    {"DJMsg_boardDown", {}},
    {"DJMsg_boardLeft", {}},
    {"DJMsg_boardRight", {}},
    {"DJMsg_loadToDeck", {{DJMsgFieldUInt32, "id"}}},
    {"DJMsg_masterSetPan", {{DJMsgFieldFloat, "pan"}, {DJMsgFieldDouble, "timestamp"}}},
    {"DJMsg_masterSetVolume", {{DJMsgFieldFloat, "volume"}, {DJMsgFieldDouble, "timestamp"}}},
    {"DJMsg_soundAdded",
     {{DJMsgFieldString, "title"},
      {DJMsgFieldString, "artist"},
      {DJMsgFieldString, "album"},
      {DJMsgFieldUInt32, "id"},
      {DJMsgFieldUInt32, "table"},
      {DJMsgFieldFloat, "length"}}},
    {"DJMsg_soundRemoved", {{DJMsgFieldUInt32, "id"}}},
    {"DJMsg_soundBeatTimes", {{DJMsgFieldUInt32, "id"}, {DJMsgFieldFloatArray, "times"}}},
    {"DJMsg_soundWaveformValues", {{DJMsgFieldUInt32, "id"}, {DJMsgFieldFloatArray, "values"}}},
};

// Compares the two tables by position, so swapping two rows or two fields fails even when the
// contents are the same. A change to the table has to be mirrored in kExpectedTable.
TEST(DJMessageDefsTest, TableHasEveryRowAndFieldInWireOrder) {
    // Fatal on a mismatch, since the loop indexes both tables with the same row number and would
    // read past the shorter one.
    ASSERT_EQ(kExpectedTable.size(), kDJMessageDefCount);
    for (std::size_t row = 0; row < kDJMessageDefCount; ++row) {
        SCOPED_TRACE("row " + std::to_string(row));
        const DJMessageDef& def = DJMessageDefs[row];
        const ExpectedRow& expected = kExpectedTable[row];
        // A null name marks the end of the table, so one inside the counted range would mean the
        // table stops before kDJMessageDefCount.
        ASSERT_NE(def.name, nullptr);
        EXPECT_STREQ(def.name, expected.name);
        // Fatal too: the loop below reads def.fields up to the expected length, and on a shorter
        // row that would run past the terminator. The extra one is the "type" field.
        ASSERT_EQ(djMessageFieldCount(def), expected.fields.size() + 1);
        EXPECT_EQ(def.fields[0].kind, DJMsgFieldString);
        EXPECT_STREQ(def.fields[0].key, "type");
        for (std::size_t f = 0; f < expected.fields.size(); ++f) {
            // The key is streamed so that a failure names the field; the trace gives only the row
            // number.
            EXPECT_EQ(def.fields[f + 1].kind, expected.fields[f].first) << expected.fields[f].second;
            EXPECT_STREQ(def.fields[f + 1].key, expected.fields[f].second);
        }
        // The terminator comes directly after the last field. DJMsg_soundPlaying expects three
        // fields after "type", which take indices 1 to 3, so its end marker is at index 4.
        const DJMsgField& end = def.fields[expected.fields.size() + 1];
        EXPECT_EQ(end.kind, DJMsgFieldEnd);
        EXPECT_EQ(end.key, nullptr);
    }
    // The array has one entry more than kDJMessageDefCount, a null row that lets a reader walk the
    // table without knowing the count.
    EXPECT_EQ(DJMessageDefs[kDJMessageDefCount].name, nullptr);
    EXPECT_EQ(DJMessageDefs[kDJMessageDefCount].fields, nullptr);
}

// The two properties belong together: a lookup by name can return only one row, so a duplicate
// name would leave the other row unreachable.
TEST(DJMessageDefsTest, NamesAreUniqueAndLookupFindsEachRow) {
    std::set<std::string> names;
    for (std::size_t row = 0; row < kDJMessageDefCount; ++row) {
        const std::string name = DJMessageDefs[row].name;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test; a name with the prefix further in gives npos.
        EXPECT_EQ(name.rfind("DJMsg_", 0), 0u) << name;
        EXPECT_TRUE(names.insert(name).second) << "duplicate " << name;
        // Compares addresses, not contents: the lookup must hand back the table's own entry.
        EXPECT_EQ(findDJMessageDef(name), &DJMessageDefs[row]);
    }
    // An unknown name and an empty one both give null, so the nameless end row is never returned
    // as a match.
    EXPECT_EQ(findDJMessageDef("DJMsg_notInTheTable"), nullptr);
    EXPECT_EQ(findDJMessageDef(""), nullptr);
    // The two echo rows share one field list.
    EXPECT_EQ(DJMessageDefs[0].fields, DJMessageDefs[1].fields);
}

// The kind is looked up within one row. "gain" is a valid key of DJMsg_soundSetGain but not of
// this row, so it gives DJMsgFieldEnd, the same kind that closes a field list, as the answer for
// "no such field".
TEST(DJMessageDefsTest, FieldKindLookup) {
    const DJMessageDef* cue = findDJMessageDef("DJMsg_soundSetCue");
    ASSERT_NE(cue, nullptr);
    EXPECT_EQ(djMessageFieldKind(*cue, "cueidx"), DJMsgFieldUInt32);
    EXPECT_EQ(djMessageFieldKind(*cue, "timepos"), DJMsgFieldFloat);
    EXPECT_EQ(djMessageFieldKind(*cue, "timestamp"), DJMsgFieldDouble);
    EXPECT_EQ(djMessageFieldKind(*cue, "gain"), DJMsgFieldEnd);
}

// Builders read the wall clock through tw::Clock; a fake one makes the
// timestamps exact.
class BuilderTest : public ::testing::Test {
protected:
    // The quarter second is an exact binary fraction, so the timestamps can be compared with plain
    // equality, also after the clock is advanced by 1.5.
    static constexpr double kNowSinceReference = 819936000.25; // 2026-12-25, a quarter second in

    // The time is set before the clock is installed, so no builder can read the fake clock's
    // initial value.
    void SetUp() override {
        clock_.setWall(kNowSinceReference);
        Clock::install(&clock_);
    }
    // Clock is given a raw pointer to a fixture member. TearDown runs before the members are
    // destroyed, so the pointer is withdrawn while clock_ still exists.
    void TearDown() override { Clock::install(nullptr); }

    FakeClock clock_;
};

// One builder call and what it must produce. The call is wrapped in a function so that it runs
// inside the test loop, under the trace naming its type. Several cases may share a type, as the
// three loop builders do with DJMsg_soundLoopOn.
struct BuilderCase {
    std::function<DJMessage()> build;
    const char* type;
    std::vector<std::pair<const char*, Value>> fields; // every key but "type" and "timestamp"
    // Whether the row carries a timestamp. It is kept apart from the fields because its value
    // comes from the clock rather than the arguments, and because its absence is checked as well
    // as its presence.
    bool stamped;
};

// A bare number used next to the deck constants, so that the builders are also exercised with an
// id that is not written as one of them.
const std::uint32_t kTrack = 17;

// The list behind the coverage check at the end of EachBuilderFillsExactlyItsRow: a new table row
// needs a case here or an entry in that test's withoutBuilder set. The float arguments are all
// exact binary fractions, so widening them to double does not change them.
std::vector<BuilderCase> builderCases() {
    const Value L(DJDeckIdLeft), R(DJDeckIdRight), T(kTrack);
    // The loop builders write -1 for a part the caller did not give, so the row is still complete.
    // makeDictLoopOn leaves starttime, fraction and endtime at -1; with a start of 8.5 and a
    // fraction of 0.25 only endtime stays -1; with a start and an end only fraction does.
    const Value minusOne(-1.0f);
    return {
        {[] { return CMC::makeDictTimeBase(12.5); }, "DJMsg_infoTimeBase", {{"time", 12.5}}, false},
        {[] { return CMC::makeDictSoundPlaying(DJDeckIdLeft, true); },
         "DJMsg_soundPlaying",
         {{"id", L}, {"isplaying", true}},
         true},
        {[] { return CMC::makeDictSpeed(DJDeckIdRight, 0.75f); },
         "DJMsg_soundSpeedChanged",
         {{"id", R}, {"speed", 0.75f}},
         true},
        {[] { return CMC::makeDictPos(kTrack, 61.5f); },
         "DJMsg_soundTimePosChanged",
         {{"id", T}, {"timepos", 61.5f}},
         true},
        {[] { return CMC::makeDictScratch(kTrack, 3.25f, -0.5f); },
         "DJMsg_soundScratch",
         {{"id", T}, {"timepos", 3.25f}, {"timetomove", -0.5f}},
         true},
        {[] { return CMC::makeDictFreeze(DJDeckIdLeft, false); },
         "DJMsg_soundFreeze",
         {{"id", L}, {"isfrozen", false}},
         true},
        {[] { return CMC::makeDictImpulse(DJDeckIdRight, -0.125f); },
         "DJMsg_soundImpulse",
         {{"id", R}, {"timeadd", -0.125f}},
         true},
        {[] { return CMC::makeDictSetCue(DJDeckIdLeft, 3, 42.5f); },
         "DJMsg_soundSetCue",
         {{"id", L}, {"cueidx", 3}, {"timepos", 42.5f}},
         true},
        {[] { return CMC::makeDictJumpToCue(DJDeckIdRight, 2); },
         "DJMsg_soundJumpToCue",
         {{"id", R}, {"cueidx", 2}},
         true},
        {[] { return CMC::makeDictLoopOn(DJDeckIdLeft, true); },
         "DJMsg_soundLoopOn",
         {{"id", L}, {"ison", true}, {"starttime", minusOne}, {"fraction", minusOne}, {"endtime", minusOne}},
         false},
        {[] { return CMC::makeDictLoopOnStartTimeFraction(DJDeckIdRight, false, 8.5f, 0.25f); },
         "DJMsg_soundLoopOn",
         {{"id", R}, {"ison", false}, {"starttime", 8.5f}, {"fraction", 0.25f}, {"endtime", minusOne}},
         false},
        {[] { return CMC::makeDictLoopOnStartTimeEndTime(kTrack, true, 8.5f, 10.0f); },
         "DJMsg_soundLoopOn",
         {{"id", T}, {"ison", true}, {"starttime", 8.5f}, {"fraction", minusOne}, {"endtime", 10.0f}},
         false},
        {[] { return CMC::makeDictLoopFractionSet(DJDeckIdLeft, 0.5f); },
         "DJMsg_soundLoopFractionSet",
         {{"id", L}, {"fraction", 0.5f}},
         false},
        {[] { return CMC::makeDictSetGain(DJDeckIdLeft, 0.625f); },
         "DJMsg_soundSetGain",
         {{"id", L}, {"gain", 0.625f}},
         true},
        {[] { return CMC::makeDictSetTreble(DJDeckIdRight, 0.25f); },
         "DJMsg_soundSetTreble",
         {{"id", R}, {"value", 0.25f}},
         true},
        {[] { return CMC::makeDictMuteTreble(DJDeckIdRight, true); },
         "DJMsg_soundMuteTreble",
         {{"id", R}, {"domute", true}},
         true},
        {[] { return CMC::makeDictSetMid(DJDeckIdLeft, 0.5f); },
         "DJMsg_soundSetMid",
         {{"id", L}, {"value", 0.5f}},
         true},
        {[] { return CMC::makeDictMuteMid(DJDeckIdLeft, false); },
         "DJMsg_soundMuteMid",
         {{"id", L}, {"domute", false}},
         true},
        {[] { return CMC::makeDictSetBass(DJDeckIdRight, 1.0f); },
         "DJMsg_soundSetBass",
         {{"id", R}, {"value", 1.0f}},
         true},
        {[] { return CMC::makeDictMuteBass(DJDeckIdLeft, true); },
         "DJMsg_soundMuteBass",
         {{"id", L}, {"domute", true}},
         true},
        {[] { return CMC::makeDictSetBeatLock(DJDeckIdRight, true); },
         "DJMsg_soundBeatLock",
         {{"id", R}, {"dolock", true}},
         true},
        {[] { return CMC::makeDictSetPan(kTrack, -0.75f); },
         "DJMsg_soundSetPan",
         {{"id", T}, {"pan", -0.75f}},
         true},
        {[] { return CMC::makeDictSetCrossFade(0.375f); },
         "DJMsg_soundSetCrossFade",
         {{"crossfade", 0.375f}},
         true},
        {[] { return CMC::makeDictSetSync(DJDeckIdLeft, true); },
         "DJMsg_soundSync",
         {{"id", L}, {"dosync", true}},
         false},
        {[] { return CMC::makeDictBendBy(DJDeckIdRight, 0.0625f); },
         "DJMsg_soundBendBy",
         {{"id", R}, {"amount", 0.0625f}},
         false},
        {[] { return CMC::makeDictFXReverbOn(DJDeckIdLeft, true); },
         "DJMsg_soundFXReverbOn",
         {{"id", L}, {"ison", true}},
         false},
        {[] { return CMC::makeDictFXBitcrushOn(DJDeckIdRight, false); },
         "DJMsg_soundFXBitcrushOn",
         {{"id", R}, {"ison", false}},
         false},
        {[] { return CMC::makeDictFXDelayOn(DJDeckIdLeft, true); },
         "DJMsg_soundFXDelayOn",
         {{"id", L}, {"ison", true}},
         false},
        {[] { return CMC::makeDictFXWahOn(DJDeckIdRight, true); },
         "DJMsg_soundFXWahOn",
         {{"id", R}, {"ison", true}},
         false},
        {[] { return CMC::makeDictFXFlangerOn(DJDeckIdLeft, false); },
         "DJMsg_soundFXFlangeOn",
         {{"id", L}, {"ison", false}},
         false},
        {[] { return CMC::makeDictFXReverbSet(DJDeckIdLeft, 0.25f, 0.75f); },
         "DJMsg_soundFXReverbSet",
         {{"id", L}, {"xvalue", 0.25f}, {"yvalue", 0.75f}},
         false},
        {[] { return CMC::makeDictFXBitcrushSet(DJDeckIdRight, 0.5f, 0.125f); },
         "DJMsg_soundFXBitcrushSet",
         {{"id", R}, {"xvalue", 0.5f}, {"yvalue", 0.125f}},
         false},
        {[] { return CMC::makeDictFXDelaySet(kTrack, 1.0f, 0.0f); },
         "DJMsg_soundFXDelaySet",
         {{"id", T}, {"xvalue", 1.0f}, {"yvalue", 0.0f}},
         false},
        {[] { return CMC::makeDictFXWahSet(DJDeckIdLeft, 0.0f, 1.0f); },
         "DJMsg_soundFXWahSet",
         {{"id", L}, {"xvalue", 0.0f}, {"yvalue", 1.0f}},
         false},
        {[] { return CMC::makeDictFXFlangerSet(DJDeckIdRight, 0.375f, 0.625f); },
         "DJMsg_soundFXFlangeSet",
         {{"id", R}, {"xvalue", 0.375f}, {"yvalue", 0.625f}},
         false},
        {[] { return CMC::makeDictPlaylistLoad(true); }, "DJMsg_playlistLoad", {{"loadleft", true}}, false},
        {[] { return CMC::makeDictBoardUp(); }, "DJMsg_boardUp", {}, false},
        {[] { return CMC::makeDictBoardDown(); }, "DJMsg_boardDown", {}, false},
        {[] { return CMC::makeDictBoardLeft(); }, "DJMsg_boardLeft", {}, false},
        {[] { return CMC::makeDictBoardRight(); }, "DJMsg_boardRight", {}, false},
        {[] { return CMC::makeDictLoadToDeck(DJDeckIdLeft); }, "DJMsg_loadToDeck", {{"id", L}}, false},
        {[] { return CMC::makeDictMasterSetPan(-0.25f); }, "DJMsg_masterSetPan", {{"pan", -0.25f}}, true},
        {[] { return CMC::makeDictMasterSetVolume(0.875f); },
         "DJMsg_masterSetVolume",
         {{"volume", 0.875f}},
         true},
    };
}

// Each builder against its row: exactly the row's keys, each boxed as its
// argument's type, "timestamp" from the clock exactly where the row has it.
TEST_F(BuilderTest, EachBuilderFillsExactlyItsRow) {
    // Collects the types for the coverage check after the loop. Being a set, it counts
    // DJMsg_soundLoopOn once although three cases build it.
    std::set<std::string> typesBuilt;
    for (const BuilderCase& c : builderCases()) {
        SCOPED_TRACE(c.type);
        const DJMessage message = c.build();
        typesBuilt.insert(c.type);
        EXPECT_EQ(djMessageType(message), c.type);

        const DJMessageDef* def = findDJMessageDef(c.type);
        // The loop below dereferences def. A failure here leaves the whole test, so the remaining
        // cases and the coverage check do not run either.
        ASSERT_NE(def, nullptr);
        // Equal size together with the loop below proves that the key sets match: the loop finds a
        // missing key, the size an additional one. A gain message has type, id, gain and
        // timestamp, so 4; a fifth key would pass the loop but fail here.
        EXPECT_EQ(message.size(), djMessageFieldCount(*def));
        for (const DJMsgField* field = def->fields; field->kind != DJMsgFieldEnd; ++field) {
            EXPECT_TRUE(message.contains(field->key)) << "missing " << field->key;
        }
        // The size and key checks say nothing about the values, so two arguments swapped inside a
        // builder, such as xvalue and yvalue, are caught only here.
        for (const auto& [key, value] : c.fields) {
            EXPECT_EQ(message[key], value) << key;
        }
        // Checked in both directions, so a case whose stamped flag disagrees with the message
        // fails whichever of the two is wrong.
        EXPECT_EQ(message.contains("timestamp"), c.stamped);
        if (c.stamped) {
            EXPECT_EQ(message["timestamp"], Value(kNowSinceReference));
        }
        // What a builder makes must also pass the check applied to incoming messages. This
        // includes the -1 placeholders of the loop messages, which are finite and so acceptable.
        EXPECT_TRUE(checkDJMessage(message).ok()) << describeDJMessageProblem(checkDJMessage(message));
    }
    // Every row has a builder except the echoes, the segment, the added and
    // removed track, and the beat-time and waveform arrays.
    const std::set<std::string> withoutBuilder = {"DJMsg_connectionEchoServer", "DJMsg_connectionEchoClient",
                                                  "DJMsg_soundSegment",         "DJMsg_soundAdded",
                                                  "DJMsg_soundRemoved",         "DJMsg_soundBeatTimes",
                                                  "DJMsg_soundWaveformValues"};
    // Both counts are 0 or 1, so "not equal" means exactly one of them is 1: a row is either built
    // or listed as having no builder. DJMsg_boardUp gives 1 and 0, DJMsg_soundSegment 0 and 1. A
    // row in neither set gives 0 and 0 and fails, as does a listed row that has since gained a
    // builder.
    for (std::size_t row = 0; row < kDJMessageDefCount; ++row) {
        const std::string name = DJMessageDefs[row].name;
        EXPECT_NE(typesBuilt.count(name), withoutBuilder.count(name)) << name;
    }
}

// Shows that a builder's result depends only on its arguments and the clock.
TEST_F(BuilderTest, TwoBuildsDifferOnlyInTheirTimestamp) {
    const DJMessage first = CMC::makeDictSetGain(DJDeckIdRight, 0.5f);
    clock_.advance(1.5);
    DJMessage second = CMC::makeDictSetGain(DJDeckIdRight, 0.5f);
    // Exact equality holds because both stamps, ending in .25 and 1.5 seconds later in .75, are
    // representable as doubles.
    EXPECT_EQ(second["timestamp"].toDouble() - first["timestamp"].toDouble(), 1.5);
    // With the timestamp levelled, comparing the whole messages covers every other key at once.
    second.set("timestamp", first["timestamp"]);
    EXPECT_EQ(first, second);
}

// Builders pass values through without judging them; refusing a non-finite value is left to
// checkDJMessage, which can be told to let a given field through.
TEST_F(BuilderTest, BuildersKeepWhatTheyAreGiven) {
    // The MIDI cue-set buttons send "not a number" as the position on purpose.
    const DJMessage cue = CMC::makeDictSetCue(DJDeckIdLeft, 1, std::numeric_limits<float>::quiet_NaN());
    // NaN is unequal even to itself, so an equality check could not confirm it.
    EXPECT_TRUE(std::isnan(cue["timepos"].toDouble()));
    // The cue and loop rows both describe positions, but "fraction" belongs to the loop row only
    // and must not turn up here.
    EXPECT_FALSE(cue.contains("fraction"));
    // No id where the row has none.
    EXPECT_FALSE(CMC::makeDictSetCrossFade(0.5f).contains("id"));
    EXPECT_FALSE(CMC::makeDictMasterSetPan(0.5f).contains("id"));
    EXPECT_FALSE(CMC::makeDictMasterSetVolume(0.5f).contains("id"));
}

// Returns the message with one key replaced, or added if it was absent. The message is taken by
// value so that the caller's stays as it was: the case table below derives many rows from the same
// gain message and also expects it to pass unaltered.
DJMessage withField(DJMessage message, const char* key, Value value) {
    message.set(key, std::move(value));
    return message;
}

// What arrives from a MIDI device or a remote peer is checked field by field
// against the table before a deck acts on it.
TEST(CheckDJMessageTest, RefusesMalformedAndNonFiniteFields) {
    // The three base messages cover the scalar kinds between them: an unsigned id, a float and a
    // double timestamp, with the loop message adding a bool. No fake clock is installed here,
    // since the timestamp only has to be finite.
    const DJMessage gain = CMC::makeDictSetGain(DJDeckIdLeft, 0.5f);
    const DJMessage speed = CMC::makeDictSpeed(DJDeckIdRight, 0.5f);
    const DJMessage loop = CMC::makeDictLoopOn(DJDeckIdLeft, true);
    Value beats = Value::dictionary();
    // The beat-time row has no builder, so this message is put together by hand.
    beats.set("type", "DJMsg_soundBeatTimes").set("id", 5);
    beats.set("times", Value::array().append(0.5).append(1.0));
    Value badBeats = beats;
    // The NaN follows a valid number, so a check that stopped at the first element would miss it.
    badBeats.set("times", Value::array().append(0.5).append(kNaN));
    Value added = Value::dictionary();
    // The other fields of the row are left out on purpose. Missing keys are tolerated, so the
    // numeric title is the only thing to report.
    added.set("type", "DJMsg_soundAdded").set("title", 7);

    // A message and the verdict it must get. The key is the field at fault: empty when nothing is
    // wrong or when there is no dictionary to look into, and "type" when the type is missing, is
    // no string or is unknown.
    struct Case {
        const char* label;
        DJMessage message;
        DJMessageProblem problem;
        const char* key;
    };
    // The numeric limits are probed from just outside. 1e39 is finite as a double but above the
    // largest float, about 3.4e38, and 0x100000000 is 4294967296, one more than 32 bits can hold.
    // A NaN in the id gives NotFinite rather than OutOfRange, so that problem takes precedence.
    // The unknown key "extra" passes even with a NaN, because only the row's own fields are
    // examined.
    const Case cases[] = {
        {"builder output", gain, DJMessageProblem::None, ""},
        {"missing keys are tolerated", Value::dictionary().set("type", "DJMsg_soundSetGain"),
         DJMessageProblem::None, ""},
        {"keys outside the row are ignored", withField(gain, "extra", kNaN), DJMessageProblem::None, ""},
        {"float array", beats, DJMessageProblem::None, ""},
        {"NaN gain", withField(gain, "gain", kNaN), DJMessageProblem::NotFinite, "gain"},
        {"infinite speed", withField(speed, "speed", kInf), DJMessageProblem::NotFinite, "speed"},
        {"negative infinite fraction", withField(loop, "fraction", -kInf), DJMessageProblem::NotFinite,
         "fraction"},
        {"NaN timestamp", withField(gain, "timestamp", kNaN), DJMessageProblem::NotFinite, "timestamp"},
        {"NaN bool", withField(loop, "ison", kNaN), DJMessageProblem::NotFinite, "ison"},
        {"NaN id", withField(gain, "id", kNaN), DJMessageProblem::NotFinite, "id"},
        {"NaN in a float array", badBeats, DJMessageProblem::NotFinite, "times"},
        {"gain beyond float range", withField(gain, "gain", 1e39), DJMessageProblem::OutOfRange, "gain"},
        {"negative id", withField(gain, "id", -1), DJMessageProblem::OutOfRange, "id"},
        {"id above 32 bits", withField(gain, "id", 0x100000000LL), DJMessageProblem::OutOfRange, "id"},
        {"fractional id", withField(gain, "id", 1.5), DJMessageProblem::OutOfRange, "id"},
        {"string gain", withField(gain, "gain", "loud"), DJMessageProblem::WrongKind, "gain"},
        {"number for a string", added, DJMessageProblem::WrongKind, "title"},
        {"array for a bool", withField(loop, "ison", Value::array()), DJMessageProblem::WrongKind, "ison"},
        {"not a dictionary", Value(3), DJMessageProblem::NotADictionary, ""},
        {"no type", Value::dictionary().set("id", 1), DJMessageProblem::MissingType, "type"},
        {"type not a string", Value::dictionary().set("type", 4), DJMessageProblem::MissingType, "type"},
        {"unknown type", Value::dictionary().set("type", "DJMsg_madeUp"), DJMessageProblem::UnknownType,
         "type"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const DJMessageCheck check = checkDJMessage(c.message);
        EXPECT_EQ(check.problem, c.problem) << describeDJMessageProblem(check);
        EXPECT_EQ(check.key, c.key);
        // The check also converts to bool, and must be true exactly when there is no problem.
        EXPECT_EQ(static_cast<bool>(check), c.problem == DJMessageProblem::None);
    }
}

// The second argument of checkDJMessage lists keys that are excused from the finiteness test. It
// excuses nothing else: kind and range still apply, and so does the test for keys not listed.
TEST(CheckDJMessageTest, NamedFieldsMayBeNonFiniteButMustStillBeNumbers) {
    const DJMessage cue = CMC::makeDictSetCue(DJDeckIdLeft, 2, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(checkDJMessage(cue).problem, DJMessageProblem::NotFinite);
    // The same message that was just refused passes once its position is named, which is how a cue
    // with "not a number" as its position can get through.
    EXPECT_TRUE(checkDJMessage(cue, {"timepos"}).ok());
    // Only the named field is let through.
    EXPECT_EQ(checkDJMessage(withField(cue, "timestamp", kInf), {"timepos"}).key, "timestamp");
    // Being listed does not let a string through; the value must still be a number.
    EXPECT_EQ(checkDJMessage(withField(cue, "timepos", "here"), {"timepos"}).problem,
              DJMessageProblem::WrongKind);
    // An unsigned field never takes a non-finite value.
    EXPECT_EQ(checkDJMessage(withField(cue, "cueidx", kNaN), {"cueidx"}).problem,
              DJMessageProblem::NotFinite);
}

// The readers return an empty optional for whatever they cannot represent in the requested type,
// rather than a converted or clamped value. They go by the key alone and do not consult the table,
// so most keys below are made up and belong to no row.
TEST(DJMessageReaderTest, TypedReadersAnswerOnlyUsableValues) {
    Value m = Value::dictionary();
    m.set("type", "DJMsg_soundSetCue")
        .set("id", DJDeckIdRight)
        .set("whole", 3.0)
        .set("flag", true)
        .set("nan", kNaN)
        .set("inf", -kInf)
        .set("huge", 1e39)
        .set("negative", -2)
        .set("text", "x")
        .set("real", 0.25);

    EXPECT_EQ(djMessageType(m), "DJMsg_soundSetCue");
    // A value that is not a dictionary yields an empty type instead of an error.
    EXPECT_EQ(djMessageType(Value(1)), "");

    EXPECT_EQ(djMessageUInt32(m, "id"), DJDeckIdRight);
    // A double is accepted as an unsigned value when it has no fractional part. The next line is
    // the counterpart: 0.25 is refused, not cut down to 0.
    EXPECT_EQ(djMessageUInt32(m, "whole"), 3u);
    EXPECT_EQ(djMessageUInt32(m, "real"), std::nullopt);
    // A plain cast would wrap -2 round to 4294967294; the reader refuses it.
    EXPECT_EQ(djMessageUInt32(m, "negative"), std::nullopt);
    EXPECT_EQ(djMessageUInt32(m, "nan"), std::nullopt);
    // An absent key and an unusable value give the same answer, so a caller that must tell them
    // apart has to ask contains first.
    EXPECT_EQ(djMessageUInt32(m, "missing"), std::nullopt);

    EXPECT_EQ(djMessageFloat(m, "real"), 0.25f);
    EXPECT_EQ(djMessageFloat(m, "negative"), -2.0f);
    EXPECT_EQ(djMessageFloat(m, "nan"), std::nullopt);
    EXPECT_EQ(djMessageFloat(m, "inf"), std::nullopt);
    // 1e39 does not fit a float, so this reader refuses what the double reader below returns
    // unchanged.
    EXPECT_EQ(djMessageFloat(m, "huge"), std::nullopt);
    EXPECT_EQ(djMessageFloat(m, "text"), std::nullopt);
    EXPECT_EQ(djMessageDouble(m, "huge"), 1e39);
    EXPECT_EQ(djMessageDouble(m, "inf"), std::nullopt);

    EXPECT_EQ(djMessageBool(m, "flag"), true);
    // A number other than zero reads as true, whatever its sign.
    EXPECT_EQ(djMessageBool(m, "negative"), true);
    // In C++ a NaN converts to true, so without this refusal a broken value would switch something
    // on.
    EXPECT_EQ(djMessageBool(m, "nan"), std::nullopt);
    EXPECT_EQ(djMessageBool(m, "text"), std::nullopt);

    // The counterpart to the exemption list of checkDJMessage: a field that was let through with a
    // NaN needs a reader that does not discard it.
    const std::optional<float> nanPos = djMessageFloatAllowingNonFinite(m, "nan");
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(nanPos.has_value());
    EXPECT_TRUE(std::isnan(*nanPos));
    EXPECT_EQ(djMessageFloatAllowingNonFinite(m, "inf"), -std::numeric_limits<float>::infinity());
    // Only genuine NaN and infinity are let through. A finite number too large for a float is
    // still refused rather than turned into infinity.
    EXPECT_EQ(djMessageFloatAllowingNonFinite(m, "huge"), std::nullopt);
    EXPECT_EQ(djMessageFloatAllowingNonFinite(m, "text"), std::nullopt);
}

// The type doubles as the notification name and the message itself travels as the info, so an
// observer subscribes to one kind of message by its type.
TEST(DJMessageReaderTest, IncomingMessagesArePostedUnderTheirType) {
    // Declared before the token and therefore destroyed after it; the observer writes into this
    // vector through a reference.
    std::vector<Value> seen;
    auto token = NotificationCenter::defaultCenter().addObserver(
        "DJMsg_soundSetGain", [&](const Notification& notification) { seen.push_back(notification.info); });
    const DJMessage gain = CMC::makeDictSetGain(DJDeckIdLeft, 0.5f);
    postDJMessage(gain);
    postDJMessage(Value::dictionary().set("gain", 0.5)); // no type: not posted
    // A well-formed message of another type, posted to show that the observer is called for its
    // own name only.
    postDJMessage(CMC::makeDictSetMid(DJDeckIdLeft, 0.5f));
    // Compared straight after posting, with nothing pumped in between, so the observer must have
    // run before postDJMessage returned. Exactly one entry shows that the message came once and
    // unchanged.
    EXPECT_EQ(seen, (std::vector<Value>{gain}));
}

} // namespace
} // namespace tw
