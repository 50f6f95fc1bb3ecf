// What the main window shows at its smallest and at a common size: the
// library keeps room for several track rows under the up-next strip, and no
// text anywhere in the window is drawn smaller than a readable floor.

#include "shell/ShellTestSupport.h"
#include "model/AutoDJ.h"

#include "decks/widgets/QYCustomButton.h"
#include "decks/panel/TWMiddleSidePanelVC.h"
#include "decks/widgets/TWPaneSwitcherButton.h"
#include "shell/library/TWArtQueue.h"
#include "shell/library/TWLibraryActiveListVC.h"
#include "shell/library/TWPlaylistAndQueuePanel.h"
#include "shell/mainwindow/MainWindowLayout.h"
#include "shell/mainwindow/TWBottomPanelVC.h"
#include "shell/mainwindow/TWMiddleCenterPanelVC.h"
#include "shell/mainwindow/TWMiddlePanelVC.h"

#include <QHeaderView>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainterPath>
#include <QTableView>

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace tw::test {
namespace {

// Checks the main window's layout at two sizes, by plain numbers and by the real window. The
// UpNextStripHeightTest cases call static or free functions with heights and need no window. The
// fixture's tests show the shared window at a given size, read widget geometry or painted texts,
// and release the window before the next size. For the texts, the window is rendered into a
// TextRecordingDevice, whose engine follows the painter's transform and keeps strings with their
// on-screen height instead of drawing. The deck and queue contents loaded for that are taken out
// again at the end of the round.
constexpr double kSmallestTextPixels = 8.0;
constexpr int kLeastVisibleTrackRows = 4;

// A paint device that draws nothing and keeps every text item painted on it,
// with the height its font has on the screen (the painter's scaling included).
class TextRecordingDevice : public QPaintDevice {
public:
    // Holds one painted string, trimmed of outer white space, and its font height after scaling.
    struct Text {
        std::string text;
        double pixels;
    };

    explicit TextRecordingDevice(QSize size) : size_(size) {}
    QPaintEngine* paintEngine() const override { return &engine_; }
    const std::vector<Text>& texts() const { return engine_.texts; }

protected:
    // QPainter and QWidget::render ask the device for these figures. The millimetre sizes follow
    // from 96 dots per inch, since 254/960 is 25.4/96: 800 pixels give 211 mm in whole numbers.
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
        case PdmWidth: return size_.width();
        case PdmHeight: return size_.height();
        case PdmWidthMM: return size_.width() * 254 / 960;
        case PdmHeightMM: return size_.height() * 254 / 960;
        case PdmNumColors: return 0x7fffffff;
        case PdmDepth: return 32;
        // The four resolutions agree with the 96 that drawTextItem uses to turn points into
        // pixels. If one is changed, the other must follow.
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        default: return 0;
        }
    }

private:
    class Engine : public QPaintEngine {
    public:
        // Claiming every feature keeps QPainter from emulating transforms itself, so that text
        // arrives with its own font and the scaling arrives through updateState.
        Engine() : QPaintEngine(QPaintEngine::AllFeatures) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState& state) override {
            // The state's transform is meaningful only when its dirty flag is set. Otherwise the
            // last one stays in force for the texts that follow.
            if (state.state() & QPaintEngine::DirtyTransform) {
                transform_ = state.transform();
            }
        }
        // Pictures and shapes are dropped, so a string is recorded when it reaches the engine as a
        // text item.
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPath(const QPainterPath&) override {}
        void drawTextItem(const QPointF&, const QTextItem& item) override {
            const QString text = item.text().trimmed();
            // Blank items have nothing to read. Leaving them out also lets an empty list mean that
            // no text was painted.
            if (text.isEmpty()) {
                return;
            }
            const QFont font = item.font();
            // QFont::pixelSize() is -1 for a font set in points, and the height is then converted:
            // 9 pt becomes 9 * 96 / 72 = 12 px.
            const double pixels = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96.0 / 72.0;
            // The root of the determinant is the mean scale of both axes, and rotation or
            // mirroring does not change it. A scale of 0.5 both ways has determinant 0.25 and root
            // 0.5, so a 12 px font counts as 6 px and misses the floor of 8.
            const double scale = std::sqrt(std::abs(transform_.determinant()));
            texts.push_back({text.toStdString(), pixels * scale});
        }
        Type type() const override { return QPaintEngine::User; }

        std::vector<Text> texts;

    private:
        QTransform transform_;
    };

    QSize size_;
    // Mutable because paintEngine() is const in Qt yet has to hand out an engine that can be
    // written to.
    mutable Engine engine_;
};

