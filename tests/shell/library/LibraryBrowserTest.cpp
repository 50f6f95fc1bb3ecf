// The library browser: the category column, the track list, the up-next
// strip and the track info window, on the real model reading generated
// music-library files, inside the real main window (offscreen).

#include "support/SharedFixtures.h"
#include "shell/ShellTestSupport.h"

#include "engine/api/DJAudioRef.h"

#include "model/AutoDJ.h"
#include "model/DJMessage.h"
#include "model/TWITunesLibrary.h"
#include "model/TrackArtLoader.h"
#include "model/TrackLoadWorker.h"
#include "platform/UserDefaults.h"
#include "shell/library/FileManagerReveal.h"
#include "shell/library/LibraryBrowserRules.h"
#include "shell/library/LibraryTableDrawing.h"
#include "decks/widgets/QYCustomButton.h"
#include "shell/library/TWArtQueue.h"
#include "shell/mainwindow/TWBottomPanelVC.h"
#include "shell/library/TWLibraryActiveListVC.h"
#include "shell/library/TWLibraryCategoryColumnVC.h"
#include "shell/library/TWPlaylistAndQueuePanel.h"
#include "shell/windows/TWTrackInfoWC.h"

#include <QBuffer>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QPainter>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QDrag>
#include <QTimer>
#include <QPushButton>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <thread>

