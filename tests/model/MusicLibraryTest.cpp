/*
 * Drives TWITunesLibrary with library files written into a temporary folder and checks the lists,
 * tables, log messages and failure reasons that come out. LibraryXml builds the text of small
 * libraries, which the fixture's load() writes to disk and reads back; RealLibraryTest instead
 * adapts a library from the shared fixtures. A track enters the library when its location is a
 * local file that exists and isn't empty, so the helpers create real files before loading.
 * Messages are read from an in-memory event log installed for each test. The file URL tests call
 * pathFromFileURL directly and need no library.
 */
#include "support/SharedFixtures.h"
#include "model/FileURL.h"
#include "model/TWITunesLibrary.h"
#include "model/BoundedText.h"

#include "QYCrashAndUpdate/QYEventLog.h"
#include "QYCrashAndUpdate/QYEventLogStore.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"

#include "support/AudioFixtures.h"
#include "support/EnvOverride.h"
#include "support/FileBytes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tw {
namespace {

using test::readFileBytes;
using test::writeFileBytes;

namespace fs = std::filesystem;
using ItemPtr = TWITunesLibrary::ItemPtr;

fs::path fixturesDir() { return tw::test::sharedFixturesDir(); }

// Replaces in place and goes on searching behind the inserted text. One caller's replacement ends
// with the very text it replaces, so a search from the old position would find it again without
// end. The searched text must not be empty, since an empty one is found at every position.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// A file URL in the form iTunes writes ("file://localhost/" and percent escapes).
std::string fileURL(const std::string& path) {
    std::string url = "file://localhost";
    // The bytes are taken as unsigned so that isalnum gets a value it accepts and the escape has
    // two digits. A space becomes %20, and é, which is two bytes in UTF-8, becomes %C3%A9.
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::string_view("/-._~").find(char(c)) != std::string_view::npos) {
            url += char(c);
        } else {
            // Holds the percent sign, two hex digits and the closing null.
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            url += escape;
        }
    }
    return url;
}

// Escapes the two characters that can't stand as themselves in element text, so "R&B" becomes
// "R&#38;B". Quotes and ">" pass unchanged, which is fine between tags but would not do for an
// attribute value.
std::string xmlEscape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&#38;";
            break;
        case '<':
            out += "&#60;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Key-value lines of a library dictionary.
std::string str(std::string_view key, std::string_view value) {
    return "\t\t\t<key>" + xmlEscape(key) + "</key><string>" + xmlEscape(value) + "</string>\n";
}
// The key goes in without escaping, here and in flag() and date(), so it must contain no "&" or
// "<".
std::string integer(std::string_view key, long long value) {
    return "\t\t\t<key>" + std::string(key) + "</key><integer>" + std::to_string(value) + "</integer>\n";
}
std::string flag(std::string_view key, bool value) {
    return "\t\t\t<key>" + std::string(key) + "</key>" + (value ? "<true/>" : "<false/>") + "\n";
}
std::string date(std::string_view key, std::string_view iso) {
    return "\t\t\t<key>" + std::string(key) + "</key><date>" + std::string(iso) + "</date>\n";
}

// A music library written the way iTunes writes it.
class LibraryXml {
public:
    // Appends one track entry. The fields are ready-made lines from the helpers above, and the id
    // is written both as the entry's key and as its Track ID. Nothing stops an id from being used
    // twice; that writes two entries under one key, which one test depends on.
    LibraryXml& track(int id, const std::string& fields) {
        tracks_ += "\t\t<key>" + std::to_string(id) + "</key>\n\t\t<dict>\n" + integer("Track ID", id) +
                   fields + date("Date Added", "2010-11-20T14:05:00Z") + "\t\t</dict>\n";
        return *this;
    }
    // With no items the "Playlist Items" key is left out altogether, not written as an empty
    // array. The ids aren't compared with the tracks, so a playlist can name a track that doesn't
    // exist.
    LibraryXml& playlist(const std::string& fields, const std::vector<int>& items) {
        playlists_ += "\t\t<dict>\n" + fields;
        if (!items.empty()) {
            playlists_ += "\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
            for (int id : items) {
                playlists_ += "\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>" + std::to_string(id) +
                              "</integer>\n\t\t\t\t</dict>\n";
            }
            playlists_ += "\t\t\t</array>\n";
        }
        playlists_ += "\t\t</dict>\n";
        return *this;
    }
    // Both containers are written even when nothing was added. An empty playlist array comes out
    // as two adjacent lines, and a test below finds and replaces exactly that text.
    std::string text() const {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">\n<dict>\n"
               "\t<key>Major Version</key><integer>1</integer>\n"
               "\t<key>Minor Version</key><integer>1</integer>\n"
               "\t<key>Application Version</key><string>10.1.1</string>\n"
               "\t<key>Tracks</key>\n\t<dict>\n" +
               tracks_ + "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n" + playlists_ +
               "\t</array>\n</dict>\n</plist>\n";
    }

private:
    std::string tracks_;
    std::string playlists_;
};

// A temporary library folder, one real short audio file to copy wherever a
// track needs one, and the event log captured in memory.
class MusicLibraryTest : public ::testing::Test {
protected:
    // Runs once per suite, so the audio file is made once and then copied. RealLibraryTest
    // inherits this function and gets a folder and file of its own when its suite starts.
    static void SetUpTestSuite() {
        audioDir_ = new test::TempDir("tarnwave-lib-audio");
        audioFile_ = new fs::path(test::makeSineWav(audioDir_->path(), {.seconds = 0.05}, "tone.wav"));
    }
    static void TearDownTestSuite() {
        delete audioFile_;
        delete audioDir_;
    }
    // The store goes in before the library is built, so that messages from the library's
    // construction would be caught too. Googletest makes a new fixture object for each test, so
    // the store starts out empty.
    void SetUp() override {
        QYEventLog::installStore(store_);
        library_ = std::make_unique<TWITunesLibrary>();
    }
    void TearDown() override { QYEventLog::installStore(nullptr); }
    // Forgets what was logged so far.
    void freshLog() {
        // Installs a new store instead of clearing the old one; logMessages() then reads from the
        // new one because both use store_.
        store_ = std::make_shared<EventLogMemoryStore>();
        QYEventLog::installStore(store_);
    }

    // The library lies in a folder of its own next to "Music". The artwork tests put their "Album
    // Artwork" folder beside this file, where the loader looks for it.
    fs::path libraryFile() const { return tmp_ / "iTunes" / "iTunes Music Library.xml"; }
    std::string music(const std::string& name) const { return (tmp_ / "Music" / name).string(); }

    // A track file with real audio in it.
    static void makeAudio(const fs::path& path) {
        fs::create_directories(path.parent_path());
        // Overwriting is needed because some tests build the same track twice, for example before
        // and after a reload.
        fs::copy_file(*audioFile_, path, fs::copy_options::overwrite_existing);
    }
    // Fields of a track whose file exists.
    std::string trackAt(const std::string& name, const std::string& fields = {}) {
        // Creates the file on disk as a side effect of building the text. The track's name is the
        // file name, and the extra fields stand between its kind and its location.
        makeAudio(music(name));
        return str("Name", name) + str("Kind", "MPEG audio file") + fields +
               str("Location", fileURL(music(name)));
    }
    // Replaces the library file and makes a fresh load, not a reload. A test that wants a reload
    // writes the file itself and calls reload().
    bool load(const LibraryXml& xml) {
        writeFileBytes(libraryFile(), xml.text());
        return library_->loadFromFile(libraryFile());
    }
    // Null when the track was left out of the library, so tests check the result before using it
    // where that could happen.
    ItemPtr item(const std::string& name) const { return library_->loiFromPath(music(name)); }