class MainWindowReadabilityTest : public ShellTest {
protected:
    static TWMainWindowWC& show(QSize size) { return showMainWindowAt(size); }
};

const QSize kSizes[] = {QSize(800, 500), QSize(1280, 800)};

// The strip gets what the panel has left after the list, held between the smallest and the full
// height: 220 - 150 = 70. The 192 row leaves 46, which is expected as smallest + 6. In the 100 row
// the list wants more than the whole panel, and the negative rest still gives the smallest height.
// A full height of 30 wins over the lower bound.
TEST(UpNextStripHeightTest, YieldsToTheTrackListDownToItsSmallest) {
    constexpr double full = TWPlaylistAndQueuePanel::kQueueStripHeight;
    constexpr double smallest = TWPlaylistAndQueuePanel::kQueueStripSmallestHeight;
    struct Case {
        double panel, list, full, expected;
    };
    const Case cases[] = {
        {400, 150, full, full},           // room for both
        {250, 150, full, full},           // exactly
        {220, 150, full, 70},             // the strip gives what the list lacks
        {192, 146, full, smallest + 6},   // the window's minimum size
        {150, 146, full, smallest},       // never below its smallest
        {100, 400, full, smallest},
        {300, 150, 30, 30},               // a strip set lower than the smallest keeps its height
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(TWPlaylistAndQueuePanel::upNextStripHeight(c.panel, c.list, c.full), c.expected)
            << c.panel << " / " << c.list << " / " << c.full;
    }
}

TEST(UpNextStripHeightTest, TheButtonsStandInAsFewColumnsAsTheHeightAllows) {
    struct Case {
        int height, rows, columns;
    };
    // The heights come in pairs around the limits 98, 74 and 50, so a shift of one pixel shows.
    // Three rows already need two columns to hold four places, and a height of 0 still gives one
    // row, not none.
    for (const Case c : {Case{100, 4, 1}, Case{98, 4, 1}, Case{97, 3, 2}, Case{74, 3, 2}, Case{73, 2, 2},
                         Case{50, 2, 2}, Case{49, 1, 4}, Case{40, 1, 4}, Case{0, 1, 4}}) {
        const ArtQueueButtonGrid grid = artQueueButtonGrid(c.height);
        EXPECT_EQ(grid.rows, c.rows) << c.height;
        EXPECT_EQ(grid.columns, c.columns) << c.height;
    }
}

TEST_F(MainWindowReadabilityTest, TheLibraryShowsSeveralTrackRowsUnderTheUpNextStrip) {
    for (const QSize size : kSizes) {
        TWMainWindowWC& wc = show(size);
        // A window that settled at another size would make the measurements below speak of a
        // different layout.
        ASSERT_EQ(wc.window()->size(), size);
        TWPlaylistAndQueuePanel& panel = wc.vc_bottomPanel().vc_playlistAndQueueManager();
        ASSERT_TRUE(panel.isQueueShown());
        QTableView* table = panel.vc_activeList().tv_activeListTable();
        ASSERT_NE(table, nullptr);
        ASSERT_TRUE(table->isVisible());
        // The header's default row height stands for a track row, so the check needs no tracks in
        // the list.
        const int rowHeight = table->verticalHeader()->defaultSectionSize();
        // The viewport leaves out the table's header and scroll bars. With rows of 20 px, for
        // example, it would have to be 80 px high.
        EXPECT_GE(table->viewport()->height(), kLeastVisibleTrackRows * rowHeight)
            << "rows' area " << table->viewport()->height() << " px at " << size.width() << " x " << size.height();

        // The strip stays usable: its tiles and buttons lie inside it.
        TWArtQueue* strip = panel.artQueueWidget();
        ASSERT_NE(strip, nullptr);
        EXPECT_GT(strip->height(), 0);
        for (QWidget* child : {static_cast<QWidget*>(strip->autoPlayButton()),
                               static_cast<QWidget*>(strip->buttonShuffle()), static_cast<QWidget*>(strip->buttonClear()),
                               static_cast<QWidget*>(strip->buttonOptions()),
                               static_cast<QWidget*>(strip->buttonSoundOutput())}) {
            // geometry() is in the parent's coordinates, so comparing it with the strip's rect()
            // relies on the buttons being direct children of the strip.
            EXPECT_TRUE(strip->rect().contains(child->geometry()))
                << child->objectName().toStdString() << " at " << size.width();
        }
        // At the design size the strip keeps its full height.
        if (size == QSize(1280, 800)) {
            EXPECT_EQ(strip->height(), int(TWPlaylistAndQueuePanel::kQueueStripHeight));
        }
        TWMainWindowWC::releaseSharedInstance();
    }
}