namespace tw::test {
namespace {

// A press and a release in the middle of an image button, as the mouse gives them.
void click(QYCustomButton* button) {
    // Both events are sent straight to the button at its middle, so the whole click has been
    // handled when this function returns. The press reports the left button as held down, while
    // the release reports no held button, because by then it is already up.
    const QPointF centre(button->width() / 2.0, button->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, centre, button->mapToGlobal(centre), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(button, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, button->mapToGlobal(centre), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(button, &release);
}

namespace fs = std::filesystem;

fs::path fixturesDir() { return tw::test::sharedFixturesDir(); }

// Escapes text for use between XML tags, where only the ampersand and the opening bracket must be
// replaced. "R&B <live>" becomes "R&amp;B &lt;live>". Quotes are left as they are, so the result
// does not suit an attribute value. Working byte by byte is fine for accented names, since no byte
// of a multi-byte UTF-8 character equals either sign.
std::string escapeXml(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&') {
            out.append("&amp;");
        } else if (c == '<') {
            out.append("&lt;");
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// One track of a generated library.
struct TrackSpec {
    std::string name;
    std::string artist;
    std::string album;
    std::string genre;
    // In milliseconds, as a music library file stores it, while the browser's time column works in
    // seconds: 60000 is shown as one minute.
    int totalTimeMs = 60000;
    // Zero means the same here as for the year and the track number: writeLibrary leaves the key
    // out of the file, so the track has no such value rather than a value of zero.
    int rating = 0;
    int year = 0;
    int trackNumber = 0; // 0: none
};

// Names tracks by the ids that writeLibrary gives them, which are positions in the track vector
// plus one. With the small library, {3, 4, 2} stands for charlie, Bravo and Alpha, in that order.
struct PlaylistSpec {
    std::string name;
    std::vector<int> trackIds; // 1-based
};

// Writes an iTunes library whose tracks are hard links of one short wav.
fs::path writeLibrary(const fs::path& dir, const std::vector<TrackSpec>& tracks,
                      const std::vector<PlaylistSpec>& playlists) {
    fs::create_directories(dir / "Music");
    // Written again over the same folder, the track files stay the same files.
    const fs::path audio = fs::exists(dir / "tone.wav") ? dir / "tone.wav" : makeSineWav(dir, {.seconds = 0.05}, "tone.wav");
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                      "<key>Major Version</key><integer>1</integer>\n<key>Tracks</key>\n<dict>\n";
    // The position in the vector decides both the id and the file name: the first track gets id 1
    // and track1.wav. Adding tracks at the end of the vector therefore keeps the ids and paths of
    // the earlier ones, which the reload tests build on.
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const TrackSpec& t = tracks[i];
        const int id = int(i) + 1;
        const fs::path file = dir / "Music" / ("track" + std::to_string(id) + ".wav");
        // Making a hard link fails when the target name exists, so a second write over the same
        // folder links only the new tracks. Going from four tracks to five leaves track1.wav to
        // track4.wav alone and adds track5.wav.
        if (!fs::exists(file)) {
            fs::create_hard_link(audio, file);
        }
        xml += "<key>" + std::to_string(id) + "</key><dict><key>Track ID</key><integer>" + std::to_string(id) +
               "</integer><key>Name</key><string>" + escapeXml(t.name) + "</string>";
        // An empty text or a zero number leaves its key out altogether, so the tests can describe
        // a track that lacks a value. An empty string element or a zero would be a value that is
        // present.
        if (!t.artist.empty()) {
            xml += "<key>Artist</key><string>" + escapeXml(t.artist) + "</string>";
        }
        if (!t.album.empty()) {
            xml += "<key>Album</key><string>" + escapeXml(t.album) + "</string>";
        }
        if (!t.genre.empty()) {
            xml += "<key>Genre</key><string>" + escapeXml(t.genre) + "</string>";
        }
        if (t.rating) {
            xml += "<key>Rating</key><integer>" + std::to_string(t.rating) + "</integer>";
        }
        if (t.year) {
            xml += "<key>Year</key><integer>" + std::to_string(t.year) + "</integer>";
        }
        if (t.trackNumber) {
            xml += "<key>Track Number</key><integer>" + std::to_string(t.trackNumber) + "</integer>";
        }
        xml += "<key>Total Time</key><integer>" + std::to_string(t.totalTimeMs) +
               "</integer><key>Kind</key><string>WAV audio file</string><key>Location</key><string>" +
               QUrl::fromLocalFile(QString::fromStdString(file.string())).toString(QUrl::FullyEncoded).toStdString() +
               "</string></dict>\n";
    }
    xml += "</dict>\n<key>Playlists</key>\n<array>\n";
    // Playlists are numbered from 1 in the order given, and the persistent id is made from the
    // same number. The two playlists called "Mix" therefore differ in the file by their ids, PID2
    // and PID3, though not by name.
    int pid = 0;
    for (const PlaylistSpec& p : playlists) {
        const std::string id = std::to_string(++pid);
        xml.append("<dict><key>Name</key><string>").append(escapeXml(p.name));
        xml.append("</string><key>Playlist ID</key><integer>").append(id);
        xml.append("</integer><key>Playlist Persistent ID</key><string>PID").append(id);
        xml.append("</string><key>Playlist Items</key><array>");
        // Inside this loop, id is the number of a track and hides the playlist's id string from
        // the line above. The numbers are written as given, without checking that such a track
        // exists in the file.
        for (int id : p.trackIds) {
            xml += "<dict><key>Track ID</key><integer>" + std::to_string(id) + "</integer></dict>";
        }
        xml += "</array></dict>\n";
    }
    xml += "</array>\n</dict>\n</plist>\n";
    const fs::path file = dir / "iTunes Music Library.xml";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the path is handed to a reader. Opening it also empties an earlier file, so a second
    // write replaces the library in place.
    std::ofstream(file) << xml;
    return file;
}

// Four tracks whose orders differ by column, so that sorting by the wrong one shows. The file
// order is delta, Alpha, charlie, Bravo, while the lengths of 120, 30, 90 and 600 seconds give
// Alpha, charlie, delta, Bravo. Mixed case and accented first letters would come out wrong in a
// plain byte comparison, and two of the years are left out.
std::vector<TrackSpec> smallLibrary() {
    return {
        {"delta", "Émile Zola", "Zeta", "rock", 120000, 100, 1999},
        {"Alpha", "beta band", "alpha", "Rock", 30000, 60, 0},
        {"charlie", "Álvaro", "Mu", "jazz", 90000, 3, 2004},
        {"Bravo", "gamma", "Éta", "pop", 600000, 10, 0},
    };
}

// The two playlists named "Mix" hold one and three tracks, so a test can tell from the number of
// tracks which of them was picked. Their rows follow the three fixed rows: Zed is row 3 and the
// Mixes are rows 4 and 5.
std::vector<PlaylistSpec> smallPlaylists() {
    return {{"Zed", {1, 2}}, {"Mix", {1}}, {"Mix", {3, 4, 2}}};
}

// Runs each test on the real main window. The Auto DJ, the library and the dragged items are
// shared by the whole process, so the fixture resets them around every test. Tests usually write a
// library, pass it to showWith, act on the panel, and then pump the main thread before they look
// at results that come from another thread.
class LibraryBrowserTest : public ShellTest {
protected:
    // The queue and the dragged items are shared state that would otherwise carry over from an
    // earlier test. A queued track left behind would add tiles to the strip and rows to the queue
    // list.
    void SetUp() override {
        ShellTest::SetUp();
        AutoDJ::sharedInstance().stopPlaying();
        AutoDJ::sharedInstance().clearQueue();
        TWLibraryOutlineItem::setDraggedItems({});
    }
    // The base class is torn down last, because the empty library is still written below tmp_
    // here. Playing is stopped before the queue is cleared, as in SetUp.
    void TearDown() override {
        AutoDJ::sharedInstance().stopPlaying();
        AutoDJ::sharedInstance().clearQueue();
        TWLibraryOutlineItem::setDraggedItems({});
        // The library keeps the items of its last load (and their track
        // handles) in its playlists: end on an empty library.
        TWITunesLibrary::sharedInstance().loadFromFile(writeLibrary(tmp_.path() / "empty", {}, {}));
        TWITunesLibrary::sharedInstance().nilAllArrays();
        ShellTest::TearDown();
    }

    // Shows the main window on a library file and waits for its first listing.
    TWPlaylistAndQueuePanel& showWith(const fs::path& libraryFile) {
        // The file is passed on only through this default, so it has to be stored before the
        // window is shown. A test that wants a certain category selected at the start must
        // likewise store its name before it calls this method.
        UserDefaults::standard().set(TWITunesLibrary::kLibraryPathDefaultsKey.name, libraryFile.string());
        TWMainWindowWC::showMainWindow();
        TWMainWindowWC::sharedInstance()->window()->resize(1280, 800);
        TWPlaylistAndQueuePanel& panel = TWMainWindowWC::sharedInstance()->vc_bottomPanel().vc_playlistAndQueueManager();
        // The wait covers only the loading thread. The lists are filled when the main thread takes
        // over what was loaded, so without the pump that follows, the caller would still see the
        // window as it was before the load.
        panel.waitForLibraryLoad();
        pumpAll();
        return panel;
    }

    // Work queued for the main thread can post Qt events, and handling those can queue more work,
    // so both are run in turn. Three rounds let such short chains finish. This does not wait for
    // another thread: use waitPumping or waitForLibraryLoad for that.
    void pumpAll() {
        for (int i = 0; i < 3; ++i) {
            mainThread_->pump();
            QApplication::processEvents();
        }
    }

    // Lets deck loads finish: the track-loading thread's file work, then the
    // deck's part on the main thread.
    void settleDeckLoads() {
        // The wait must come before the pump, since the deck's part is only queued once the file
        // work is done. A failed ASSERT here leaves just this helper, skipping the pump. The
        // calling test is marked as failed but carries on.
        ASSERT_TRUE(TrackLoadWorker::shared().waitUntilIdle(std::chrono::seconds(60)));
        mainThread_->pump();
    }

    // Runs the queued main-thread work before each check. The conditions passed in depend on that
    // work, and the test itself occupies the main thread, so a wait that did not pump could never
    // see them come true. The result is false when the wait ends without success, so callers
    // assert it.
    bool waitPumping(const std::function<bool()>& done) {
        return waitUntil([&] {
            mainThread_->pump();
            return done();
        });
    }

    // Reads one value from each listed row, in the order the table shows them. As sortedItems also
    // follows the search field, tracks that the search leaves out are missing from the result.
    static std::vector<std::string> column(TWLibraryActiveListVC& list, const char* key) {
        std::vector<std::string> out;
        for (const auto& item : list.sortedItems()) {
            out.push_back(item->valueForKey(key).toString());
        }
        return out;
    }
    static std::vector<std::string> names(const std::vector<TWLibraryOutlineItem::Ptr>& items) {
        std::vector<std::string> out;
        for (const auto& item : items) {
            out.push_back(item ? item->name() : "<null>");
        }
        return out;
    }
    static std::vector<std::string> queueNames() {
        const auto queue = AutoDJ::sharedInstance().upNextQueue();
        return names(std::vector<TWLibraryOutlineItem::Ptr>(queue->begin(), queue->end()));
    }

    fs::path library(const std::vector<TrackSpec>& tracks = smallLibrary(),
                     const std::vector<PlaylistSpec>& playlists = smallPlaylists()) {
        // The counter is shared by every test in the process, so each call writes to a folder of
        // its own, lib1, lib2 and so on. Two calls in one test give two separate libraries. A test
        // that wants to rewrite a library in place has to call writeLibrary with the same folder.
        static int n = 0;
        return writeLibrary(tmp_.path() / ("lib" + std::to_string(++n)), tracks, playlists);
    }
};

// --- rules without widgets ---------------------------------------------------------------------

TEST(LibraryBrowserRules, CategoryRowToSelect) {
    // The categories have no items, because the choice of a row rests on names and types alone.
    // "Mix" is listed on both sides of "Zed", at rows 3 and 5, to show which of two equal names is
    // taken.
    auto row = [](const char* name) { return TWLibraryCategory::initType(TWLibraryCategory::kPlaylist, name, nullptr); };
    const CategoryList list = {TWLibraryCategory::initType(0, "Auto Play", nullptr),
                               TWLibraryCategory::initType(1, "Recent", nullptr),
                               TWLibraryCategory::initType(2, "Library", nullptr), row("Mix"), row("Zed"), row("Mix")};
    struct Case {
        std::optional<std::string> stored;
        // The row expected for each stored name. No name and an unknown name both lead to row 2,
        // the library, and "Mix" leads to row 5, the later of the two. A fixed row such as
        // "Recent" can be restored as well.
        std::optional<std::size_t> expected;
    } cases[] = {{std::nullopt, 2}, {"Gone", 2}, {"Zed", 4}, {"Mix", 5}, {"Recent", 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(categoryRowToSelect(list, c.stored), c.expected) << c.stored.value_or("<none>");
    }
    // A list without the library row has nothing to select yet, even if the stored name matches
    // the one row it has.
    EXPECT_EQ(categoryRowToSelect(CategoryList{list[0]}, "Auto Play"), std::nullopt);
}

TEST(LibraryBrowserRules, CategoryRowAfterSwitchingLists) {
    const auto library = TWLibraryCategory::initType(2, "Library", nullptr);
    const CategoryList fixed = {TWLibraryCategory::initType(0, "Auto Play", nullptr),
                                TWLibraryCategory::initType(1, "Recent", nullptr), library};
    // Rows 0 to 2 are the fixed ones and the list's own rows start at 3, so album A is row 3 and B
    // is row 4. The shorter list has no own rows, which is why the choice there falls back to row
    // 2.
    CategoryList albums = fixed;
    albums.push_back(TWLibraryCategory::initType(TWLibraryCategory::kAlbum, "A", nullptr));
    albums.push_back(TWLibraryCategory::initType(TWLibraryCategory::kAlbum, "B", nullptr));
    const auto playlist = TWLibraryCategory::initType(TWLibraryCategory::kPlaylist, "P", nullptr);
    struct Case {
        const char* what;
        const CategoryList* list;
        TWLibraryCategory::Ptr shown;
        std::optional<std::size_t> row;
    } cases[] = {
        {"a fixed row stays", &albums, fixed[1], 1},
        {"another list's row: the first own row", &albums, playlist, 3},
        {"nothing shown yet", &albums, nullptr, 3},
        {"no own rows: the library", &fixed, playlist, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(categoryRowAfterSwitch(*c.list, c.shown), c.row) << c.what;
    }
    // With no rows at all there is no library row to fall back on, so the answer is no row rather
    // than row 0.
    EXPECT_EQ(categoryRowAfterSwitch(CategoryList{}, playlist), std::nullopt);
}

// Sorts read back from the defaults are checked entry by entry. An unknown comparator costs the
// entry only its comparator, while something that is not a dictionary is dropped whole, so three
// stored entries become two sorts.
TEST(LibraryBrowserRules, StoredSortsAcceptOnlyKnownComparators) {
    Value stored = Value::array();
    auto entry = [](const char* key, bool ascending, const char* selector) {
        Value e = Value::dictionary();
        e.set("key", key);
        e.set("ascending", ascending);
        e.set("selector", selector);
        return e;
    };
    stored.append(entry("artist", false, "localizedCaseInsensitiveCompare:"));
    // A selector that is not a known comparator must not be taken over from the stored settings.
    // The column and its direction are kept, and the comparator becomes the plain "compare:".
    stored.append(entry("name", true, "removeFromSuperview"));
    stored.append(Value("not a dictionary"));
    const auto sorts = sortsFromDefaults(stored);
    ASSERT_EQ(sorts.size(), 2u);
    EXPECT_EQ(sorts[0], (StoredSort{"artist", false, "localizedCaseInsensitiveCompare:"}));
    EXPECT_EQ(sorts[1], (StoredSort{"name", true, "compare:"}));
    // Writing the sorts out and reading them again must give the same list, so what the browser
    // stores is also what it accepts at the next start.
    EXPECT_EQ(sortsFromDefaults(sortsToDefaults(sorts)), sorts);
}

// Below an hour the text is minutes and seconds, and from 3600 seconds on it gains a two-digit
// hour: 754 is 12 times 60 plus 34, so "12:34", and 3725 is 3600 plus 120 plus 5, so "01:02:05".
// Fractions are cut off rather than rounded, as 59.9 shows. A value that is not a number gives an
// empty text.
TEST(LibraryBrowserRules, TimeColumnText) {
    struct Case {
        Value seconds;
        const char* text;
    } cases[] = {{0, "0:00"}, {5, "0:05"}, {59.9, "0:59"}, {754, "12:34"}, {3599, "59:59"},
                 {3600, "01:00:00"}, {3725, "01:02:05"}, {Value("text"), ""}, {Value(), ""},
                 // A track shorter than a second is not a track of no length.
                 {0.5, "<0:01"}, {0.001, "<0:01"}, {0.999, "<0:01"}, {1.0, "0:01"}, {1.5, "0:01"}};
    for (const Case& c : cases) {
        EXPECT_EQ(libraryTimeString(c.seconds), c.text);
    }
}

// Ratings come in two scales. Values from 1 to 5 are taken as stars already, while larger ones
// count 20 for each star: 60 gives 3 and 100 gives 5. Hence 5 means five stars but 6 means none,
// since it falls short of the first 20, as does 10.
TEST(LibraryBrowserRules, TrackInfoStars) {
    struct Case {
        std::optional<int> rating;
        int stars;
    } cases[] = {{std::nullopt, 0}, {100, 5}, {60, 3}, {3, 3}, {10, 0}, {20, 1}, {5, 5}, {6, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(trackInfoStars(c.rating), c.stars) << c.rating.value_or(-1);
    }
}

TEST(LibraryBrowserRules, AspectFillKeepsProportions) {
    struct Case {
        QSizeF bounds, image;
        // The image is scaled by the larger of the two ratios so that it covers the bounds, then
        // centred. For 200 by 100 in a square of 100 the ratios are 0.5 and 1, so it keeps its
        // size and starts at (100 - 200) / 2 = -50. In the last case both ratios are 0.5 and
        // nothing is cut off.
        QRectF expected;
    } cases[] = {
        {{100, 100}, {200, 100}, {-50, 0, 200, 100}}, // wide image: sides cut off
        {{100, 100}, {100, 200}, {0, -50, 100, 200}}, // tall image: top and bottom cut off
        {{100, 50}, {200, 100}, {0, 0, 100, 50}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(aspectFillRect(c.bounds, c.image), c.expected);
    }
}

TEST(LibraryBrowserRules, HeaderCellDrawsPressedDarker) {
    auto middle = [](bool selected) {
        QImage image(40, 22, QImage::Format_ARGB32);
        // The black ground makes a missing drawing visible: if nothing were painted, the middle
        // would stay at lightness 0 and the check for more than 200 would fail.
        image.fill(Qt::black);
        QPainter painter(&image);
        TWMediaTableHeaderView::drawBackgroundInFrame(painter, QRectF(0, 0, 40, 22), selected);
        // The painter has to finish before the pixel is read from the image. The point (20, 11) is
        // the middle of the 40 by 22 cell, away from lines drawn along its edges.
        painter.end();
        return image.pixelColor(20, 11);
    };
    EXPECT_LT(middle(true).lightness(), middle(false).lightness());
    EXPECT_GT(middle(false).lightness(), 200);
}

TEST(LibraryBrowserRules, VerticallyCenteredTextInset) {
    struct Case {
        double frame, line;
        // Whole units, never a fraction: one spare unit, as in 16 over 15, still gives 0, and five
        // give 2. The inset is not always half of the spare height, since a frame of 37 leaves 22
        // over a line of 15 and the expected inset is 9.
        int inset;
    } cases[] = {{15, 15, 0}, {20, 15, 2}, {37, 15, 9}, {16, 15, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(verticallyCenteredTextInset(c.frame, c.line), c.inset) << c.frame;
    }
}

// --- category column -----------------------------------------------------------------------------

TEST_F(LibraryBrowserTest, CategoryRowsAndTheRestoredSelection) {
    // Stored before the window is shown, because the first listing after the load picks its row
    // from this name.
    UserDefaults::standard().set(TWLibraryCategoryColumnVC::kPreviouslySelectedDefaultsKey.name, "Mix");
    TWPlaylistAndQueuePanel& panel = showWith(library());
    TWLibraryCategoryColumnVC& column = panel.vc_categoryList();
    std::vector<std::string> rows;
    for (const auto& category : column.currentList()) {
        rows.push_back(category->name());
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"Auto Play", "Recent", "Library", "Zed", "Mix", "Mix"}));
    // Duplicate names: the later row wins.
    EXPECT_EQ(column.selectedRow(), 5);
    // Three tracks show that the second "Mix" was taken, as the first one holds a single track.
    // The name alone, checked next, could not tell them apart.
    EXPECT_EQ(panel.vc_activeList().trackList().size(), 3u);
    EXPECT_EQ(panel.nameOfActivePlaylist(), "Mix");

    // A stale name selects the library.
    UserDefaults::standard().set(TWLibraryCategoryColumnVC::kPreviouslySelectedDefaultsKey.name, "Gone");
    // Called without a snapshot, this lists the library's present contents again and chooses the
    // row anew from the stored name, which no category has now.
    column.reloadOnMain();
    EXPECT_EQ(column.selectedRow(), 2);
    EXPECT_EQ(panel.nameOfActivePlaylist(), "Library");
    EXPECT_EQ(panel.vc_activeList().trackList().size(), 4u);

    // Albums: the fixed rows then the albums by name, ignoring case and accents;
    // the track list keeps its category.
    column.showList(TWLibraryCategoryColumnVC::ListKind::Albums);
    rows.clear();
    for (const auto& category : column.currentList()) {
        rows.push_back(category->name());
    }
    // A byte comparison would give Mu, Zeta, alpha, Éta, since capitals sort before small letters
    // and accented letters after both. The expected order therefore fails if case or accents
    // count.
    EXPECT_EQ(rows, (std::vector<std::string>{"Auto Play", "Recent", "Library", "alpha", "Éta", "Mu", "Zeta"}));
    EXPECT_EQ(panel.vc_activeList().currentCategory()->name(), "Library");
}

TEST_F(LibraryBrowserTest, TheColumnListsTheOneSnapshotTheLoadHandedOver) {
    TWPlaylistAndQueuePanel& panel = showWith(library());
    // Taken from the first library before the second one replaces it, just as a load hands its
    // result to the main thread. The shared library may hold something newer by the time that
    // result is listed.
    const auto handedOver = buildSearchIndex(TWITunesLibrary::sharedInstance().contents());
    // Another load publishes new lists before the main thread gets to the first.
    TWITunesLibrary::sharedInstance().loadFromFile(library({{"only", "one", "track", "x"}}, {}));
    panel.vc_categoryList().reloadOnMain(handedOver);
    // Three fixed rows and the three playlists of the first library. If the column read the shared
    // library instead of the snapshot, there would be three rows and one track, which is what the
    // last two checks expect.
    EXPECT_EQ(panel.vc_categoryList().currentList().size(), 6u);
    EXPECT_EQ(panel.vc_activeList().trackList().size(), 4u);
    // The next hand-over shows the new lists.
    panel.vc_categoryList().reloadOnMain();
    EXPECT_EQ(panel.vc_categoryList().currentList().size(), 3u);
    EXPECT_EQ(panel.vc_activeList().trackList().size(), 1u);
}

TEST_F(LibraryBrowserTest, TheSharedFixtureLibraryListsItsFixedRowsAndPlaylists) {
    const fs::path fixture = fixturesDir() / "itunes-10.1" / "iTunes Music Library.xml";
    ASSERT_TRUE(fs::exists(fixture)) << fixture;
    TWPlaylistAndQueuePanel& panel = showWith(fixture);
    const CategoryList& list = panel.vc_categoryList().currentList();
    // The lines below index the three fixed rows and count playlists from row 3 on, so a shorter
    // list has to end the test here.
    ASSERT_GE(list.size(), 3u);
    std::vector<std::string> playlists;
    for (std::size_t i = 3; i < list.size(); ++i) {
        playlists.push_back(list[i]->name());
    }
    EXPECT_EQ(playlists.size(), 10u);
    EXPECT_NE(std::find(playlists.begin(), playlists.end(), "Top 25 Most Played"), playlists.end());
    EXPECT_NE(std::find(playlists.begin(), playlists.end(), "Music"), playlists.end());
    EXPECT_EQ(list[0]->name(), "Auto Play");
    EXPECT_EQ(list[1]->name(), "Recent");
    EXPECT_EQ(list[2]->name(), "Library");
    EXPECT_EQ(panel.vc_categoryList().selectedRow(), 2);
    // Changing the default does nothing by itself. The reload on the next line reads the name and
    // moves the selection.
    UserDefaults::standard().set(TWLibraryCategoryColumnVC::kPreviouslySelectedDefaultsKey.name, "Recently Added");
    panel.vc_categoryList().reloadOnMain();
    EXPECT_EQ(panel.nameOfActivePlaylist(), "Recently Added");
}

TEST_F(LibraryBrowserTest, CategoryMenuAndTheTracksARowStandsFor) {
    UserDefaults::standard().set(TWLibraryCategoryColumnVC::kPreviouslySelectedDefaultsKey.name, "Zed");
    TWPlaylistAndQueuePanel& panel = showWith(library());
    TWLibraryCategoryColumnVC& column = panel.vc_categoryList();
    ASSERT_EQ(column.selectedRow(), 3);
    // Collects the enabled state of each menu entry in order, so a comparison checks both the
    // number of entries and their states.
    auto enabled = [](QMenu* menu) {
        std::vector<bool> states;
        for (QAction* action : menu->actions()) {
            states.push_back(action->isEnabled());
        }
        return states;
    };
    EXPECT_EQ(enabled(column.menuForRow(0)), (std::vector<bool>{false, false}));
    // Row -1 stands for a click where there is no row. It gets the same menu as the queue row,
    // with both entries disabled, while a playlist that is not selected still has both enabled.
    EXPECT_EQ(enabled(column.menuForRow(-1)), (std::vector<bool>{false, false}));
    EXPECT_EQ(enabled(column.menuForRow(4)), (std::vector<bool>{true, true}));

    // The selected row stands for what the track list shows; others for all their tracks.
    panel.vc_activeList().searchField()->setText(QStringLiteral("delta"));
    // "Zed" holds delta and Alpha, but the search leaves only delta in the track list, and the
    // selected row stands for just that. Row 5 is not selected, so it still gives the three tracks
    // of its playlist despite the search.
    EXPECT_EQ(names(column.itemsOfRow(3)), std::vector<std::string>{"delta"});
    EXPECT_EQ(column.itemsOfRow(5).size(), 3u);
    // Queues the tracks that itemsOfRow gives for the row, so the search narrows this too, and
    // brings the strip into view.
    column.miAddPlaylistToQueue(3);
    EXPECT_EQ(queueNames(), std::vector<std::string>{"delta"});
    EXPECT_TRUE(panel.isQueueShown());
}

TEST_F(LibraryBrowserTest, SwitchingListsKeepsTheHighlightedRowAndTheTracksTogether) {
    UserDefaults::standard().set(TWLibraryCategoryColumnVC::kPreviouslySelectedDefaultsKey.name, "Mix");
    TWPlaylistAndQueuePanel& panel = showWith(library());
    TWLibraryCategoryColumnVC& column = panel.vc_categoryList();
    TWLibraryActiveListVC& list = panel.vc_activeList();
    ASSERT_EQ(column.selectedRow(), 5);
    using Kind = TWLibraryCategoryColumnVC::ListKind;
    // Each step starts from the row the step before left selected. That row does not exist in the
    // next list, so the first row after the fixed ones is taken, which is row 3 every time. The
    // genre stored as "jazz" is listed as "Jazz".
    struct Step {
        Kind kind;
        int row;
        const char* shown;
    } steps[] = {
        {Kind::Albums, 3, "alpha"}, {Kind::Playlists, 3, "Zed"}, {Kind::Genres, 3, "Jazz"}, {Kind::Artists, 3, "Álvaro"},
    };
    for (const Step& step : steps) {
        column.showList(step.kind);
        EXPECT_EQ(column.selectedRow(), step.row) << step.shown;
        ASSERT_TRUE(list.currentCategory()) << step.shown;
        // Compares the category objects and not their names, so the highlighted row and the shown
        // tracks must come from the very same category.
        EXPECT_EQ(list.currentCategory(), column.categoryAtRow(column.selectedRow())) << step.shown;
        EXPECT_EQ(list.currentCategory()->name(), step.shown);
    }
    // A fixed row stays highlighted and shown in every list.
    column.selectRow(2);
    for (Kind kind : {Kind::Playlists, Kind::Genres}) {
        column.showList(kind);
        EXPECT_EQ(column.selectedRow(), 2);
        EXPECT_EQ(list.currentCategory()->name(), "Library");
    }

    // A click on the highlighted row shows its tracks whatever the list shows.
    list.setWithCategory(column.recentItems());
    QListView* table = column.tv_categoryTable();
    const QPoint centre = table->visualRect(table->model()->index(2, 0)).center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent click(type, centre, table->viewport()->mapToGlobal(centre), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        // Item views take mouse events on their viewport, and visualRect gives its position in the
        // same coordinates, so the events go there and not to the list view.
        QApplication::sendEvent(table->viewport(), &click);
    }
    EXPECT_EQ(column.selectedRow(), 2);
    EXPECT_EQ(list.currentCategory()->name(), "Library");
    EXPECT_EQ(list.trackList().size(), 4u);
}

// --- loading and reloading -------------------------------------------------------------------------

TEST_F(LibraryBrowserTest, AReloadRunsOffTheMainThreadAndKeepsTheItemsEverywhere) {
    std::vector<TrackSpec> tracks = smallLibrary();
    const fs::path dir = tmp_.path() / "reloaded";
    // Written through writeLibrary with a fixed folder, and not through library(), so that the
    // second write below changes this same file and keeps the track paths.
    const fs::path file = writeLibrary(dir, tracks, smallPlaylists());
    UserDefaults::standard().set(TWLibraryCategoryColumnVC::kPreviouslySelectedDefaultsKey.name, "Library");
    TWPlaylistAndQueuePanel& panel = showWith(file);
    TWLibraryActiveListVC& list = panel.vc_activeList();
    TWLibraryCategoryColumnVC& column = panel.vc_categoryList();
    // Shown: the playlist "Zed", sorted by name, one track selected, one on a deck, one queued.
    column.selectRow(3);
    ASSERT_EQ(list.currentCategory()->name(), "Zed");
    list.sortByColumnKey("name", true);
    list.tv_activeListTable()->selectRow(1);
    const auto selected = list.selectedLOIs();
    ASSERT_EQ(names(selected), std::vector<std::string>{"delta"});
    panel.moveSelectedItemToLeftElseRight(true);
    settleDeckLoads();
    TWMainWindowWC& wc = *TWMainWindowWC::sharedInstance();
    ASSERT_EQ(wc.leftDeckController()->loi(), selected.front());
    const auto queued = list.sortedItems().front();
    AutoDJ::sharedInstance().addItemToEnd(queued);

    // The file gains a track; the reload reads it on the loading thread.
    tracks.push_back({"echo", "new", "Zeta", "rock"});
    writeLibrary(dir, tracks, {{"Zed", {1, 2, 5}}, {"Mix", {1}}, {"Mix", {3, 4, 2}}});
    panel.refreshITunesLibrary();
    panel.waitForLibraryLoad();
    EXPECT_EQ(list.trackList().size(), 2u) << "the main thread lists only what a load hands over";
    pumpAll();
    EXPECT_EQ(list.currentCategory()->name(), "Zed");
    EXPECT_EQ(names(list.sortedItems()), (std::vector<std::string>{"Alpha", "delta", "echo"}));
    // These are comparisons of pointers, here and in the two checks on the library below. The
    // reload has to go on using the item it already made for a path. Otherwise the selection, the
    // deck and the queue would hold objects that the library no longer knows.
    EXPECT_EQ(list.selectedLOIs(), selected);
    TWITunesLibrary& library = TWITunesLibrary::sharedInstance();
    EXPECT_EQ(library.loiFromPath(selected.front()->path()), wc.leftDeckController()->loi());
    EXPECT_EQ(library.loiFromPath(queued->path()), AutoDJ::sharedInstance().upNextQueue()->front());
    EXPECT_FALSE(list.noticeLabel()->isVisible());
}

TEST_F(LibraryBrowserTest, AFailedReloadKeepsTheListAndTheStoredRecentsAndSaysWhyOnce) {
    const fs::path file = library();
    TWPlaylistAndQueuePanel& panel = showWith(file);
    TWLibraryActiveListVC& list = panel.vc_activeList();
    // A copy of the list of tracks, so the items can still be used after the library file has been
    // overwritten below.
    const auto all = *TWITunesLibrary::sharedInstance().allTracks();
    panel.addRecentItem(all[0]);
    panel.addRecentItem(all[1]);
    ASSERT_EQ(UserDefaults::standard().arrayForKey(kRecentItemsDefaultsKey.name).size(), 2u);

    // Empties the file and leaves text that is no property list, so the reload finds a file but
    // cannot read it. A missing file is a different case, covered by a later test.
    std::ofstream(file, std::ios::trunc) << "Title\tArtist\n";
    panel.refreshITunesLibrary();
    panel.waitForLibraryLoad();
    pumpAll();
    // The failed load changes nothing that is shown: four tracks, three fixed rows with three
    // playlists, and the two recent tracks.
    EXPECT_EQ(list.trackList().size(), 4u);
    EXPECT_EQ(panel.vc_categoryList().currentList().size(), 6u);
    EXPECT_EQ(panel.vc_categoryList().recentItems()->items()->size(), 2u);
    EXPECT_EQ(list.libraryNotice().kind, TWLibraryActiveListVC::LibraryNotice::Kind::ReloadFailed);
    ASSERT_TRUE(list.noticeLabel()->isVisible());
    // The notice has to name the file as well as the reason, so the user knows which path to look
    // at.
    EXPECT_TRUE(list.noticeLabel()->text().contains(QString::fromStdString(file.string() + " is not a music library file")))
        << list.noticeLabel()->text().toStdString();
    // Above the rows, none of which it covers.
    EXPECT_LE(list.noticeLabel()->geometry().bottom(), list.tv_activeListTable()->geometry().top());
    // The next deck load stores the recent tracks with the earlier ones.
    panel.addRecentItem(all[2]);
    // Three entries, and not one: storing the new recent track writes the whole list again, so a
    // recent list emptied by the failed reload would have wiped the two earlier entries.
    EXPECT_EQ(UserDefaults::standard().arrayForKey(kRecentItemsDefaultsKey.name).size(), 3u);
    // Said once: a click closes it, and a good reload leaves nothing to say.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(list.noticeLabel(), &press);
    EXPECT_FALSE(list.noticeLabel()->isVisible());
    // The same folder gives the same file name, so this repairs the very file the window is set
    // to, and the next reload succeeds.
    writeLibrary(file.parent_path(), smallLibrary(), smallPlaylists());
    panel.refreshITunesLibrary();
    panel.waitForLibraryLoad();
    pumpAll();
    EXPECT_EQ(list.libraryNotice().kind, TWLibraryActiveListVC::LibraryNotice::Kind::None);
}

TEST_F(LibraryBrowserTest, WithoutALibraryTheStoredRecentsSurviveADeckLoad) {
    // Points the music folder at a place that does not exist, so a library in the real music
    // folder of the machine cannot be found in its stead. It has to be set before the window
    // starts the load.
    EnvOverride music{"XDG_MUSIC_DIR", (tmp_.path() / "no music").string()};
    Value stored = Value::array();
    // Paths of files that cannot be opened here, as when a drive is not plugged in. With no
    // library either, they cannot be turned into tracks, but they must stay in the stored list.
    stored.append("/media/away/one.mp3");
    stored.append("/media/away/two.mp3");
    UserDefaults::standard().set(kRecentItemsDefaultsKey.name, stored);
    TWPlaylistAndQueuePanel& panel = showWith(tmp_.path() / "nowhere.xml");
    ASSERT_FALSE(TWITunesLibrary::sharedInstance().contents());
    const auto played = item("played.wav");
    panel.addRecentItem(played);
    const auto paths = UserDefaults::standard().arrayForKey(kRecentItemsDefaultsKey.name);
    // The new track goes in front and the two stored paths follow in their old order. Storing only
    // the tracks that could be listed would leave a single entry.
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0].toString(), played->path());
    EXPECT_EQ(paths[1].toString(), "/media/away/one.mp3");
    EXPECT_EQ(paths[2].toString(), "/media/away/two.mp3");
}

TEST_F(LibraryBrowserTest, WithoutALibraryTheEmptyListSaysWhereItLookedAndHowToGoOn) {
    // Must be in place before the cases are built, because the first expected text already asks
    // for the default library path, which this folder is meant to decide.
    EnvOverride music{"XDG_MUSIC_DIR", (tmp_.path() / "my music").string()};
    const fs::path garbage = tmp_.path() / "garbage.xml";
    std::ofstream(garbage) << "no plist here";
    // The two notices name different files. When the chosen file does not exist, the text gives
    // the default place, where the library was looked for in the end. When the chosen file exists
    // but cannot be read, the text names that file.
    const struct {
        const char* what;
        fs::path chosen;
        std::string reason;
    } cases[] = {
        {"no library file", tmp_.path() / "nowhere.xml",
         "There is no file at " + TWITunesLibrary::defaultLibraryPath().string() + "."},
        {"an unreadable one", garbage, garbage.string() + " is not a music library file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TWPlaylistAndQueuePanel& panel = showWith(c.chosen);
        TWLibraryActiveListVC& list = panel.vc_activeList();
        EXPECT_EQ(list.model()->rowCount(), 0);
        ASSERT_TRUE(list.noticeLabel()->isVisible());
        const std::string text = list.noticeLabel()->text().toStdString();
        EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        EXPECT_NE(text.find("choose your library file in Preferences \u203a Paths"), std::string::npos) << text;
        EXPECT_NE(text.find("drop audio files onto a deck or the up-next strip"), std::string::npos) << text;
        // Inside the track list, over its rows.
        EXPECT_TRUE(list.tv_activeListTable()->geometry().contains(list.noticeLabel()->geometry()));

        // Something to list hides it; a library found on reload ends it.
        AutoDJ::sharedInstance().addItemToEnd(item("queued.wav"));
        panel.vc_categoryList().selectRow(0);
        EXPECT_FALSE(list.noticeLabel()->isVisible());
        panel.vc_categoryList().selectRow(2);
        EXPECT_TRUE(list.noticeLabel()->isVisible());
        UserDefaults::standard().set(TWITunesLibrary::kLibraryPathDefaultsKey.name, library().string());
        panel.refreshITunesLibrary();
        panel.waitForLibraryLoad();
        pumpAll();
        EXPECT_FALSE(list.noticeLabel()->isVisible());
        EXPECT_EQ(list.model()->rowCount(), 4);
        AutoDJ::sharedInstance().clearQueue();
        // The window is given up after each case, so that showWith builds a new one and loads the
        // next chosen path. The queue is emptied first, or its track would still be listed in the
        // next case.
        TWMainWindowWC::releaseSharedInstance();
    }
}

// --- track list ------------------------------------------------------------------------------------

TEST_F(LibraryBrowserTest, SortingByEachColumnIgnoresCaseAndAccents) {
    TWPlaylistAndQueuePanel& panel = showWith(library());
    TWLibraryActiveListVC& list = panel.vc_activeList();
    ASSERT_EQ(list.currentCategory()->name(), "Library");
    struct Case {
        const char* key;
        std::vector<std::string> ascending;
    } cases[] = {
        {"name", {"Alpha", "Bravo", "charlie", "delta"}},
        {"artist", {"Álvaro", "beta band", "Émile Zola", "gamma"}},
        {"album", {"alpha", "Éta", "Mu", "Zeta"}},
    };
    for (const Case& c : cases) {
        list.sortByColumnKey(c.key, true);
        EXPECT_EQ(column(list, c.key), c.ascending) << c.key;
        list.sortByColumnKey(c.key, false);
        // No two tracks share a value in these columns, so the descending order has to be the
        // exact reverse of the ascending one.
        EXPECT_EQ(column(list, c.key), std::vector<std::string>(c.ascending.rbegin(), c.ascending.rend())) << c.key;
    }
    list.sortByColumnKey("timeLength", true);
    EXPECT_EQ(column(list, "name"), (std::vector<std::string>{"Alpha", "charlie", "delta", "Bravo"}));
    // The category's own order, in either direction, is not stored.
    const Value stored = UserDefaults::standard().object(kLastSortsDefaultsKey.name);
    // The descending flag has no effect on this key: the tracks come in the order of the file both
    // ways. The stored sort was read just before, so the check after the next one shows that
    // choosing this order leaves it at the time column.
    list.sortByColumnKey(kPlaylistIndexKey, false);
    EXPECT_EQ(column(list, "name"), (std::vector<std::string>{"delta", "Alpha", "charlie", "Bravo"}));
    EXPECT_EQ(UserDefaults::standard().object(kLastSortsDefaultsKey.name), stored);
    EXPECT_EQ(sortsFromDefaults(stored).front().key, "timeLength");
}

TEST_F(LibraryBrowserTest, NumberColumnsSortAsNumbersWithMissingValuesLast) {
    std::vector<TrackSpec> tracks = smallLibrary();
    const int numbers[] = {10, 9, 0, 2}; // delta, Alpha, charlie (none), Bravo
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        tracks[i].trackNumber = numbers[i];
    }
    TWPlaylistAndQueuePanel& panel = showWith(library(tracks));
    TWLibraryActiveListVC& list = panel.vc_activeList();
    ASSERT_EQ(list.currentCategory()->name(), "Library");
    // The tempos are held as text, and the values are chosen so that text order differs: as text,
    // "100.0" and "127.9" come before "89.1", while as numbers 89.1 is the smallest.
    const std::map<std::string, std::optional<std::string>> bpms = {
        {"delta", "127.9"}, {"Alpha", "89.1"}, {"charlie", std::nullopt}, {"Bravo", "100.0"}};
    for (const auto& item : *TWITunesLibrary::sharedInstance().allTracks()) {
        item->setBpm(bpms.at(item->name()));
    }
    // The track without a value, charlie, is last in both directions. Descending is therefore not
    // the reverse of ascending: only the tracks that have a value change places.
    struct Case {
        const char* key;
        bool ascending;
        std::vector<std::string> names;
    } cases[] = {
        {"bpm", true, {"Alpha", "Bravo", "delta", "charlie"}},
        {"bpm", false, {"delta", "Bravo", "Alpha", "charlie"}},
        {"trackNumber", true, {"Bravo", "Alpha", "delta", "charlie"}},
        {"trackNumber", false, {"delta", "Alpha", "Bravo", "charlie"}},
        {"timeLength", true, {"Alpha", "charlie", "delta", "Bravo"}},
    };
    for (const Case& c : cases) {
        list.sortByColumnKey(c.key, c.ascending);
        EXPECT_EQ(column(list, "name"), c.names) << c.key << (c.ascending ? " ascending" : " descending");
    }

    // A plain file whose length is not known yet comes after the timed tracks, both ways.
    const auto all = *TWITunesLibrary::sharedInstance().allTracks();
    const auto plain = item("untimed.wav");
    plain->setTimeLength(std::nullopt);
    // The recent list puts the newest first, so adding the plain file second places it in the
    // middle. It can only reach the end through the sort and not by its position.
    panel.addRecentItem(all[0]);
    panel.addRecentItem(plain);
    panel.addRecentItem(all[1]);
    panel.vc_categoryList().selectRow(1);
    ASSERT_EQ(list.currentCategory()->type(), TWLibraryCategory::kRecent);
    for (bool ascending : {true, false}) {
        list.sortByColumnKey("timeLength", ascending);
        ASSERT_EQ(list.sortedItems().size(), 3u);
        EXPECT_EQ(list.sortedItems().back(), plain) << ascending;
    }
}

TEST_F(LibraryBrowserTest, StoredSortIsRestoredAtTheNextStart) {
    {
        // The block keeps this reference from being used after the window it belongs to is
        // released below.
        TWPlaylistAndQueuePanel& panel = showWith(library());
        panel.vc_activeList().sortByColumnKey("artist", false);
    }
    TWMainWindowWC::releaseSharedInstance();
    // A new library in a new folder with the same tracks, so the order can only come back from the
    // stored defaults and not from anything tied to the first file.
    TWPlaylistAndQueuePanel& panel = showWith(library());
    ASSERT_FALSE(panel.vc_activeList().sortDescriptors().empty());
    EXPECT_EQ(panel.vc_activeList().sortDescriptors().front(), (StoredSort{"artist", false,
                                                                           "localizedCaseInsensitiveCompare:"}));
    EXPECT_EQ(column(panel.vc_activeList(), "artist"),
              (std::vector<std::string>{"gamma", "Émile Zola", "beta band", "Álvaro"}));
}

TEST_F(LibraryBrowserTest, SearchIgnoresCaseAndAccents) {
    TWPlaylistAndQueuePanel& panel = showWith(library());
    TWLibraryActiveListVC& list = panel.vc_activeList();
    list.sortByColumnKey("name", true);
    struct Case {
        const char* text;
        std::vector<std::string> names;
    } cases[] = {
        {"EMILE", {"delta"}}, {"alv", {"charlie"}}, {"ÉTA", {"Alpha", "Bravo", "delta"}}, {"zola", {"delta"}}, {"", {"Alpha", "Bravo", "charlie", "delta"}},
        {"nothing like it", {}},
    };
    for (const Case& c : cases) {
        list.searchField()->setText(QString::fromUtf8(c.text));
        EXPECT_EQ(column(list, "name"), c.names) << c.text;
        EXPECT_EQ(list.model()->rowCount(), int(c.names.size())) << c.text;
    }
}

// Checks that nothing is lost or cut short with 20000 rows, from the first listing through a sort
// and a search to the cleared search.
TEST_F(LibraryBrowserTest, ALargeLibraryIsListedSortedAndSearched) {
    constexpr int kTracks = 20000;
    std::vector<TrackSpec> tracks;
    tracks.reserve(kTracks);
    for (int i = 0; i < kTracks; ++i) {
        char name[32];
        char artist[32];
        // The names count down from 20000, so the file is in reverse order and the sort has to
        // move the rows. The leading zeros make text order agree with number order.
        std::snprintf(name, sizeof name, "Song %05d", kTracks - i);
        // The artist's number is the remainder by 100, so each number from 0 to 99 occurs 200
        // times. The spelling goes with the parity of i: even numbers have "zoe" and odd ones
        // "Zoë".
        std::snprintf(artist, sizeof artist, i % 2 ? "Zoë %d" : "zoe %d", i % 100);
        tracks.push_back({name, artist, "Album", "house"});
    }
    TWPlaylistAndQueuePanel& panel = showWith(library(tracks, {}));
    TWLibraryActiveListVC& list = panel.vc_activeList();
    ASSERT_EQ(list.model()->rowCount(), kTracks);
    list.sortByColumnKey("name", true);
    EXPECT_EQ(list.sortedItems().front()->name(), "Song 00001");
    EXPECT_EQ(list.sortedItems().back()->name(), "Song 20000");
    // Accented and plain spellings both match, in either case.
    list.searchField()->setText(QStringLiteral("ZOE 7"));
    EXPECT_EQ(list.model()->rowCount(), kTracks / 100 * 11); // "zoe 7" and "zoe 70" to "zoe 79"
    list.searchField()->setText(QString());
    EXPECT_EQ(list.model()->rowCount(), kTracks);
}

TEST_F(LibraryBrowserTest, RecentItemsAreCappedOrderedAndNotRepeatedByAReload) {
    std::vector<TrackSpec> tracks;
    for (int i = 0; i < 201; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "t%d", i);
        tracks.push_back({name, "a", "b", "g"});
    }
    const fs::path file = library(tracks, {});
    TWPlaylistAndQueuePanel& panel = showWith(file);
    const auto all = *TWITunesLibrary::sharedInstance().allTracks();
    ASSERT_EQ(all.size(), 201u);
    for (int i = 0; i < 200; ++i) {
        panel.addRecentItem(all[std::size_t(i)]);
    }
    auto* recent = panel.vc_categoryList().recentItems()->mutableItems();
    // After 200 additions the list holds 199 entries, with the newest first. The library has 201
    // tracks, so running out of tracks is not what limits it.
    EXPECT_EQ(recent->count(), 199u);
    EXPECT_EQ(recent->objectAtIndex(0), all[199]);
    // Already recent: moved to the top, nothing dropped.
    panel.addRecentItem(all[150]);
    EXPECT_EQ(recent->count(), 199u);
    EXPECT_EQ(recent->objectAtIndex(0), all[150]);
    EXPECT_EQ(recent->objectAtIndex(1), all[199]);

    // A reload reads the stored list again without repeating it.
    panel.refreshITunesLibrary();
    panel.waitForLibraryLoad();
    pumpAll();
    // The reload reads the stored paths while the list still has its entries, so appending them
    // blindly would double it. The order must survive as well, with track 150 still ahead of track
    // 199.
    EXPECT_EQ(recent->count(), 199u);
    EXPECT_EQ(recent->objectAtIndex(0)->path(), all[150]->path());
    EXPECT_EQ(recent->objectAtIndex(1)->path(), all[199]->path());
    EXPECT_EQ(UserDefaults::standard().arrayForKey(kRecentItemsDefaultsKey.name).size(), 199u);
}

TEST_F(LibraryBrowserTest, DoubleClickLoadsTheTrackOntoADeck) {
    TWPlaylistAndQueuePanel& panel = showWith(library());
    TWLibraryActiveListVC& list = panel.vc_activeList();
    list.sortByColumnKey("name", true);
    list.tv_activeListTable()->selectRow(1);
    list.rowDoubleClicked();
    settleDeckLoads();
    TWMainWindowWC& wc = *TWMainWindowWC::sharedInstance();
    // Which deck takes the track is not the point here, so the left one is looked at first and
    // then the right. If neither has a track, the result is null and the next line ends the test.
    const auto loaded = wc.leftDeckController()->loi() ? wc.leftDeckController()->loi() : wc.rightDeckController()->loi();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->name(), "Bravo");
    EXPECT_EQ(panel.vc_categoryList().recentItems()->items()->front(), loaded);
}

TEST_F(LibraryBrowserTest, ContextMenuStatesFollowTheCategory) {
    TWPlaylistAndQueuePanel& panel = showWith(library());
    TWLibraryActiveListVC& list = panel.vc_activeList();
    // Without a selected row there is nothing for the menu to act on, so no menu is given at all
    // rather than one with disabled entries.
    EXPECT_EQ(list.tableContextMenu(), nullptr);
    list.tv_activeListTable()->selectRow(0);
    ASSERT_NE(list.tableContextMenu(), nullptr);
    EXPECT_TRUE(list.mi_addToQueueAction()->isEnabled());
    EXPECT_FALSE(list.mi_deleteAction()->isEnabled());
    list.menu_addToQueue();
    EXPECT_EQ(AutoDJ::sharedInstance().upNextQueue()->size(), 1u);

    // In the queue the two entries swap their states: its tracks are already queued, so they can
    // be deleted but not added. The menu is asked for again after the change of category, before
    // the states are read.
    panel.vc_categoryList().selectRow(0);
    list.tv_activeListTable()->selectRow(0);
    ASSERT_NE(list.tableContextMenu(), nullptr);
    EXPECT_FALSE(list.mi_addToQueueAction()->isEnabled());
    EXPECT_TRUE(list.mi_deleteAction()->isEnabled());
}

TEST_F(LibraryBrowserTest, RefreshInfoFromAnotherThreadRedrawsTheItemsRows) {
    TWPlaylistAndQueuePanel& panel = showWith(library());
    TWLibraryActiveListVC& list = panel.vc_activeList();
    const auto target = list.sortedItems()[2];
    std::vector<int> changedRows;
    // The slot has no receiver object, so it runs at once on whichever thread emits the signal. If
    // the other thread told the model directly, the row would already be recorded when that thread
    // is joined.
    QObject::connect(list.model(), &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex& from, const QModelIndex&) { changedRows.push_back(from.row()); });
    std::thread engineThread([&] { panel.refreshInfoForItem(target); });
    engineThread.join();
    EXPECT_TRUE(changedRows.empty()); // not redrawn off the main thread
    ASSERT_TRUE(waitPumping([&] { return !changedRows.empty(); }));
    // Only the row of the given item is reported, and only once, so a redraw of the whole table
    // would fail here.
    EXPECT_EQ(changedRows, std::vector<int>{2});
}

TEST_F(LibraryBrowserTest, ATrackAnalysedOnADeckShowsItsBPMInTheLibraryAtOnce) {
    TWPlaylistAndQueuePanel& panel = showWith(library());
    TWLibraryActiveListVC& list = panel.vc_activeList();
    list.sortByColumnKey("name", true);
    const auto& columns = LibraryTrackTableModel::columns();
    // Looks up the column by its key, so the test goes on working when columns are added or moved.
    const int bpmColumn = int(std::find_if(columns.begin(), columns.end(),
                                           [](const auto& c) { return std::string(c.key) == "bpm"; }) -
                              columns.begin());
    // The deck's item is another object for the library's file.
    const struct {
        // Each case uses a row of its own, because the test first asserts that the shown track has
        // no tempo, and the earlier case has already given one to its row.
        const char* what;
        int row;
        std::function<TWLibraryOutlineItem::Ptr(const TWLibraryOutlineItem::Ptr&)> deckItem;
        const char* bpm;
    } cases[] = {
        {"a file dropped onto a deck", 0,
         [](const auto& shown) { return TWLibraryOutlineItem::itemWithPath(shown->path()); }, "126.0"},
        {"the copy on the second deck", 2, [](const auto& shown) { return shown->copy(); }, "91.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto shown = list.itemAtRow(c.row);
        ASSERT_FALSE(shown->bpm());
        const auto analysed = c.deckItem(shown);
        ASSERT_TRUE(analysed);
        // The two must be different objects for the same file. With a single shared object,
        // setting the tempo would show in the library without any refresh.
        ASSERT_NE(analysed, shown);
        analysed->setBpm(c.bpm);
        // What the item asks when the engine's analysis of its file has ended.
        std::thread engineThread([&] { panel.refreshInfoForItem(analysed); });
        engineThread.join();
        // The refresh was asked for with the deck's item, yet the library's own item has to gain
        // the tempo. The path is what links the two, and the change arrives only once the main
        // thread is pumped.
        ASSERT_TRUE(waitPumping([&] { return shown->bpm() == std::optional<std::string>(c.bpm); }));
        EXPECT_EQ(list.model()->data(list.model()->index(c.row, bpmColumn), Qt::DisplayRole).toString(), c.bpm);
        EXPECT_EQ(TWITunesLibrary::sharedInstance().loiFromPath(shown->path())->bpm(), c.bpm);
    }
}

// A file manager on a private session bus that records what it is asked to show.
class FakeFileManager : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    // Records the list of addresses, which is the first argument of ShowItems, and sends an empty
    // reply so that the caller's request is completed. Returning false for other calls leaves the
    // answer to Qt.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != QLatin1String("ShowItems")) {
            return false;
        }
        calls.push_back(message.arguments().value(0).toStringList());
        connection.send(message.createReply());
        return true;
    }
    std::vector<QStringList> calls;
};

