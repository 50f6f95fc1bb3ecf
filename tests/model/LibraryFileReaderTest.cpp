// The streaming reader of the music library's file against the general
// property-list parser: on the real library and on a library with awkward
// text it gives every track and playlist field the loader reads exactly as
// the general parser does, and it declines (so that the general parser
// reads the file) whatever lies outside what it reads exactly.

#include "support/SharedFixtures.h"
#include "model/LibraryFileReader.h"

#include "platform/PropertyList.h"

#include "support/FileBytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tw {
namespace {

namespace fs = std::filesystem;

// What a reader handed over.
struct Entries : LibraryFileVisitor {
    // A map sorts by key and so loses the file's order, which is why the keys are also listed in
    // trackOrder.
    std::map<std::string, Value> tracks;
    std::vector<std::string> trackOrder;
    std::vector<LibraryPlaylistEntry> playlists;
    void track(std::string key, const Value& entry) override {
        // The key is copied here before the next line moves it away; swapping the two would record
        // a moved-from string. For a repeated key emplace keeps the first entry, while trackOrder
        // would list both.
        trackOrder.push_back(key);
        tracks.emplace(std::move(key), entry);
    }
    // Playlists arrive without a key, so their position is their identity, and they are later
    // compared index by index.
    void playlist(LibraryPlaylistEntry entry) override { playlists.push_back(std::move(entry)); }
};

// Names the playlist fields whose values are kept. The other fields, apart from the item list, are
// kept as a key with a null value.
bool isPlaylistValueField(std::string_view key) {
    return key == "Name" || key == "Playlist Persistent ID" || key == "Visible" || key == "Distinguished Kind";
}

// The same from the general parser's tree, cut down as the reader cuts it.
Entries fromGeneralParser(std::string_view xml) {
    Entries out;
    const plist::ParseResult parsed = plist::parse(xml);
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and the empty result is returned.
    EXPECT_TRUE(parsed) << parsed.error;
    if (!parsed) {
        return out;
    }
    for (const auto& [key, entry] : (*parsed.value)["Tracks"].asDictionary()) {
        // Stays null when the entry is not a dictionary, so track 8 of the awkward library, a
        // plain string, is still reported under its key. An empty dictionary such as track 7 gives
        // an empty dictionary instead.
        Value kept;
        if (entry.isDictionary()) {
            kept = Value::dictionary();
            for (const auto& [field, value] : entry.asDictionary()) {
                // Filters with the program's own list of track fields, so a field outside it, such
                // as "Date Added", is dropped here too.
                if (isLibraryTrackField(field)) {
                    kept.set(field, value);
                }
            }
        }
        out.track(key, kept);
    }
    for (const Value& p : (*parsed.value)["Playlists"].asArray()) {
        LibraryPlaylistEntry entry;
        if (p.isDictionary()) {
            entry.fields = Value::dictionary();
            for (const auto& [field, value] : p.asDictionary()) {
                if (field == "Playlist Items") {
                    if (value.isArray()) {
                        // Created before the loop so that an empty array gives a list with no
                        // entries, which differs from no list at all. The latter is the result
                        // when the field is missing or is not an array.
                        entry.itemTrackIDs.emplace();
                        for (const Value& item : value.asArray()) {
                            const Value* id = item.find("Track ID");
                            // Each item leaves one entry, even without a usable number, so
                            // positions match the file. The first awkward playlist gives 10, none,
                            // none, 9, none; the 9 is written as a real and converted.
                            entry.itemTrackIDs->push_back(id && (id->isInteger() || id->isReal())
                                                              ? std::optional(id->toInt())
                                                              : std::nullopt);
                        }
                    }
                } else {
                    // The null value records that the field was present without keeping its
                    // contents, as for "Smart Info".
                    entry.fields.set(field, isPlaylistValueField(field) ? value : Value());
                }
            }
        }
        out.playlist(std::move(entry));
    }
    return out;
}

void expectSameEntries(const Entries& streamed, const Entries& general) {
    // Equal sizes, together with every general key being found below, mean that neither side has a
    // track the other lacks.
    EXPECT_EQ(streamed.tracks.size(), general.tracks.size());
    for (const auto& [key, entry] : general.tracks) {
        auto it = streamed.tracks.find(key);
        // Must be fatal, because the next line dereferences the iterator. It only leaves this
        // helper, though; the calling test goes on.
        ASSERT_NE(it, streamed.tracks.end()) << key;
        EXPECT_EQ(it->second, entry) << "track " << key;
    }
    // Must be fatal as well, since the loop indexes both lists by the length of one.
    ASSERT_EQ(streamed.playlists.size(), general.playlists.size());
    for (std::size_t i = 0; i < general.playlists.size(); ++i) {
        EXPECT_EQ(streamed.playlists[i].fields, general.playlists[i].fields) << "playlist " << i;
        EXPECT_EQ(streamed.playlists[i].itemTrackIDs, general.playlists[i].itemTrackIDs) << "playlist " << i;
    }
}

fs::path fixturesDir() { return tw::test::sharedFixturesDir(); }

TEST(LibraryFileReaderTest, TheRealLibraryReadsAsTheGeneralParserReadsIt) {
    const std::string xml = test::readFileBytes(fixturesDir() / "itunes-10.1" / "iTunes Music Library.xml");
    // Tells a missing fixture apart from a reader that refuses the file.
    ASSERT_FALSE(xml.empty()) << "fixture missing under " << fixturesDir();
    Entries streamed;
    // The reader may refuse a file, but not this one: a refusal here would mean that a real
    // library loses the streaming path.
    ASSERT_TRUE(readLibraryXml(xml, streamed));
    const Entries general = fromGeneralParser(xml);
    // Guards against an empty comparison, as two results without tracks would also agree.
    EXPECT_GT(general.tracks.size(), 50u);
    expectSameEntries(streamed, general);
}

// A library with every kind of awkward text and value the reader handles.
std::string awkwardLibrary() {
    // The two long integers are the lowest and highest 64-bit signed values, and "&amp;amp;" must
    // be decoded once only, to "&amp;". Tracks 8 and 7 are a string and an empty dictionary, and
    // the playlists include entries and item lists of the wrong kind. The refusal test below edits
    // this text by searching for exact pieces, tabs and line ends included, so a change here can
    // break its cases or make them hit another place.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<!-- written by hand -->\n<dict>\n"
           "\t<key>Major Version</key><integer>1</integer>\n"
           "\t<key>Nested</key><dict><key>deep</key><array><dict/><array/><data>AAEC\n\tAw==</data></array></dict>\n"
           "\t<key>Tracks</key>\n\t<dict>\n"
           "\t\t<key>10</key>\n\t\t<dict>\n"
           "\t\t\t<key>Track ID</key><integer>10</integer>\n"
           "\t\t\t<key>Name</key><string>Caf\xC3\xA9 &#38; Cr\xC3\xA8me &lt;Live&gt; &quot;1&quot; &apos;2&apos;</string>\n"
           "\t\t\t<key>Artist</key><string>&#x1F600; \xE5\x9D\x82\xE6\x9C\xAC &#233;t\xC3\xA9</string>\n"
           "\t\t\t<key>Album</key><string/>\n"
           "\t\t\t<key>Genre</key><string>  spaced\tout\nlines  </string>\n"
           "\t\t\t<key>Kind</key><string></string>\n"
           "\t\t\t<key>Size</key><integer>-9223372036854775808</integer>\n"
           "\t\t\t<key>Total Time</key><real>215000.5</real>\n"
           "\t\t\t<key>Rating</key><real>8.5e1</real>\n"
           "\t\t\t<key>Year</key><true/>\n"
           "\t\t\t<key>Play Count</key><integer>9223372036854775807</integer>\n"
           "\t\t\t<key>Date Added</key><date>2010-11-20T14:05:00Z</date>\n"
           "\t\t\t<!-- a comment between fields -->\n"
           "\t\t\t<key>Artwork</key><data>iVBORw0KGgo=</data>\n"
           "\t\t\t<key>Extra</key><dict><key>a</key><array><integer>1</integer><false/></array></dict>\n"
           "\t\t\t<key>Location</key><string>file://localhost/Music/A+B/100%25%20Pure/%C3%A9t%C3%A9.mp3</string>\n"
           "\t\t</dict>\n"
           "\t\t<key>9</key>\n\t\t<dict>\n"
           "\t\t\t<key>Track ID</key><integer>9</integer>\n"
           "\t\t\t<key>Comments</key><string>&amp;amp;</string>\n"
           "\t\t\t<key>Disc Number</key><integer>0</integer>\n"
           "\t\t</dict>\n"
           "\t\t<key>8</key><string>not a track</string>\n"
           "\t\t<key>7</key><dict/>\n"
           "\t</dict>\n"
           "\t<key>Playlists</key>\n\t<array>\n"
           "\t\t<dict>\n"
           "\t\t\t<key>Name</key><string>Set &#38; more</string>\n"
           "\t\t\t<key>Visible</key><false/>\n"
           "\t\t\t<key>Smart Info</key><data>AQAAAA==</data>\n"
           "\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n"
           "\t\t\t\t<dict><key>Track ID</key><integer>10</integer></dict>\n"
           "\t\t\t\t<dict><key>Other</key><string>x</string></dict>\n"
           "\t\t\t\t<string>not an item</string>\n"
           "\t\t\t\t<dict><key>Track ID</key><real>9</real></dict>\n"
           "\t\t\t\t<dict/>\n"
           "\t\t\t</array>\n"
           "\t\t</dict>\n"
           "\t\t<dict><key>Name</key><string>Empty</string><key>Playlist Items</key><array/>"
           "<key>Distinguished Kind</key><integer>4</integer></dict>\n"
           "\t\t<dict><key>Playlist Items</key><string>not a list</string></dict>\n"
           "\t\t<string>not a playlist</string>\n"
           "\t\t<dict/>\n"
           "\t</array>\n"
           "</dict>\n</plist>\n";
}

TEST(LibraryFileReaderTest, AwkwardTextAndValuesReadAsTheGeneralParserReadsThem) {
    const std::string xml = awkwardLibrary();
    Entries streamed;
    ASSERT_TRUE(readLibraryXml(xml, streamed));
    const Entries general = fromGeneralParser(xml);
    expectSameEntries(streamed, general);
    // This order is sorted neither as text nor by rising number, so it can only come from the
    // file. The general parser's order is not compared.
    EXPECT_EQ(streamed.trackOrder, (std::vector<std::string>{"10", "9", "8", "7"})) << "in file order";
    EXPECT_EQ(streamed.tracks["10"]["Name"].toString(), "Caf\xC3\xA9 & Cr\xC3\xA8me <Live> \"1\" '2'");
    // The hexadecimal reference becomes the four bytes F0 9F 98 80 and the decimal 233 becomes C3
    // A9, the same bytes as the letter written directly at the end of the word.
    EXPECT_EQ(streamed.tracks["10"]["Artist"].toString(), "\xF0\x9F\x98\x80 \xE5\x9D\x82\xE6\x9C\xAC \xC3\xA9t\xC3\xA9");
    EXPECT_FALSE(streamed.tracks["10"].contains("Date Added")) << "fields the loader does not read are left out";
    EXPECT_TRUE(streamed.tracks["8"].isNull());
    EXPECT_TRUE(streamed.playlists[0].fields.contains("Smart Info"));
}

TEST(LibraryFileReaderTest, WhatItDoesNotReadExactlyIsLeftToTheGeneralParser) {
    // Each case swaps one piece of the awkward library for something the reader must refuse. Some
    // pieces carry neighbouring text to pick the right spot: "<integer>10</integer>" followed by
    // the Name key is the track's own ID, not the playlist item. Replacing "Disc Number" gives
    // track 9 a second "Track ID". In the case where Tracks is an array, the old dictionary moves
    // under the key X, so the tags still balance and only the kind is wrong.
    const struct {
        const char* what;
        const char* from;
        const char* to;
    } cases[] = {
        {"CDATA", "<string/>", "<string><![CDATA[x]]></string>"},
        {"a carriage return in a field", "  spaced\tout\nlines  ", "two\r\nlines"},
        {"an unknown entity", "Set &#38; more", "Set &nbsp; more"},
        {"a repeated field", "<key>Disc Number</key>", "<key>Track ID</key>"},
        {"a repeated key at the root", "<key>Nested</key>", "<key>Major Version</key>"},
        {"a repeated playlist field", "<key>Visible</key>", "<key>Name</key>"},
        {"a list closed by another end tag", "<dict/>\n\t\t\t</array>", "<dict/>\n\t\t\t</dict>"},
        {"a number with a leading zero", "<integer>0</integer>\n\t\t</dict>", "<integer>00</integer>\n\t\t</dict>"},
        {"a number with spaces", "<integer>10</integer>\n\t\t\t<key>Name", "<integer> 10 </integer>\n\t\t\t<key>Name"},
        {"a number too large", "9223372036854775807", "9223372036854775808"},
        {"a date in another form", "2010-11-20T14:05:00Z", "2010-11-20 14:05:00"},
        {"an element with attributes", "<dict/>\n\t</dict>", "<dict id=\"1\"/>\n\t</dict>"},
        {"a track field of another kind", "<key>Year</key><true/>", "<key>Year</key><date>2010-11-20T14:05:00Z</date>"},
        {"Tracks that is not a dictionary", "<key>Tracks</key>\n\t<dict>", "<key>Tracks</key><array/><key>X</key><dict>"},
        {"a root that is not a dictionary", "<plist version=\"1.0\">\n<!-- written by hand -->\n<dict>",
         "<plist version=\"1.0\"><array/><dict>"},
        {"a file cut short", "</dict>\n</plist>\n", "</dict>\n"},
        {"a byte-order mark", "<?xml", "\xEF\xBB\xBF<?xml"},
        {"text that is not UTF-8", "Caf\xC3\xA9", "Caf\xE9"},
        {"an overlong form", "Caf\xC3\xA9", "Caf\xC0\xAF"},
        {"a character reference to NUL in a skipped field", "AAEC\n\tAw==", "&#0;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from a fresh copy, so each case holds one change and a refusal can be put down to
        // it.
        std::string xml = awkwardLibrary();
        const std::size_t at = xml.find(c.from);
        // If the library text changes and a piece is no longer found, the case fails here instead
        // of throwing in replace.
        ASSERT_NE(at, std::string::npos);
        // Only the first match is replaced, and the new text may be longer or shorter than the
        // old.
        xml.replace(at, std::string_view(c.from).size(), c.to);
        Entries streamed;
        // Only the refusal is checked; nothing is required of what the visitor holds by then.
        EXPECT_FALSE(readLibraryXml(xml, streamed));
    }
    // A binary property list is valid input for the general parser but is not XML, so the reader
    // must refuse it, even for an empty dictionary.
    Entries binary;
    EXPECT_FALSE(readLibraryXml(plist::serialize(Value::dictionary(), plist::Format::Binary), binary));
}

} // namespace
} // namespace tw
