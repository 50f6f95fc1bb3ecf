/*
 * Exercises property-list reading and writing from in-memory bytes up to files on disk. Most tests
 * follow one path: a Value is serialized as XML or binary, parsed again and compared with what the
 * format can hold. Bad input is built by hand, byte by byte for binary, and has to give a false
 * result together with an error message. The file tests work in a temporary directory and check
 * contents, permissions and leftover temporaries, and the last of them forks child processes to
 * stand for other writers. The locale and file-size tests change state of the running thread or
 * process and put it back before checking their results.
 */
#include "support/SharedFixtures.h"
#include "platform/PropertyList.h"

#include "support/EnvOverride.h"
#include "support/FileBytes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace tw {
namespace {

namespace fs = std::filesystem;
using plist::Format;

// Hidden files are listed too, so a leftover temporary whose name starts with a dot shows up in
// the result. The order is whatever the directory iterator gives, so a caller expecting more than
// one name has to sort first.
std::vector<std::string> folderEntries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

fs::path fixturesDir() { return tw::test::sharedFixturesDir(); }

// Builds a binary property list from encoded objects (object 0 first).
std::string binaryPlist(const std::vector<std::string>& objects, unsigned refSize = 1,
                        std::uint64_t topObject = 0) {
    // The layout is an 8-byte header, the objects back to back, the offset table, then a 32-byte
    // trailer. A single two-byte object gives 8 + 2 + 4 + 32 = 46 bytes, with the object at offset
    // 8 and the table at 10. Nothing is validated here, so tests can pass bad references or a bad
    // top object on purpose.
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const std::string& object : objects) {
        // An object's offset is the size of the output before it is appended, counted from the
        // start of the file and so including the header.
        offsets.push_back(out.size());
        out += object;
    }
    const std::uint64_t table = out.size();
    for (std::uint64_t offset : offsets) {
        // Offsets are written big-endian in four bytes, which must agree with the offset size of 4
        // put in the trailer below.
        for (int i = 3; i >= 0; --i) {
            out += char((offset >> (8 * i)) & 0xFF);
        }
    }
    auto be64 = [&](std::uint64_t v) {
        for (int i = 7; i >= 0; --i) {
            out += char((v >> (8 * i)) & 0xFF);
        }
    };
    // The trailer is 6 + 1 + 1 + 3 * 8 = 32 bytes and ends the file, since a reader finds it by
    // counting back from the end. Tests that patch single bytes rely on this fixed size.
    out += std::string(6, '\0');
    out += char(4);
    // Only records the width; the references inside the objects must already have been encoded
    // with the same number of bytes.
    out += char(refSize);
    be64(objects.size());
    be64(topObject);
    be64(table);
    return out;
}

// Concatenation without GCC 12's false -Wrestrict alarm on "literal" + std::string.
std::string cat(std::string a, std::string_view b) {
    a += b;
    return a;
}