TEST_F(LibraryBrowserTest, ShowInFileManagerAsksOnceForTheSelectionWithoutWaiting) {
    // The test starts a session bus of its own, so the request reaches the fake below and not the
    // file manager of the desktop that runs the tests.
    QProcess bus;
    const QString socket = QString::fromStdString((tmp_.path() / "bus").string());
    bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                              QStringLiteral("--print-address"),
                                              QStringLiteral("--address=unix:path=") + socket});
    // The daemon prints its address once it is listening, so waiting for output also makes sure
    // that the connections below can be made.
    ASSERT_TRUE(bus.waitForReadyRead(10000)) << "dbus-daemon did not start";
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();
    // Has to be set before the request is made, because the browser's code finds its session bus
    // through this variable.
    EnvOverride sessionBus{"DBUS_SESSION_BUS_ADDRESS", address.toStdString()};
    FakeFileManager fileManager;
    {
        // The object is only a handle. The named connection stays open after this block until
        // disconnectFromBus is called, which is why the clean-up at the end can reach it by the
        // same name.
        QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("fake-file-manager"));
        ASSERT_TRUE(service.isConnected());
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager));
    }

    TWPlaylistAndQueuePanel& panel = showWith(library());
    TWLibraryActiveListVC& list = panel.vc_activeList();
    list.sortByColumnKey("name", true);
    list.tv_activeListTable()->selectAll();
    ASSERT_EQ(list.selectedLOIs().size(), 4u);
    list.menu_revealInFinder();
    // The fake is served by this same thread, so nothing can reach it until events are processed.
    // An empty list here shows that the menu action returned without waiting for an answer.
    EXPECT_TRUE(fileManager.calls.empty()) << "answered later, by the event loop";
    ASSERT_TRUE(waitUntil([&] { return !fileManager.calls.empty(); }));
    // Gives a second request the time to arrive, so that one request for each file would show up
    // in the count that follows.
    QApplication::processEvents();
    ASSERT_EQ(fileManager.calls.size(), 1u);
    QStringList expected;
    for (const auto& item : list.sortedItems()) {
        // The addresses are percent-encoded file URLs in the order of the table, which is the
        // order the request must keep.
        expected << QUrl::fromLocalFile(QString::fromStdString(item->path())).toString(QUrl::FullyEncoded);
    }
    EXPECT_EQ(fileManager.calls.front(), expected);

    // Asking for a name that is already in use returns that connection. The fake is taken off it
    // before both connections are closed, and the daemon is stopped last. The browser's own named
    // connection is closed too, or a later user of the name would be left with a bus that is gone.
    QDBusConnection::connectToBus(address, QStringLiteral("fake-file-manager"))
        .unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager"));
    QDBusConnection::disconnectFromBus(QString::fromLatin1(kFileManagerBusConnectionName));
    bus.terminate();
    bus.waitForFinished(10000);
}