    std::vector<std::string> logMessages() const {
        std::vector<std::string> messages;
        // Records are read under the identity that the event log itself is set up with; a record
        // without a "Message" entry is skipped.
        for (const auto& record : store_->read(QYEventLog::setUp().appIdentity)) {
            if (auto it = record.find("Message"); it != record.end()) {
                messages.push_back(it->second);
            }
        }
        return messages;
    }
    // Matches part of a message, so a test can name just the words it cares about.
    bool logged(std::string_view text) const {
        for (const auto& m : logMessages()) {
            if (m.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    static test::TempDir* audioDir_;
    static fs::path* audioFile_;
    test::TempDir tmp_{"tarnwave-lib"};
    std::shared_ptr<EventLogMemoryStore> store_ = std::make_shared<EventLogMemoryStore>();
    std::unique_ptr<TWITunesLibrary> library_;
};

test::TempDir* MusicLibraryTest::audioDir_ = nullptr;
fs::path* MusicLibraryTest::audioFile_ = nullptr;

// --- The real library written by iTunes 10.1 --------------------------------

constexpr const char* kFixtureUser = "/Users/cervantes_vive/";

class RealLibraryTest : public MusicLibraryTest {
protected:
    // Copies the fixture, pointing its locations into the temporary folder,
    // and makes an audio file for every track except those named.
    void prepare(const std::set<int>& withoutFile = {}, const std::set<int>& emptyFile = {}) {
        // The fixture is read as raw bytes and edited as text, so everything apart from the
        // locations reaches the loader as it stands in the fixture.
        std::string text = readFileBytes(fixturesDir() / "itunes-10.1" / "iTunes Music Library.xml");
        ASSERT_FALSE(text.empty()) << "fixture missing under " << fixturesDir();
        // Puts the temporary folder in front of the old home path, so the rest of each location,
        // with its escapes, stays as it was.
        replaceAll(text, std::string("file://localhost") + kFixtureUser,
                   "file://localhost" + tmp_.path().string() + kFixtureUser);
        writeFileBytes(libraryFile(), text);

        // The rewritten file is parsed with the general property-list reader to learn which audio
        // files to create. The ASSERT macros return from the function they stand in, which is why
        // prepare() returns void.
        auto parsed = plist::readFile(libraryFile());
        ASSERT_TRUE(parsed) << parsed.error;
        for (const auto& [key, track] : (*parsed.value)["Tracks"].asDictionary()) {
            const int id = int(track["Track ID"].toInt());
            const auto path = pathFromFileURL(track["Location"].toString());
            ASSERT_TRUE(path) << track["Location"].toString();
            // Nothing is created for these ids, so their locations point to files that don't
            // exist.
            if (withoutFile.contains(id)) {
                continue;
            }
            if (emptyFile.contains(id)) {
                writeFileBytes(*path, "");
            } else {
                makeAudio(*path);
            }
        }
    }
    std::string fixturePath(const std::string& rest) const {
        // The user path begins and ends with a slash, so the rest is given without a leading one.
        return tmp_.path().string() + kFixtureUser + rest;
    }
    static std::vector<std::int64_t> trackIDs(const TWITunesPlaylist& playlist) {
        std::vector<std::int64_t> ids;
        for (const auto& item : *playlist.tracks()) {
            // A track without an ID shows up as -1 instead of being dropped, so the list stays as
            // long as the playlist.
            ids.push_back(item->iTunesTrack()->trackID.value_or(-1));
        }
        return ids;
    }
};

// The 21 ids stand in the order of the playlist, which is neither ascending nor descending; the
// tests compare that order too.
const std::vector<std::int64_t> kMusicPlaylistIDs = {145, 143, 127, 111, 113, 119, 129, 107, 115, 139, 109,
                                                     131, 121, 123, 125, 117, 133, 137, 135, 147, 141};

TEST_F(RealLibraryTest, ReadsEveryTrackAndTheMusicPlaylists) {
    prepare();
    ASSERT_TRUE(library_->loadFromFile(libraryFile()));
    EXPECT_EQ(library_->allTracks()->size(), 55u);
    // As many paths as tracks: no two tracks of the fixture share a file.
    EXPECT_EQ(library_->contents()->tracksByPath.size(), 55u);

    // Library (hidden), Movies, TV Shows and Podcasts are left out.
    std::vector<std::string> names;
    std::size_t items = 0;
    for (const auto& p : *library_->allPlaylists()) {
        names.push_back(p->name());
        items += p->tracks()->size();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Music", "Genius", "iTunes DJ", "90\u2019s Music",
                                               "Classical Music", "Music Videos", "My Top Rated",
                                               "Recently Added", "Recently Played", "Top 25 Most Played"}));
    // Music accounts for 21 of these, so the other nine playlists hold three items between them.
    EXPECT_EQ(items, 24u);

    const auto& music = *library_->allPlaylists()->at(0);
    EXPECT_EQ(trackIDs(music), kMusicPlaylistIDs);
    EXPECT_TRUE(music.isSmartPlaylist()); // "Distinguished Kind" 4
    EXPECT_TRUE(library_->allPlaylists()->at(3)->isSmartPlaylist());
    // Compares addresses: the index by persistent ID has to lead to the same playlist object as
    // the list, not to a copy.
    EXPECT_EQ(library_->contents()->playlistsByPID.at("075236D5D341BCEC").get(), &music);

    EXPECT_EQ(library_->tracksByGenre()->size(), 7u);
    EXPECT_EQ(library_->tracksByGenre()->at("podcast").size(), 32u);
    // Genre keys are in lower case, while the track's own record still says "Rap & Hip-Hop", as
    // the next test shows. Artist and album keys keep their spelling.
    EXPECT_EQ(library_->tracksByGenre()->at("rap & hip-hop").size(), 6u);
    EXPECT_EQ(library_->tracksByArtist()->size(), 18u);
    EXPECT_EQ(library_->tracksByArtist()->at("Eminem").size(), 2u);
    EXPECT_EQ(library_->tracksByAlbum()->at("YUI Theater").size(), 32u);
}

TEST_F(RealLibraryTest, OneFullRecord) {
    prepare();
    ASSERT_TRUE(library_->loadFromFile(libraryFile()));
    const std::string path =
        fixturePath("Music/iTunes/iTunes Music/Eminem/3 A.M. [Explicit]/01 3 A.M. [Explicit].mp3");
    const ItemPtr item = library_->loiFromPath(path);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->path(), path);
    const TWITunesTrack& t = *item->iTunesTrack();
    EXPECT_EQ(t.name, "3 A.M. [Explicit]");
    EXPECT_EQ(t.artist, "Eminem");
    EXPECT_EQ(t.albumArtist, "Eminem");
    EXPECT_EQ(t.album, "3 A.M. [Explicit]");
    EXPECT_EQ(t.genre, "Rap & Hip-Hop");
    EXPECT_EQ(t.composer, "Marshall Mathers");
    EXPECT_EQ(t.fileType, "MPEG audio file");
    EXPECT_EQ(t.size, 10313034);
    // Lengths are stored in milliseconds and handed out in seconds, so 320287 in the file becomes
    // 320.287 here.
    EXPECT_NEAR(t.theTime, 320.287, 1e-4);
    EXPECT_EQ(t.discNumber, 1);
    EXPECT_EQ(t.trackNumber, 1);
    EXPECT_EQ(t.year, 2009);
    EXPECT_EQ(t.comment, "Amazon.com Song ID: 212399880");
    EXPECT_EQ(t.trackID, 107);
    EXPECT_EQ(t.persistID, "5A57A1ED3D4BA2B4");
    EXPECT_EQ(t.locationOnMac, path);
    // Fields that the record doesn't have come back as empty optionals, not as zero or empty text.
    // The picture is missing because prepare() makes no artwork folder.
    EXPECT_FALSE(t.playCount);
    EXPECT_FALSE(t.rating);
    EXPECT_FALSE(t.albumArtPath);

