// The debug waveform window binds one waveform view to each deck; view
// snapshots are written whole.

#include "ShellTestSupport.h"

#include "decks/TWMainWaveform.h"
#include "shell/DebugWindows.h"

#include <QImage>

namespace tw::test {
namespace {

class DebugWindowsTest : public ShellTest {
protected:
    // The debug window goes first, while the main window and its decks still exist; the base
    // TearDown then releases those.
    void TearDown() override {
        TWDebugWC::releaseSharedInstance();
        ShellTest::TearDown();
    }
};

TEST_F(DebugWindowsTest, TheWaveformWindowShowsEachDecksWaveform) {
    TWMainWindowWC::showMainWindow();
    TWDebugWC& debug = TWDebugWC::sharedInstance();
    // Compares addresses: a second call must give the same window, not an equal one.
    EXPECT_EQ(&TWDebugWC::sharedInstance(), &debug);
    TWVerticalScrollingWaveformVC& panel = TWVerticalScrollingWaveformVC::sharedInstance();
    EXPECT_EQ(panel.vsWaveform_Left()->deckController(), TWDeckController::sharedInstance_Left());
    EXPECT_EQ(panel.vsWaveform_Right()->deckController(), TWDeckController::sharedInstance_Right());
    // The panel's view must sit inside the debug window and not be a window of its own.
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
    // On a scaled display the image has more pixels than the view, so its size is divided by the
    // pixel ratio before it is compared with 40 by 20.
    EXPECT_EQ(back.size() / back.devicePixelRatio(), QSize(40, 20));
    EXPECT_EQ(back.pixelColor(5, 5).red(), 200);
    // A missing parent folder is not created; the save answers false, as it does for a null view.
    EXPECT_FALSE(TWDebugUtils::saveView(&view, QString::fromStdString((tmp_.path() / "missing" / "v.png").string())));
    EXPECT_FALSE(TWDebugUtils::saveView(nullptr, path));
}

} // namespace
} // namespace tw::test