TEST_F(MainWindowReadabilityTest, NoTextInTheWindowIsSmallerThanTheFloor) {
    for (const QSize size : kSizes) {
        TWMainWindowWC& wc = show(size);
        // Tracks on both decks and in the up-next strip, so that their texts are drawn too.
        wc.leftDeckController()->setLoi(item("left.wav"));
        wc.rightDeckController()->setLoi(item("right.wav"));
        AutoDJ::sharedInstance().insertItemsAtIndex({item("queued.wav")}, 0);
        // The test's main-thread queue is pumped before Qt's events, so that updates posted by the
        // loading can reach the widgets before they are rendered.
        mainThread_->pump();
        QApplication::processEvents();

        TWMiddlePanelVC& middle = wc.vc_middlePanel();
        // Brings both decks to the given pane and the centre to the sample pads or away from them.
        // Setting the selection is followed by the switcher's handler, called directly as no real
        // press takes place.
        auto showPanes = [&](int pane, bool samplePads) {
            for (TWMiddleSidePanelVC* deck : {&middle.vc_panelLeft(), &middle.vc_panelRight()}) {
                deck->btn_paneSwitcher()->setCurrentSelected(pane);
                deck->segmentedCtrlPressed_TabSelection();
            }
            TWMiddleCenterPanelVC& centre = middle.vc_panelCenter();
            // The button toggles, so it is clicked only when the current tab differs from the
            // wanted one. A click made regardless would undo a state that is already right.
            if ((centre.tabv_volumeOrBeats()->currentIndex() == TWMiddleCenterPanelVC::kSamplePadTab) != samplePads) {
                centre.btn_sampleVolumeEQSwitch()->click();
            }
            QApplication::processEvents();
        };
        const struct {
            const char* name;
            int pane;
            bool samplePads;
            // They prove that the intended panes were really on show. Without them the size check
            // could pass on the wrong pane.
            std::vector<std::string> labels; // texts of these panes that must be among the painted ones
        } views[] = {
            {"turntables and EQ", TWPaneSwitcherButton::kJogWheelPane, false, {"BEND", "HI", "Not recording"}},
            {"effects and sample pads", TWPaneSwitcherButton::kEffectsPane, true, {"INTENSITY"}},
            {"beat remixers", TWPaneSwitcherButton::kBeatRemixerPane, false, {"16x16"}},
        };
        for (const auto& view : views) {
            showPanes(view.pane, view.samplePads);
            // A new device for each view keeps the texts of the previous one out of the set.
            TextRecordingDevice device(size);
            wc.window()->render(&device);
            ASSERT_FALSE(device.texts().empty()) << view.name;
            std::set<std::string> painted;
            for (const auto& text : device.texts()) {
                painted.insert(text.text);
                // The small allowance absorbs rounding in the scaled height, so a text of exactly
                // 8 px passes.
                EXPECT_GE(text.pixels, kSmallestTextPixels - 0.01)
                    << '"' << text.text << "\" is " << text.pixels << " px, with the " << view.name << " at "
                    << size.width() << " x " << size.height();
            }
            for (const std::string& label : view.labels) {
                // The comparison is with a whole text item, so a label has to be painted in one
                // piece.
                EXPECT_TRUE(painted.count(label)) << '"' << label << "\" was not painted, with the " << view.name;
            }
        }
        // The queue is a shared object apart from the window. It and the decks are emptied while
        // the window still exists, so that the next round starts without these tracks.
        AutoDJ::sharedInstance().clearQueue();
        wc.leftDeckController()->replaceLOI(nullptr, true);
        wc.rightDeckController()->replaceLOI(nullptr, true);
        TWMainWindowWC::releaseSharedInstance();
    }
}

} // namespace
} // namespace tw::test