    const ItemPtr played = library_->loiFromPath(
        fixturePath("Music/iTunes/iTunes Music/Podcasts/YUI Theater/Brad Neuberg_Introduction to HTML5.m4v"));
    ASSERT_TRUE(played);
    EXPECT_EQ(played->iTunesTrack()->playCount, 1);
    // The two spaces after "Inc." have to survive: the reader doesn't fold white space inside a
    // value.
    EXPECT_EQ(played->iTunesTrack()->comment, "\u00A92009 Yahoo! Inc.  All rights reserved.");
}

TEST_F(RealLibraryTest, MissingAndEmptyFilesAreLeftOutEverywhere) {
    // Track 107 gets no file at all and track 109 a file of no bytes, which gives 55 - 2 = 53
    // tracks.
    prepare({107}, {109});
    ASSERT_TRUE(library_->loadFromFile(libraryFile()));
    EXPECT_EQ(library_->allTracks()->size(), 53u);
    std::vector<std::int64_t> expected;
    // The expected list is the full one minus the two ids, so the remaining items must also keep
    // their order.
    for (auto id : kMusicPlaylistIDs) {
        if (id != 107 && id != 109) {
            expected.push_back(id);
        }
    }
    EXPECT_EQ(trackIDs(*library_->allPlaylists()->at(0)), expected);
    for (const auto& item : *library_->allTracks()) {
        EXPECT_NE(item->iTunesTrack()->trackID, 107);
        EXPECT_NE(item->iTunesTrack()->trackID, 109);
    }
    // Eminem had two tracks and keeps one. A name whose last track goes has no entry at all,
    // rather than an empty list.
    EXPECT_EQ(library_->tracksByArtist()->at("Eminem").size(), 1u);
    EXPECT_EQ(library_->tracksByArtist()->count("Jay-Z"), 0u); // 109 was Jay-Z's only track
}

TEST_F(RealLibraryTest, ATruncatedLibraryIsRefusedWithAClearError) {
    prepare();
    std::string text = readFileBytes(libraryFile());
    // Half of the text leaves the dictionaries open. The audio files are all in place, so the cut
    // is the sole reason for the refusal.
    writeFileBytes(libraryFile(), text.substr(0, text.size() / 2));
    EXPECT_FALSE(library_->loadFromFile(libraryFile()));
    // After a failed first load the lists are null, which differs from the empty list of a library
    // that loaded but has no tracks.
    EXPECT_FALSE(library_->allTracks());
    EXPECT_FALSE(library_->allPlaylists());
    EXPECT_TRUE(logged("[TWITunesLibrary loadFromFile:] Error parsing plist file: "));
}

// --- Library files written by the test ---------------------------------------

TEST_F(MusicLibraryTest, RatingsAndLengths) {
    // Ratings up to 100 are divided by 20 without rounding: 90 gives 4, 60 gives 3 and 19 gives 0.
    // The small values 1 and 5 count as stars already, so 5 stays 5 where the division would give
    // 0. Values below 0 or above 100 give no rating.
    const struct {
        int rating;
        std::optional<int> stars;
    } ratings[] = {{100, 5},           {90, 4}, {60, 3}, {19, 0}, {5, 5}, {0, 0}, {1, 1}, {-20, std::nullopt},
                   {140, std::nullopt}};
    auto fileName = [](int id) {
        return std::to_string(id).append(".mp3");
    };
    LibraryXml xml;
    int id = 1;
    for (const auto& r : ratings) {
        xml.track(id, trackAt(fileName(id), integer("Rating", r.rating)));
        ++id;
    }
    xml.track(100, trackAt("half.mp3", integer("Total Time", 500)));
    xml.track(101, trackAt("untimed.mp3"));
    ASSERT_TRUE(load(xml));
    // The count starts again so that the second loop pairs each rating with the file that the
    // first loop made for it.
    id = 1;
    for (const auto& r : ratings) {
        const ItemPtr i = item(fileName(id++));
        ASSERT_TRUE(i);
        EXPECT_EQ(i->iTunesTrack()->rating, r.stars) << r.rating;
    }
    // 500 milliseconds are half a second. A missing length reads as 0.0, whereas a missing rating
    // is an empty optional.
    EXPECT_DOUBLE_EQ(item("half.mp3")->iTunesTrack()->theTime, 0.5);
    EXPECT_DOUBLE_EQ(item("untimed.mp3")->iTunesTrack()->theTime, 0.0);
    EXPECT_FALSE(item("untimed.mp3")->iTunesTrack()->rating);
}

TEST_F(MusicLibraryTest, LocationsAreDecodedFileURLs) {
    LibraryXml xml;
    // Needs both kinds of escaping. In the location "é" becomes %C3%A9, "#" becomes %23 and "%"
    // becomes %25; in the name the "&" becomes an XML reference.
    const std::string odd = "Café del Mar #1 [100% live] & more.mp3";
    xml.track(1, trackAt(odd));
    // This file exists, so tracks 2 and 3 can't be dropped for a missing file; it has to be the
    // foreign host and the http scheme.
    makeAudio(music("plain.mp3"));
    xml.track(2, str("Name", "other host") + str("Location", "file://example.com" + music("plain.mp3")));
    xml.track(3, str("Name", "web") + str("Location", "http://localhost" + music("plain.mp3")));
    xml.track(4, str("Name", "not text") + integer("Location", 7));
    xml.track(5, str("Name", "no location"));
    // The folder exists too, but a track has to be a regular file.
    xml.track(6, str("Name", "a folder") + str("Location", fileURL((tmp_ / "Music").string())));
    ASSERT_TRUE(load(xml));
    ASSERT_EQ(library_->allTracks()->size(), 1u);
    EXPECT_EQ(library_->allTracks()->at(0)->path(), music(odd));
}