// --- controller navigation ------------------------------------------------------------------------

TEST_F(LibraryBrowserTest, NavigationMessagesMoveTheFocusedTablesSelection) {
    TWPlaylistAndQueuePanel& panel = showWith(library());
    TWLibraryActiveListVC& list = panel.vc_activeList();
    auto post = [](const char* type) {
        Value message = Value::dictionary();
        message.set("type", type);
        postDJMessage(message);
    };
    // Gives -1 when no track is selected, which makes that state comparable with the row numbers
    // in the steps.
    auto trackRow = [&] {
        const auto rows = list.tv_activeListTable()->selectionModel()->selectedRows();
        return rows.isEmpty() ? -1 : rows.front().row();
    };
    // Moving up with nothing selected selects nothing, and the first move down selects row 0. At
    // both ends the selection stays where it is instead of wrapping round: the library has four
    // tracks, so row 3 is the last.
    struct Step {
        const char* type;
        int row;
    } steps[] = {{"DJMsg_boardUp", -1}, {"DJMsg_boardDown", 0}, {"DJMsg_boardDown", 1}, {"DJMsg_boardUp", 0},
                 {"DJMsg_boardUp", 0},  {"DJMsg_boardDown", 1}, {"DJMsg_boardDown", 2}, {"DJMsg_boardDown", 3},
                 {"DJMsg_boardDown", 3}};
    for (const Step& s : steps) {
        post(s.type);
        EXPECT_EQ(trackRow(), s.row) << s.type;
    }
    // With the keyboard in the category column, the column's selection moves.
    TWMainWindowWC::sharedInstance()->window()->activateWindow();
    panel.vc_categoryList().tv_categoryTable()->setFocus();
    QApplication::processEvents();
    // Whether a window is active and has the focus is settled through events, so the test waits
    // for it. Without the focus the next message would move the track list and not the column.
    ASSERT_TRUE(waitUntil([&] { return panel.vc_categoryList().tv_categoryTable()->hasFocus(); }));
    post("DJMsg_boardDown");
    EXPECT_EQ(panel.vc_categoryList().selectedRow(), 3);
    EXPECT_EQ(trackRow(), -1); // the track list shows the new category
    post("DJMsg_boardUp");
    EXPECT_EQ(panel.vc_categoryList().selectedRow(), 2);
}