// Encodes an object reference big-endian in refSize bytes: ref(1, 4) gives 00 00 00 01. An index
// too large for the width loses its high bytes, so the width has to suit the number of objects.
std::string ref(std::uint64_t index, unsigned refSize) {
    std::string out;
    for (int i = int(refSize) - 1; i >= 0; --i) {
        out += char((index >> (8 * i)) & 0xFF);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Round trips

class PropertyListRoundTrip : public ::testing::TestWithParam<Format> {};

// Runs once per format. The values sit at edges where an encoding changes width or loses
// information, and the comparison is on whole Values, so both kind and content go through Value's
// own equality.
TEST_P(PropertyListRoundTrip, EveryKindComesBackUnchanged) {
    // Holds each byte value once, including NUL and bytes that are not valid text, so data that
    // was treated as a string anywhere on the way would come back changed.
    Value::Data allBytes;
    for (int b = 0; b < 256; ++b) {
        allBytes.push_back(std::uint8_t(b));
    }
    struct Case {
        const char* name;
        Value value;
    };
    // Integers sit on both sides of width limits: 255 is the largest value of one unsigned byte
    // and would turn into -1 if sign-extended, 65536 needs more than two bytes, and 4294967296 is
    // 2^32. Among the reals, 1.5 fits a float exactly while 0.1 does not, so narrowing to float
    // would show.
    const Case cases[] = {
        {"true", Value(true)},
        {"false", Value(false)},
        {"zero", Value(0)},
        {"minus one", Value(-1)},
        {"negative 32-bit", Value(-2147483648LL)},
        {"int64 min", Value(std::numeric_limits<std::int64_t>::min())},
        {"int64 max", Value(std::numeric_limits<std::int64_t>::max())},
        {"one byte edge", Value(255)},
        {"two byte edge", Value(65536)},
        {"beyond 32 bits", Value(4294967296LL)},
        {"real 0.1", Value(0.1)},
        {"real third", Value(1.0 / 3.0)},
        {"real tiny", Value(-1e-300)},
        {"real huge", Value(1.7976931348623157e308)},
        {"real float-exact", Value(1.5)},
        {"real integral", Value(3.0)},
        {"empty string", Value("")},
        {"ascii", Value("Deck A")},
        {"accents", Value("Beyoncé – Déjà Vu")},
        {"cjk", Value("日本語の曲")},
        {"emoji outside the BMP", Value("🎧 mix 😀")},
        {"markup characters", Value("<a & b> \"quoted\" 'single'")},
        {"empty data", Value(Value::Data{})},
        {"all byte values", Value(allBytes)},
        {"reference date", Value::date(0)},
        {"2010-11-20T10:00:00Z", Value::date(311940000)},
        {"before the reference date", Value::date(-86400)},
        {"year 2317", Value::date(1e10)},
        {"year 1684", Value::date(-1e10)},
        {"empty array", Value::array()},
        {"empty dictionary", Value::dictionary()},
        {"nested",
         Value::dictionary()
             .set("tracks", Value(Value::Array{Value::dictionary().set("Name", "Intro").set("BPM", 128.0),
                                               Value::array(), Value(Value::Array{1, "two", 3.5})}))
             .set("empty", Value::dictionary())
             .set("", "empty key")
             .set("clé", Value::date(5))},
    };
    for (const Case& c : cases) {
        // Names the failing case in the output, since all cases share the same assertions.
        SCOPED_TRACE(c.name);
        // Wrapped in a dictionary as the program stores them, and also as the root.
        for (const Value& v : {Value::dictionary().set("value", c.value), c.value}) {
            const std::string bytes = plist::serialize(v, GetParam());
            plist::ParseResult back = plist::parse(bytes);
            // A fatal check, because the next lines dereference the value, which is absent after a
            // failed parse.
            ASSERT_TRUE(back) << back.error;
            EXPECT_TRUE(back.error.empty());
            EXPECT_EQ(*back.value, v);
        }
    }
}

// A null inside a container has no written form: in a dictionary its key goes with it, and in an
// array the later elements move up, so {null, 2, null} reads back as {2}.
TEST_P(PropertyListRoundTrip, NullsInsideContainersAreSkippedAndANullRootIsAnEmptyDictionary) {
    const Value v = Value::dictionary()
                        .set("gone", Value())
                        .set("kept", 1)
                        .set("list", Value(Value::Array{Value(), 2, Value()}));
    plist::ParseResult back = plist::parse(plist::serialize(v, GetParam()));
    ASSERT_TRUE(back) << back.error;
    EXPECT_EQ(*back.value, Value::dictionary().set("kept", 1).set("list", Value(Value::Array{2})));

    // A null root cannot simply be dropped, because the output must still be a property list that
    // parses.
    plist::ParseResult empty = plist::parse(plist::serialize(Value(), GetParam()));
    ASSERT_TRUE(empty) << empty.error;
    EXPECT_EQ(*empty.value, Value::dictionary());
}

// Property-list text must be Unicode: stray bytes (say, from a file name in an
// old encoding) become U+FFFD rather than an unreadable file.
TEST_P(PropertyListRoundTrip, InvalidUtf8IsReplacedNotWrittenRaw) {
    // C3 opens a two-byte sequence but the string ends there, and E9 opens a three-byte sequence
    // but a space follows. Each stray byte becomes one U+FFFD (EF BF BD), and the space and "ok"
    // after E9 must not be swallowed with it. Keys and values are both covered.
    const Value v = Value::dictionary().set("name\xC3", "caf\xE9 ok");
    plist::ParseResult back = plist::parse(plist::serialize(v, GetParam()));
    ASSERT_TRUE(back) << back.error;
    EXPECT_EQ(*back.value, Value::dictionary().set("name\xEF\xBF\xBD", "caf\xEF\xBF\xBD ok"));
}

TEST_P(PropertyListRoundTrip, NonFiniteRealsSurvive) {
    // The elements are checked one by one instead of comparing whole Values, because NaN does not
    // compare equal to itself.
    const Value v = Value(Value::Array{std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity(), std::nan("")});
    plist::ParseResult back = plist::parse(plist::serialize(v, GetParam()));
    ASSERT_TRUE(back) << back.error;
    ASSERT_EQ(back.value->size(), 3u);
    EXPECT_EQ(back.value->at(0).toDouble(), std::numeric_limits<double>::infinity());
    EXPECT_EQ(back.value->at(1).toDouble(), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(back.value->at(2).isReal());
    EXPECT_TRUE(std::isnan(back.value->at(2).toDouble()));
}

// Runs each parameterized test above once per format. The lambda supplies the test name suffix,
// which GoogleTest allows to hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, PropertyListRoundTrip, ::testing::Values(Format::Xml, Format::Binary),
                         [](const auto& info) { return info.param == Format::Xml ? "Xml" : "Binary"; });

// Binary dates are doubles and keep fractions, also the sign of dates just
// before the reference date (which libplist's own accessors lose).
TEST(PropertyListTest, BinaryDatesKeepFractionsAndSign) {
    // -0.25 and -1e-6 have a whole part of zero, so splitting them into seconds and a fraction
    // would leave the minus sign nowhere to go. The comparison below is exact, with no tolerance,
    // because the same double must come back.
    for (double seconds : {-2.5, -0.25, 0.25, 5.000005, 311940000.123456, -1e-6, 1e10 + 0.5}) {
        SCOPED_TRACE(seconds);
        const Value v = Value::dictionary().set("when", Value::date(seconds));
        plist::ParseResult back = plist::parse(plist::serialize(v, Format::Binary));
        ASSERT_TRUE(back) << back.error;
        EXPECT_EQ(back.value->operator[]("when").toDateSeconds(), seconds);
    }
}

// XML dates hold whole seconds: a fraction is dropped towards the past.
TEST(PropertyListTest, XmlDatesAreWholeSecondsRoundedDown) {
    struct Case {
        double seconds;
        double expected;
        const char* text;
    };
    // Rounding goes down, not towards zero: -2.5 becomes -3, three seconds before 2001, hence
    // 23:59:57, where truncation would give -2 and 23:59:58. The last row is the Unix epoch,
    // 978307200 seconds before the reference date.
    const Case cases[] = {
        {0.0, 0.0, "2001-01-01T00:00:00Z"},
        {311940000.75, 311940000.0, "2010-11-20T10:00:00Z"},
        {-2.5, -3.0, "2000-12-31T23:59:57Z"},
        {-0.25, -1.0, "2000-12-31T23:59:59Z"},
        {-978307200.0, -978307200.0, "1970-01-01T00:00:00Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // No format is passed, so this also relies on XML being the default of serialize.
        const std::string xml = plist::serialize(Value::dictionary().set("d", Value::date(c.seconds)));
        EXPECT_NE(xml.find(std::string("<date>") + c.text + "</date>"), std::string::npos) << xml;
        plist::ParseResult back = plist::parse(xml);
        ASSERT_TRUE(back) << back.error;
        EXPECT_EQ(back.value->operator[]("d").toDateSeconds(), c.expected);
    }
}

TEST(PropertyListTest, XmlTextFromOtherWritersReadsAsExpected) {
    // Holds things our own writer need not produce: a DOCTYPE, decimal and hexadecimal character
    // references, and dates outside the range of a signed 32-bit Unix time, which runs from
    // December 1901 to January 2038.
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple Computer//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Date Added</key><date>2010-11-20T10:00:00Z</date>
	<key>Old</key><date>1901-05-01T00:00:00Z</date>
	<key>Far</key><date>2100-01-01T00:00:00Z</date>
	<key>Offset</key><integer>-42</integer>
	<key>Big</key><integer>9223372036854775807</integer>
	<key>Genre</key><string>Rap &#38; Hip-Hop &amp; &#x263A;</string>
	<key>Gain</key><real>-3.25</real>
	<key>Flag</key><true/>
	<key>Art</key><data>AAEC/w==</data>
	<key>Empty</key><array/>
</dict>
</plist>
)";
    plist::ParseResult r = plist::parse(xml);
    ASSERT_TRUE(r) << r.error;
    const Value& v = *r.value;
    EXPECT_EQ(v["Date Added"].toDateSeconds(), 311940000.0);
    // 1901-05-01 lies 36405 days before 2001-01-01, and 36405 * 86400 = 3145392000. The 2100 date
    // on the next line is 36159 days after it, giving 3124137600.
    EXPECT_EQ(v["Old"].toDateSeconds(), -3145392000.0);
    EXPECT_EQ(v["Far"].toDateSeconds(), 3124137600.0);
    EXPECT_EQ(v["Offset"].toInt(), -42);
    EXPECT_EQ(v["Big"].toInt(), std::numeric_limits<std::int64_t>::max());
    // Three spellings are decoded here: &#38; and &amp; both give an ampersand, and &#x263A; gives
    // U+263A, which is E2 98 BA in UTF-8.
    EXPECT_EQ(v["Genre"].asString(), "Rap & Hip-Hop & \xE2\x98\xBA");
    EXPECT_EQ(v["Gain"].toDouble(), -3.25);
    EXPECT_EQ(v["Flag"], Value(true));
    // The base64 text AAEC/w== decodes to the four bytes 00 01 02 FF.
    EXPECT_EQ(v["Art"].asData(), (Value::Data{0, 1, 2, 255}));
    EXPECT_EQ(v["Empty"], Value::array());

    // The same text saved by an editor that adds a byte-order mark.
    plist::ParseResult withMark = plist::parse(cat("\xEF\xBB\xBF", xml));
    ASSERT_TRUE(withMark) << withMark.error;
    EXPECT_EQ(*withMark.value, v);
}

// libplist reads numbers with the C library's locale-dependent functions; a
// desktop session with a decimal comma must not turn 2.75 into 2.
TEST(PropertyListTest, RealsIgnoreTheThreadLocale) {
    // The locale is compiled into a private directory, so the test does not depend on which
    // locales the machine has installed and leaves the system's own untouched.
    test::TempDir locales("tarnwave-locale");
    const std::string build =
        "localedef -i de_DE -f UTF-8 '" + (locales / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
    if (std::system(build.c_str()) != 0) {
        GTEST_SKIP() << "localedef could not build a de_DE locale here";
    }
    // LOCPATH tells glibc where to look for locales, so it has to be set before newlocale is
    // called.
    test::EnvOverride locpath("LOCPATH", locales.path().string());
    locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", locale_t(0));
    if (!german) {
        GTEST_SKIP() << "the de_DE locale does not load";
    }
    // uselocale switches only the calling thread. The old handle is kept so that it can be
    // restored further down.
    locale_t previous = uselocale(german);
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.2f", 2.75);
    // This check is non-fatal on purpose: a fatal one would return here and leave the thread in
    // the German locale for the tests that follow.
    EXPECT_STREQ(printed, "2,75"); // the locale is really in effect

    plist::ParseResult r =
        plist::parse("<plist version=\"1.0\"><array><real>2.75</real><real>-1e-3</real></array></plist>");
    const std::string xml = plist::serialize(Value(Value::Array{0.1}));

    // Restored before any fatal assertion can leave the test. The order also matters because a
    // locale object must not be freed while the thread still uses it.
    uselocale(previous);
    freelocale(german);
    ASSERT_TRUE(r) << r.error;
    EXPECT_EQ(r.value->at(0).toDouble(), 2.75);
    EXPECT_EQ(r.value->at(1).toDouble(), -1e-3);
    // Only the start of the number is compared, so the test fixes the decimal point but not how
    // many digits the writer prints.
    EXPECT_NE(xml.find("<real>0.1"), std::string::npos) << xml;
}

// ---------------------------------------------------------------------------
// Bad input: an error, never a crash

TEST(PropertyListTest, MalformedXmlIsRejected) {
    // A well-formed opening, so that the cases built on it fail for the flaw in their body and not
    // for a missing header.
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
    // 100000 open elements would exhaust the stack of a parser that recurses without a depth
    // limit. The tags are balanced, so the depth is the only reason to reject this text.
    std::string deep = head;
    for (int i = 0; i < 100000; ++i) {
        deep += "<array>";
    }
    for (int i = 0; i < 100000; ++i) {
        deep += "</array>";
    }
    deep += "</plist>";
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"empty", ""},
        {"white space", " \n\t "},
        {"byte-order mark only", "\xEF\xBB\xBF"},
        {"plain text", "these are not the settings you are looking for"},
        {"json", "{\"a\": 1}"},
        {"no closing plist tag", head + "<dict><key>a</key><integer>1</integer></dict>\n"},
        {"cut inside a dictionary", head + "<dict><key>a</key><integer>1</integer>"},
        {"cut inside a string", head + "<array><string>abc"},
        {"mismatched tags", head + "<dict></array></plist>"},
        {"unclosed string", head + "<array><string>x</array></plist>"},
        {"value without key", head + "<dict><integer>1</integer></dict></plist>"},
        {"unknown element", head + "<array><foo/></array></plist>"},
        {"raw less-than in text", head + "<string>a<b</string></plist>"},
        {"unknown entity", head + "<string>&bogus;</string></plist>"},
        {"NUL character reference in a key", head + "<dict><key>a&#0;b</key><true/></dict></plist>"},
        {"NUL hex reference", head + "<dict><key>a&#x00;</key><true/></dict></plist>"},
        {"NUL byte", head + std::string("<string>a\0b</string></plist>", 28)},
        {"nested 100000 deep", deep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plist::ParseResult r = plist::parse(c.bytes);
        // A rejected input has to show in all three ways: the result is false, it holds no value,
        // and it carries a message.
        EXPECT_FALSE(r);
        EXPECT_FALSE(r.value.has_value());
        EXPECT_FALSE(r.error.empty());
    }
}

TEST(PropertyListTest, TruncatedXmlIsRejectedAtEveryLength) {
    const Value v = Value::dictionary()
                        .set("name", "Intro")
                        .set("cues", Value(Value::Array{1.5, 30.25}))
                        .set("when", Value::date(311940000));
    const std::string xml = plist::serialize(v, Format::Xml);
    const std::size_t closing = xml.rfind("</plist>");
    ASSERT_NE(closing, std::string::npos);
    // The longest prefix tried has closing + 6 bytes and ends in "</plis", so every cut tested
    // leaves the closing tag unfinished. The shortest is the empty string.
    for (std::size_t n = 0; n < closing + 7; ++n) {
        plist::ParseResult r = plist::parse(std::string_view(xml).substr(0, n));
        EXPECT_FALSE(r) << "cut at " << n;
        EXPECT_FALSE(r.error.empty()) << "cut at " << n;
    }
}

TEST(PropertyListTest, TruncatedBinaryIsRejectedAtEveryLength) {
    const Value v = Value::dictionary()
                        .set("name", "Intro ✓")
                        .set("cues", Value(Value::Array{1.5, 30.25, -1}))
                        .set("art", Value(Value::Data(300, 7)))
                        .set("when", Value::date(-0.5));
    const std::string bin = plist::serialize(v, Format::Binary);
    // Shows that the whole file parses, so the rejections below are due to the cut alone.
    ASSERT_TRUE(plist::parse(bin));
    // Each proper prefix is tried, down to the empty string and up to a file lacking just its last
    // byte. A cut moves the end of the file, so the last 32 bytes are no longer the real trailer.
    for (std::size_t n = 0; n < bin.size(); ++n) {
        plist::ParseResult r = plist::parse(std::string_view(bin).substr(0, n));
        EXPECT_FALSE(r) << "cut at " << n;
        EXPECT_FALSE(r.error.empty()) << "cut at " << n;
    }
}

TEST(PropertyListTest, MalformedBinaryIsRejected) {
    // In an object's first byte the high half is the kind and the low half a count or size: A0 is
    // an array of no elements, A1 an array of one, D1 a dictionary of one pair. In the line below,
    // 10 01 is a one-byte integer with the value 1.
    const std::string emptyArray = "\xA0";
    const std::string one = "\x10\x01";
    // Object i is an array holding only object i + 1, and the empty array ends the chain at index
    // 100000. That index does not fit in two bytes, so four-byte references are used.
    std::vector<std::string> deep;
    for (std::uint64_t i = 0; i < 100000; ++i) {
        deep.push_back(cat("\xA1", ref(i + 1, 4)));
    }
    deep.push_back(emptyArray);
    // Each array holds the next one twice: 2^60 objects once expanded.
    std::vector<std::string> bomb;
    // The file itself stays tiny, 60 objects of three bytes and one of a single byte. A parser
    // that copies shared children would never finish, and a depth limit alone need not catch a
    // chain of only 61 levels.
    for (std::uint64_t i = 0; i < 60; ++i) {
        bomb.push_back(cat(cat("\xA2", ref(i + 1, 1)), ref(i + 1, 1)));
    }
    bomb.push_back(emptyArray);

    std::string badSizes = binaryPlist({one});
    // The trailer starts 32 bytes before the end and the offset size follows its six zero bytes,
    // which puts it at size - 26.
    badSizes[badSizes.size() - 26] = 0; // offset size 0
    std::string offsetPastTable = binaryPlist({one});
    // The byte just before the trailer is the low byte of the last table entry. It changes the
    // only object's offset from 8 to 127, past the end of a 46-byte file.
    offsetPastTable[offsetPastTable.size() - 33] = char(0x7F);
    std::string wrongVersion = binaryPlist({one});
    // Byte 7 is the last character of the header, so "bplist00" becomes "bplist01".
    wrongVersion[7] = '1';

    struct Case {
        const char* name;
        std::string bytes;
    };
    // Some literals are split because a hex escape takes in as many hex digits as follow it:
    // "\xFF" directly before "abc" would be read as one number. The key with a NUL in it passes
    // its length of 4 explicitly, as a plain literal would end at the NUL. The oversized lengths
    // claim 255, 2^63 - 1 and 2^31 - 1 items, which a reader has to check against the file size
    // before allocating or adding.
    const Case cases[] = {
        {"magic only", "bplist00"},
        {"magic and a short tail", std::string("bplist00") + std::string(20, '\0')},
        {"wrong version", wrongVersion},
        {"offset size zero", badSizes},
        {"offset beyond the object area", offsetPastTable},
        {"top object out of range", binaryPlist({one}, 1, 5)},
        {"reference out of range", binaryPlist({"\xA1\x09"})},
        {"array containing itself", binaryPlist({cat("\xA1", ref(0, 1))})},
        {"two arrays containing each other", binaryPlist({cat("\xA1", ref(1, 1)), cat("\xA1", ref(0, 1))})},
        {"dictionary key is a number", binaryPlist({"\xD1\x01\x02", one, one})},
        {"dictionary key holds NUL", binaryPlist({"\xD1\x01\x02",
                                                  std::string("\x53"
                                                              "a\0b",
                                                              4),
                                                  one})},
        {"string longer than the file", binaryPlist({"\x5F\x10\xFF"
                                                     "abc"})},
        {"data longer than the file", binaryPlist({"\x4F\x13\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF"})},
        {"array longer than the file", binaryPlist({"\xAF\x12\x7F\xFF\xFF\xFF"})},
        {"unknown object kind", binaryPlist({"\x70"})},
        {"real of 2 bytes", binaryPlist({"\x21\x00\x00"})},
        {"nested 100000 deep", binaryPlist(deep, 4)},
        {"shared children expanding exponentially", binaryPlist(bomb)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        plist::ParseResult r = plist::parse(c.bytes);
        EXPECT_FALSE(r);
        EXPECT_FALSE(r.error.empty());
    }
    // The builder itself makes readable files.
    plist::ParseResult sane = plist::parse(binaryPlist({"\xD1\x01\x02", "\x51k", one}));
    ASSERT_TRUE(sane) << sane.error;
    EXPECT_EQ(*sane.value, Value::dictionary().set("k", 1));
}

TEST(PropertyListTest, RandomBytesAreRejected) {
    // The seed is fixed and the output of mt19937 is defined by the C++ standard, so a reported
    // case number stands for the same bytes on each run.
    std::mt19937 random(20240611);
    for (int i = 0; i < 3000; ++i) {
        std::string bytes(random() % 300, '\0');
        for (char& c : bytes) {
            c = char(random());
        }
        // A third of the inputs stay fully random, a third start with the binary header and a
        // third with an XML opening. Without these beginnings nearly all the noise would fail at
        // format detection and not reach the parsers.
        if (i % 3 == 1) {
            bytes = cat("bplist00", bytes);
        } else if (i % 3 == 2) {
            bytes = cat("<?xml version=\"1.0\"?><plist version=\"1.0\">", bytes);
        }
        plist::ParseResult r = plist::parse(bytes);
        EXPECT_FALSE(r) << "case " << i;
        EXPECT_FALSE(r.error.empty()) << "case " << i;
    }
}

// Small random edits of valid files: whatever parses must write out again.
TEST(PropertyListTest, DamagedFilesNeverCrash) {
    const Value v =
        Value::dictionary()
            .set("tracks", Value(Value::Array{Value::dictionary().set("Name", "Ünïcödé").set("BPM", 127.5),
                                              Value::dictionary().set("Name", "B").set("Cue", -1)}))
            .set("data", Value(Value::Data{0, 1, 2, 3}))
            .set("when", Value::date(12.5));
    const std::string seeds[] = {plist::serialize(v, Format::Xml), plist::serialize(v, Format::Binary)};
    // Markup fragments aim at the XML seed and single bytes at the binary one. DF, AF and 5F start
    // a dictionary, an array and a string whose count follows in a separate integer, so inserting
    // one makes the reader take later bytes as a length.
    const char* tokens[] = {"<dict>", "</dict>",   "<array>", "</array>", "<key>",   "</key>",
                            "&#",     "<![CDATA[", "<!--",    "&amp;",    "<true/>", "\xFF",
                            "\x0F",   "\xDF",      "\xAF",    "\x5F"};
    std::mt19937 random(7);
    for (int i = 0; i < 4000; ++i) {
        // Even cases damage the XML seed and odd ones the binary seed.
        std::string bytes = seeds[i % 2];
        // One to six edits are made. Each removes at most four bytes, so at most 24 are lost in
        // all and the string cannot become empty, which would make the modulo below divide by
        // zero.
        for (int edits = 1 + int(random() % 6); edits > 0; --edits) {
            const std::size_t at = random() % bytes.size();
            switch (random() % 4) {
            case 0:
                bytes[at] = char(random());
                break;
            case 1:
                bytes.erase(at, 1 + random() % 4);
                break;
            case 2:
                bytes.insert(at, tokens[random() % std::size(tokens)]);
                break;
            default:
                bytes[at] = char(bytes[at] ^ (1 << (random() % 8)));
                break;
            }
        }
        plist::ParseResult r = plist::parse(bytes);
        // Damage can leave a file valid, so either outcome is accepted. A value that was read must
        // then be writable in both formats, whichever one it came from, while a failure must have
        // a message.
        if (r) {
            EXPECT_TRUE(plist::parse(plist::serialize(*r.value, Format::Binary))) << "case " << i;
            EXPECT_TRUE(plist::parse(plist::serialize(*r.value, Format::Xml))) << "case " << i;
        } else {
            EXPECT_FALSE(r.error.empty());
        }
    }
}

// ---------------------------------------------------------------------------
// Files

TEST(PropertyListTest, ITunesLibraryFixtureParses) {
    const fs::path file = fixturesDir() / "itunes-10.1" / "iTunes Music Library.xml";
    ASSERT_TRUE(fs::exists(file)) << file << " is missing (set TW_FIXTURES_DIR to the fixtures folder)";
    plist::ParseResult r = plist::readFile(file);
    ASSERT_TRUE(r) << r.error;
    const Value& library = *r.value;
    EXPECT_EQ(library["Application Version"].asString(), "10.1.1");
    // 168 "Track ID" entries in all: 55 tracks, and 113 references to them
    // from the 14 playlists (counts confirmed with an independent reader).
    EXPECT_EQ(library["Tracks"].size(), 55u);
    // A fatal check, because the first playlist is indexed further down.
    ASSERT_EQ(library["Playlists"].size(), 14u);
    std::size_t playlistItems = 0;
    for (const Value& playlist : library["Playlists"].asArray()) {
        for (const Value& item : playlist["Playlist Items"].asArray()) {
            // The dictionary of tracks is keyed by text while playlist items refer to tracks by
            // integer, so the number is converted before the lookup. No playlist may point at a
            // track that does not exist.
            EXPECT_TRUE(library["Tracks"].contains(std::to_string(item["Track ID"].toInt())));
            ++playlistItems;
        }
    }
    EXPECT_EQ(playlistItems, 113u);
    const Value& track = library["Tracks"]["107"];
    EXPECT_EQ(track["Track ID"].toInt(), 107);
    EXPECT_EQ(track["Name"].asString(), "3 A.M. [Explicit]");
    EXPECT_EQ(track["Genre"].asString(), "Rap & Hip-Hop");
    EXPECT_EQ(track["Total Time"].toInt(), 320287);
    EXPECT_EQ(track["Date Added"].toDateSeconds(), 272746387.0); // 2009-08-23T18:53:07Z
    EXPECT_EQ(library["Playlists"].at(0)["Name"].asString(), "Library");
    EXPECT_EQ(library["Playlists"].at(0)["Playlist Items"].size(), 55u);

    // And it survives our own writer in both formats.
    for (Format format : {Format::Xml, Format::Binary}) {
        plist::ParseResult again = plist::parse(plist::serialize(library, format));
        ASSERT_TRUE(again) << again.error;
        EXPECT_EQ(*again.value, library);
    }
}

TEST(PropertyListTest, ReadFileReportsWhatWentWrong) {
    test::TempDir dir;
    test::writeFileBytes(dir / "empty.plist", "");
    test::writeFileBytes(dir / "garbage.plist", "\x01\x02 not a plist");
    // Covers failures at different stages: opening a file, reading a folder as if it were a file,
    // and parsing what was read. In each case the message has to contain the file or folder name,
    // so that a user can tell which file is meant.
    const struct {
        const char* name;
        fs::path path;
    } cases[] = {
        {"missing", dir / "missing.plist"},
        {"folder", dir.path()},
        {"empty", dir / "empty.plist"},
        {"garbage", dir / "garbage.plist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plist::ParseResult r = plist::readFile(c.path);
        EXPECT_FALSE(r);
        EXPECT_NE(r.error.find(c.path.filename().string()), std::string::npos) << r.error;
    }
}

TEST(PropertyListTest, WriteFileReplacesAtomicallyAndLeavesNoTemporaryFile) {
    test::TempDir dir;
    const fs::path file = dir / "Settings.plist";
    // The file is not removed between rounds, so the first binary write also replaces an XML file.
    for (Format format : {Format::Xml, Format::Binary}) {
        const Value first = Value::dictionary().set("n", 1);
        const Value second = Value::dictionary().set("n", 2).set("s", "ü");
        std::string error;
        ASSERT_TRUE(plist::writeFile(file, first, format, &error)) << error;
        ASSERT_TRUE(plist::writeFile(file, second, format, &error)) << error;
        plist::ParseResult back = plist::readFile(file);
        ASSERT_TRUE(back) << back.error;
        EXPECT_EQ(*back.value, second);
        // The bytes on disk must be exactly what serialize returns, with nothing left over from
        // the earlier contents.
        EXPECT_EQ(test::readFileBytes(file), plist::serialize(second, format));
        EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"Settings.plist"});
    }
}

TEST(PropertyListTest, WriteFileKeepsThePermissionsOfTheFileItReplaces) {
    test::TempDir dir;
    const fs::path file = dir / "private.plist";
    ASSERT_TRUE(plist::writeFile(file, Value::dictionary()));
    // Mode 0600 is narrower than what a new file usually gets. A writer that replaces the file by
    // renaming a new one over it has to carry the mode across, or private data would become
    // readable to others.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    ASSERT_TRUE(plist::writeFile(file, Value::dictionary().set("a", 1)));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type, which st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(PropertyListTest, WriteFileFailureIsReportedAndChangesNothing) {
    test::TempDir dir;
    test::writeFileBytes(dir / "plain-file", "x");
    // One string serves both failures and is cleared in between, so a message left from the first
    // cannot satisfy the check for the second.
    std::string error;
    // Tests may run as root, so an unwritable folder is made with a file where a folder should be.
    EXPECT_FALSE(plist::writeFile(dir / "plain-file" / "a.plist", Value::dictionary(), Format::Xml, &error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(
        plist::writeFile(dir / "no-such-folder" / "a.plist", Value::dictionary(), Format::Xml, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(dir / "no-such-folder"));
    EXPECT_FALSE(plist::writeFile(dir / "plain-file" / "a.plist", Value::dictionary())); // no error pointer
}

// A write that fails half-way (here the file-size limit) leaves the old file whole.
TEST(PropertyListTest, WriteFailingMidWayLeavesTheOldFileWhole) {
    test::TempDir dir;
    const fs::path file = dir / "library.plist";
    const Value old = Value::dictionary().set("old", true);
    ASSERT_TRUE(plist::writeFile(file, old));
    // The exact bytes are kept, so the later comparison would notice even a partial overwrite that
    // still parses.
    const std::string oldBytes = test::readFileBytes(file);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write call fails with an error that the code under test can report.
    auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again without special rights. The 100000 bytes of data grow by a third as base64
    // and so run far past 4096.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    const bool written = plist::writeFile(file, Value::dictionary().set("big", Value(Value::Data(100000, 1))),
                                          Format::Xml, &error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The limit and the handler are restored before the checks, so a failure message that goes to
    // a file is not itself cut off by the limit.
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(written);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(test::readFileBytes(file), oldBytes);
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"library.plist"});
}

// A process that holds a lock on a file until it is ended, as a writer does
// while it writes its temporary file.
class LockHolder {
public:
    // Returns once the child has reported whether it got the lock, so callers need no sleep or
    // retry. If the pipe or the fork fails, locked() stays false and pid() stays -1, and the test
    // has to check locked() before relying on the lock.
    explicit LockHolder(const fs::path& file) {
        int ready[2];
        if (::pipe(ready) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // The child opens the file itself after the fork. A flock lock belongs to the open
            // file description, so one opened earlier would be shared with the parent, and the
            // child's end would not release it.
            const int fd = ::open(file.c_str(), O_RDONLY);
            const bool locked = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
            (void)!::write(ready[1], locked ? "y" : "n", 1);
            // The child must not leave the constructor, or it would go on to run the rest of the
            // test as a second process. It waits here until it is killed.
            for (;;) {
                ::pause();
            }
        }
        ::close(ready[1]);
        char answer = 0;
        // The parent's copy of the write end is closed by now, so if the child dies without
        // answering, read returns 0 instead of blocking, and that counts as not locked.
        locked_ = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    ~LockHolder() { end(); }
    void end() {
        // Makes a second call harmless, as when the destructor runs after an explicit end(). The
        // guard matters because kill with -1 would signal every process this one may signal.
        // Waiting for the child means that it is gone, and its lock released, when this returns.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    pid_t pid() const { return pid_; }
    bool locked() const { return locked_; }

private:
    pid_t pid_ = -1;
    bool locked_ = false;
};

// Gives a process id that belonged to a real process which is now gone. Waiting is essential,
// because a child that has exited but was not waited for still counts as existing when its id is
// probed.
pid_t endedProcess() {
    const pid_t child = ::fork();
    if (child == 0) {
        // Ends the child at once, without running exit handlers or flushing output buffers copied
        // from the parent, which would otherwise be printed twice.
        _exit(0);
    }
    ::waitpid(child, nullptr, 0);
    return child;
}

// A temporary file goes only when no living writer can own it: unlocked, and
// named by a process that has ended (or by this one, which writes nothing yet).
TEST(PropertyListTest, StaleTemporariesAreThoseNoLivingWriterHolds) {
    test::TempDir dir;
    const fs::path target = dir / "a.plist";
    ASSERT_TRUE(plist::writeFile(target, Value::dictionary()));
    // Writes a 1000-byte file named in the pattern of the temporaries for a.plist, so the removed
    // byte count can be checked: two files make 2000. The changing tail keeps names apart even if
    // the system hands out the same process id twice.
    auto temporary = [&](pid_t pid, const char* rest = "-3-77") {
        const std::string name = ".a.plist.tmp-" + std::to_string(pid) + rest;
        test::writeFileBytes(dir / name, std::string(1000, 'x'));
        return name;
    };
    const std::string ofEnded = temporary(endedProcess());
    const std::string ofThisProcess = temporary(::getpid());
    // A living writer holding its file; one in another process view (its id
    // means nothing here) holding its file; one not yet holding it.
    const std::string held = temporary(endedProcess(), "-5-1");
    LockHolder holder(dir / held);
    const std::string heldByLiving = temporary(holder.pid(), "-0-1");
    LockHolder livingHolder(dir / heldByLiving);
    // The reverse case: no lock, but the process named is alive, as happens between creating a
    // temporary and locking it.
    const std::string notYetLocked = temporary(livingHolder.pid(), "-1-1");
    ASSERT_TRUE(holder.locked());
    ASSERT_TRUE(livingHolder.locked());
    // Names that must survive both sweeps: one without a number where the process id belongs, one
    // for a different target, and the target itself, which already exists.
    const std::vector<std::string> others{".a.plist.tmp-x-1-1", ".b.plist.tmp-1-1-1", "a.plist"};
    test::writeFileBytes(dir / others[0], "not ours");
    test::writeFileBytes(dir / others[1], "another file's");

    const plist::StaleTemporaries removed = plist::removeStaleTemporaries(target);
    EXPECT_EQ(removed.files, 2u);
    EXPECT_EQ(removed.bytes, 2000u);
    EXPECT_FALSE(fs::exists(dir / ofEnded));
    EXPECT_FALSE(fs::exists(dir / ofThisProcess));
    EXPECT_TRUE(fs::exists(dir / held));
    EXPECT_TRUE(fs::exists(dir / heldByLiving));
    EXPECT_TRUE(fs::exists(dir / notYetLocked));

    holder.end();
    livingHolder.end();
    // Once both holders are gone, the three files spared before have neither a lock nor a living
    // owner, so the same call now removes them.
    EXPECT_EQ(plist::removeStaleTemporaries(target).files, 3u);
    std::vector<std::string> left = folderEntries(dir.path());
    std::vector<std::string> expected = others;
    // Directory order is unspecified, so both lists are sorted before they are compared.
    std::sort(left.begin(), left.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
}

} // namespace
} // namespace tw