// All the escapes here are proper hex, so a refusal comes from the bytes they decode to. C3 A9 is
// one complete character, while C3 followed by a dot lacks its second byte.
TEST(FileURLTest, EscapesThatDecodeToAnythingButUtf8AreRefused) {
    const struct {
        const char* url;
        std::optional<std::string> path;
    } cases[] = {
        {"file://localhost/Music/%C3%A9t%C3%A9.mp3", "/Music/\xC3\xA9t\xC3\xA9.mp3"},
        {"file:///Music/%F0%9F%8E%B5.mp3", "/Music/\xF0\x9F\x8E\xB5.mp3"},
        {"file:///Music/%C3.mp3", std::nullopt},         // cut short
        {"file:///Music/%C0%AF.mp3", std::nullopt},      // overlong "/"
        {"file:///Music/%ED%A0%80.mp3", std::nullopt},   // surrogate
        {"file:///Music/%F4%90%80%80.mp3", std::nullopt}, // past U+10FFFF
        {"file:///Music/%80.mp3", std::nullopt},         // lone continuation
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pathFromFileURL(c.url), c.path) << c.url;
    }
}

TEST_F(MusicLibraryTest, PlaylistsThatAreShownAndTheirItems) {
    LibraryXml xml;
    xml.track(1, trackAt("one.mp3")).track(2, trackAt("two.mp3"));
    // Seven playlists go in and four come out. The hidden one and those of kinds 3 and 5 are left
    // out, while kinds 4 and 22, the one with "Smart Info" and the plain one stay, in the order
    // they were written.
    xml.playlist(str("Name", "Hidden") + flag("Visible", false), {1})
        .playlist(str("Name", "TV") + integer("Distinguished Kind", 3), {1})
        .playlist(str("Name", "Audiobooks") + integer("Distinguished Kind", 5), {1})
        .playlist(str("Name", "Music") + integer("Distinguished Kind", 4), {2, 1})
        .playlist(str("Name", "Party") + integer("Distinguished Kind", 22), {})
        .playlist(str("Name", "Smart") + "\t\t\t<key>Smart Info</key><data>AQEAAw==</data>\n", {1})
        .playlist(str("Name", "Set") + str("Playlist Persistent ID", "ABC") + flag("Visible", true),
                  {2, 99, 2, 1});
    ASSERT_TRUE(load(xml));
    const auto playlists = library_->allPlaylists();
    ASSERT_EQ(playlists->size(), 4u);
    EXPECT_EQ(playlists->at(0)->name(), "Music");
    EXPECT_TRUE(playlists->at(0)->isSmartPlaylist());
    // The items follow the playlist's own order, 2 before 1, not the order of the tracks.
    EXPECT_EQ(*playlists->at(0)->tracks(), (std::vector<ItemPtr>{item("two.mp3"), item("one.mp3")}));
    // "Party" has neither items nor "Smart Info"; its kind alone makes it a smart playlist.
    EXPECT_TRUE(playlists->at(1)->isSmartPlaylist());
    EXPECT_TRUE(playlists->at(2)->isSmartPlaylist());
    const TWITunesPlaylist& set = *playlists->at(3);
    EXPECT_FALSE(set.isSmartPlaylist());
    // Unknown ids are skipped, repeated ones repeated.
    EXPECT_EQ(*set.tracks(), (std::vector<ItemPtr>{item("two.mp3"), item("two.mp3"), item("one.mp3")}));
    EXPECT_EQ(library_->contents()->playlistsByPID.at("ABC").get(), &set);
    EXPECT_EQ(set.persistentID(), "");
    EXPECT_FALSE(set.isUserPlaylist());
}

TEST_F(MusicLibraryTest, TablesByArtistAlbumAndGenre) {
    LibraryXml xml;
    // Tracks 1 and 2 differ in the case of artist and genre, which shows which tables fold case.
    // Track 3 has no artist or album, and track 4 has none of the three fields.
    xml.track(1, trackAt("1.mp3", str("Artist", "Moby") + str("Album", "Play") + str("Genre", "Electronic")));
    xml.track(2, trackAt("2.mp3", str("Artist", "MOBY") + str("Album", "Play") + str("Genre", "ELECTRONIC")));
    xml.track(3, trackAt("3.mp3", str("Genre", "Électro")));
    xml.track(4, trackAt("4.mp3"));
    ASSERT_TRUE(load(xml));
    const auto byArtist = library_->tracksByArtist();
    EXPECT_EQ(byArtist->size(), 2u); // artists keep their case
    EXPECT_EQ(byArtist->at("Moby"), std::vector<ItemPtr>{item("1.mp3")});
    EXPECT_EQ(library_->tracksByAlbum()->at("Play").size(), 2u);
    const auto byGenre = library_->tracksByGenre();
    // "Electronic" and "ELECTRONIC" fall together, and the second key is "électro": lowering the
    // case has to work beyond ASCII. Track 4 adds no key for its missing genre.
    EXPECT_EQ(byGenre->size(), 2u);
    EXPECT_EQ(byGenre->at("electronic").size(), 2u);
    EXPECT_EQ(byGenre->at("électro"), std::vector<ItemPtr>{item("3.mp3")});
    // Folding touches the table's key alone; the record keeps the genre as it was written.
    EXPECT_EQ(item("2.mp3")->iTunesTrack()->genre, "ELECTRONIC");
}

TEST_F(MusicLibraryTest, AlbumArtworkFoundAtAnyDepthAndSharedByTheAlbum) {
    const fs::path art = tmp_ / "iTunes" / "Album Artwork" / "Cache" / "87A5" / "05" / "12";
    // The track's ID is the part of the file name after the hyphen and before the extension, here
    // the one ending in A1. The files below lack the hyphen or the extension, and the whole
    // remaining name then serves as the ID.
    writeFileBytes(art / "87A559A61D33572F-00000000000000A1.itc", "art");
    writeFileBytes(tmp_ / "iTunes" / "Album Artwork" / "00000000000000C3.png", "art"); // no hyphen
    writeFileBytes(tmp_ / "iTunes" / "Album Artwork" / "L-00000000000000D4", "art");   // no extension
    // No track carries this ID. The picture still counts among the four that the scan finds.
    writeFileBytes(tmp_ / "iTunes" / "Album Artwork" / "L-00000000000000E5.itc", "art");

    LibraryXml xml;
    const std::string album = str("Artist", "Air") + str("Album", "Moon Safari");
    xml.track(1, trackAt("1.mp3", album + str("Persistent ID", "00000000000000A1")));
    // Has no picture under its own ID and takes the one of track 1, which has the same artist and
    // album.
    xml.track(2, trackAt("2.mp3", album + str("Persistent ID", "00000000000000B2")));
    xml.track(3, trackAt("3.mp3", str("Persistent ID", "00000000000000C3")));
    xml.track(4, trackAt("4.mp3", str("Persistent ID", "00000000000000F6")));
    xml.track(5, trackAt("5.mp3", str("Artist", "Air") + str("Persistent ID", "00000000000000D4")));
    // Shares the artist with track 5, which has a picture, but neither has an album. An artist
    // alone isn't enough to share a picture.
    xml.track(6, trackAt("6.mp3", str("Artist", "Air") + str("Persistent ID", "0000000000000077")));
    ASSERT_TRUE(load(xml));
    const std::string a1 = (art / "87A559A61D33572F-00000000000000A1.itc").string();
    EXPECT_EQ(item("1.mp3")->iTunesTrack()->albumArtPath, a1);
    EXPECT_EQ(item("2.mp3")->iTunesTrack()->albumArtPath, a1); // same artist and album
    EXPECT_EQ(item("3.mp3")->iTunesTrack()->albumArtPath,
              (tmp_ / "iTunes" / "Album Artwork" / "00000000000000C3.png").string());
    // Tracks without artist or album never borrow another track's picture.
    EXPECT_FALSE(item("4.mp3")->iTunesTrack()->albumArtPath);
    EXPECT_TRUE(item("5.mp3")->iTunesTrack()->albumArtPath);
    EXPECT_FALSE(item("6.mp3")->iTunesTrack()->albumArtPath);
    EXPECT_EQ(library_->contents()->albumArtPathsByPID.size(), 4u);
}

