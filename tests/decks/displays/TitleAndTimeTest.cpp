// A deck's title strip: the title text and its layout, the time display's
// text and font fitting as tables; then the title line and the time display
// following a real deck, the click that flips the time, resizes that leave
// the one refresh timer alone, and the refreshes resting while the deck is
// stopped until a move wakes them.

#include "decks/DeckDisplaysTestSupport.h"

#include "decks/displays/TWMainWaveform.h"
#include "decks/panel/TWMiddleSidePanelVC.h"
#include "decks/displays/TWTitleBarPanelVC.h"
#include "decks/displays/TWTopSidePanelVC.h"
#include "decks/displays/TWTrackTimeView.h"
#include "engine/api/DJCoreNotifications.h"
#include "model/MainWindowService.h"

#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QThreadPool>

#include <fstream>
#include <functional>

namespace tw {
namespace {

// --- title text and layout ------------------------------------------------------

TEST(TitleBarTextTest, NamesTheTrackInCapitalsAndAnEmptyDeckAsNoTrack) {
    // The directory has to outlive the table below, whose items refer to a file in it. The file
    // holds plain text, because the title comes from the record or the file name and not from
    // audio data.
    test::TempDir dir{"tarnwave-titles"};
    const std::filesystem::path file = dir.path() / "my song.mp3";
    std::ofstream(file) << "not really audio";
    auto record = [&](std::optional<std::string> name, std::optional<std::string> artist) {
        auto track = std::make_shared<TWITunesTrack>();
        track->name = std::move(name);
        track->artist = std::move(artist);
        track->locationOnMac = file.string();
        return TWLibraryOutlineItem::initWithITunesTrack(track);
    };
    // A dropped file has no record to name it, so its file name is used, extension included. The
    // empty deck passes a null item, which titleForLOI must accept.
    const struct {
        const char* what;
        TWLibraryOutlineItem::Ptr item;
        const char* expected;
    } cases[] = {
        {"library track with artist", record("Night Drive", "Lumen"), "NIGHT DRIVE - BY LUMEN"},
        {"library track without artist", record("Night Drive", std::nullopt), "NIGHT DRIVE"},
        {"dropped file", TWLibraryOutlineItem::itemWithPath(file.string()), "MY SONG.MP3"},
        {"empty deck", nullptr, "[NO TRACK]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TWTitleBarPanelVC::titleForLOI(c.item.get()), QString::fromUtf8(c.expected));
    }
}

TEST(TitleBarLayoutTest, TheTextFollowsTheViewsHeight) {
    // The font is 0.45 of the height, the glow 0.15 and the field 0.75, centred with its y
    // floored. For 26 that gives 11.7, 3.9 and 19.5, with (26 - 19.5) / 2 = 3.25 floored to 3. The
    // side margins stay at 5 whatever the size.
    const struct {
        Size view;
        float font;
        float glow;
        Rect field;
    } cases[] = {
        {{300, 40}, 18, 6, {5, 5, 290, 30}},
        {{300, 80}, 36, 12, {5, 10, 290, 60}},
        {{120, 26}, 11.7f, 3.9f, {5, 3, 110, 19.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.view.height);
        const TWTitleBarPanelVC::TitleLayout layout = TWTitleBarPanelVC::titleLayoutFor(c.view);
        EXPECT_FLOAT_EQ(layout.fontSize, c.font);
        EXPECT_FLOAT_EQ(layout.glowRadius, c.glow);
        EXPECT_NEAR(layout.fieldFrame.x, c.field.x, 1e-4);
        EXPECT_NEAR(layout.fieldFrame.y, c.field.y, 1e-4);
        EXPECT_NEAR(layout.fieldFrame.width, c.field.width, 1e-4);
        EXPECT_NEAR(layout.fieldFrame.height, c.field.height, 1e-4);
    }
}

// --- time text and font ---------------------------------------------------------

TEST(TrackTimeTextTest, ElapsedOrRemainingMinutesAndSeconds) {
    // Seconds are cut off, not rounded: 125.9 shows 2:05, and the 54.1 s left show as -0:54. A
    // position past the end is held at -0:00, and minutes run on past 59 without an hours field. A
    // missing position gives dashes, while NaN counts as zero.
    const struct {
        std::optional<float> position;
        float length;
        bool forward;
        const char* expected;
    } cases[] = {
        {125.9f, 180.0f, true, "2:05"},      {125.9f, 180.0f, false, "-0:54"},
        {200.0f, 180.0f, false, "-0:00"},    {3600.0f, 4000.0f, true, "60:00"},
        {0.0f, 0.0f, true, "0:00"},          {59.99f, 60.0f, true, "0:59"},
        {std::nullopt, 180.0f, true, "-:-"}, {std::nullopt, 180.0f, false, "-:-"},
        {NAN, 180.0f, true, "0:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(TWTrackTimeView::timeText(c.position, c.length, c.forward),
                  QString::fromLatin1(c.expected));
    }
}

TEST(TrackTimeTextTest, TheFontShrinksOnlyWhenTheTextIsWiderThanTheViewLessItsMargins) {
    // The room is the view's width less 10. A width of 50 leaves 40, so a text of 60 scales the
    // font to 16 × 40 / 60, about 10.7, while a text of exactly 40 keeps it. With no room left the
    // size is 0, and an empty text keeps its font without a division by zero.
    const struct {
        float font;
        double textWidth;
        double viewWidth;
        float expected;
    } cases[] = {
        {16, 30, 50, 16}, {16, 40, 50, 16}, {16, 60, 50, 16.0f * 40 / 60}, {16, 80, 10, 0}, {16, 0, 50, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.textWidth);
        EXPECT_FLOAT_EQ(TWTrackTimeView::fittedFontSize(c.font, c.textWidth, c.viewWidth), c.expected);
    }
    // The line is centred vertically and its y floored: (20 - 13) / 2 = 3.5 becomes 3.
    EXPECT_EQ(TWTrackTimeView::textRect(Size{60, 20}, 13), (Rect{5, 3, 50, 13}));
}

TEST(TrackTimeViewTest, ATwentyPointViewUsesSixteenPointTextAndShrinksWideText) {
    test::TwoDecks decks; // no track: "-:-"
    TWTrackTimeView view(true);
    view.resize(200, 20);
    view.show();
    view.updateTime();
    EXPECT_EQ(view.text(), QStringLiteral("-:-"));
    // The preferred size is 0.8 of the view's height, here 0.8 × 20 = 16.
    EXPECT_EQ(view.textFont().pixelSize(), 16);
    view.resize(22, 20);
    const QFontMetricsF metrics(view.textFont());
    // A width of 22 leaves 12 for the text. The extra pixel of tolerance allows for font metrics
    // that do not scale exactly with the pixel size.
    EXPECT_LE(metrics.horizontalAdvance(view.text()), 12.0 + 1.0) << "fits the width less 10";
    EXPECT_LT(view.textFont().pixelSize(), 16);
}

TEST(TrackTimeViewTest, BeforeTheMainWindowExistsItShowsNoTime) {
    // Without the service there are no decks to ask, so the view has to fall back to the same
    // dashes it shows for an empty deck.
    MainWindowService::install(nullptr);
    TWTrackTimeView view(false);
    view.resize(60, 20);
    view.updateTime();
    EXPECT_EQ(view.text(), QStringLiteral("-:-"));
}

// --- the strip over a real deck -------------------------------------------------

class TitleStripTest : public test::DeckDisplaysTest {
protected:
    // The order follows the dependencies: the base fixture provides the decks, the deck panel is
    // built on the left one, and the strip takes a plain pointer to that panel.
    void SetUp() override {
        DeckDisplaysTest::SetUp();
        deckPanel_ = std::make_unique<TWMiddleSidePanelVC>(decks_->left, true);
        strip_ = std::make_unique<TWTopSidePanelVC>(deckPanel_.get(), true);
        strip_->view()->resize(366, 46);
        strip_->view()->show();
    }
    // The strip goes before the panel it points to. Waveform renders still under way are then
    // waited for, so that none is running when the base fixture takes down the rest.
    void TearDown() override {
        strip_.reset();
        deckPanel_.reset();
        TWMainWaveform::waitForRenders();
        DeckDisplaysTest::TearDown();
    }
    QString title() const { return strip_->vc_titleBarPanel().tf_title()->text(); }

    std::unique_ptr<TWMiddleSidePanelVC> deckPanel_;
    std::unique_ptr<TWTopSidePanelVC> strip_;
};

TEST_F(TitleStripTest, TheTitleFollowsTheDecksTrack) {
    EXPECT_EQ(title(), QStringLiteral("[NO TRACK]"));
    const auto handle = loadAnalysed(halvesTrack("Strip Song.wav", true));
    EXPECT_EQ(title(), QStringLiteral("STRIP SONG.WAV"));
    EXPECT_EQ(strip_->wf_waveform()->audioRef(), handle) << "the strip's waveform follows the deck too";

    // Any track's final analysis notice reads the title again, on the main thread.
    strip_->vc_titleBarPanel().setTitle(QStringLiteral("STALE"));
    std::thread([&] {
        NotificationCenter::defaultCenter().post(DJCore_AudioSizeFinalNotif, nullptr);
    }).join();
    // The posting thread has been joined, so the notice has been fully delivered by now. The
    // marker title still standing shows that the handler only queued its work, which the pump
    // below then runs on the main thread.
    EXPECT_EQ(title(), QStringLiteral("STALE")) << "not on the notification's thread";
    mainThread_->pump();
    EXPECT_EQ(title(), QStringLiteral("STRIP SONG.WAV"));

    left().setLoi(nullptr);
    EXPECT_EQ(title(), QStringLiteral("[NO TRACK]"));
}

TEST_F(TitleStripTest, TheTimeShowsThePositionAndAClickFlipsToTheTimeLeft) {
    TWTrackTimeView& time = *strip_->timeView();
    mainThread_->pump();
    EXPECT_EQ(time.text(), QStringLiteral("-:-"));
    const auto handle = loadAnalysed(halvesTrack("timed.wav", true, 2.0, 3.0)); // 5 s
    ASSERT_TRUE(handle);
    // At 3.7 s of 5 s the two displays differ: 0:03 elapsed, and 1.3 s left, shown as -0:01.
    handle->setTrackTimePosition(3.7f);
    time.updateTime();
    EXPECT_EQ(time.text(), QStringLiteral("0:03"));
    // The click changes the direction but not the text, so the old text is still there until a
    // refresh formats it again.
    test::clickAt(time, QPointF(10, 10));
    EXPECT_EQ(time.text(), QStringLiteral("0:03")) << "shown at the next refresh";
    // The refresh timer picks the flip up within a quarter second.
    ASSERT_TRUE(waitUntil([&] { return time.text() == QStringLiteral("-0:01"); }));
    test::clickAt(time, QPointF(10, 10));
    ASSERT_TRUE(waitUntil([&] { return time.text() == QStringLiteral("0:03"); }));

    // An unchanged text is not rebuilt.
    const int rebuilds = time.rebuildCount();
    time.updateTime();
    time.updateTime();
    EXPECT_EQ(time.rebuildCount(), rebuilds);
}

TEST_F(TitleStripTest, FiftyResizesLeaveOneRefreshTimer) {
    TWTrackTimeView& time = *strip_->timeView();
    TWMainWaveform& waveform = *strip_->wf_waveform();
    loadAnalysed(halvesTrack("resized.wav", true));
    left().setIsPlayOn(true); // the position refresh runs while the deck plays
    // The widths run from 300 to 398 and the heights cycle through 40 to 46. Events are processed
    // on every pass so that each resize is delivered separately instead of being merged into one.
    for (int i = 0; i < 50; ++i) {
        strip_->view()->resize(300 + 2 * i, 40 + (i % 7));
        QCoreApplication::processEvents();
    }
    // A timer started per resize would show here as a higher count. The views must reuse the one
    // they have, and resizing must not stop it while the deck plays.
    EXPECT_EQ(time.refreshTimerCount(), 1);
    EXPECT_EQ(waveform.positionTimerCount(), 1);
    EXPECT_TRUE(waveform.isPositionRefreshRunning());
    // Each resize laid the text out again for its size.
    EXPECT_EQ(time.textFont().pixelSize(), int(0.8f * time.height() + 0.5f));
}

// A stopped deck's position stays put until something moves it: both
// refreshes rest, and every kind of move wakes them to show where it went.
TEST_F(TitleStripTest, AStoppedDeckRestsBothRefreshesAndEveryMoveWakesThem) {
    TWTrackTimeView& time = *strip_->timeView();
    TWMainWaveform& waveform = *strip_->wf_waveform();
    test::PaintCounter waveformPaints(waveform);
    const auto handle = loadAnalysed(halvesTrack("moves.wav", true, 4.0, 4.0)); // 8 s
    ASSERT_TRUE(handle);
    // Both refreshes have to be stopped for the strip to count as resting; one still ticking would
    // keep the wait going.
    auto resting = [&] {
        return !time.isRefreshRunning() && !waveform.isPositionRefreshRunning();
    };
    ASSERT_TRUE(waitUntil(resting)) << "a loaded, stopped deck: nothing to refresh";

    // The track is 8 s long, which leaves room for every move in this order: to 3.5, near 1.5, to
    // 5.2, then back and forward by more than 1.5 s. Each move starts from where the previous one
    // ended, so reordering them can leave the shown second unchanged.
    const struct {
        const char* name;
        std::function<void()> move;
    } moves[] = {
        {"a seek",
         [&] {
             handle->setTrackTimePosition(3.5f);
         }},
        {"a jump of the deck",
         [&] {
             left().jumpNearTime(1.5f);
         }},
        {"a cue",
         [&] {
             left().setCueTime(0, 5.2f);
             left().gotoCue(0);
         }},
        // The output is pulled until the track has moved well over a second
        // (the renderer's threads may start late on a busy machine).
        {"a scratch",
         [&] {
             const float from = handle->currentTimePos();
             handle->setDoScratch(true);
             handle->setScratchSpeed(-4.0f);
             // A fatal assertion inside a lambda leaves only that lambda, so after a failed wait
             // the checks in the loop below still run for this move.
             ASSERT_TRUE(waitUntil([&] {
                 playFor(0.05);
                 return handle->currentTimePos() < from - 1.5f;
             }));
             handle->setDoScratch(false);
         }},
        {"play, then stop",
         [&] {
             // More than 1.5 s is required so that the whole second shown is certain to change; a
             // shorter stretch could end on the same text.
             const float from = handle->currentTimePos();
             left().setIsPlayOn(true);
             ASSERT_TRUE(waitUntil([&] {
                 playFor(0.05);
                 return handle->currentTimePos() > from + 1.5f;
             }));
             left().setIsPlayOn(false);
         }},
    };
    for (const auto& c : moves) {
        SCOPED_TRACE(c.name);
        // The text and the paint count are taken before the move, while both refreshes rest, so a
        // later change can be put down to the move.
        const QString before = time.text();
        const int paints = waveformPaints.paints;
        c.move();
        // The expected text is read from the handle after the move, because a jump, a scratch or
        // playing need not end on an exact position known beforehand.
        const QString after = TWTrackTimeView::timeText(handle->currentTimePos(), handle->timeLength(), true);
        // Without this guard, a move that left the text the same would let the wait below succeed
        // at once, even if no refresh had woken.
        ASSERT_NE(after, before) << "the move changes the time shown";
        EXPECT_TRUE(waitUntil([&] { return time.text() == after; }));
        EXPECT_TRUE(waitUntil([&] { return waveformPaints.paints > paints; })) << "the line is drawn again";
        // Resting again is also the starting condition for the next move in the table.
        EXPECT_TRUE(waitUntil(resting)) << "and both rest again";
    }
}

TEST(TitleStripLayoutTest, TheTimeDisplayKeepsToTheOuterEdge) {
    // The extra 6 in each direction is a margin of 3 on every side around 366 × 46. That height
    // splits into 20 for the waveform and 26 for the row with time and title.
    const Size strip{366 + 6, 46 + 6};
    const TWTopSidePanelVC::StripLayout left = TWTopSidePanelVC::stripLayoutFor(strip, true);
    const TWTopSidePanelVC::StripLayout right = TWTopSidePanelVC::stripLayoutFor(strip, false);
    EXPECT_EQ(left.waveform, (Rect{3, 3, 366, 20}));
    EXPECT_EQ(left.timeView, (Rect{3, 23, 55, 26}));
    // The title takes what the time display leaves: it starts at 3 + 55 = 58 and is 366 - 55 = 311
    // wide.
    EXPECT_EQ(left.titleArea, (Rect{58, 23, 311, 26}));
    EXPECT_EQ(right.waveform, left.waveform);
    // On the right deck the two swap places: the time starts at 372 - 58 = 314 and ends at 369,
    // which keeps the margin of 3.
    EXPECT_EQ(right.timeView, (Rect{strip.width - 58, 23, 55, 26}));
    EXPECT_EQ(right.titleArea, (Rect{3, 23, 311, 26}));
}

} // namespace
} // namespace tw
