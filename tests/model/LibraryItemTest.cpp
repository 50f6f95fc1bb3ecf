// The library item: factories, display names and icons, the column values,
// search, album art, the length estimate, the cache bridge, the engine handle
// with its analysis notice, and the dragged-items registry.

#include "ArtworkTestSupport.h"
#include "ModelTestSupport.h"

#include "engine/api/DJCoreNotifications.h"
#include "engine/sound/DJSound.h"
#include "model/DJAudioRefAdditions.h"
#include "model/TWLibraryOutlineItem.h"
#include "model/TWPlaylistAndQueueManagerVC.h"
#include "model/TrackInfoCache.h"

#include "support/AudioFixtures.h"
#include "support/FileBytes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tw {
namespace {

using test::writeFileBytes;

namespace fs = std::filesystem;
using Item = TWLibraryOutlineItem;
using ItemPtr = TWLibraryOutlineItem::Ptr;

// `bytes` bytes of plain text, which no decoder takes for audio.
fs::path textFileOfSize(const fs::path& path, std::size_t bytes) {
    // Appends whole 25-byte lines, then cuts the last one to fit, so the size is exact. For 35280
    // bytes that is 1411 full lines (35275 bytes) plus the 5 bytes "this ". With 0 bytes the loop
    // does not run and the file is empty.
    std::string text;
    text.reserve(bytes);
    static constexpr std::string_view kLine = "this is not audio at all\n";
    while (text.size() < bytes) {
        text.append(kLine.substr(0, std::min(kLine.size(), bytes - text.size())));
    }
    writeFileBytes(path, text);
    return path;
}

// A record with just its location filled in. The tests set further fields before they make an item
// from it, because name, length and icon are taken from the record at that point.
std::shared_ptr<TWITunesTrack> record(const std::string& location) {
    auto t = std::make_shared<TWITunesTrack>();
    t->locationOnMac = location;
    return t;
}

// An artwork file with one 2 x 2 raw record, in the library's layout.
fs::path writeArtworkFile(const fs::path& path) {
    // Four bytes for each of the 2 x 2 pixels, 16 bytes in total.
    return test::ITCFile().record("ARGB", 2, 2, test::Bytes(2 * 2 * 4, 0x80)).writeTo(path);
}

// Records the rows the track list was asked to redraw.
class FakeTrackList : public TWPlaylistAndQueueManagerVC {
public:
    // Can be called from a second thread, since the race test posts notices from one, so the list
    // is guarded. Raw pointers are kept for comparison by address: a shared pointer here would
    // keep items alive and spoil the release tests.
    void refreshInfoForItem(const std::shared_ptr<TWLibraryOutlineItem>& item) override {
        std::lock_guard lock(mutex_);
        refreshed_.push_back(item.get());
    }
    // Returns a copy made under the lock, so a test can go through it while further notices
    // arrive.
    std::vector<const TWLibraryOutlineItem*> refreshed() const {
        std::lock_guard lock(mutex_);
        return refreshed_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<const TWLibraryOutlineItem*> refreshed_;
};

// A few real audio files made once for the whole program.
class AudioFiles {
public:
    // Built on first use and kept until the program ends, so the tone is encoded once however many
    // tests ask. Tests copy the files out and leave the originals alone.
    static AudioFiles& get() {
        static AudioFiles files;
        return files;
    }
    // A two-second sine as MP3 and as WAV.
    const fs::path& mp3() const { return mp3_; }
    const fs::path& wav() const { return wav_; }

private:
    AudioFiles()
        : mp3_(test::makeTone(dir_.path(), test::AudioFormat::Mp3, {})),
          wav_(test::makeSineWav(dir_.path(), {}, "two-seconds.wav")) {}
    // Has to stay declared before the two paths: members are initialised in declaration order, and
    // both files are made inside this directory.
    test::TempDir dir_{"tarnwave-item-audio"};
    fs::path mp3_;
    fs::path wav_;
};

// Items look up the cache by path, and the cache is reached through a static accessor instead of
// being made per test. Tests therefore work with paths inside their own temporary directory, so
// that an entry left by another test does not answer for them.
class LibraryItemTest : public ::testing::Test {
protected:
    TrackInfoCache& cache() { return TrackInfoCache::cache(); }
    test::TempDir tmp_{"tarnwave-item"};
};

// --- factories ------------------------------------------------------------------

TEST_F(LibraryItemTest, ItemWithPathNeedsAnExistingFileOfASupportedType) {
    fs::create_directories(tmp_ / "Folder.mp3");
    writeFileBytes(tmp_ / "notes.txt", "text");
    writeFileBytes(tmp_ / "upper.MP3", "not checked for content");
    // A failed copy gives an empty path, for which the factory returns no item, so the "real mp3
    // audio" row fails instead of passing unnoticed.
    const fs::path audio =
        fs::copy_file(AudioFiles::get().mp3(), tmp_ / "My Song.mp3") ? tmp_ / "My Song.mp3" : fs::path();

    const struct {
        const char* what;
        fs::path path;
        const char* name; // null: no item
    } cases[] = {
        {"a folder, even named like audio", tmp_ / "Folder.mp3", nullptr},
        {"a missing file", tmp_ / "missing.mp3", nullptr},
        {"an existing file of a text type", tmp_ / "notes.txt", nullptr},
        {"an empty path", fs::path(), nullptr},
        {"real mp3 audio", audio, "My Song.mp3"},
        {"an extension in capitals", tmp_ / "upper.MP3", "upper.MP3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ItemPtr item = Item::itemWithPath(c.path.string());
        if (c.name == nullptr) {
            EXPECT_EQ(item, nullptr);
            continue;
        }
        // The lines below dereference the item, so a null one has to end the test here.
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->name(), c.name);
        EXPECT_EQ(item->path(), c.path.string());
        EXPECT_EQ(item->locationOnMac(), c.path.string());
        EXPECT_EQ(item->iTunesTrack(), nullptr);
        // The title belongs to a library record. A plain file has none, and its shown name comes
        // from the file name instead.
        EXPECT_EQ(item->title(), std::nullopt);
        EXPECT_EQ(item->image(), Item::kStandardIconName);
        EXPECT_EQ(item->timeLength(), std::nullopt);
        EXPECT_EQ(item->bpm(), std::nullopt);
        EXPECT_EQ(item->pAudioRef(), nullptr);
    }
}

// Both factories read the cache while they make the item, which is why the entries are written
// first. A value cached later does not reach an existing item by itself.
TEST_F(LibraryItemTest, NewItemsTakeTheCachedLengthAndBPM) {
    const fs::path known = tmp_ / "known.mp3";
    const fs::path slow = tmp_ / "zero-bpm.mp3";
    writeFileBytes(known, "x");
    writeFileBytes(slow, "x");
    cache().setTimeLength(187.5f, known.string());
    cache().setBPM(127.94f, known.string());
    cache().setBPM(0.0f, slow.string());

    const ItemPtr a = Item::itemWithPath(known.string());
    const ItemPtr b = Item::initWithITunesTrack(record(known.string()));
    for (const ItemPtr& item : {a, b}) {
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->timeLength(), 187.5);
        // The BPM is shown as text with one decimal, so 127.94 becomes "127.9".
        EXPECT_EQ(item->bpm(), "127.9");
    }
    const ItemPtr c = Item::itemWithPath(slow.string());
    ASSERT_NE(c, nullptr);
    // A cached 0 means that no tempo is known, so the item shows none instead of "0.0".
    EXPECT_EQ(c->bpm(), std::nullopt);
    EXPECT_EQ(c->timeLength(), std::nullopt);
}

TEST_F(LibraryItemTest, LibraryTrackDisplayNames) {
    const std::string location = (tmp_ / "y.mp3").string();
    const struct {
        const char* what;
        std::optional<std::string> name;
        std::optional<std::string> artist;
        std::string expected;
    } cases[] = {
        {"the record's name", "Song", "A", "Song"},
        {"no name: artist - file name", std::nullopt, "A", "A - y.mp3"},
        {"neither: the file name", std::nullopt, std::nullopt, "y.mp3"},
        {"an empty name counts as none", "", "A", "A - y.mp3"},
        {"an empty name and no artist", "", std::nullopt, "y.mp3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = record(location);
        r->name = c.name;
        r->artist = c.artist;
        const ItemPtr item = Item::initWithITunesTrack(r);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->name(), c.expected);
        // title() hands out the record's name as it stands, even when it is empty. The fallback to
        // artist and file name applies to name() alone.
        EXPECT_EQ(item->title(), c.name);
        EXPECT_EQ(item->path(), location);
        EXPECT_EQ(item->iTunesTrack(), r);
    }
    // A record without a location, or no record at all, gives no item, so callers have to check
    // for null.
    EXPECT_EQ(Item::initWithITunesTrack(record("")), nullptr);
    EXPECT_EQ(Item::initWithITunesTrack(nullptr), nullptr);
}

TEST_F(LibraryItemTest, LibraryTrackLengthIsTheRecordsElseTheCachedOne) {
    // Neither this file nor "unknown.mp3" is created: an item made from a record does not need its
    // file to exist, unlike one made by itemWithPath.
    const std::string cachedPath = (tmp_ / "cached.mp3").string();
    cache().setTimeLength(99.0f, cachedPath);
    const struct {
        const char* what;
        std::string path;
        double theTime;
        std::optional<double> expected;
    } cases[] = {
        {"the record's length wins", cachedPath, 215.5, 215.5},
        {"no record length: the cache's", cachedPath, 0.0, 99.0},
        {"neither", (tmp_ / "unknown.mp3").string(), 0.0, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = record(c.path);
        // A record length of 0 counts as unknown and lets the cached 99.0 through. When the cache
        // has nothing either, the result is nullopt and not 0.
        r->theTime = c.theTime;
        EXPECT_EQ(Item::initWithITunesTrack(r)->timeLength(), c.expected);
    }
}

TEST_F(LibraryItemTest, RowIconsByExactName) {
    const struct {
        const char* name;
        const char* icon;
    } cases[] = {
        {"Music", Item::kMusicIconName},       {"Movies", Item::kMoviesIconName},
        {"TV Shows", Item::kTVShowsIconName},  {"Podcasts", Item::kPodcastsIconName},
        {"music", Item::kStandardIconName},    {"Podcasts ", Item::kStandardIconName},
        {"Anything", Item::kStandardIconName},
    };
    // The comparison is exact: "music" in lower case and "Podcasts " with its trailing blank both
    // get the standard icon.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = record((tmp_ / "a.mp3").string());
        r->name = c.name;
        EXPECT_EQ(Item::initWithITunesTrack(r)->image(), c.icon);
    }
    EXPECT_EQ(Item::kRowIconSizePoints, 16.0);
}

TEST_F(LibraryItemTest, CopyIsANewItemForTheSameTrackWithTheArtButNotTheHandleOrFields) {
    auto r = record((tmp_ / "song.mp3").string());
    r->name = "Music"; // gives a recognisable icon
    r->theTime = 100.0;
    const ItemPtr item = Item::initWithITunesTrack(r);
    auto art = std::make_shared<const ArtworkImage>(ArtworkImage{{1, 2, 3}, {}});
    item->setAlbumArt(art);
    item->setQueueAlbumArt(art);
    // These two edits live in the item alone, in neither the record nor the cache, so the copy is
    // expected to lose them.
    item->setBpm("140.0");
    item->setTimeLength(321.0);
    // Written after the item was made, so the item still shows "140.0" while a copy made now reads
    // 120 from the cache.
    cache().setBPM(120.0f, item->path());

    const ItemPtr twin = item->copy();
    ASSERT_NE(twin, nullptr);
    EXPECT_NE(twin, item);
    EXPECT_EQ(twin->iTunesTrack(), r);
    EXPECT_EQ(twin->path(), item->path());
    EXPECT_EQ(twin->image(), Item::kMusicIconName);
    // Compared by pointer: both items share one image, and its data is not duplicated.
    EXPECT_EQ(twin->albumArt(), art);
    EXPECT_EQ(twin->albumArtForQueue(), art);
    EXPECT_EQ(twin->bpm(), "120.0");      // from the cache again
    EXPECT_EQ(twin->timeLength(), 100.0); // from the record again
    EXPECT_EQ(twin->pAudioRef(), nullptr);

    // A plain file: copied by path, and no copy once the file is gone.
    const fs::path file = tmp_ / "plain.wav";
    writeFileBytes(file, "x");
    const ItemPtr plain = Item::itemWithPath(file.string());
    ASSERT_NE(plain, nullptr);
    const ItemPtr plainTwin = plain->copy();
    ASSERT_NE(plainTwin, nullptr);
    EXPECT_NE(plainTwin, plain);
    EXPECT_EQ(plainTwin->path(), plain->path());
    fs::remove(file);
    // Copying a plain file is subject to the same existence check as making the item, so copy()
    // can return null for an item that is itself still usable.
    EXPECT_EQ(plain->copy(), nullptr);
}

// --- column values and search ---------------------------------------------------

TEST_F(LibraryItemTest, ColumnValuesComeFromTheItemThenTheRecord) {
    auto r = record((tmp_ / "t.mp3").string());
    r->name = "Title";
    r->artist = "Artist";
    r->album = "Album";
    r->genre = "House";
    r->rating = 4;
    r->year = 1999;
    r->theTime = 61.5;
    const ItemPtr item = Item::initWithITunesTrack(r);
    // Changes the shown name alone. The record keeps "Title", which lets the table tell an answer
    // of the item from one of the record.
    item->setName("Shown Name");
    item->setBpm("128.0");

    // The item is asked first and the record second. "timeLength" and "theTime" give the same
    // 61.5, the first from the item and the second from the record. A key that neither knows, the
    // empty one included, gives an empty Value and no error.
    const struct {
        const char* key;
        Value expected;
    } cases[] = {
        {"name", Value("Shown Name")}, // the item answers before the record
        {"title", Value("Title")},
        {"path", Value(r->locationOnMac)},
        {"locationOnMac", Value(r->locationOnMac)},
        {"timeLength", Value(61.5)},
        {"bpm", Value("128.0")},
        {"artist", Value("Artist")},
        {"album", Value("Album")},
        {"genre", Value("House")},
        {"rating", Value(4)},
        {"year", Value(1999)},
        {"composer", Value()}, // the record answers, with nothing
        {"theTime", Value(61.5)},
        {"noSuchKey", Value()},
        {"", Value()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(item->valueForKeyOrSelector(c.key), c.expected);
        // Both lookups have to agree for each key in the table.
        EXPECT_EQ(item->valueForKey(c.key), c.expected);
    }

    // The item answers "bpm" itself, also when it has none.
    item->setBpm(std::nullopt);
    // The lookup ends at the item here: a key it owns gives an empty Value when unset and is not
    // passed on to the record.
    EXPECT_EQ(item->valueForKey("bpm"), Value());

    // A plain file has no record to ask.
    writeFileBytes(tmp_ / "plain.mp3", "x");
    const ItemPtr file = Item::itemWithPath((tmp_ / "plain.mp3").string());
    EXPECT_EQ(file->valueForKey("artist"), Value());
    EXPECT_EQ(file->valueForKey("name"), Value("plain.mp3"));
    EXPECT_EQ(file->valueForKey("title"), Value());
}

// The search text and the searched fields are both folded, so "beyonce" and "BEYONCÉ" each find
// "Beyoncé Knowles". Any part of a field matches, as "in love" does. Empty text matches nothing,
// and the file name "track01" is not searched once the item shows another name.
TEST_F(LibraryItemTest, SearchIgnoresCaseAndAccentsInNameArtistAlbumAndShownName) {
    auto r = record((tmp_ / "track01.mp3").string());
    r->name = "Crazy In Love";
    r->artist = "Beyoncé Knowles";
    r->album = "Dangerously In Löve";
    r->genre = "Soul"; // not searched
    const ItemPtr item = Item::initWithITunesTrack(r);
    // No record field contains this text, so "uber" can match through the shown name alone.
    item->setName("Shown Über Title");

    writeFileBytes(tmp_ / "Café del Mar.mp3", "x");
    const ItemPtr plain = Item::itemWithPath((tmp_ / "Café del Mar.mp3").string());
    ASSERT_NE(plain, nullptr);

    const struct {
        // Points at the local item variables, so one table can cover both the library track and
        // the plain file.
        const ItemPtr* item;
        const char* text;
        bool matches;
    } cases[] = {
        {&item, "beyonce", true},   {&item, "BEYONCÉ", true},
        {&item, "knowles", true},   {&item, "crazy in", true},
        {&item, "in love", true},   {&item, "dangerously in love", true},
        {&item, "uber", true},      {&item, "soul", false},
        {&item, "track01", false},  {&item, "beyoncex", false},
        {&item, "", false},         {&plain, "cafe", true},
        {&plain, "CAFÉ DEL", true}, {&plain, "del mar.mp3", true},
        {&plain, "artist", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ((*c.item)->containingElementsMatchString(c.text), c.matches);
    }
}

// --- album art ------------------------------------------------------------------

TEST_F(LibraryItemTest, AlbumArtLoadsFromTheRecordsArtworkFileOnly) {
    auto withArt = record((tmp_ / "a.mp3").string());
    withArt->albumArtPath = writeArtworkFile(tmp_ / "art.itc").string();
    auto badArt = record((tmp_ / "b.mp3").string());
    badArt->albumArtPath = textFileOfSize(tmp_ / "bad.itc", 50).string();
    auto noArt = record((tmp_ / "c.mp3").string());
    writeFileBytes(tmp_ / "d.mp3", "x");

    const ItemPtr a = Item::initWithITunesTrack(withArt);
    // The image is in place when this call returns, so the test can look at it without waiting.
    a->loadAlbumArtNow();
    ASSERT_NE(a->albumArt(), nullptr);
    // One load fills both places with the same image object.
    EXPECT_EQ(a->albumArt(), a->albumArtForQueue());
    ASSERT_EQ(a->albumArt()->bitmaps.size(), 1u);
    EXPECT_EQ(a->albumArt()->bitmaps[0].width, 2u);

    // Three ways to have no art: a file that does not decode, a record without an artwork path,
    // and no record at all. Each leaves both images null.
    for (const ItemPtr& item : {Item::initWithITunesTrack(badArt), Item::initWithITunesTrack(noArt),
                                Item::itemWithPath((tmp_ / "d.mp3").string())}) {
        item->loadAlbumArtNow();
        EXPECT_EQ(item->albumArt(), nullptr);
        EXPECT_EQ(item->albumArtForQueue(), nullptr);
    }
}

// --- the length estimate --------------------------------------------------------

TEST_F(LibraryItemTest, LengthEstimateFromTheFileSizeWhenTheDecoderCannotTell) {
    // The size guess divides by a rate chosen by extension, in any case. The WAV rows work out at
    // 352800 bytes per second: 3528000 bytes give 10 s and 176400 give 0.5 s. The MP3 and FLAC
    // rows use a tenth of that, 35280, so the same 3528000 bytes give 100 s.
    const struct {
        const char* name;
        std::size_t bytes;
        float expected;
    } cases[] = {
        {"big.WAV", 3528000, 10.0f}, {"big.mp3", 3528000, 100.0f}, {"half.wav", 176400, 0.5f},
        {"small.flac", 35280, 1.0f}, {"empty.mp3", 0, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = textFileOfSize(tmp_ / c.name, c.bytes);
        const ItemPtr item = Item::itemWithPath(file.string());
        ASSERT_NE(item, nullptr);
        EXPECT_FLOAT_EQ(item->estimatedTimeLength(), c.expected);
        // A guess is stored nowhere.
        EXPECT_EQ(item->timeLength(), std::nullopt);
        // The cache answers 0 for a path it has no length for, so 0 here shows that the guess was
        // not written.
        EXPECT_EQ(cache().timeLengthForPath(file.string()), 0.0f);
    }

    // A file gone since the item was made: nothing to measure.
    const fs::path gone = textFileOfSize(tmp_ / "gone.mp3", 1000);
    const ItemPtr item = Item::itemWithPath(gone.string());
    fs::remove(gone);
    // The size can no longer be read, and the answer is 0 instead of an exception. Callers have to
    // accept 0 as "unknown".
    EXPECT_EQ(item->estimatedTimeLength(), 0.0f);
}

TEST_F(LibraryItemTest, LengthEstimateMeasuresRealAudioOnceAndKeepsItInTheCache) {
    for (const fs::path& source : {AudioFiles::get().wav(), AudioFiles::get().mp3()}) {
        SCOPED_TRACE(source.filename().string());
        // Copied to a path the cache has no length for. The item then starts without one, and the
        // first call really has to measure.
        const fs::path file = tmp_.path() / source.filename();
        fs::copy_file(source, file);
        const ItemPtr item = Item::itemWithPath(file.string());
        ASSERT_NE(item, nullptr);

        const float seconds = item->estimatedTimeLength();
        // MP3 audio is stored in whole frames with padding, so its length is not exactly two
        // seconds.
        EXPECT_NEAR(seconds, 2.0f, 0.06f);
        ASSERT_TRUE(item->timeLength().has_value());
        EXPECT_FLOAT_EQ(float(*item->timeLength()), seconds);
        EXPECT_FLOAT_EQ(cache().timeLengthForPath(file.string()), seconds);

        // A later item for the file has it at creation: no second measurement.
        const ItemPtr later = Item::itemWithPath(file.string());
        ASSERT_TRUE(later->timeLength().has_value());
        EXPECT_FLOAT_EQ(float(*later->timeLength()), seconds);
    }

    // A known length is answered as it is.
    auto r = record((tmp_ / "not-even-there.mp3").string());
    r->theTime = 42.0;
    // Answered without touching the file, which does not exist: a measurement or a size guess
    // would have given 0.
    EXPECT_FLOAT_EQ(Item::initWithITunesTrack(r)->estimatedTimeLength(), 42.0f);
}

// --- the cache bridge -----------------------------------------------------------

TEST_F(LibraryItemTest, SavedCueTimesByIndex) {
    writeFileBytes(tmp_ / "cued.mp3", "x");
    writeFileBytes(tmp_ / "uncued.mp3", "x");
    const ItemPtr cued = Item::itemWithPath((tmp_ / "cued.mp3").string());
    const ItemPtr uncued = Item::itemWithPath((tmp_ / "uncued.mp3").string());
    // Four cue slots, of which the first alone is set. -1 marks an unset cue.
    const std::vector<float> cues = {1.5f, -1.0f, -1.0f, -1.0f};
    cache().setCueTimes(cues, cued->path());

    const struct {
        int index;
        float cued;
    } cases[] = {{0, 1.5f}, {1, -1.0f}, {3, -1.0f}, {4, -1.0f}, {-1, -1.0f}, {1000, -1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        // An index outside 0 to 3, negative ones included, reads like an unset cue, so callers
        // need no range check of their own.
        EXPECT_EQ(cued->savedCueTime(c.index), c.cued);
        EXPECT_EQ(uncued->savedCueTime(c.index), Item::kNoSavedCue);
    }
}

TEST_F(LibraryItemTest, BPMBridgeAndCuesAreNotWipedWithoutAHandle) {
    writeFileBytes(tmp_ / "b.mp3", "x");
    const ItemPtr item = Item::itemWithPath((tmp_ / "b.mp3").string());
    EXPECT_EQ(item->savedBPM(), 0.0f);
    // Writes to the cache alone. The shown BPM stays unset until getAnyCachedInfo() copies the
    // cached value into the item.
    item->setSavedBPM(126.0f);
    EXPECT_EQ(item->savedBPM(), 126.0f);
    EXPECT_EQ(item->bpm(), std::nullopt);
    item->getAnyCachedInfo();
    EXPECT_EQ(item->bpm(), "126.0");
    // A cached 0 keeps the shown value.
    item->setSavedBPM(0.0f);
    item->getAnyCachedInfo();
    EXPECT_EQ(item->bpm(), "126.0");

    const std::vector<float> cues = {2.0f, 3.0f, -1.0f, -1.0f};
    cache().setCueTimes(cues, item->path());
    item->saveCueTimeChanges(); // no handle: nothing to read, nothing written
    EXPECT_EQ(cache().cueTimesForPath(item->path()), cues);
}

// --- the dragged-items registry -------------------------------------------------

// The only test that touches the process-wide registry, so "before the first
// drag" holds whatever order the tests run in.
TEST_F(LibraryItemTest, DraggedItemsRegistry) {
    // Before the first drag the answer is nullopt, which is distinct from a drag with an empty
    // list.
    EXPECT_EQ(Item::draggedItems(), std::nullopt);
    EXPECT_FALSE(Item::wasDraggedItemsFromQueue());

    const ItemPtr a = Item::initWithITunesTrack(record("/music/a.mp3"));
    const ItemPtr b = Item::initWithITunesTrack(record("/music/b.mp3"));
    Item::ItemList dragged{a, b};
    // Each setter replaces the list and the origin flag together. The plain setter further down
    // therefore has to turn the flag off again, or a drag from a list would pass for one from the
    // queue.
    Item::setDraggedItemsFromQueue(dragged);
    dragged.clear(); // the registry keeps its own copy
    EXPECT_EQ(Item::draggedItems(), (Item::ItemList{a, b}));
    EXPECT_TRUE(Item::wasDraggedItemsFromQueue());

    Item::setDraggedItems({b});
    EXPECT_EQ(Item::draggedItems(), (Item::ItemList{b}));
    EXPECT_FALSE(Item::wasDraggedItemsFromQueue());
    EXPECT_STREQ(Item::kDraggingPasteboardType, "LibraryItemDraggingPBoardType");
}

// --- the engine handle ----------------------------------------------------------

class LibraryItemEngineTest : public test::EngineTest {
protected:
    // The engine comes up first, then the fake list takes the place of the shared one, so that the
    // redraw an item requests after a notice is recorded here.
    void SetUp() override {
        test::EngineTest::SetUp();
        trackList_ = std::make_shared<FakeTrackList>();
        TWPlaylistAndQueueManagerVC::setSharedInstance(trackList_);
    }
    // Undone in reverse order: the fake list is taken out before the engine goes down.
    void TearDown() override {
        TWPlaylistAndQueueManagerVC::setSharedInstance(nullptr);
        test::EngineTest::TearDown();
    }

    // copy_file throws when the target exists, so a test that needs two items has to give them
    // different names.
    ItemPtr wavItem(const char* name = "deck.wav") {
        const fs::path file = tmp_ / name;
        fs::copy_file(AudioFiles::get().wav(), file);
        return Item::itemWithPath(file.string());
    }
    // Posts what the engine would post, with the handle twice: its raw pointer as the sender and
    // the shared pointer as the object. Observers run before post() returns, so tests check the
    // result on the next line.
    static void postAnalysisDone(const std::shared_ptr<DJAudioRef>& handle) {
        NotificationCenter::defaultCenter().post(DJCore_AudioSizeFinalNotif, handle.get(), {}, handle);
    }

    static TrackInfoCache& cache() { return TrackInfoCache::cache(); }

    std::shared_ptr<FakeTrackList> trackList_;
    test::TempDir tmp_{"tarnwave-item-engine"};
};

TEST_F(LibraryItemEngineTest, LoadAudioRefMakesOneStreamedHandleLinkedBackToTheItem) {
    const ItemPtr item = wavItem();
    item->loadAudioRef(true);
    const std::shared_ptr<DJAudioRef> handle = item->pAudioRef();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->filePath(), item->path());
    ASSERT_NE(handle->soundRef(), nullptr);
    EXPECT_TRUE(handle->soundRef()->IsThreaded());
    // The handle leads back to its item through this lookup, as the item leads to the handle.
    EXPECT_EQ(DJAudioRefAdditions::loi(*handle), item);

    // Repeated loads, with either flag, keep the first handle. A second one would leave two
    // handles for one item, which the count below would show.
    for (int i = 0; i < 3; ++i) {
        item->loadAudioRef(true);
        item->loadAudioRef(false);
    }
    EXPECT_EQ(item->pAudioRef(), handle);
    EXPECT_EQ(DJAudioRef::allAudioRefs().size(), 1u);
}

TEST_F(LibraryItemEngineTest, TheAnalysisNoticeOfItsOwnHandleOnlyIsTakenOnce) {
    const ItemPtr item = wavItem("a.wav");
    const ItemPtr other = wavItem("b.wav");
    item->loadAudioRef(true);
    other->loadAudioRef(true);
    // Whatever the analysis of the sine found, the test decides the tempo.
    waitForAnalysis(item->pAudioRef());
    // Set after the wait, because an analysis still running could overwrite it.
    item->pAudioRef()->soundRef()->SetAverageBPM(0.0f);
    item->setBpm("99.0"); // to see that a foreign notice changes nothing

    // Three notices that are not for this item: one with another item's handle, one with a null
    // handle and one with neither sender nor object. The first is still valid for the other item,
    // which accounts for its one redraw counted at the end.
    postAnalysisDone(other->pAudioRef());
    postAnalysisDone(nullptr);
    NotificationCenter::defaultCenter().post(DJCore_AudioSizeFinalNotif); // no object at all
    EXPECT_EQ(item->bpm(), "99.0");
    EXPECT_FALSE(cache().doesCacheExistForPath(item->path()));

    // Its own: the analysis found no tempo, so no BPM is shown, but 0 is stored.
    postAnalysisDone(item->pAudioRef());
    EXPECT_EQ(item->bpm(), std::nullopt);
    // An unknown path also reads as BPM 0, so the existence check is what tells a stored 0 from a
    // missing entry.
    EXPECT_TRUE(cache().doesCacheExistForPath(item->path()));
    EXPECT_EQ(cache().bpmForPath(item->path()), 0.0f);

    // Taken once: a second notice changes nothing.
    item->setBpm("77.0");
    postAnalysisDone(item->pAudioRef());
    EXPECT_EQ(item->bpm(), "77.0");

    const auto refreshed = trackList_->refreshed();
    // One redraw for the notice that was taken, none for the repeated one.
    EXPECT_EQ(std::count(refreshed.begin(), refreshed.end(), item.get()), 1);
    EXPECT_EQ(std::count(refreshed.begin(), refreshed.end(), other.get()), 1);
}

TEST_F(LibraryItemEngineTest, TheDetectedTempoIsShownAndStored) {
    const ItemPtr item = wavItem();
    item->loadAudioRef(true);
    waitForAnalysis(item->pAudioRef());
    // Shown rounded to one decimal, as "128.0", while the cache keeps the unrounded 127.96.
    item->pAudioRef()->soundRef()->SetAverageBPM(127.96f);
    postAnalysisDone(item->pAudioRef());
    EXPECT_EQ(item->bpm(), "128.0");
    EXPECT_FLOAT_EQ(cache().bpmForPath(item->path()), 127.96f);
    EXPECT_EQ(trackList_->refreshed(), (std::vector<const TWLibraryOutlineItem*>{item.get()}));

    // Later items for the file show it from the cache.
    EXPECT_EQ(Item::itemWithPath(item->path())->bpm(), "128.0");
}

TEST_F(LibraryItemEngineTest, SettingTheHandleToNullEndsTheObservation) {
    const ItemPtr item = wavItem();
    item->loadAudioRef(true);
    // Held by the test so that the old handle outlives the item's own reference. It can then still
    // be posted, and the new handle cannot land at the same address, which the inequality check
    // below depends on.
    const std::shared_ptr<DJAudioRef> handle = item->pAudioRef();
    item->setPAudioRef(handle); // the same: nothing
    EXPECT_EQ(item->pAudioRef(), handle);

    item->setPAudioRef(nullptr);
    EXPECT_EQ(item->pAudioRef(), nullptr);
    item->setBpm("88.0");
    postAnalysisDone(handle);
    EXPECT_EQ(item->bpm(), "88.0");
    EXPECT_TRUE(trackList_->refreshed().empty());

    // A new load makes a new handle, observed again.
    item->loadAudioRef(true);
    ASSERT_NE(item->pAudioRef(), nullptr);
    EXPECT_NE(item->pAudioRef(), handle);
    waitForAnalysis(item->pAudioRef());
    item->pAudioRef()->soundRef()->SetAverageBPM(0.0f);
    postAnalysisDone(item->pAudioRef());
    EXPECT_EQ(item->bpm(), std::nullopt);
    // Exactly one: the notice of the old handle was ignored, and the new handle is observed once,
    // not twice.
    EXPECT_EQ(trackList_->refreshed().size(), 1u);
}

TEST_F(LibraryItemEngineTest, ASamplePadsOwnHandleIsNeitherObservedNorLinkedBack) {
    const ItemPtr item = wavItem();
    auto pad = DJAudioRef::initWithFile(item->path(), false);
    ASSERT_NE(pad, nullptr);
    // The item stores this handle but does not take it over: it sets no link back and does not
    // listen for its notice, so the BPM set below survives.
    item->setPAudioRef(pad);
    EXPECT_EQ(DJAudioRefAdditions::loi(*pad), nullptr);
    item->setBpm("90.0");
    postAnalysisDone(pad);
    EXPECT_EQ(item->bpm(), "90.0");
    item->setPAudioRef(nullptr);
}

TEST_F(LibraryItemEngineTest, SaveCueTimeChangesStoresTheHandlesFourCues) {
    const ItemPtr item = wavItem();
    item->loadAudioRef(true);
    const auto handle = item->pAudioRef();
    handle->setCue(0, 0.5f);
    handle->setCue(3, 1.25f);
    cache().setCueTimes(std::vector<float>{9.0f}, item->path()); // overwritten below
    item->saveCueTimeChanges();
    // The handle's four cues replace the stored list as a whole, so the single 9.0 is gone. Slots
    // 1 and 2 were not set and are stored as -1.
    EXPECT_EQ(cache().cueTimesForPath(item->path()), (std::vector<float>{0.5f, -1.0f, -1.0f, 1.25f}));
    EXPECT_EQ(item->savedCueTime(3), 1.25f);
    EXPECT_EQ(item->savedCueTime(1), Item::kNoSavedCue) << "a cue never set stays unset";
}

// The item and its handle never keep each other alive: an item that no deck,
// list or queue holds goes, and its handle and streamed sound with it.
TEST_F(LibraryItemEngineTest, AnItemIsReleasedOnceNothingHoldsItAndTakesItsHandleAlong) {
    ItemPtr item = wavItem();
    item->loadAudioRef(true);
    // Weak pointers watch both objects without keeping them alive. The id is read now as well,
    // because after the release there is no handle left to ask.
    std::weak_ptr<TWLibraryOutlineItem> weakItem = item;
    std::weak_ptr<DJAudioRef> weakHandle = item->pAudioRef();
    const std::uint32_t uid = item->pAudioRef()->UID();

    std::vector<ItemPtr> list{item}; // a list and a queue show it
    std::vector<ItemPtr> queue{item};
    // The queue is now the last owner, and that is enough to keep both the item and its handle.
    item.reset();
    list.clear();
    EXPECT_FALSE(weakItem.expired());
    EXPECT_FALSE(weakHandle.expired());

    queue.clear();
    EXPECT_TRUE(weakItem.expired());
    EXPECT_TRUE(weakHandle.expired());
    EXPECT_TRUE(DJAudioRef::allAudioRefs().empty());
    // The playback manager no longer finds the sound under its old id, so the stream went with the
    // handle.
    EXPECT_EQ(DJPlaybackMgr::Instance()->GetSound(uid), nullptr);
}

TEST_F(LibraryItemEngineTest, AHandleHeldElsewhereOutlivesItsItemAndForgetsIt) {
    ItemPtr item = wavItem();
    item->loadAudioRef(true);
    std::shared_ptr<DJAudioRef> handle = item->pAudioRef();
    std::weak_ptr<TWLibraryOutlineItem> weakItem = item;
    item.reset();
    EXPECT_TRUE(weakItem.expired());
    // The link back gives null once the item is gone, not a pointer to a destroyed object.
    EXPECT_EQ(DJAudioRefAdditions::loi(*handle), nullptr);
    handle.reset();
}

// The engine notification thread delivers analysis notices while the main
// thread unloads and reloads the item's handle: the notice reads a snapshot
// of the handle, so neither side sees a half-replaced one.
TEST_F(LibraryItemEngineTest, AnalysisNoticesRaceHandleReplacementSafely) {
    const ItemPtr item = wavItem();
    item->loadAudioRef(true);
    std::atomic<bool> done{false};
    std::thread notifier([&] {
        while (!done.load()) {
            // Between the unload and the reload pAudioRef() can return null. The notice then
            // carries no handle, and the item has to ignore it.
            postAnalysisDone(item->pAudioRef());
        }
    });
    // Each round removes the handle and loads a new one, so notices can arrive before, during and
    // after a replacement.
    for (int i = 0; i < 20; ++i) {
        item->setPAudioRef(nullptr);
        item->loadAudioRef(true);
    }
    // The thread uses the item and the flag by reference, so it has to be stopped and joined
    // before either goes out of scope. Destroying a thread that was not joined would also end the
    // program.
    done = true;
    notifier.join();
    ASSERT_NE(item->pAudioRef(), nullptr);
    item->setPAudioRef(nullptr);
}

} // namespace
} // namespace tw