TEST_F(MusicLibraryTest, TheArtworkScanFollowsNoSymbolicLink) {
    const fs::path root = tmp_ / "iTunes" / "Album Artwork";
    // The two pictures lie outside the scanned folder and can be reached from it just through the
    // links made below.
    writeFileBytes(tmp_ / "elsewhere" / "X-00000000000000A1.itc", "art");
    writeFileBytes(tmp_ / "elsewhere" / "deep" / "X-00000000000000B2.itc", "art");
    fs::create_directories(root);
    fs::create_symlink(tmp_ / "elsewhere" / "X-00000000000000A1.itc", root / "X-00000000000000A1.itc");
    fs::create_directory_symlink(tmp_ / "elsewhere" / "deep", root / "deep");
    // A link back to the folder itself; a scan that followed it would go round in circles.
    fs::create_directory_symlink(root, root / "loop");
    writeFileBytes(root / "real" / "X-00000000000000C3.itc", "art");
    const auto found = TWITunesLibrary::findAlbumArtPaths(tmp_ / "iTunes");
    EXPECT_EQ(found.size(), 1u);
    EXPECT_EQ(found.count("00000000000000C3"), 1u);
    // A folder that doesn't exist gives an empty result and no exception.
    EXPECT_TRUE(TWITunesLibrary::findAlbumArtPaths(tmp_ / "nowhere").empty());
}

TEST_F(MusicLibraryTest, AMissingLibraryLeavesNoListsAndSaysWhere) {
    EXPECT_FALSE(library_->loadFromFile(tmp_ / "none.xml"));
    EXPECT_FALSE(library_->allTracks());
    EXPECT_FALSE(library_->tracksByGenre());
    // A lookup before any list exists answers null.
    EXPECT_FALSE(library_->loiFromPath("/x"));
    EXPECT_TRUE(logged("[TWITunesLibrary loadFromFile:] no library at path " + (tmp_ / "none.xml").string()));
    // The path is remembered even though the load failed.
    EXPECT_EQ(library_->lastLoadedPath(), tmp_ / "none.xml");
}

// The streaming reader meets the tracks in file order, the general parser in
// key order; the lists come out in key order either way.
TEST_F(MusicLibraryTest, TracksComeInKeyOrderWhicheverReaderReadsTheFile) {
    // Reads the library at the time of the call, so the same function serves both loads.
    auto ids = [&] {
        std::vector<std::int64_t> out;
        for (const auto& item : *library_->allTracks()) {
            out.push_back(item->iTunesTrack()->trackID.value_or(-1));
        }
        return out;
    };
    // Keys are compared as text, not as numbers: "10" comes before "100", and "9" comes last.
    const std::vector<std::int64_t> keyOrder = {10, 100, 9};
    LibraryXml streamed;
    streamed.track(100, trackAt("c.mp3")).track(9, trackAt("a.mp3")).track(10, trackAt("b.mp3"));
    ASSERT_TRUE(load(streamed));
    EXPECT_EQ(ids(), keyOrder);

    // A carriage return in a name is left to the general parser.
    LibraryXml general;
    general.track(100, trackAt("c.mp3", str("Comment", "two\r\nlines")))
        .track(9, trackAt("a.mp3"))
        .track(10, trackAt("b.mp3"));
    ASSERT_TRUE(load(general));
    EXPECT_EQ(ids(), keyOrder);
    // The carriage return has to be kept. A standard XML parser would turn the pair into a single
    // line feed.
    EXPECT_EQ(item("c.mp3")->iTunesTrack()->comment, "two\r\nlines");
}

TEST_F(MusicLibraryTest, OnlyARegularFileIsReadAsTheLibrary) {
    // A named pipe nobody writes to would block a reader that opened it.
    const fs::path pipe = tmp_ / "pipe.xml";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // None of these is a regular file. The device would yield zeros without end, so reading it to
    // its end would never finish.
    const struct {
        const char* what;
        fs::path path;
    } cases[] = {{"a named pipe", pipe}, {"a folder", tmp_.path()}, {"a device", "/dev/zero"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The first message below is the same for the three cases, so the log is emptied to keep
        // one case from passing on another's line.
        freshLog();
        EXPECT_FALSE(library_->loadFromFile(c.path));
        EXPECT_FALSE(library_->allTracks());
        EXPECT_TRUE(logged("[TWITunesLibrary loadFromFile:] Could not load iTunes library plist"));
        EXPECT_TRUE(logged("[TWITunesLibrary loadFromFile:] cannot read " + c.path.string() + ": not a regular file"));
    }
}

TEST_F(MusicLibraryTest, ALibraryWhoseTrackFilesAreAllAwaySaysSoOnce) {
    LibraryXml xml;
    for (int id = 1; id <= 3; ++id) {
        // The names are written without makeAudio(), so none of the three files exists.
        xml.track(id, str("Name", "T") + str("Location", fileURL(music("away" + std::to_string(id) + ".mp3"))));
    }
    ASSERT_TRUE(load(xml));
    EXPECT_TRUE(library_->allTracks()->empty());
    int lines = 0;
    for (const auto& m : logMessages()) {
        if (m.find("none of the library's track files could be read: 3 tracks left out") != std::string::npos) {
            // The line also has to name a path. The test checks just the part that the three paths
            // share.
            EXPECT_NE(m.find(music("away")), std::string::npos) << m;
            ++lines;
        }
    }
    EXPECT_EQ(lines, 1);

    // With some files there, the missing ones are counted in a line of their own.
    freshLog();
    // The builder still holds the three missing tracks, so this load has one file out of four.
    xml.track(4, trackAt("here.mp3"));
    ASSERT_TRUE(load(xml));
    EXPECT_EQ(library_->allTracks()->size(), 1u);
    EXPECT_FALSE(logged("none of the library's track files"));
}

TEST_F(MusicLibraryTest, TracksLeftOutAreCountedOncePerLoadWithTheReason) {
    LibraryXml xml;
    xml.track(1, trackAt("here.mp3")).track(2, trackAt("also here.mp3"));
    xml.track(3, str("Name", "gone") + str("Location", fileURL(music("gone.mp3"))));
    // Has to exist with no content, so that it counts as empty and not as missing.
    writeFileBytes(music("empty.mp3"), "");
    xml.track(4, str("Name", "empty") + str("Location", fileURL(music("empty.mp3"))));
    xml.track(5, str("Name", "gone too") + str("Location", fileURL(music("gone too.mp3"))));
    xml.playlist(str("Name", "Set") + str("Playlist Persistent ID", "P1"), {1, 3, 4, 2});
    // Tracks 3 and 5 are missing and track 4 is empty: 2 + 1 = 3 of 5. The path named is that of
    // track 3, the first one left out.
    const std::string expected = "3 of 5 tracks left out (2 whose file is missing, 1 whose file is empty; the first: " +
                                 music("gone.mp3") + ")";
    // The first round loads afresh and the second reloads. The loop variable hides the fixture's
    // load(), hence the explicit "this".
    for (int load = 0; load < 2; ++load) {
        freshLog();
        ASSERT_TRUE(load == 0 ? this->load(xml) : library_->reload());
        EXPECT_EQ(library_->allTracks()->size(), 2u);
        EXPECT_EQ(library_->allPlaylists()->front()->tracks()->size(), 2u);
        EXPECT_TRUE(logged(expected)) << "load " << load;
        const auto messages = logMessages();
        // Both rounds have to write exactly one such line, however many tracks are left out and
        // although the playlist names two of them.
        EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                [](const std::string& m) { return m.find("tracks left out") != std::string::npos; }),
                  1)
            << "load " << load;
    }
    // Every file there: nothing to say.
    freshLog();
    LibraryXml whole;
    whole.track(1, trackAt("here.mp3"));
    ASSERT_TRUE(load(whole));
    EXPECT_FALSE(logged("left out"));
}