TEST_F(LibraryBrowserTest, LoadToDeckPicksTheDeckById) {
    TWPlaylistAndQueuePanel& panel = showWith(library());
    TWLibraryActiveListVC& list = panel.vc_activeList();
    TWMainWindowWC& wc = *TWMainWindowWC::sharedInstance();
    // Only the id of the left deck leads to the left deck. The right deck takes everything else,
    // including the id for any deck and a number that belongs to no deck.
    struct Case {
        std::uint32_t id;
        bool left;
    } cases[] = {{DJDeckIdLeft, true}, {DJDeckIdRight, false}, {DJDeckIdAny, false}, {12345, false}};
    int row = 0;
    for (const Case& c : cases) {
        list.tv_activeListTable()->selectRow(row);
        const auto expected = list.selectedLOIs().front();
        Value message = Value::dictionary();
        message.set("type", "DJMsg_loadToDeck");
        message.set("id", std::int64_t(c.id));
        postDJMessage(message);
        mainThread_->pump();
        settleDeckLoads();
        const auto& deck = c.left ? wc.leftDeckController() : wc.rightDeckController();
        EXPECT_EQ(deck->loi(), expected) << c.id;
        // A deck refuses a new track while its current one is still loading.
        ASSERT_TRUE(waitUntil([&] {
            mainThread_->pump();
            const auto handle = deck->audioRef();
            // A fraction strictly between 0 and 1 means that the load is still running. No handle,
            // nothing loaded yet and fully loaded all let the next case go on.
            return !handle || handle->fractionLoaded() <= 0.0f || handle->fractionLoaded() >= 1.0f;
        }));
        // Each case loads a different row, so a deck that ignored the message would still show the
        // earlier track and fail the comparison.
        row = (row + 1) % 4;
    }
}

