// The remote controller's binary message form: the frames this system writes
// byte for byte, round trips of every message type, both byte orders on
// reading, and bodies from a hostile or broken peer.

#include "model/ControllerMessageCodec.h"
#include "model/ControllerMessageConversion.h"
#include "model/DJMessageDefs.h"
#include "platform/Clock.h"
#include "platform/LogVerbosity.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tw {
namespace {

// Takes ints so that hex literals and characters such as 'i' can stand in one list without casts;
// each is cut to its low eight bits.
ByteVector bytes(std::initializer_list<int> list) {
    ByteVector out;
    for (int b : list) {
        out.push_back(static_cast<std::uint8_t>(b));
    }
    return out;
}

// Copies the whole view, embedded NULs included, and adds no terminator; a caller that needs one
// pushes the 0 itself or counts it in the view's length.
void append(ByteVector& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

// Drops the four magic bytes in front and the four trailer bytes behind, so a 60-byte frame gives
// a 52-byte body. The frame must hold at least 8 bytes, or the unsigned length wraps. The result
// is a view into the frame and must not outlive it.
std::span<const std::uint8_t> bodyOf(const ByteVector& frame) {
    return std::span<const std::uint8_t>(frame).subspan(4, frame.size() - 8);
}

// Decodes from a heap block of exactly the body's size, so that a read past
// its end is a read past an allocation (caught by sanitizer builds).
std::optional<DJMessage> decodeExact(const ByteVector& body) {
    auto block = std::make_unique<std::uint8_t[]>(body.size());
    // An empty vector's data() may be null, which memcpy does not accept even for zero bytes; the
    // decoder then gets a span of length 0.
    if (!body.empty()) {
        std::memcpy(block.get(), body.data(), body.size());
    }
    return decodeDJMessageBody(std::span<const std::uint8_t>(block.get(), body.size()));
}

// Builds bodies by hand in either byte order, with any offsets and entries.
struct BodyBuilder {
    // Goes out as the body's first byte, 1 or 0, and sets the order of each number in it. Set it
    // before adding entries: their numbers are laid down at once, and a later change would reach
    // only the header and offset table.
    bool little = true;
    std::vector<ByteVector> entries;
    // When set, used as the offset table instead of the real one.
    std::optional<std::vector<std::uint32_t>> offsets;
    // Replaces only the count N in the header; the offset table keeps its real length, so the two
    // can be made to disagree. lengthOverride does the same for L.
    std::optional<std::uint32_t> countOverride;
    std::optional<std::uint32_t> lengthOverride;

    // Writes the low width bytes of v, one per step. For 0x23 at width 4, little order shifts by
    // 0, 8, 16, 24 and gives 23 00 00 00; big order shifts by 24, 16, 8, 0 and gives 00 00 00 23.
    void number(ByteVector& out, std::uint64_t v, int width) const {
        for (int i = 0; i < width; ++i) {
            const int shift = 8 * (little ? i : width - 1 - i);
            out.push_back(static_cast<std::uint8_t>(v >> shift));
        }
    }
    // The part shared by all entries: one kind byte, a two-byte key length that leaves out the
    // NUL, the key, then its NUL. That is 4 bytes plus the key, so the head for "gain" takes 8.
    // The value follows directly, without padding.
    ByteVector entryHead(int kind, std::string_view key) const {
        ByteVector e{static_cast<std::uint8_t>(kind)};
        number(e, key.size(), 2);
        append(e, key);
        e.push_back(0);
        return e;
    }
    // Adds an entry exactly as given, with no check, which is how the tests plant broken ones.
    // Returning the builder allows chained calls.
    BodyBuilder& raw(ByteVector entry) {
        entries.push_back(std::move(entry));
        return *this;
    }
    BodyBuilder& string(std::string_view key, std::string_view text) {
        ByteVector e = entryHead(1, key);
        append(e, text);
        e.push_back(0);
        return raw(e);
    }
    BodyBuilder& uint32(std::string_view key, std::uint32_t v) {
        ByteVector e = entryHead(5, key);
        number(e, v, 4);
        return raw(e);
    }
    // The float's bit pattern is sent as a 32-bit integer, so the byte order applies to it as to
    // any other number; float64 does the same with 64 bits.
    BodyBuilder& float32(std::string_view key, float f) {
        ByteVector e = entryHead(3, key);
        number(e, std::bit_cast<std::uint32_t>(f), 4);
        return raw(e);
    }
    BodyBuilder& float64(std::string_view key, double d) {
        ByteVector e = entryHead(4, key);
        number(e, std::bit_cast<std::uint64_t>(d), 8);
        return raw(e);
    }
    // Lays out the order flag, L, N, the offset table and then the entries back to back. It
    // changes nothing in the builder, so a test can call it once to learn the size and again after
    // setting an override.
    ByteVector build() const {
        ByteVector out{static_cast<std::uint8_t>(little ? 1 : 0)};
        std::vector<std::uint32_t> table;
        // Offsets count from the start of the entry area, not of the body, so the first is 0 and
        // the next is the size of the first entry.
        std::uint32_t at = 0;
        std::size_t entryBytes = 0;
        for (const ByteVector& e : entries) {
            table.push_back(at);
            at += static_cast<std::uint32_t>(e.size());
            entryBytes += e.size();
        }
        if (offsets) {
            table = *offsets;
        }
        // L covers the whole body, itself included: 1 byte of flag, 4 of L and 4 of N make the 9,
        // then 4 per offset, then the entries. A lone "type" entry of 22 bytes gives 9 + 4 + 22 =
        // 35.
        const std::uint32_t length = static_cast<std::uint32_t>(9 + 4 * table.size() + entryBytes);
        number(out, lengthOverride.value_or(length), 4);
        number(out, countOverride.value_or(static_cast<std::uint32_t>(table.size())), 4);
        for (std::uint32_t o : table) {
            number(out, o, 4);
        }
        for (const ByteVector& e : entries) {
            out.insert(out.end(), e.begin(), e.end());
        }
        return out;
    }
};

TEST(ControllerMessageCodec, WritesTheLoadToDeckAndBoardUpFramesByteForByte) {
    // Flag 1, then L = 0x34 = 52, N = 2 and the offsets 0 and 0x19 = 25. The bytes 01 04 00 at the
    // end already open the first entry: kind 1 with a key of four letters.
    ByteVector loadToDeck = bytes({0xFE, 0xED, 0xBE, 0xEF, 0x01, 0x34, 0, 0, 0, 0x02, 0,    0,
                                   0,    0,    0,    0,    0,    0x19, 0, 0, 0, 0x01, 0x04, 0x00});
    // The length 22 is given because the text holds NULs, at which a plain literal would end. With
    // the 3 bytes before it the entry takes 25 bytes, which is the second offset.
    append(loadToDeck, std::string_view("type\0DJMsg_loadToDeck\0", 22));
    const ByteVector idEntry = bytes({0x05, 0x02, 0x00, 'i', 'd', 0x00, 0x01, 0xFF, 0xFF, 0xFF});
    loadToDeck.insert(loadToDeck.end(), idEntry.begin(), idEntry.end());
    const ByteVector trailer = bytes({0xDE, 0xAD, 0xFA, 0xDE});
    loadToDeck.insert(loadToDeck.end(), trailer.begin(), trailer.end());
    // Checks the hand-made frame itself: 52 bytes of body plus 4 of magic and 4 of trailer.
    ASSERT_EQ(loadToDeck.size(), 60u);

    const ByteVector boardUp =
        bytes({0xFE, 0xED, 0xBE, 0xEF, 0x01, 0x23, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
               0x00, 0x00, 0x01, 0x04, 0x00, 0x74, 0x79, 0x70, 0x65, 0x00, 0x44, 0x4A, 0x4D, 0x73, 0x67,
               0x5F, 0x62, 0x6F, 0x61, 0x72, 0x64, 0x55, 0x70, 0x00, 0xDE, 0xAD, 0xFA, 0xDE});

    struct Case {
        DJMessage message;
        ByteVector frame;
    } cases[] = {
        {ControllerMessageConversion::makeDictLoadToDeck(DJDeckIdLeft), loadToDeck},
        {ControllerMessageConversion::makeDictBoardUp(), boardUp},
    };
    for (const Case& c : cases) {
        const ByteVector frame = encodeDJMessageFrame(c.message);
        EXPECT_EQ(frame, c.frame) << describeDJMessage(c.message);
        EXPECT_EQ(decodeDJMessageBody(bodyOf(frame)), c.message);
        // The unframed body is exactly what lies between magic and trailer.
        const ByteVector body = ControllerMessageConversion::messageFromDictionary(c.message);
        EXPECT_TRUE(std::equal(body.begin(), body.end(), bodyOf(frame).begin(), bodyOf(frame).end()));
        EXPECT_EQ(ControllerMessageConversion::dictionaryFromMessage(body), c.message);
    }
}

// A value of the field's kind that differs from field to field.
Value sampleValue(DJMsgFieldKind kind, std::size_t row, std::size_t field) {
    const float seed = static_cast<float>(row * 10 + field);
    switch (kind) {
    case DJMsgFieldString:
        return Value("text " + std::to_string(row) + "/" + std::to_string(field) + " \xC3\xA9");
    case DJMsgFieldBool:
        return Value((row + field) % 2 == 1);
    case DJMsgFieldFloat:
        return Value(seed + 0.25f);
    case DJMsgFieldDouble:
        return Value(800000000.0 + seed / 3.0);
    case DJMsgFieldUInt32:
        return Value(static_cast<std::uint32_t>(0xFFFFFF00u + row + field));
    case DJMsgFieldData:
        return Value(Value::Data{1, 2, 3});
    case DJMsgFieldFloatArray:
        return Value(Value::Array{Value(seed), Value(-1.5f), Value(1e-3f)});
    default:
        return {};
    }
}

TEST(ControllerMessageCodec, EveryRowOfTheTableRoundTrips) {
    for (std::size_t row = 0; row < kDJMessageDefCount; ++row) {
        const DJMessageDef& def = DJMessageDefs[row];
        DJMessage message = Value::dictionary();
        message.set("type", def.name);
        // Starts at 1 because "type" has already been set from the row's name and must not be
        // replaced by a sample text.
        for (std::size_t f = 1; f < djMessageFieldCount(def); ++f) {
            message.set(def.fields[f].key,
                        sampleValue(static_cast<DJMsgFieldKind>(def.fields[f].kind), row, f));
        }
        const ByteVector frame = encodeDJMessageFrame(message);
        // 17 is the smallest frame: 4 of magic, 9 of header with no entries, 4 of trailer. It is
        // an ASSERT because the checks below index into the frame.
        ASSERT_GE(frame.size(), 17u) << def.name;
        EXPECT_TRUE(std::equal(DJMessageMagicHeader.begin(), DJMessageMagicHeader.end(), frame.begin()));
        EXPECT_TRUE(std::equal(DJMessageMagicFooter.begin(), DJMessageMagicFooter.end(), frame.end() - 4));
        EXPECT_EQ(frame[4], 1);
        EXPECT_EQ(decodeDJMessageBody(bodyOf(frame)), message) << def.name;
    }
}

TEST(ControllerMessageCodec, WriterKeepsTheFrameWellFormedWhateverTheMessageHolds) {
    DJMessage soundAdded = Value::dictionary();
    soundAdded.set("type", "DJMsg_soundAdded").set("title", "Caf\xC3\xA9 del Mar \xE2\x99\xAB");

    // The id is set as a signed 7 and expected back as 7u, since the field travels as a uint32.
    // The "x" cannot become a float and is left out, so two of the three times remain.
    DJMessage beats = Value::dictionary();
    beats.set("type", "DJMsg_soundBeatTimes")
        .set("id", 7)
        .set("times", Value::Array{Value(0.5f), Value("x"), Value(1.5f)});

    DJMessage noIsPlaying = Value::dictionary();
    noIsPlaying.set("type", "DJMsg_soundPlaying").set("id", 3).set("timestamp", 2.0);

    // Fields of the row that the message lacks are still written, with an empty string, 0 or 0.0,
    // so the reader gets the full set of keys.
    DJMessage expectedSoundAdded = Value::dictionary();
    expectedSoundAdded.set("type", "DJMsg_soundAdded").set("title", "Caf\xC3\xA9 del Mar \xE2\x99\xAB");
    expectedSoundAdded.set("artist", "").set("album", "").set("id", 0u).set("table", 0u).set("length", 0.0f);
    DJMessage expectedBeats = Value::dictionary();
    expectedBeats.set("type", "DJMsg_soundBeatTimes")
        .set("id", 7u)
        .set("times", Value::Array{Value(0.5f), Value(1.5f)});
    DJMessage expectedPlaying = noIsPlaying;
    expectedPlaying.set("id", 3u).set("isplaying", false);

    struct Case {
        const char* what;
        DJMessage message;
        DJMessage decoded;
        const char* logged;
    } cases[] = {
        {"non-ASCII text and missing strings", soundAdded, expectedSoundAdded,
         "key artist did not exist or was not NSString"},
        {"a string among the beat times", beats, expectedBeats, nullptr},
        {"a missing bool", noIsPlaying, expectedPlaying, "key isplaying did not exist or was not NSNumber"},
    };
    // The codec's notes on skipped entries are developer lines: shown at the debug level.
    setConsoleLogLevel(LogLevel::Console);
    for (const Case& c : cases) {
        // Only the encoding runs under capture, so the log holds the writer's lines for this case
        // and none from the decoder.
        testing::internal::CaptureStdout();
        const ByteVector frame = encodeDJMessageFrame(c.message);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(decodeDJMessageBody(bodyOf(frame)), c.decoded) << c.what;
        if (c.logged) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << ": " << log;
        }
    }
    resetConsoleLogLevelForTesting();
    // The beat-times entry (the last one) covers the two numbers exactly: 4 + 5 + 8 bytes.
    const ByteVector body = encodeDJMessageBody(beats);
    EXPECT_EQ(body.size(), 9u + 3 * 4 + (4 + 4 + 21) + (4 + 2 + 4) + (4 + 5 + 8));
}

TEST(ControllerMessageCodec, MakeMsgBuildersGiveTheBodyOfTheirMakeDictTwins) {
    FakeClock clock;
    // Each case builds its message twice, once as a body and once as a dictionary. With the clock
    // held still, any time the builders read is the same in both; this must be in place before the
    // cases are made.
    clock.setWall(12345.5);
    Clock::install(&clock);
    using CMC = ControllerMessageConversion;
    struct Case {
        ByteVector body;
        DJMessage message;
    } cases[] = {
        {CMC::makeMsgLoadToDeck(DJDeckIdLeft), CMC::makeDictLoadToDeck(DJDeckIdLeft)},
        {CMC::makeMsgSetCue(DJDeckIdRight, 2, 1.5f), CMC::makeDictSetCue(DJDeckIdRight, 2, 1.5f)},
        {CMC::makeMsgLoopOn(7, true), CMC::makeDictLoopOn(7, true)},
        {CMC::makeMsgBoardUp(), CMC::makeDictBoardUp()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.body, CMC::messageFromDictionary(c.message));
        EXPECT_FALSE(c.body.empty());
    }
    // The installed pointer refers to a local, so it has to be cleared before the test returns.
    Clock::install(nullptr);
}

TEST(ControllerMessageCodec, WritesNothingForATypeOutsideTheTable) {
    DJMessage notInTable = Value::dictionary();
    notInTable.set("type", "DJMsg_somethingElse");
    DJMessage noType = Value::dictionary();
    noType.set("id", 1);
    // Three ways to have no usable type: a name the table lacks, no "type" key, and a value that
    // is not a dictionary at all. Each gives an empty result rather than a frame without entries.
    for (const DJMessage& m : {notInTable, noType, Value(3)}) {
        EXPECT_TRUE(encodeDJMessageFrame(m).empty());
        EXPECT_TRUE(ControllerMessageConversion::messageFromDictionary(m).empty());
    }
}

TEST(ControllerMessageCodec, ReadsBothByteOrders) {
    // Only numbers differ between the two orders; text bytes stay as they are. The message has a
    // string, a uint32, a float and a double, so the 2, 4 and 8 byte widths are all read both
    // ways.
    for (bool little : {true, false}) {
        BodyBuilder b;
        b.little = little;
        b.string("type", "DJMsg_soundSetGain")
            .uint32("id", DJDeckIdRight)
            .float32("gain", 0.75f)
            .float64("timestamp", 1.5e8);
        DJMessage expected = Value::dictionary();
        expected.set("type", "DJMsg_soundSetGain")
            .set("id", DJDeckIdRight)
            .set("gain", 0.75f)
            .set("timestamp", 1.5e8);
        EXPECT_EQ(decodeExact(b.build()), expected) << (little ? "little" : "big");
    }
    // Flag 0: the bytes 00 00 00 23 are L = 35.
    BodyBuilder big;
    big.little = false;
    big.string("type", "DJMsg_boardUp");
    const ByteVector body = big.build();
    // An ASSERT, since the next check takes bytes 1 to 4 of the body, where L stands.
    ASSERT_EQ(body.size(), 35u);
    EXPECT_EQ(ByteVector(body.begin() + 1, body.begin() + 5), bytes({0, 0, 0, 0x23}));
    EXPECT_EQ(decodeExact(body)->operator[]("type").asString(), "DJMsg_boardUp");
}

TEST(ControllerMessageCodec, RefusesOrSkipsMalformedBodiesWithoutReadingOutsideThem) {
    // A sound body to damage: a 27-byte "type" entry and a 10-byte "id" entry, so the offsets are
    // 0 and 27, the entry area is 37 bytes and the body 9 + 8 + 37 = 54.
    auto good = [] {
        BodyBuilder b;
        b.string("type", "DJMsg_soundSetGain").uint32("id", 5);
        return b;
    };
    DJMessage typeOnly = Value::dictionary();
    typeOnly.set("type", "DJMsg_soundSetGain");
    const DJMessage empty = Value::dictionary();

    struct Case {
        const char* what;
        ByteVector body;
        // nullopt means the whole body is refused, because L, N or the offset table does not fit
        // it. A fault inside one entry costs only that entry, so the result is a dictionary with
        // the rest, possibly empty.
        std::optional<DJMessage> expected;
    };
    std::vector<Case> cases;
    cases.push_back({"empty body", {}, std::nullopt});
    cases.push_back({"8 bytes", bytes({1, 8, 0, 0, 0, 0, 0, 0}), std::nullopt});
    cases.push_back({"N = 0", bytes({1, 9, 0, 0, 0, 0, 0, 0, 0}), empty});
    {
        BodyBuilder b = good();
        // The inner build runs before the override is set and gives the true 54 bytes; the second
        // then claims 55.
        b.lengthOverride = static_cast<std::uint32_t>(b.build().size() + 1);
        cases.push_back({"L one more than the body", b.build(), std::nullopt});
    }
    {
        BodyBuilder b = good();
        b.countOverride = 0xFFFFFFFFu;
        cases.push_back({"N far too large", b.build(), std::nullopt});
    }
    {
        BodyBuilder b;
        // No entries are added, so the body is 9 bytes and L agrees with it; only the one promised
        // offset has no room.
        b.countOverride = 1;
        cases.push_back({"offset table past the end", b.build(), std::nullopt});
    }
    {
        BodyBuilder b;
        b.countOverride = 0x40000000u; // 9 + 4N wraps to 9 in 32 bits
        cases.push_back({"offset table wrapping 32 bits", b.build(), std::nullopt});
    }
    {
        BodyBuilder b = good();
        // Runs backwards: the first entry is skipped; the second then spans
        // the whole area and reads as the "type" entry it begins with.
        b.offsets = std::vector<std::uint32_t>{27, 0};
        cases.push_back({"offsets out of order", b.build(), typeOnly});
    }
    {
        BodyBuilder b = good();
        // The area is 37 bytes. The second entry would begin at 5000, and the first, which runs up
        // to the next offset, would end there. Both are skipped, but the header and table fit, so
        // the body still decodes.
        b.offsets = std::vector<std::uint32_t>{0, 5000};
        cases.push_back({"offset past the end", b.build(), std::nullopt});
        cases.back().expected = empty; // the first entry now ends past the area too
    }
    {
        BodyBuilder b = good();
        ByteVector e = b.entryHead(5, "gain");
        // The low byte of the key length in little order: 200 is claimed in an entry of 8 bytes.
        // The two entries before it must survive.
        e[1] = 200; // key length past the entry
        b.raw(e);
        cases.push_back({"key length past the entry", b.build(), std::nullopt});
        DJMessage expected = typeOnly;
        expected.set("id", 5u);
        cases.back().expected = expected;
    }
    {
        BodyBuilder b;
        b.string("type", "DJMsg_soundSetGain");
        ByteVector e = b.entryHead(3, "gain");
        e.push_back(0);
        e.push_back(0); // two of the four bytes of a float
        b.raw(e);
        cases.push_back({"fixed-width value truncated", b.build(), typeOnly});
    }
    {
        BodyBuilder b;
        b.string("type", "DJMsg_soundSetGain");
        ByteVector e = b.entryHead(4, "timestamp");
        // Seven zero bytes, one short of a double.
        e.resize(e.size() + 7);
        b.raw(e);
        b.raw(b.entryHead(2, "isplaying")); // a bool without its byte
        cases.push_back({"double and bool truncated", b.build(), typeOnly});
    }
    {
        BodyBuilder b;
        b.string("type", "DJMsg_soundSetGain");
        ByteVector e = b.entryHead(9, "mystery");
        e.push_back(1);
        // The "id" after the unknown entry must still be read: its place comes from the offset
        // table, so the reader need not know how long a value of kind 9 is.
        b.raw(e).uint32("id", 5);
        DJMessage expected = typeOnly;
        expected.set("id", 5u);
        cases.push_back({"unknown kind", b.build(), expected});
    }
    {
        BodyBuilder b;
        b.string("type", "DJMsg_soundSetGain");
        ByteVector e = b.entryHead(1, "title");
        // This is the last entry of the body, so a reader that looked for the NUL without a bound
        // would run off the end of the block.
        append(e, "abc"); // no NUL at the end
        b.raw(e);
        cases.push_back({"string value without its NUL", b.build(), typeOnly});
    }
    {
        BodyBuilder b;
        b.string("type", "DJMsg_soundSetGain");
        ByteVector e = b.entryHead(1, "title");
        // The value "a" with its NUL is well formed, so the wrong byte after the key is the only
        // reason to skip the entry.
        e.back() = 'x'; // where the key's NUL should be
        append(e, std::string_view("a\0", 2));
        b.raw(e);
        cases.push_back({"key without its NUL", b.build(), typeOnly});
    }
    {
        BodyBuilder b;
        // One entry has a bad value, an overlong form of "/", and the other a bad key, as FF never
        // occurs in UTF-8. Both are skipped, and "type" stays.
        b.string("type", "DJMsg_soundSetGain").string("title", "\xC0\xAF").string("caf\xFF", "x");
        cases.push_back({"text that is not UTF-8", b.build(), typeOnly});
    }
    {
        BodyBuilder b;
        // An entry's head takes at least 4 bytes even with an empty key, so here the key length
        // itself would lie outside the entry.
        b.raw(bytes({1})); // shorter than an entry's head
        cases.push_back({"entry of one byte", b.build(), empty});
    }

    for (const Case& c : cases) {
        // Whatever the decoder prints about the broken bodies is captured and dropped to keep the
        // test output readable.
        testing::internal::CaptureStdout();
        const std::optional<DJMessage> decoded = decodeExact(c.body);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(decoded, c.expected) << c.what;
    }
}

// The last row starts with F8, the lead byte of a five-byte form that UTF-8 does not allow. The
// surrogate row encodes U+D800 and the row past the limit U+110000, the first value on the wrong
// side of each bound.
TEST(ControllerMessageCodec, Utf8CheckerFollowsTheStandard) {
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain", true},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", true},
        {"\xC3", false},             // cut short
        {"\xC0\x80", false},         // overlong NUL
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // past U+10FFFF
        {"\x80", false},             // lone continuation
        {"\xF8\x88\x80\x80\x80", false},
    };
    for (const Case& c : cases) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(c.text);
        // strlen serves because no row contains a zero byte: the overlong NUL is the two bytes C0
        // 80. The empty text gives a span of length 0, which counts as valid.
        EXPECT_EQ(isValidUtf8({p, std::strlen(c.text)}), c.valid) << c.text;
    }
}

} // namespace
} // namespace tw
