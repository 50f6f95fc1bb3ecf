// The debug waveform window binds one waveform view to each deck; view
// snapshots are written whole.

#include "shell/ShellTestSupport.h"

#include "decks/displays/TWMainWaveform.h"
#include "shell/windows/DebugWindows.h"
#include "shell/windows/TWSizeTesterWC.h"

#include <QLabel>
#include <QSlider>

#include <QImage>

namespace tw::test {
namespace {

// The debug window is one shared object, so it would outlive a test that opened it. Dropping it
// after each test makes the next call to sharedInstance start from a new one.
class DebugWindowsTest : public ShellTest {
protected:
    // The debug window goes first, while whatever the base fixture set up still stands.
    void TearDown() override {
        TWDebugWC::releaseSharedInstance();
        ShellTest::TearDown();
    }
};

TEST_F(DebugWindowsTest, TheWaveformWindowShowsEachDecksWaveform) {
    TWMainWindowWC::showMainWindow();
    TWDebugWC& debug = TWDebugWC::sharedInstance();
    EXPECT_EQ(&TWDebugWC::sharedInstance(), &debug);
    // The panel is reached through its own shared instance; the last check ties it to the debug
    // window by comparing their top-level windows.
    TWVerticalScrollingWaveformVC& panel = TWVerticalScrollingWaveformVC::sharedInstance();
    EXPECT_EQ(panel.vsWaveform_Left()->deckController(), TWDeckController::sharedInstance_Left());
    EXPECT_EQ(panel.vsWaveform_Right()->deckController(), TWDeckController::sharedInstance_Right());
    EXPECT_EQ(panel.view()->window(), debug.window());
}

TEST_F(DebugWindowsTest, ASnapshotIsWrittenAndReadsBack) {
    QWidget view;
    view.resize(40, 20);
    view.setAutoFillBackground(true);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(200, 30, 30));
    view.setPalette(palette);
    const QString path = QString::fromStdString((tmp_.path() / "view.png").string());
    ASSERT_TRUE(TWDebugUtils::saveView(&view, path));
    QImage back(path);
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.size() / back.devicePixelRatio(), QSize(40, 20));
    EXPECT_EQ(back.pixelColor(5, 5).red(), 200);
    // A folder that does not exist is not created: the save reports false, as it does for a null
    // view.
    EXPECT_FALSE(TWDebugUtils::saveView(&view, QString::fromStdString((tmp_.path() / "missing" / "v.png").string())));
    EXPECT_FALSE(TWDebugUtils::saveView(nullptr, path));
}

TEST_F(DebugWindowsTest, TheSizeTesterSizesItsViewAndStepsRoundItsSixEntries) {
    TWMainWindowWC::showMainWindow();
    TWSizeTesterWC tester;
    EXPECT_EQ(tester.entryCount(), 6);
    // The fractions apply to each side and give whole pixels: 300 * 0.5 = 150, and 201 * 0.25 =
    // 50.25 becomes 50.
    EXPECT_EQ(TWSizeTesterWC::viewSize(0.5, 0.25, QSize(300, 201)), QSize(150, 50));
    tester.contentView()->resize(300, 200);
    // Half of the slider's range gives half of the 300 pixel width, 150; the full range gives the
    // whole height, 200.
    tester.widthSlider()->setValue(TWSizeTesterWC::kSliderSteps / 2);
    tester.heightSlider()->setValue(TWSizeTesterWC::kSliderSteps);
    EXPECT_EQ(tester.currentView()->size(), QSize(150, 200));
    // The box is two pixels wider than the view it holds.
    EXPECT_EQ(tester.box()->width(), 152);
    EXPECT_TRUE(tester.info()->text().startsWith(QStringLiteral("Class TWStereoLevelView, width 150")));
    // Stepping left from entry 0 wraps to the last one, 5, and stepping right from there wraps
    // back to 0.
    tester.leftButton();
    EXPECT_EQ(tester.currIndex(), 5);
    EXPECT_TRUE(tester.info()->text().startsWith(QStringLiteral("Class TWTrackFXPanelVC")));
    tester.rightButton();
    EXPECT_EQ(tester.currIndex(), 0);
    // Every entry lays itself out at a small and a large size without a parent panel.
    for (int i = 0; i < tester.entryCount(); ++i) {
        // The step comes before the sizing, so the loop visits 1, 2, 3, 4, 5 and then 0. It ends
        // where it began, and the step after the loop lands on entry 1.
        tester.rightButton();
        for (int value : {50, TWSizeTesterWC::kSliderSteps}) {
            tester.widthSlider()->setValue(value);
            tester.heightSlider()->setValue(value);
            EXPECT_FALSE(tester.currentView()->grab().isNull());
        }
    }
    tester.rightButton(); // the controller's class is named, not its view's
    EXPECT_TRUE(tester.info()->text().startsWith(QStringLiteral("Class TWEQPanelVC")));
}

} // namespace
} // namespace tw::test