// --- up-next strip ------------------------------------------------------------------------------------

TEST_F(LibraryBrowserTest, QueueDropsInsertOnlyAudioFilesInOrder) {
    TWPlaylistAndQueuePanel& panel = showWith(library());
    TWArtQueue& strip = *panel.artQueueWidget();
    EXPECT_TRUE(strip.tiles().empty());
    EXPECT_FALSE(strip.hint()->isHidden());
    EXPECT_EQ(strip.hint()->text(), "Track Queue - Drag Tracks Here");

    const fs::path a = makeTone(tmp_.path(), AudioFormat::Mp3, {.seconds = 0.5});
    const fs::path b = tmp_.path() / "second.mp3";
    fs::copy_file(a, b);
    const fs::path text = makeTextFile(tmp_.path(), "notes.txt");
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(a.string())),
                   QUrl::fromLocalFile(QString::fromStdString(text.string())),
                   QUrl::fromLocalFile(QString::fromStdString(b.string()))});
    // One audio file among the dropped files is enough to accept the drop. The text file is left
    // out later, when the items are made.
    EXPECT_TRUE(TWArtQueue::isDropOkay(&files));
    ASSERT_TRUE(strip.acceptDrop(&files, 0));
    pumpAll();
    const auto queue = AutoDJ::sharedInstance().upNextQueue();
    ASSERT_EQ(queue->size(), 2u);
    EXPECT_EQ((*queue)[0]->path(), a.string());
    EXPECT_EQ((*queue)[1]->path(), b.string());
    // Two tracks make three tiles, because a filled strip ends with the plus tile. An empty strip
    // has no tiles and shows its hint instead.
    ASSERT_TRUE(waitPumping([&] { return strip.tiles().size() == 3; }));
    EXPECT_TRUE(strip.tiles().back()->isPlusTile());
    EXPECT_TRUE(strip.hint()->isHidden());

    QMimeData onlyText;
    onlyText.setUrls({QUrl::fromLocalFile(QString::fromStdString(text.string()))});
    EXPECT_FALSE(TWArtQueue::isDropOkay(&onlyText));
    EXPECT_FALSE(strip.acceptDrop(&onlyText, 0));

    // The category column takes drops on its queue row only.
    EXPECT_EQ(TWLibraryCategoryColumnVC::validateDrop(&files, 1), Qt::IgnoreAction);
    EXPECT_EQ(TWLibraryCategoryColumnVC::validateDrop(&files, 0), Qt::CopyAction);
}