// A text field of megabytes is cut to a few kilobytes when read, ending in
// an ellipsis at a character boundary, so that drawing, search and sort of
// its row stay cheap; the file keeps it whole. Both readers do it (the
// CDATA sends the file to the general parser).
TEST_F(MusicLibraryTest, HugeTextFieldsAreCutWhenReadAndTheFileIsLeftAlone) {
    // Two megabytes, 512 times the most a field keeps.
    std::string huge;
    huge.reserve(2u << 20);
    while (huge.size() < (2u << 20)) {
        // Six bytes a time, two of them for the "é", so a cut at an arbitrary byte could split a
        // character.
        huge += "Caf\xC3\xA9 ";
    }
    for (const bool generalParser : {false, true}) {
        SCOPED_TRACE(generalParser ? "general parser" : "streaming reader");
        LibraryXml xml;
        // The album artist is put in front of the lines from trackAt(). The comment goes under the
        // key "Comments" here and under "Comment" in an earlier test; both end up in the record's
        // comment.
        xml.track(1, str("Artist", huge) + str("Album", huge) + str("Genre", huge) + str("Comments", huge) +
                         (generalParser ? "\t\t\t<key>Grouping</key><string><![CDATA[x]]></string>\n" : "") +
                         str("Composer", huge) + trackAt("huge.mp3").replace(0, 0, str("Album Artist", huge)));
        // The name comes after the helper's own one: the later field is read.
        std::string text = xml.playlist(str("Name", huge) + str("Playlist Persistent ID", "P1"), {1}).text();
        // Swaps the short name that trackAt() wrote for the huge one. The file on disk is still
        // called huge.mp3, so the lookup by path works.
        replaceAll(text, "<key>Name</key><string>huge.mp3</string>",
                   "<key>Name</key><string>" + huge + "</string>");
        // The text was changed after the builder made it, so it is written here and not through
        // load().
        writeFileBytes(libraryFile(), text);
        ASSERT_TRUE(library_->loadFromFile(libraryFile()));
        EXPECT_EQ(readFileBytes(libraryFile()), text);

        const ItemPtr track = item("huge.mp3");
        ASSERT_TRUE(track);
        const TWITunesTrack& record = *track->iTunesTrack();
        for (const auto& field : {record.name, record.artist, record.album, record.genre, record.albumArtist,
                                  record.composer, record.comment}) {
            ASSERT_TRUE(field);
            EXPECT_LE(field->size(), kMaxLibraryTextBytes);
            // Backing up to a character boundary costs at most three bytes, so a field more than a
            // few bytes below the limit was cut too far.
            EXPECT_GT(field->size(), kMaxLibraryTextBytes - 8);
            EXPECT_TRUE(field->ends_with("\xE2\x80\xA6")) << field->substr(field->size() - 8);
            // Leaves out the three bytes of the ellipsis and compares the rest with the start of
            // the original text.
            EXPECT_EQ(huge.compare(0, field->size() - 3, *field, 0, field->size() - 3), 0);
        }
        EXPECT_LE(track->name().size(), kMaxLibraryTextBytes);
        EXPECT_LE(library_->allPlaylists()->front()->name().size(), kMaxLibraryTextBytes);
    }
}

// No track leaves the library without a word: each one left out is counted
// in the load's line with its reason, and two entries under one key (which a
// property-list parser would fold into one) both stay.
TEST_F(MusicLibraryTest, EveryTrackLeftOutIsCountedWithItsReason) {
    LibraryXml xml;
    xml.track(1, trackAt("here.mp3"));
    xml.track(2, trackAt("first of two.mp3"));
    // The same key as the entry before it, with another file. Both have to be in the library.
    xml.track(2, trackAt("second of two.mp3"));
    xml.track(3, str("Name", "radio") + str("Location", "http://radio.example/stream.mp3"));
    xml.track(4, str("Name", "elsewhere") + str("Location", "file://otherhost/Music/x.mp3"));
    // A bare path to a file that exists. Without the file scheme it isn't accepted as a location.
    xml.track(5, str("Name", "bare") + str("Location", music("here.mp3")));
    xml.track(6, str("Name", "number") + integer("Location", 5));
    xml.track(7, str("Name", "nowhere"));
    xml.track(8, str("Name", "gone") + str("Location", fileURL(music("gone.mp3"))));
    ASSERT_TRUE(load(xml));
    EXPECT_EQ(library_->allTracks()->size(), 3u);
    EXPECT_TRUE(item("first of two.mp3"));
    EXPECT_TRUE(item("second of two.mp3"));
    // Nine entries were written and three stay. Track 8 has no file, track 7 has no location, and
    // tracks 3 to 6 have locations that aren't local files: 1 + 1 + 4 = 6. Track 3 is the first of
    // them.
    EXPECT_TRUE(logged("6 of 9 tracks left out (1 whose file is missing, 1 without a location, "
                       "4 whose location is not a local file; the first: http://radio.example/stream.mp3)"))
        << ::testing::PrintToString(logMessages());
}

// A Linux file name is bytes, and may not be UTF-8 (a Latin-1 "é" is the byte
// E9). Such a file, there on disk, is left out with that reason, not as a
// location that is no local file.
TEST_F(MusicLibraryTest, AFileWhoseNameIsNotUtf8IsLeftOutForThatReason) {
    // The dot ends the hex escape in the literal; a letter from A to F there would have become
    // part of it.
    const std::string latin1 = "caf\xE9.mp3";
    makeAudio(music(latin1));
    // Makes sure the file system accepted the name, since otherwise the track would be left out
    // for a missing file.
    ASSERT_TRUE(fs::is_regular_file(music(latin1)));
    LibraryXml xml;
    xml.track(1, trackAt("here.mp3"));
    xml.track(2, str("Name", "Latin-1 name") + str("Location", fileURL(music(latin1))));
    ASSERT_TRUE(load(xml));
    EXPECT_EQ(library_->allTracks()->size(), 1u);
    // The message shows the URL with its %E9 and not a path, as the name can't be given as text.
    EXPECT_TRUE(logged("1 of 2 tracks left out (1 whose file name is not UTF-8 text; the first: " +
                       fileURL(music(latin1)) + ")"))
        << ::testing::PrintToString(logMessages());
}

