/*
 * Builds the library panel's view from three surfaces and two small containers, each placed by a
 * formula that FormulaLayout is given along with the widget. The formulas share the constants
 * below and measure y from the bottom edge: queue first, then the levels strip, then the
 * categories, with the tracks to the right. Changing one constant therefore moves several areas
 * together. The volume and microphone controllers are embedded in their containers last.
 */
#include "shell/TWPlaylistAndQueuePanel.h"

#include "decks/FormulaLayout.h"
#include "decks/PanelSurface.h"
#include "decks/TWMasterVolumeVC.h"

namespace tw {
namespace {

constexpr double kMargin = 6.0;
constexpr double kCategoryColumnWidth = 200.0;
constexpr double kQueueStripHeight = 86.0;
// The master volume and microphone strip under the category column.
constexpr double kLevelsStripHeight = 24.0;

} // namespace

TWPlaylistAndQueuePanel::TWPlaylistAndQueuePanel(TWBottomPanelVC& parent) : parent_(parent) {}

TWPlaylistAndQueuePanel::~TWPlaylistAndQueuePanel() = default;

std::optional<std::string> TWPlaylistAndQueuePanel::nameOfActivePlaylist() const {
    // No category can be selected while the panel lists no categories.
    return std::nullopt;
}

void TWPlaylistAndQueuePanel::refreshInfoForItem(const std::shared_ptr<TWLibraryOutlineItem>&) {}

QWidget* TWPlaylistAndQueuePanel::loadView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("playlistAndQueueManager"));
    auto* layout = new FormulaLayout(view);
    auto* categories = new PanelSurface;
    categories->setObjectName(QStringLiteral("categoryList"));
    auto* tracks = new PanelSurface;
    tracks->setObjectName(QStringLiteral("trackList"));
    auto* queue = new PanelSurface;
    queue->setObjectName(QStringLiteral("artQueue"));
    layout->addWidget(categories, [](Size s) {
        // y is 86 + 12 + 24 = 122. In a view 400 high the height is 400 - 128 = 272, so the list
        // ends at 394, one margin from the top; below 128 the height stays at 0.
        return Rect{kMargin, kQueueStripHeight + 2 * kMargin + kLevelsStripHeight, kCategoryColumnWidth,
                    std::max(0.0, s.height - kQueueStripHeight - 3 * kMargin - kLevelsStripHeight)};
    });
    auto* masterVolumeContainer = new QWidget;
    masterVolumeContainer->setObjectName(QStringLiteral("masterVolumeContainer"));
    layout->addWidget(masterVolumeContainer, [](Size) {
        // The volume takes 62% of the column: 124 wide, from x 6 to 130.
        return Rect{kMargin, kQueueStripHeight + kMargin, kCategoryColumnWidth * 0.62, kLevelsStripHeight};
    });
    auto* micContainer = new QWidget;
    micContainer->setObjectName(QStringLiteral("microphoneContainer"));
    layout->addWidget(micContainer, [](Size) {
        // x is 6 + 124 + 6 = 136, and the width of 70 ends at 206, flush with the category column.
        // The 0.62 must match the one used for the volume container.
        const double x = kMargin + kCategoryColumnWidth * 0.62 + kMargin;
        return Rect{x, kQueueStripHeight + kMargin, kCategoryColumnWidth + kMargin - x, kLevelsStripHeight};
    });
    layout->addWidget(tracks, [](Size s) {
        // x is 212, one margin past the category column. A view 1000 wide leaves 782, ending at
        // 994, and with no levels strip beneath it the list starts at y 92.
        const double x = kCategoryColumnWidth + 2 * kMargin;
        return Rect{x, kQueueStripHeight + kMargin, std::max(0.0, s.width - x - kMargin),
                    std::max(0.0, s.height - kQueueStripHeight - 2 * kMargin)};
    });
    layout->addWidget(queue, [](Size s) {
        // The half margin puts the strip at y 3 to 89, leaving 3 free below the levels strip at
        // 92.
        return Rect{kMargin, kMargin * 0.5, std::max(0.0, s.width - 2 * kMargin), kQueueStripHeight};
    });
    // The master volume lives as long as the panel's view; the microphone
    // panel is the shared one.
    auto* masterVolume = new TWMasterVolumeVC;
    masterVolume->embedIn(masterVolumeContainer);
    QObject::connect(view, &QObject::destroyed, [masterVolume] { delete masterVolume; });
    TWMicrophonePanelVC::sharedInstance().embedIn(micContainer);
    return view;
}

} // namespace tw
