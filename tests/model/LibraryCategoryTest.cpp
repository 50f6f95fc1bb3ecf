// Rows of the library browser's category column: their order (type codes,
// playlist kinds, names ignoring case and accents, a stable sort), their
// icons, their item lists and the genre row's display name.

#include "model/AutoDJ.h"
#include "model/TWLibraryCategory.h"
#include "model/TWLibraryOutlineItem.h"
#include "platform/MainThread.h"

#include "support/AudioFixtures.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tw {
namespace {

using Category = TWLibraryCategory;

// Builds a row with no item list. The playlist kind is set afterwards because initType does not
// take one; the default 0 is also what a new row reports, so rows of other types are left as
// built.
Category::Ptr row(int type, const std::string& name, int playlistType = 0) {
    Category::Ptr r = Category::initType(type, name, nullptr);
    r->setPlaylistType(playlistType);
    return r;
}

// The path is made from the title, so track("a") stands for "/music/a.mp3". No such file is
// created: the tests using these items only compare pointers and count entries.
Category::ItemPtr track(const std::string& title) {
    auto r = std::make_shared<TWITunesTrack>();
    r->locationOnMac = "/music/" + title + ".mp3";
    r->name = title;
    return TWLibraryOutlineItem::initWithITunesTrack(r);
}

// Keeps the order of the rows, so a single comparison with a list of names checks a whole sort.
std::vector<std::string> names(const std::vector<Category::Ptr>& rows) {
    std::vector<std::string> out;
    for (const Category::Ptr& r : rows) {
        out.push_back(r->name());
    }
    return out;
}

// The codes are pinned as plain numbers because they decide the order of the rows: changing one
// moves its rows in the column.
TEST(LibraryCategoryTest, TypeCodesAndFixedRowNamesAreTheColumnsOwn) {
    EXPECT_EQ(0, Category::kUpNextQueue);
    EXPECT_EQ(1, Category::kRecent);
    EXPECT_EQ(2, Category::kLibrary);
    EXPECT_EQ(3, Category::kPlaylist);
    EXPECT_EQ(4, Category::kArtist);
    EXPECT_EQ(5, Category::kAlbum);
    EXPECT_EQ(6, Category::kGenre);
    EXPECT_STREQ("Auto Play", Category::kUpNextQueueName);
    EXPECT_STREQ("Recent", Category::kRecentName);
    EXPECT_STREQ("Library", Category::kLibraryName);

    std::string given = "Bass Music";
    const Category::Ptr r = Category::initType(Category::kGenre, given, nullptr);
    // Had the row kept a reference to the caller's string, this change would show up as "Xass
    // Music" below.
    given[0] = 'X';
    EXPECT_EQ("Bass Music", r->name()) << "the row keeps a copy of its name";
    EXPECT_EQ(Category::kGenre, r->type());
    EXPECT_EQ(0, r->playlistType());
}

TEST(LibraryCategoryTest, RowsOfDifferentTypesSortByTypeCode) {
    // The names work against the types: the queue row is "z" yet must come first, and the others
    // share "a", so only the type can order them. Codes 6, 0, 3, 2 must come out as 0, 2, 3, 6.
    std::vector<Category::Ptr> rows{row(Category::kGenre, "a"), row(Category::kUpNextQueue, "z"),
                                    row(Category::kPlaylist, "a"), row(Category::kLibrary, "a")};
    Category::sortCategories(rows);
    std::vector<int> types;
    for (const Category::Ptr& r : rows) {
        types.push_back(r->type());
    }
    EXPECT_EQ((std::vector<int>{0, 2, 3, 6}), types);
}

TEST(LibraryCategoryTest, CompareOrdersByTypeThenPlaylistKindThenFoldedName) {
    constexpr int kSmart = Category::kSmartPlaylist;
    constexpr int kOrdinary = Category::kOrdinaryPlaylist;
    struct Case {
        int typeA;
        const char* nameA;
        int kindA;
        int typeB;
        const char* nameB;
        int kindB;
        // The exact result of a->compare(*b), not just its sign; the reversed call must give its
        // negation, so 0 stays 0.
        int expected;
    };
    const Case cases[] = {
        // the lower type code first, whatever the names
        {Category::kArtist, "aaa", 0, Category::kAlbum, "AAA", 0, -1},
        {Category::kGenre, "abba", 0, Category::kRecent, "zz", 0, 1},
        {Category::kPlaylist, "Zz", kOrdinary, Category::kArtist, "aa", 0, -1},
        // playlists: smart before ordinary, names never compared
        {Category::kPlaylist, "Zebra", kSmart, Category::kPlaylist, "Apple", kOrdinary, -1},
        {Category::kPlaylist, "Apple", kOrdinary, Category::kPlaylist, "Zebra", kSmart, 1},
        {Category::kPlaylist, "Apple", kOrdinary, Category::kPlaylist, "Zebra", kOrdinary, 0},
        {Category::kPlaylist, "Apple", kSmart, Category::kPlaylist, "Zebra", kSmart, 0},
        // names ignoring letter case ...
        {Category::kArtist, "apple", 0, Category::kArtist, "Banana", 0, -1},
        {Category::kArtist, "MADONNA", 0, Category::kArtist, "madonna", 0, 0},
        // ... and accents, precomposed or not
        {Category::kArtist, "Beyonc\u00e9", 0, Category::kArtist, "BEYONCE", 0, 0},
        {Category::kArtist, "Caf\u00e9", 0, Category::kArtist, "Cafe\u0301", 0, 0},
        {Category::kArtist, "\u00c9dith Piaf", 0, Category::kArtist, "Eagles", 0, 1},
        {Category::kArtist, "\u00c1bba", 0, Category::kArtist, "abd", 0, -1},
        {Category::kAlbum, "Stra\u00dfe", 0, Category::kAlbum, "STRASSE", 0, 0},
        {Category::kGenre, "Rock", 0, Category::kGenre, "Pop", 0, 1},
    };
    for (const Case& c : cases) {
        const Category::Ptr a = row(c.typeA, c.nameA, c.kindA);
        const Category::Ptr b = row(c.typeB, c.nameB, c.kindB);
        EXPECT_EQ(c.expected, a->compare(*b)) << c.nameA << " vs " << c.nameB;
        // Sorting needs both directions to agree: if a goes before b, then b must go after a, or
        // the result would depend on which pair happened to be compared.
        EXPECT_EQ(-c.expected, b->compare(*a)) << c.nameB << " vs " << c.nameA;
    }
}

TEST(LibraryCategoryTest, SortKeepsTheFileOrderOfRowsThatCompareEqual) {
    // Playlists in the library file's order, mixed with artists whose names
    // differ only in case and accents.
    std::vector<Category::Ptr> rows{
        row(Category::kPlaylist, "Warm-up", Category::kOrdinaryPlaylist),
        row(Category::kArtist, "Beyonc\u00e9"),
        row(Category::kPlaylist, "Recently Added", Category::kSmartPlaylist),
        row(Category::kPlaylist, "Closing", Category::kOrdinaryPlaylist),
        row(Category::kArtist, "BEYONCE"),
        row(Category::kPlaylist, "Top Rated", Category::kSmartPlaylist),
        row(Category::kArtist, "abba"),
        row(Category::kPlaylist, "Afters", Category::kOrdinaryPlaylist),
    };
    // Type puts the five playlists before the three artists, then kind puts the two smart
    // playlists before the three ordinary ones. Those three compare equal, so they stay as
    // Warm-up, Closing, Afters, although by name Afters would lead.
    Category::sortCategories(rows);
    EXPECT_EQ((std::vector<std::string>{"Recently Added", "Top Rated", "Warm-up", "Closing", "Afters", "abba",
                                        "Beyonc\u00e9", "BEYONCE"}),
              names(rows));
}

TEST(LibraryCategoryTest, IconNamesFollowTypeAndPlaylistKind) {
    struct Case {
        int type;
        int playlistType;
        const char* selected; // nullptr: no icon
        const char* unselected;
    };
    // Kind 7 stands for an unexpected value: it gets the smart icons, so the ordinary kind is the
    // one singled out. The last case shows that the kind does not give a library row an icon.
    const Case cases[] = {
        {Category::kPlaylist, Category::kOrdinaryPlaylist, "PlaylistSelected", "Playlist"},
        {Category::kPlaylist, Category::kSmartPlaylist, "SmartPlaylistSelected", "SmartPlaylist"},
        {Category::kPlaylist, 7, "SmartPlaylistSelected", "SmartPlaylist"},
        {Category::kArtist, 0, "Artist", "Artist"},
        {Category::kAlbum, 0, "Album", "Album"},
        {Category::kGenre, 0, "Genre", "Genre"},
        {Category::kUpNextQueue, 0, nullptr, nullptr},
        {Category::kRecent, 0, nullptr, nullptr},
        {Category::kLibrary, 0, nullptr, nullptr},
        {Category::kLibrary, Category::kOrdinaryPlaylist, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        const Category::Ptr r = row(c.type, "x", c.playlistType);
        for (const bool selected : {true, false}) {
            const char* expected = selected ? c.selected : c.unselected;
            const std::optional<std::string_view> icon = r->iconSelected(selected);
            // The null case has to branch off first, since comparing a string view with a null
            // character pointer is undefined.
            if (expected == nullptr) {
                EXPECT_FALSE(icon.has_value()) << "type " << c.type;
            } else {
                // Stops the test here if there is no icon, because the next line dereferences the
                // optional.
                ASSERT_TRUE(icon.has_value()) << "type " << c.type;
                EXPECT_EQ(expected, *icon) << "type " << c.type << " selected " << selected;
            }
        }
    }
}

TEST(LibraryCategoryTest, RowsShowTheListGivenAndOnlyTheRecentRowOwnsOne) {
    const auto list = std::make_shared<const Category::ItemList>(Category::ItemList{track("a"), track("b")});
    const Category::Ptr artist = Category::initType(Category::kArtist, "A", list);
    // Compares pointers: the row hands back the very list it was given, not an equal copy.
    EXPECT_EQ(list, artist->items());
    EXPECT_EQ(nullptr, artist->mutableItems());

    const Category::Ptr empty = Category::initType(Category::kLibrary, "Library", nullptr);
    // A null list turns into an empty one, so code showing this row can use items() without a null
    // check.
    ASSERT_NE(nullptr, empty->items());
    EXPECT_TRUE(empty->items()->empty());

    // The recent row ignores the list given and shows its own, growing one.
    const Category::Ptr recent = Category::initType(Category::kRecent, "Recent", list);
    ASSERT_NE(nullptr, recent->mutableItems());
    EXPECT_TRUE(recent->items()->empty());
    const Category::ItemPtr newest = track("c");
    // Index 0 is the front of the list, so the item inserted last is shown first.
    recent->mutableItems()->insertObject(newest, 0);
    const Category::Items shown = recent->items();
    ASSERT_EQ(1u, shown->size());
    EXPECT_EQ(newest, shown->front());
    EXPECT_EQ(shown, recent->items()) << "the same snapshot until the list changes";
    // The second insertion must produce a new list of two while the snapshot taken earlier still
    // holds one. Code that is walking a snapshot therefore keeps a steady list while the row
    // grows.
    recent->mutableItems()->insertObject(track("d"), 0);
    EXPECT_EQ(2u, recent->items()->size());
    EXPECT_EQ(1u, shown->size()) << "a snapshot handed out never changes";
}

// The queue row reads the program's auto-DJ each time; the test leaves its
// queue empty again.
TEST(LibraryCategoryTest, QueueRowShowsTheUpNextQueueAsItIsNow) {
    // The main thread is set up before the shared auto-DJ is used, with an object the test pumps
    // by hand.
    MainThread::setMainThread(std::this_thread::get_id());
    const auto mainThread = std::make_shared<ManualMainThread>();
    MainThread::install(mainThread);
    const test::TempDir dir("tarnwave-category");
    const auto wav = test::makeSineWav(dir.path(), test::ToneSpec{440.0, 1.0, 44100, 2, 0.5}, "tone.wav");
    AutoDJ& autoDJ = AutoDJ::sharedInstance();
    // The auto-DJ is one shared instance, so entries left by earlier use would break the check for
    // an empty row below.
    autoDJ.clearQueue();

    // The row is made while the queue is empty and is given no list, so whatever it shows later
    // must have been read from the auto-DJ at that moment.
    const Category::Ptr queueRow =
        Category::initType(Category::kUpNextQueue, Category::kUpNextQueueName, nullptr);
    ASSERT_NE(nullptr, queueRow->items());
    EXPECT_TRUE(queueRow->items()->empty());
    // The row offers no list to change; the queue is changed through the auto-DJ instead.
    EXPECT_EQ(nullptr, queueRow->mutableItems());

    const Category::ItemPtr item = TWLibraryOutlineItem::itemWithPath(wav.string());
    // The item comes from a real audio file this time, and a null result must not reach the queue.
    ASSERT_NE(nullptr, item);
    autoDJ.addItemToEnd(item);
    const Category::Items shown = queueRow->items();
    ASSERT_EQ(1u, shown->size());
    EXPECT_EQ(item, shown->front());
    EXPECT_EQ(autoDJ.upNextQueue(), shown) << "the auto-DJ's own snapshot";

    // Removal empties what the row shows, but the snapshot taken before it keeps its one item.
    autoDJ.removeItem(item);
    EXPECT_TRUE(queueRow->items()->empty()) << "the same row follows the queue";
    EXPECT_EQ(1u, shown->size());

    // The order matters: the queue is emptied first, then pending work is pumped while the test's
    // main thread is still installed, and only then is that uninstalled.
    autoDJ.clearQueue();
    mainThread->pump();
    MainThread::install(nullptr);
}

TEST(LibraryCategoryTest, GenreDisplayNameCapitalisesEachWord) {
    struct Case {
        const char* key;
        const char* expected;
    };
    // Only white space starts a new word, so "hip-hop" and "r&b" change in their first letter
    // alone, and the s in "80s" stays small. Double spaces, tabs and outer spaces are kept as they
    // are. The accented first letter takes two bytes in UTF-8, so capitalising has to work on
    // characters rather than bytes.
    const Case cases[] = {
        {"rock", "Rock"},
        {"drum and bass", "Drum And Bass"},
        {"hip-hop", "Hip-hop"},
        {"r&b", "R&b"},
        {"deep  house\ttechno", "Deep  House\tTechno"},
        {" ambient ", " Ambient "},
        {"\u00e9lectro", "\u00c9lectro"},
        {"80s pop", "80s Pop"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, Category::genreDisplayName(c.key)) << c.key;
    }
}

} // namespace
} // namespace tw
