/*
 * Assembles one deck's strip from a time display, a title area and a waveform, each placed by a
 * formula worked out from the strip's size. loadView creates the three widgets; viewDidLoad then
 * puts the title controller's view into the title area and connects the other two to the deck, so
 * it depends on loadView having run.
 */
#include "decks/displays/TWTopSidePanelVC.h"

#include "decks/support/FormulaLayout.h"
#include "decks/support/PanelSurface.h"
#include "decks/displays/TWMainWaveform.h"
#include "decks/support/TWDeckPanel.h"
#include "decks/displays/TWTitleBarPanelVC.h"
#include "decks/displays/TWTrackTimeView.h"

#include <algorithm>

namespace tw {
namespace {

// The strip's design, 366 × 46: the waveform along the bottom 20 points, the
// time display (55 wide) and the title line (311 wide) in the 26 above.
constexpr double kDesignWidth = 366.0;
constexpr double kDesignHeight = 46.0;
constexpr double kDesignWaveformHeight = 20.0;
constexpr double kDesignTimeWidth = 55.0;
// Room kept between the parts and the strip's drawn rim.
constexpr double kInset = 3.0;

// Reflects a frame across the strip's vertical centre line for the right deck: its distance from
// the left edge becomes its distance from the right edge.
Rect mirrored(const Rect& r, double width, bool isLeftSide) {
    return isLeftSide ? r : Rect{width - r.x - r.width, r.y, r.width, r.height};
}

} // namespace

TWTopSidePanelVC::TWTopSidePanelVC(TWDeckPanel* correspondingMiddleSidePanel, bool isLeftSide)
    : middleSidePanel_(correspondingMiddleSidePanel), isLeftSide_(isLeftSide),
      titleBar_(std::make_unique<TWTitleBarPanelVC>(correspondingMiddleSidePanel)) {
}

// Defined here, where TWTitleBarPanelVC is a complete type, because the unique_ptr has to be able
// to delete it.
TWTopSidePanelVC::~TWTopSidePanelVC() = default;

TWTopSidePanelVC::StripLayout TWTopSidePanelVC::stripLayoutFor(Size strip, bool isLeftSide) {
    // The clamp keeps a strip smaller than both insets from producing negative sizes.
    const double w = std::max(0.0, strip.width - 2 * kInset);
    const double h = std::max(0.0, strip.height - 2 * kInset);
    // The design's proportions apply to what the insets leave. A 366 × 46 strip leaves 360 × 40,
    // so the waveform is about 17.4 high and the time display about 54.1 wide; on the right deck
    // the time display's x goes from 3 to about 308.9.
    const double waveformHeight = h * kDesignWaveformHeight / kDesignHeight;
    const double timeWidth = w * kDesignTimeWidth / kDesignWidth;
    StripLayout layout;
    layout.waveform = Rect{kInset, kInset, w, waveformHeight};
    layout.timeView = Rect{kInset, kInset + waveformHeight, timeWidth, h - waveformHeight};
    layout.titleArea = Rect{kInset + timeWidth, kInset + waveformHeight, w - timeWidth, h - waveformHeight};
    layout.timeView = mirrored(layout.timeView, strip.width, isLeftSide);
    layout.titleArea = mirrored(layout.titleArea, strip.width, isLeftSide);
    return layout;
}

QWidget* TWTopSidePanelVC::loadView() {
    auto* view = new PanelSurface;
    view->setObjectName(isLeftSide_ ? QStringLiteral("titleStripLeft") : QStringLiteral("titleStripRight"));
    auto* layout = new FormulaLayout(view);
    // The placement formulas capture this copy, so they don't need the controller when the layout
    // calls them.
    const bool left = isLeftSide_;

    timeView_ = new TWTrackTimeView(isLeftSide_);
    timeView_->setObjectName(QStringLiteral("trackTime"));
    layout->addWidget(timeView_, [left](Size s) { return stripLayoutFor(s, left).timeView; });

    titleArea_ = new QWidget;
    titleArea_->setObjectName(QStringLiteral("titleArea"));
    layout->addWidget(titleArea_, [left](Size s) { return stripLayoutFor(s, left).titleArea; });

    waveform_ = new TWMainWaveform;
    waveform_->setObjectName(QStringLiteral("waveform"));
    layout->addWidget(waveform_, [left](Size s) { return stripLayoutFor(s, left).waveform; });
    return view;
}

void TWTopSidePanelVC::viewDidLoad() {
    titleBar_->embedIn(titleArea_);
    if (middleSidePanel_ && waveform_) {
        waveform_->setDeckController(middleSidePanel_->deckController());
    }
    if (middleSidePanel_ && timeView_) {
        timeView_->setDeckController(middleSidePanel_->deckController());
    }
}

} // namespace tw