TEST_F(MusicLibraryTest, AFailedLoadSaysWhyAndAFailedReloadKeepsTheLists) {
    LibraryXml xml;
    xml.track(1, trackAt("one.mp3"));
    ASSERT_TRUE(load(xml));
    EXPECT_EQ(library_->lastLoadFailure(), "");
    // Held to check below that the lists still contain this very object and not one read anew.
    const ItemPtr one = item("one.mp3");

    // The file turned into something that is not a library: a reload keeps what was there.
    writeFileBytes(libraryFile(), "Title\tArtist\n");
    EXPECT_FALSE(library_->reload());
    ASSERT_TRUE(library_->allTracks());
    EXPECT_EQ(library_->allTracks()->front(), one);
    // The reason names the file. Just part of the text is compared, so the wording around it is
    // free to change.
    EXPECT_NE(library_->lastLoadFailure().find(libraryFile().string() + " is not a music library file"),
              std::string::npos)
        << library_->lastLoadFailure();

    const struct {
        const char* what;
        fs::path path;
        std::string reason;
    } cases[] = {
        {"no file", tmp_ / "nowhere.xml", "There is no file at " + (tmp_ / "nowhere.xml").string() + "."},
        {"a folder", tmp_.path(), tmp_.path().string() + " cannot be read: not a regular file."},
    };
    for (const auto& c : cases) {
        // The second argument makes this a reload, which keeps the old lists when the file can't
        // be read.
        EXPECT_FALSE(library_->loadFromFile(c.path, true)) << c.what;
        EXPECT_EQ(library_->allTracks()->front(), one) << c.what;
        EXPECT_EQ(library_->lastLoadFailure(), c.reason) << c.what;
    }
    // A good load clears the reason.
    load(xml);
    EXPECT_EQ(library_->lastLoadFailure(), "");
}

TEST_F(MusicLibraryTest, LibraryFilesOfTheWrongShapeAreRefused) {
    const struct {
        const char* what;
        std::string text;
        const char* message;
    } cases[] = {
        {"array root", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>",
         "ERROR: [TWITunesLibrary loadFromFile:reloading:] - Caught exception: the library file's root is "
         "not a "
         "dictionary"},
        {"tracks as text",
         "<?xml version=\"1.0\"?><plist "
         "version=\"1.0\"><dict><key>Tracks</key><string>many</string></dict></plist>",
         "Caught exception: \"Tracks\" is not a dictionary"},
        {"playlists as a dictionary",
         "<?xml version=\"1.0\"?><plist "
         "version=\"1.0\"><dict><key>Tracks</key><dict/><key>Playlists</key><dict/>"
         "</dict></plist>",
         "Caught exception: \"Playlists\" is not an array"},
        {"not a property list", "Title\tArtist\tAlbum\n", "Error parsing plist file: "},
        {"empty", "", "Error parsing plist file: "},
    };
    // The cases share one path and differ in content. The three with a wrong shape are well-formed
    // XML and fail after parsing; the other two fail in the parser.
    for (const auto& c : cases) {
        writeFileBytes(libraryFile(), c.text);
        EXPECT_FALSE(library_->loadFromFile(libraryFile())) << c.what;
        EXPECT_FALSE(library_->allTracks()) << c.what;
        EXPECT_TRUE(logged(c.message)) << c.what;
    }
    // Writing a file below it turns "folder.xml" into a folder, despite its name.
    writeFileBytes(tmp_ / "folder.xml" / "x", "");
    EXPECT_FALSE(library_->loadFromFile(tmp_ / "folder.xml"));
    EXPECT_TRUE(logged("[TWITunesLibrary loadFromFile:] Could not load iTunes library plist"));
}

TEST_F(MusicLibraryTest, FieldsOfTheWrongTypeAreIgnored) {
    LibraryXml xml;
    // Text where a number belongs isn't converted, not even "1999", and a number or flag where
    // text belongs is dropped as well. The track itself stays.
    xml.track(1, trackAt("a.mp3", str("Rating", "five") + str("Total Time", "long") + str("Year", "1999") +
                                      integer("Artist", 12) + flag("Genre", true)));
    xml.track(2, trackAt("b.mp3"));
    std::string text = xml.text();
    // A track entry that is not a dictionary, and playlist items that are no list.
    replaceAll(text, "\t</dict>\n\t<key>Playlists</key>",
               "\t\t<key>3</key><string>broken</string>\n\t</dict>\n\t<key>Playlists</key>");
    // The builder was given no playlists, so its empty array is there to be replaced.
    replaceAll(
        text, "\t<array>\n\t</array>",
        "\t<array>\n\t\t<dict><key>Name</key><string>P</string><key>Playlist Items</key><string>1</string>"
        "</dict>\n\t\t<string>not a playlist</string>\n\t</array>");
    writeFileBytes(libraryFile(), text);
    ASSERT_TRUE(library_->loadFromFile(libraryFile()));
    // The broken third entry adds no track and doesn't make the load fail.
    EXPECT_EQ(library_->allTracks()->size(), 2u);
    const TWITunesTrack& a = *item("a.mp3")->iTunesTrack();
    EXPECT_FALSE(a.rating);
    EXPECT_EQ(a.theTime, 0.0);
    EXPECT_FALSE(a.year);
    EXPECT_FALSE(a.artist);
    EXPECT_FALSE(a.genre);
    // The playlist whose items are a string stays with no items, while the bare string among the
    // playlists is dropped.
    ASSERT_EQ(library_->allPlaylists()->size(), 1u);
    EXPECT_TRUE(library_->allPlaylists()->at(0)->tracks()->empty());
}

TEST_F(MusicLibraryTest, ReloadYieldsTheWholeLibraryKeepingKnownItems) {
    LibraryXml xml;
    xml.track(1, trackAt("one.mp3", str("Artist", "A"))).track(2, trackAt("two.mp3", str("Artist", "A")));
    xml.playlist(str("Name", "Set") + str("Playlist Persistent ID", "P1"), {2, 1});
    ASSERT_TRUE(load(xml));
    // The item, the playlist and the list are held across the reload so that their identity and
    // content can be compared afterwards.
    const ItemPtr one = item("one.mp3");
    const auto set = library_->allPlaylists()->at(0);
    const auto before = library_->allTracks();

    // The file gains a track and the playlist changes.
    LibraryXml next;
    next.track(1, trackAt("one.mp3", str("Artist", "A")))
        .track(2, trackAt("two.mp3", str("Artist", "A")))
        .track(3, trackAt("three.mp3", str("Artist", "A")));
    next.playlist(str("Name", "Set renamed") + str("Playlist Persistent ID", "P1"), {3, 1});
    // The file is written directly because load() would start afresh instead of reloading.
    writeFileBytes(libraryFile(), next.text());
    ASSERT_TRUE(library_->reload());

    EXPECT_EQ(library_->allTracks()->size(), 3u);
    EXPECT_EQ(item("one.mp3"), one);
    EXPECT_EQ(library_->tracksByArtist()->at("A").size(), 3u);
    // The name has changed, so the persistent ID "P1" is what ties the new entry to the known
    // playlist. The same object gets the new name and items.
    EXPECT_EQ(library_->allPlaylists()->at(0), set);
    EXPECT_EQ(set->name(), "Set renamed");
    EXPECT_EQ(*set->tracks(), (std::vector<ItemPtr>{item("three.mp3"), one}));
    // The lists a reader held before are untouched.
    EXPECT_EQ(before->size(), 2u);
}