TEST_F(LibraryBrowserTest, TileDragsReorderAndACancelledDragKeepsTheTile) {
    TWPlaylistAndQueuePanel& panel = showWith(library());
    TWArtQueue& strip = *panel.artQueueWidget();
    AutoDJ& autoDJ = AutoDJ::sharedInstance();
    const auto a = item("a.wav");
    autoDJ.addItemsToEnd({a, item("b.wav"), item("c.wav")});
    ASSERT_EQ(queueNames(), (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));

    // Cancelled: nothing changes.
    TWLibraryOutlineItem::setDraggedItemsFromQueue({a});
    TWArtQueue::finishTileDrag(a, Qt::IgnoreAction);
    EXPECT_EQ(queueNames(), (std::vector<std::string>{"a.wav", "b.wav", "c.wav"}));

    // A drop on a tile goes before it; past the last tile it appends.
    strip.updateToQueueChanges();
    const int left = TWArtQueueAutoPlayButton::kWidth;
    const int tile = TWQueueItemView::kTileWidth;
    // The tiles begin after the auto play button. A point anywhere on a tile gives that tile's
    // index, even past its middle: one and a half tiles plus 10 is still on the second tile, so 1.
    // Beyond the third tile the answer is 3, the length of the queue, which appends.
    EXPECT_EQ(strip.dropIndexAt(QPoint(left + 5, 40)), 0u);
    EXPECT_EQ(strip.dropIndexAt(QPoint(left + tile + tile / 2 + 10, 40)), 1u);
    EXPECT_EQ(strip.dropIndexAt(QPoint(left + 3 * tile + 20, 40)), 3u);

    // Moved to the end of the strip.
    QMimeData drag;
    drag.setData(TWArtQueue::kQueueItemDragType, "dummy");
    drag.setData(TWLibraryOutlineItem::kDraggingPasteboardType, "loiDummy");
    ASSERT_TRUE(strip.acceptDrop(&drag, 3));
    // The drop has already put an entry at the end, and this step takes the original out, so the
    // order of the two calls matters. The last check shows that the entry now at the end is a
    // different object from the one that was dragged.
    TWArtQueue::finishTileDrag(a, Qt::MoveAction);
    EXPECT_EQ(queueNames(), (std::vector<std::string>{"b.wav", "c.wav", "a.wav"}));
    EXPECT_EQ(std::count(autoDJ.upNextQueue()->begin(), autoDJ.upNextQueue()->end(), a), 0);
}

TEST_F(LibraryBrowserTest, ATilePressedBeforeTheQueueChangesDragsOnlyItsOwnTrack) {
    TWPlaylistAndQueuePanel& panel = showWith(library());
    TWArtQueue& strip = *panel.artQueueWidget();
    AutoDJ& autoDJ = AutoDJ::sharedInstance();
    const auto a = item("a.wav");
    const auto b = item("b.wav");
    const auto c = item("c.wav");
    const auto marker = item("marker.wav");
    // Sends the event to the strip itself, in its coordinates. As a real mouse does, the move has
    // no button of its own but reports the left one as held, and the release reports none as held.
    auto mouse = [&](QEvent::Type type, QPoint at) {
        QMouseEvent event(type, at, strip.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&strip, &event);
    };
    const struct {
        const char* what;
        int pressedTile;
        std::function<void()> change;
        TWLibraryOutlineItem::Ptr dragged; // null: no drag
    } cases[] = {
        {"the pressed tile deleted", 2, [&] { autoDJ.removeItems({b, c}); }, nullptr},
        {"the pressed tile showing another track", 2,
         [&] {
             autoDJ.clearQueue();
             autoDJ.addItemsToEnd({item("x.wav"), item("y.wav"), item("z.wav")});
         },
         nullptr},
        {"another tile gone", 0, [&] { autoDJ.removeItem(c); }, a},
    };
    for (const auto& step : cases) {
        SCOPED_TRACE(step.what);
        autoDJ.clearQueue();
        autoDJ.addItemsToEnd({a, b, c});
        strip.updateToQueueChanges();
        // Three tracks and the plus tile. The tile at index 2 therefore shows c, and the one at
        // index 0 shows a.
        ASSERT_EQ(strip.tiles().size(), 4u);
        TWQueueItemView* tile = strip.tiles()[std::size_t(step.pressedTile)];
        const QPoint pressAt = tile->mapTo(&strip, tile->rect().center());
        mouse(QEvent::MouseButtonPress, pressAt);
        step.change();
        strip.updateToQueueChanges();
        // The marker shows whether a drag began: a drag replaces the dragged items with the tile's
        // own track, so the marker is still there afterwards when nothing was dragged.
        TWLibraryOutlineItem::setDraggedItems({marker});
        // A drag that starts is called off as soon as it runs.
        QTimer::singleShot(0, [] { QDrag::cancel(); });
        mouse(QEvent::MouseMove, pressAt + QPoint(QApplication::startDragDistance() + 10, 0));
        const auto dragged = TWLibraryOutlineItem::draggedItems();
        ASSERT_TRUE(dragged);
        EXPECT_EQ(*dragged, std::vector<TWLibraryOutlineItem::Ptr>{step.dragged ? step.dragged : marker});
        mouse(QEvent::MouseButtonRelease, pressAt);
        // When no drag started, the timer is still waiting. It is run here, where it has nothing
        // to cancel, so that it cannot end the drag of the next case.
        QApplication::processEvents();
    }
}

TEST_F(LibraryBrowserTest, ATileDroppedOnTheQueueRowMovesToTheEnd) {
    TWPlaylistAndQueuePanel& panel = showWith(library());
    AutoDJ& autoDJ = AutoDJ::sharedInstance();
    const auto a = item("a.wav");
    autoDJ.addItemsToEnd({a, item("b.wav"), item("c.wav")});
    TWLibraryOutlineItem::setDraggedItemsFromQueue({a});
    QMimeData tile;
    tile.setData(TWArtQueue::kQueueItemDragType, "dummy");
    tile.setData(TWLibraryOutlineItem::kDraggingPasteboardType, "loiDummy");
    EXPECT_EQ(TWLibraryCategoryColumnVC::validateDrop(&tile, 0), Qt::CopyAction);
    // Unlike a drop on the strip, this moves the dragged item itself to the end. The copy answer
    // that follows must then remove nothing, and the last check finds the same object at the back.
    ASSERT_TRUE(panel.vc_categoryList().acceptDrop(&tile, 0));
    // The strip ends its drag with what the column's drop answers: a copy.
    TWArtQueue::finishTileDrag(a, Qt::CopyAction);
    EXPECT_EQ(queueNames(), (std::vector<std::string>{"b.wav", "c.wav", "a.wav"}));
    EXPECT_EQ(autoDJ.upNextQueue()->back(), a);
}

TEST_F(LibraryBrowserTest, ClearAllAsksFirst) {
    TWPlaylistAndQueuePanel& panel = showWith(library());
    TWArtQueue& strip = *panel.artQueueWidget();
    AutoDJ::sharedInstance().addItemsToEnd({item("a.wav"), item("b.wav")});
    // Brings the tiles up to date at once, without waiting for the main thread's queue to deliver
    // the change.
    strip.updateToQueueChanges();
    click(strip.buttonClear());
    ASSERT_TRUE(strip.clearConfirm()->isVisible());
    strip.clearConfirm()->noButton()->click();
    EXPECT_FALSE(strip.clearConfirm()->isVisible());
    EXPECT_EQ(AutoDJ::sharedInstance().upNextQueue()->size(), 2u);

    click(strip.buttonClear());
    click(strip.buttonClear()); // a second press closes it
    EXPECT_FALSE(strip.clearConfirm()->isVisible());
    click(strip.buttonClear());
    strip.clearConfirm()->yesButton()->click();
    EXPECT_FALSE(strip.clearConfirm()->isVisible());
    EXPECT_TRUE(AutoDJ::sharedInstance().upNextQueue()->empty());
    EXPECT_TRUE(strip.tiles().empty());
    EXPECT_FALSE(strip.hint()->isHidden());
}

