// The main window's notice that nothing can be heard: its texts for each way
// the output can be gone, and on the real main window (offscreen) that it
// shows and goes with the engine's status, turns off a deck that plays, keeps
// a deck from staying in play meanwhile, and opens the output chooser.

#include "../ShellTestSupport.h"

#include "decks/mixer/TWRecordButtonVC.h"
#include "shell/app/OutputFailureWatch.h"
#include "shell/library/TWArtQueue.h"
#include "shell/library/TWPlaylistAndQueuePanel.h"
#include "shell/mainwindow/TWBottomPanelVC.h"

#include <QFrame>
#include <QPushButton>

#include <gtest/gtest.h>

namespace tw::test {
namespace {

// The defaults let a row name only the fields its case depends on; the strings are taken by value
// and moved into the status.
OutputStatus statusOf(OutputState state, std::string device = "", std::string detail = "", bool held = false) {
    OutputStatus status;
    status.state = state;
    status.deviceName = std::move(device);
    status.detail = std::move(detail);
    status.libraryHoldsDroppedStream = held;
    return status;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Titles are compared whole, details only by the parts they must or must not hold, so the wording
// around those parts can change without touching the table. A sounding and a restarting output
// both expect an empty title, as neither counts as a failure.
TEST(OutputFailureNotice, SaysWhichOutputIsGoneAndWhatToDo) {
    struct Case {
        OutputStatus status;
        std::string title;
        std::vector<std::string> detailParts;
        std::vector<std::string> notInDetail;
    };
    // The ending is the single ellipsis character U+2026; three full stops in the notice's text
    // would not match.
    const std::string chooser = "Choose Output\u2026";
    const Case cases[] = {
        {statusOf(OutputState::Sounding, "system"), "", {}, {}},
        {statusOf(OutputState::Restarting), "", {}, {}},
        {statusOf(OutputState::NoDevice),
         "No sound: no audio output was found.",
         {"JACK", chooser},
         {"quit"}},
        {statusOf(OutputState::NoDevice, "", "Device unavailable"),
         "No sound: no audio output was found.",
         {"Device unavailable."},
         {}},
        {statusOf(OutputState::OpenFailed, "system", "Device unavailable"),
         "No sound: the output \u201Csystem\u201D could not be opened.",
         {"Device unavailable.", chooser},
         {"quit"}},
        {statusOf(OutputState::Stopped, "system"),
         "No sound: the output \u201Csystem\u201D has stopped.",
         {"stopped answering", "reopen the output", chooser},
         {"quit"}},
        {statusOf(OutputState::Stopped, "system", "", true),
         "No sound: the output \u201Csystem\u201D has stopped.",
         {"went away", "quit Tarnwave and start it again", chooser},
         {}},
        {statusOf(OutputState::OpenFailed, "system", "", true),
         "No sound: the output \u201Csystem\u201D could not be opened.",
         {"quit and started again"},
         {}},
        // The server restarted meanwhile: the engine says it went away, and
        // starting it is not offered as the remedy.
        {statusOf(OutputState::OpenFailed, "system", DJPlaybackMgr::kServerWentAwayText, true),
         "No sound: the output \u201Csystem\u201D could not be opened.",
         {"sound server went away", "Choose another output", chooser, "quit and started again"},
         {"Insufficient memory", "Start its sound server"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const OutputFailureNotice notice = outputFailureNotice(c.status);
        EXPECT_EQ(notice.title, c.title);
        // Ties the two functions together: a notice is empty exactly when isOutputFailure() says
        // the status is no failure. A new output state has to be handled the same way in both.
        EXPECT_EQ(notice.empty(), !isOutputFailure(c.status));
        for (const std::string& part : c.detailParts) {
            EXPECT_TRUE(contains(notice.detail, part)) << notice.detail << " lacks " << part;
        }
        // The absent parts keep the remedies apart: a stopped output whose stream the library does
        // not hold must not mention "quit", while the same state with the stream held must ask for
        // quitting and starting again.
        for (const std::string& part : c.notInDetail) {
            EXPECT_FALSE(contains(notice.detail, part)) << notice.detail << " has " << part;
        }
    }
}

// Runs a watch on the real main window but feeds it a made-up engine status. A test sets status_,
// calls check() itself and then looks at the banner and the decks, so no real device has to fail.
class OutputFailureWatchTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        TWMainWindowWC::showMainWindow();
        main_ = TWMainWindowWC::sharedInstance();
        // A fatal failure here leaves SetUp before the watch is made and skips the test body, yet
        // TearDown still runs; resetting the empty watch_ there does no harm.
        ASSERT_NE(main_, nullptr);
        OutputFailureWatch::Hooks hooks = OutputFailureWatch::mainWindowHooks();
        // Only the status source is replaced, and this has to happen before the hooks are moved
        // into the watch. The other hooks stay those of the main window, so the effects on decks
        // and output chooser are the real ones. The lambda reads status_ anew at each call and
        // holds a pointer to the fixture, so the watch must not outlive it.
        hooks.status = [this] { return status_; };
        watch_ = std::make_unique<OutputFailureWatch>(main_->window(), std::move(hooks));
    }
    void TearDown() override {
        // The watch was built on the main window, so it goes before the base class takes down what
        // it set up.
        watch_.reset();
        ShellTest::TearDown();
    }
    // isHidden() reads the banner's own state, whereas isVisible() would also depend on its
    // ancestors being shown.
    bool bannerShown() const { return !watch_->banner()->isHidden(); }

    TWMainWindowWC* main_ = nullptr;
    OutputStatus status_;
    std::unique_ptr<OutputFailureWatch> watch_;
};

TEST_F(OutputFailureWatchTest, TheNoticeFollowsTheOutputAndNoDeckStaysInPlayWhileItShows) {
    TWDeckController& left = *main_->leftDeckController();
    TWDeckController& right = *main_->rightDeckController();
    play(left, true, "left.wav");
    // status_ still has its default value here, which has to count as no failure.
    watch_->check();
    EXPECT_FALSE(bannerShown());
    EXPECT_TRUE(left.isPlayOn()) << "a sounding output leaves the decks alone";

    // The server is killed mid-set.
    status_ = statusOf(OutputState::Stopped, "system", "", true);
    watch_->check();
    // Work that the check leaves queued for the main thread gets its turn before the deck is read.
    mainThread_->pump();
    EXPECT_TRUE(bannerShown());
    EXPECT_TRUE(watch_->bannerText().contains(QStringLiteral("\u201Csystem\u201D has stopped")));
    EXPECT_FALSE(left.isPlayOn()) << "the deck still claims to play over a dead output";
    EXPECT_GT(watch_->banner()->width(), 0);
    // geometry() is relative to the banner's parent, so comparing it with the window's rectangle
    // relies on the banner being a direct child of the window.
    EXPECT_TRUE(main_->window()->rect().contains(watch_->banner()->geometry()));

    // Play pressed meanwhile goes out again at the next check.
    play(right, true, "right.wav");
    // The press itself is not refused; the deck goes off only at the following check. The status
    // is the same as at the previous check, so the watch has to act on the decks while a failure
    // lasts and not just when it begins.
    EXPECT_TRUE(right.isPlayOn());
    watch_->check();
    mainThread_->pump();
    EXPECT_FALSE(right.isPlayOn());

    // A restart under way changes nothing shown.
    status_ = statusOf(OutputState::Restarting);
    // The notice for a restarting output is empty, yet the banner must stay. An empty notice alone
    // is therefore no reason to hide it; that takes an output that sounds again.
    watch_->check();
    EXPECT_TRUE(bannerShown());

    // Reopened: the notice goes and play works again.
    status_ = statusOf(OutputState::Sounding, "system");
    watch_->check();
    EXPECT_FALSE(bannerShown());
    play(left, false, "");
    watch_->check();
    mainThread_->pump();
    EXPECT_TRUE(left.isPlayOn());
    left.setIsPlayOn(false);
    mainThread_->pump();
}

TEST_F(OutputFailureWatchTest, TheNoticeHidesNoControlAndCanBeDismissed) {
    // A take that runs when the output dies must stay in sight and in reach.
    for (const QSize size : {QSize(1280, 800), QSize(800, 500)}) {
        SCOPED_TRACE(size.width());
        showMainWindowAt(size);
        status_ = statusOf(OutputState::Stopped, "system", "", true);
        watch_->check();
        // Lets pending layout work finish, so that the geometry read below is the settled one.
        QApplication::processEvents();
        ASSERT_TRUE(bannerShown());
        QWidget* window = main_->window();
        EXPECT_EQ(window->size(), size) << "the window keeps its size";
        const QRect banner = watch_->banner()->geometry();
        EXPECT_GT(banner.height(), 0);
        TWRecordToggle* record = TWRecordButtonVC::sharedInstance().btn_toggleRecord();
        ASSERT_NE(record, nullptr);
        // The button sits deeper in the widget tree, so its corner is mapped to window coordinates
        // before it is compared with the banner.
        const QRect recordInWindow(record->mapTo(window, QPoint(0, 0)), record->size());
        EXPECT_FALSE(banner.intersects(recordInWindow)) << "the notice covers the record button";
        // Nothing of the decks and the mixer lies under it.
        QWidget* top = window->findChild<QWidget*>(QStringLiteral("topPanelArea"));
        QWidget* middle = window->findChild<QWidget*>(QStringLiteral("middlePanelArea"));
        ASSERT_TRUE(top && middle);
        for (QWidget* area : {top, middle}) {
            const QRect inWindow(area->mapTo(window, QPoint(0, 0)), area->size());
            EXPECT_FALSE(banner.intersects(inWindow)) << area->objectName().toStdString();
        }
        // childAt() returns the topmost visible child at a point, so getting the button back shows
        // that no other widget covers its centre.
        EXPECT_EQ(window->childAt(recordInWindow.center()), record) << "the record button can be clicked";

        // Dismissed: it stays away while the output stays gone the same way.
        watch_->dismissButton()->click();
        QApplication::processEvents();
        EXPECT_FALSE(bannerShown());
        // The status is unchanged since the dismissal, so a further check must not bring the
        // banner back.
        watch_->check();
        EXPECT_FALSE(bannerShown());
        // It comes back for another failure, and after the output sounded again.
        status_ = statusOf(OutputState::OpenFailed, "system", "Device unavailable", true);
        // Both the state and the detail differ from the dismissed failure, so the earlier
        // dismissal no longer applies.
        watch_->check();
        EXPECT_TRUE(bannerShown());
        watch_->dismiss();
        status_ = statusOf(OutputState::Sounding, "system");
        watch_->check();
        status_ = statusOf(OutputState::Stopped, "system", "", true);
        watch_->check();
        EXPECT_TRUE(bannerShown());
        // Each pass ends with a sounding output, so the next window size starts with the banner
        // hidden.
        status_ = statusOf(OutputState::Sounding, "system");
        watch_->check();
        QApplication::processEvents();
    }
}

TEST_F(OutputFailureWatchTest, TheNoticesButtonOpensTheOutputChooser) {
    status_ = statusOf(OutputState::NoDevice);
    watch_->check();
    ASSERT_TRUE(bannerShown());
    TWArtQueue* queue = main_->vc_bottomPanel().vc_playlistAndQueueManager().artQueueWidget();
    ASSERT_NE(queue, nullptr);
    // The popover may not exist yet when the window has just been shown, so the test waits for it.
    // Finding it hidden first proves that the click is what opens it.
    ASSERT_TRUE(waitUntil([&] { return queue->outputPopover() != nullptr; }));
    EXPECT_FALSE(queue->outputPopover()->isVisible());
    watch_->chooseButton()->click();
    EXPECT_TRUE(queue->outputPopover()->isVisible());
    // Closes the popover again so that it is not left open when the fixture is torn down.
    queue->closeOutputOptions();
}

} // namespace
} // namespace tw::test