TEST_F(MusicLibraryTest, AFailedReloadKeepsTheListsAFailedFreshLoadDropsThem) {
    LibraryXml xml;
    xml.track(1, trackAt("one.mp3"));
    ASSERT_TRUE(load(xml));
    // The text breaks off after the first key, so both loads below fail on the same file and
    // differ just in being a reload or a fresh load.
    writeFileBytes(libraryFile(), "<plist><dict><key>Tracks</key>");
    EXPECT_FALSE(library_->reload());
    ASSERT_TRUE(library_->allTracks());
    EXPECT_EQ(library_->allTracks()->size(), 1u);
    EXPECT_FALSE(library_->loadFromFile(libraryFile()));
    EXPECT_FALSE(library_->allTracks());
}

TEST_F(MusicLibraryTest, LoadFromDefaultUsesTheChosenFileElseTheMusicFolder) {
    test::EnvOverride musicDir("XDG_MUSIC_DIR", (tmp_ / "MyMusic").string());
    // Clears a library path that an earlier test may have chosen, as the settings are shared by
    // the whole process.
    UserDefaults::resetStandard({});
    EXPECT_EQ(TWITunesLibrary::defaultLibraryPath(),
              tmp_ / "MyMusic" / "iTunes" / "iTunes Music Library.xml");

    LibraryXml xml;
    xml.track(1, trackAt("one.mp3"));
    writeFileBytes(tmp_ / "MyMusic" / "iTunes" / "iTunes Music Library.xml", xml.text());
    ASSERT_TRUE(library_->loadFromDefault());
    EXPECT_EQ(library_->allTracks()->size(), 1u);
    // Loading the default library records no path; the field is filled when a chosen file is
    // loaded.
    EXPECT_FALSE(library_->lastLoadedPath());

    LibraryXml chosen;
    chosen.track(1, trackAt("one.mp3")).track(2, trackAt("two.mp3"));
    writeFileBytes(tmp_ / "chosen.xml", chosen.text());
    // The setting now takes precedence over the music folder. The two files hold two tracks and
    // one, so the count tells which was read.
    UserDefaults::standard().set("pref_iTunesPath", (tmp_ / "chosen.xml").string());
    ASSERT_TRUE(library_->loadFromDefault());
    EXPECT_EQ(library_->allTracks()->size(), 2u);
    EXPECT_EQ(library_->lastLoadedPath(), tmp_ / "chosen.xml");

    // A chosen file that has gone: the default library again.
    UserDefaults::standard().set("pref_iTunesPath", (tmp_ / "gone.xml").string());
    ASSERT_TRUE(library_->loadFromDefault());
    EXPECT_EQ(library_->allTracks()->size(), 1u);
    // Otherwise the path in this test's folder would stay in the settings for the tests that
    // follow.
    UserDefaults::resetStandard({});
}

// Readers on another thread while loads and reloads replace the lists.
TEST_F(MusicLibraryTest, ReadersSeeWholeListsWhileLoadsRun) {
    LibraryXml xml;
    for (int i = 1; i <= 40; ++i) {
        xml.track(i, trackAt(std::to_string(i) + ".mp3", str("Artist", "A") + str("Genre", "G")));
    }
    xml.playlist(str("Name", "All") + str("Playlist Persistent ID", "P"), {1, 2, 3, 4, 5});
    writeFileBytes(libraryFile(), xml.text());
    std::atomic<bool> stop{false};
    // Counts mismatches for the test thread to check at the end, in place of assertions inside the
    // reader.
    std::atomic<int> partial{0};
    std::thread reader([&] {
        while (!stop.load()) {
            // Both sizes come from one snapshot, so they have to belong to the same load even if a
            // new one is published in between.
            if (auto c = library_->contents()) {
                if (c->allTracks.size() != 40 || c->tracksByGenre.at("g").size() != 40) {
                    ++partial;
                }
                for (const auto& p : c->allPlaylists) {
                    // A reload refills known playlists in place, so the reader may hold one while
                    // its items are exchanged. It has to see the old five or the new five.
                    if (p->tracks()->size() != 5) {
                        ++partial;
                    }
                }
            }
            // The result isn't used; the call is there to run lookups alongside the loads.
            library_->loiFromPath(music("7.mp3"));
        }
    });
    for (int i = 0; i < 10; ++i) {
        // Even rounds load afresh and odd ones reload, so both ways of replacing the lists meet
        // the reader.
        ASSERT_TRUE(i % 2 ? library_->reload() : library_->loadFromFile(libraryFile()));
    }
    stop = true;
    reader.join();
    EXPECT_EQ(partial.load(), 0);
}

// --- File URLs ---------------------------------------------------------------

TEST(FileURLTest, LocalFileURLsOnly) {
    // Scheme and host are matched without regard to case. A fragment or query is cut off before
    // decoding, so a real "#" ends the path while %23 becomes part of it. Dots written as escapes
    // are decoded but not resolved, giving "/../x". A null byte, bad or incomplete hex, another
    // host and a relative path are refused.
    const struct {
        const char* url;
        std::optional<std::string> path;
    } cases[] = {
        {"file://localhost/Users/a/Music/01%20Song.mp3", "/Users/a/Music/01 Song.mp3"},
        {"file:///home/dj/a%5Bb%5D.mp3", "/home/dj/a[b].mp3"},
        {"FILE://LOCALHOST/x.mp3", "/x.mp3"},
        {"file:/x/y.ogg", "/x/y.ogg"},
        {"file://localhost/Caf%C3%A9.mp3", "/Caf\u00E9.mp3"},
        {"file://localhost/a%23b.mp3", "/a#b.mp3"},
        {"file://localhost/a.mp3#fragment", "/a.mp3"},
        {"file://localhost/a.mp3?query", "/a.mp3"},
        {"file://localhost/%2e%2E/x", "/../x"},
        {"file://server/share/a.mp3", std::nullopt},
        {"http://localhost/a.mp3", std::nullopt},
        {"file://localhost", std::nullopt},
        {"file:relative/a.mp3", std::nullopt},
        {"file://localhost/a%00b.mp3", std::nullopt},
        {"file://localhost/a%zzb.mp3", std::nullopt},
        {"file://localhost/a%4", std::nullopt},
        {"file://localhost/a%C3.mp3", std::nullopt},    // not UTF-8
        {"file://localhost/a%C0%AF.mp3", std::nullopt}, // overlong
        {"/Users/a/Music/x.mp3", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pathFromFileURL(c.url), c.path) << c.url;
    }
}

} // namespace
} // namespace tw