TEST_F(LibraryBrowserTest, TheStripsFourButtonsAreImageButtonsAndOnlyShuffleStaysOn) {
    TWPlaylistAndQueuePanel& panel = showWith(library());
    TWArtQueue& strip = *panel.artQueueWidget();
    // Pairs each button with whether it keeps its state. Shuffle is the only one that can be on or
    // off, while the others go back to their normal face after a click.
    const struct {
        QYCustomButton* button;
        bool staysOn;
    } buttons[] = {{strip.buttonShuffle(), true}, {strip.buttonClear(), false}, {strip.buttonOptions(), false},
                   {strip.buttonSoundOutput(), false}};
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.button->objectName().toStdString());
        EXPECT_FALSE(b.button->upOffImg().isNull());
        EXPECT_FALSE(b.button->pressedOffImg().isNull());
        EXPECT_EQ(b.button->canBeOnOff(), b.staysOn);
        EXPECT_TRUE(b.button->isVisible());
        // An image for a high-density screen can have a fractional size, such as 15.5, while a
        // widget's width is a whole number. The half unit of tolerance lets a width of 15 pass for
        // it.
        EXPECT_GE(b.button->width(), b.button->upOffImg().deviceIndependentSize().width() - 0.5);
    }
    click(strip.buttonShuffle());
    EXPECT_EQ(strip.buttonShuffle()->currentFace(), QYCustomButton::Face::UpOn);
    EXPECT_NE(strip.buttonShuffle()->upOnImg(), strip.buttonShuffle()->upOffImg());
    // The second click also puts shuffle back to off in the shared Auto DJ.
    click(strip.buttonShuffle());
    EXPECT_EQ(strip.buttonShuffle()->currentFace(), QYCustomButton::Face::UpOff);
    click(strip.buttonClear());
    EXPECT_EQ(strip.buttonClear()->state(), 0) << "a push button";
    // The click above opened the question about clearing the queue, so it is closed again.
    strip.clearConfirm()->hide();
}

TEST_F(LibraryBrowserTest, ShuffleAndTheOutputPopover) {
    TWPlaylistAndQueuePanel& panel = showWith(library());
    TWArtQueue& strip = *panel.artQueueWidget();
    click(strip.buttonShuffle());
    EXPECT_TRUE(AutoDJ::sharedInstance().isShuffled());
    click(strip.buttonShuffle());
    EXPECT_FALSE(AutoDJ::sharedInstance().isShuffled());

    click(strip.buttonSoundOutput());
    EXPECT_TRUE(strip.outputPopover()->isVisible());
    click(strip.buttonSoundOutput());
    EXPECT_FALSE(strip.outputPopover()->isVisible());
    // Opened a third time so that closeOutputOptions has something to close. The chooser inside
    // the popover closes without a press on the strip's button.
    click(strip.buttonSoundOutput());
    strip.closeOutputOptions();
    EXPECT_FALSE(strip.outputPopover()->isVisible());
}

TEST_F(LibraryBrowserTest, ArtArrivingOnTheLoadingThreadUpdatesTheTile) {
    TWPlaylistAndQueuePanel& panel = showWith(library());
    TWArtQueue& strip = *panel.artQueueWidget();
    const auto track = item("art.wav");
    AutoDJ::sharedInstance().addItemToEnd(track);
    strip.updateToQueueChanges();
    ASSERT_EQ(strip.tiles().size(), 2u);
    TWQueueItemView* tile = strip.tiles().front();
    EXPECT_TRUE(tile->didTryAlbumArtLoad());
    // The tile has asked for its art, but the request is still waiting because nothing has
    // processed it. The picture that arrives below can therefore only come from the test's own
    // thread.
    EXPECT_GE(TrackArtLoader::loader().pendingCount(), 1u);

    // An unusual size, so that the tile's picture can be recognised by its size alone when it
    // arrives.
    QImage art(7, 5, QImage::Format_RGB32);
    art.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    art.save(&buffer, "PNG");
    auto artwork = std::make_shared<ArtworkImage>();
    artwork->encoded.assign(png.begin(), png.end());
    std::thread loader([&] {
        // The art is set before the notification goes out, since whoever receives it reads the
        // picture from the track.
        track->setAlbumArt(artwork);
        NotificationCenter::defaultCenter().post(TrackArtDoneLoadingNotif, track.get(), {}, track);
    });
    loader.join();
    ASSERT_TRUE(waitPumping([&] { return tile->albumArtImage().size() == QSize(7, 5); }));
    // Works off the requests left in the shared loader, so they do not carry over into a later
    // test.
    while (TrackArtLoader::loader().pendingCount() > 0) {
        TrackArtLoader::loader().process();
    }
}

TEST_F(LibraryBrowserTest, TheShownQueueFollowsTheAutoDJAndRemovesByIdentity) {
    TWPlaylistAndQueuePanel& panel = showWith(library());
    TWLibraryActiveListVC& list = panel.vc_activeList();
    AutoDJ& autoDJ = AutoDJ::sharedInstance();
    autoDJ.addItemsToEnd({item("a.wav"), item("b.wav")});
    panel.vc_categoryList().selectRow(0);
    ASSERT_EQ(list.currentCategory()->type(), TWLibraryCategory::kUpNextQueue);
    ASSERT_EQ(list.model()->rowCount(), 2);

    // The queue changes behind the list: the rows follow.
    autoDJ.insertItemsAtIndex({item("c.wav")}, 0);
    ASSERT_TRUE(waitPumping([&] { return list.model()->rowCount() == 3; }));
    EXPECT_EQ(names(list.sortedItems()), (std::vector<std::string>{"c.wav", "a.wav", "b.wav"}));

    list.tv_activeListTable()->selectRow(1);
    EXPECT_EQ(names(list.selectedLOIs()), std::vector<std::string>{"a.wav"});
    // Takes the rows selected in the list out of the Auto DJ's queue. The row count is right
    // straight after the call, without a pump.
    panel.removeSelectedItemsFromQueue();
    EXPECT_EQ(queueNames(), (std::vector<std::string>{"c.wav", "b.wav"}));
    EXPECT_EQ(list.model()->rowCount(), 2);

    // A double click on the queue row keeps the queue.
    panel.vc_categoryList().rowDoubleClicked(0);
    EXPECT_EQ(queueNames(), (std::vector<std::string>{"c.wav", "b.wav"}));
    // On a playlist it replaces the queue with the playlist's tracks.
    panel.vc_categoryList().rowDoubleClicked(3);
    EXPECT_EQ(AutoDJ::sharedInstance().upNextQueue()->size(), 2u);
}

TEST_F(LibraryBrowserTest, StripHiddenAndShownKeepsItsHeight) {
    TWPlaylistAndQueuePanel& panel = showWith(library());
    QWidget* strip = panel.artQueueWidget();
    const int height = strip->height();
    EXPECT_GT(height, 0);
    panel.setQueueIsHidden(true);
    // The second call hides a strip that is already hidden. The height to return to must survive
    // it, which the last check compares with the height measured at the start.
    panel.setQueueIsHidden(true);
    EXPECT_FALSE(strip->isVisible());
    panel.setQueueIsHidden(false);
    QApplication::processEvents();
    EXPECT_TRUE(strip->isVisible());
    EXPECT_EQ(strip->height(), height);
}

TEST_F(LibraryBrowserTest, AutoPlayButtonFollowsTheAutoDJ) {
    TWPlaylistAndQueuePanel& panel = showWith(library());
    TWLibraryActiveListVC& list = panel.vc_activeList();
    // A click checks the button, so when the Auto DJ refuses to start on an empty queue, the
    // button has to be set back to match.
    list.btn_autoPlay()->click();
    EXPECT_FALSE(AutoDJ::sharedInstance().isPlaying()); // an empty queue does not start
    EXPECT_FALSE(list.btn_autoPlay()->isChecked());
    AutoDJ::sharedInstance().addItemToEnd(item("a.wav"));
    pumpAll();
    list.btn_autoPlay()->click();
    EXPECT_TRUE(AutoDJ::sharedInstance().isPlaying());
    EXPECT_TRUE(list.btn_autoPlay()->isChecked());
    // The strip's own button turns it off and the list's button follows.
    panel.artQueueWidget()->autoPlayButton()->toggle();
    EXPECT_FALSE(AutoDJ::sharedInstance().isPlaying());
    EXPECT_FALSE(list.btn_autoPlay()->isChecked());
    // Here the Auto DJ is started directly and not through a button, and updateAutoPlayButton then
    // takes the button's state from it.
    AutoDJ::sharedInstance().startPlaying();
    list.updateAutoPlayButton();
    EXPECT_TRUE(list.btn_autoPlay()->isChecked());
}

// --- track info ---------------------------------------------------------------------------------------

TEST_F(LibraryBrowserTest, TrackInfoFillsItsFields) {
    showWith(library());
    const auto all = *TWITunesLibrary::sharedInstance().allTracks();
    // The track is looked up by name, so the test does not depend on the order of the list. If it
    // is missing, the pointer stays null and the ASSERT below ends the test.
    TWLibraryOutlineItem::Ptr delta;
    for (const auto& t : all) {
        if (t->name() == "delta") {
            delta = t;
        }
    }
    ASSERT_TRUE(delta);
    TWTrackInfoWC& info = TWTrackInfoWC::sharedInstance();
    TWTrackInfoWC::showTrackInfoWithTrack(delta);
    EXPECT_EQ(info.fieldText("title"), "delta");
    EXPECT_EQ(info.fieldText("artist"), QString::fromUtf8("Émile Zola"));
    EXPECT_EQ(info.fieldText("year"), "1999");
    EXPECT_EQ(info.fieldText("discNumber"), ""); // the library gives none
    EXPECT_EQ(info.fieldText("locationOnMac"), QString::fromStdString("On " + delta->path() + " Only"));
    // The library file gives this track a rating of 100, which is five stars at 20 for each.
    EXPECT_EQ(info.rating(), 5);
    EXPECT_TRUE(info.showsGenericArtwork());

    // A plain file: only title-less location, no numbers, no rating.
    const auto plain = item("plain.wav");
    // The same window is filled again, so each field the new track has no value for must be
    // emptied. Otherwise delta's artist, year and stars would still be shown.
    info.updateInfoWithTrack(plain);
    EXPECT_EQ(info.fieldText("artist"), "");
    EXPECT_EQ(info.fieldText("year"), "");
    EXPECT_EQ(info.fieldText("playCount"), "");
    EXPECT_EQ(info.rating(), 0);
    info.window()->hide();
}

} // namespace
} // namespace tw::test
