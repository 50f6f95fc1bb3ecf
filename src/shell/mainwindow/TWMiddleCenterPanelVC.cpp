/*
 * Builds the mixer centre's view and connects its two controls. loadView creates the child
 * widgets, gives the layout a formula for each slot, and then embeds the centre controls and the
 * shared record button into plain host widgets. From then on a click on the switch selects the tab
 * and the switch's image together, while a cross-fader move is passed to both decks. The widget
 * pointers stay null until loadView has run.
 */
#include "shell/mainwindow/TWMiddleCenterPanelVC.h"

#include "decks/support/FormulaLayout.h"
#include "decks/support/ImageNamed.h"
#include "decks/mixer/TWCenterControlsVC.h"
#include "decks/mixer/TWCrossFadeSliderView.h"
#include "decks/mixer/TWRecordButtonVC.h"
#include "decks/mixer/TWSamplePadView.h"
#include "model/TWDeckController.h"
#include "shell/mainwindow/TWStandards.h"

#include <QPainter>
#include <QStackedWidget>

namespace tw {
namespace {

constexpr int kCenterRow = 2;        // the mixer centre, 144 × 220
constexpr int kSwitchRow = 4;        // 134 × 25 under the recording area
constexpr int kCrossFaderRow = 6;    // 144 × 32 at the bottom
constexpr const char* kEqOnImage = "VolumeEQOn";
constexpr const char* kPadsOnImage = "BeatPadOn";
constexpr double kInset = 3.0;

// Scales a design row to the centre's actual width, then trims a fixed margin that does not scale:
// 3 on the left and right, 1.5 at the top and bottom. At the design size of 144 × 220 the switch
// row {5, 161, 134, 25} becomes {8, 162.5, 128, 22}.
Rect inCentre(int row, Size centre) {
    const Rect r = TWMiddleStandards::frameForUI(row, kCenterRow, centre);
    return Rect{r.x + kInset, r.y + kInset * 0.5, r.width - 2 * kInset, r.height - kInset};
}

} // namespace

ImageSwitchButton::ImageSwitchButton(QWidget* parent) : QAbstractButton(parent) {
    // Being checkable makes Qt flip the checked state before it emits clicked, so the click
    // handler reads the new state.
    setCheckable(true);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

void ImageSwitchButton::setImageName(std::string name) {
    imageName_ = std::move(name);
    update();
}

void ImageSwitchButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawImageFitted(painter, imageNamed(imageName_), QRectF(rect()));
}

// The centre controls are built from the members left_ and right_, since the parameters have been
// moved from by then. This relies on both being declared before centerControls_ in the class.
TWMiddleCenterPanelVC::TWMiddleCenterPanelVC(TWMiddlePanelVC& parent, std::shared_ptr<TWDeckController> left,
                                             std::shared_ptr<TWDeckController> right)
    : parent_(parent), left_(std::move(left)), right_(std::move(right)),
      centerControls_(std::make_unique<TWCenterControlsVC>(left_, right_)) {}

// Defined here because the header only forward-declares TWCenterControlsVC, and unique_ptr needs
// the complete type to delete it.
TWMiddleCenterPanelVC::~TWMiddleCenterPanelVC() = default;

QWidget* TWMiddleCenterPanelVC::loadView() {
    auto* view = new QWidget;
    view->setObjectName(QStringLiteral("mixerCentre"));
    auto* layout = new FormulaLayout(view);

    auto* recordArea = new QWidget;
    recordArea->setObjectName(QStringLiteral("recordButtonArea"));
    layout->addWidget(recordArea, [](Size c) { return inCentre(TWMiddleStandards::kRecordingAreaRow, c); });

    switch_ = new ImageSwitchButton;
    switch_->setObjectName(QStringLiteral("sampleVolumeEQSwitch"));
    layout->addWidget(switch_, [](Size c) { return inCentre(kSwitchRow, c); });

    tabs_ = new QStackedWidget;
    tabs_->setObjectName(QStringLiteral("volumeOrBeats"));
    layout->addWidget(tabs_, [](Size c) { return inCentre(TWMiddleStandards::kSamplePadAreaRow, c); });
    auto* centerControls = new QWidget;
    centerControls->setObjectName(QStringLiteral("centerControls"));
    // The order of these two calls sets the tab indexes: 0 must match kEqTab and 1 must match
    // kSamplePadTab.
    tabs_->addWidget(centerControls);
    tabs_->addWidget(new TWSamplePadView);

    crossFader_ = new TWCrossFadeSliderView;
    crossFader_->setObjectName(QStringLiteral("crossFadeSliderArea"));
    layout->addWidget(crossFader_, [](Size c) { return inCentre(kCrossFaderRow, c); });

    centerControls_->embedIn(centerControls);
    TWRecordButtonVC::sharedInstance().embedIn(recordArea);

    crossFader_->setAction([this] { sliderValueDidChange(); });
    crossFader_->setFloatValue(TWCrossFadeSliderView::kCentre);

    switch_->setChecked(true);
    QObject::connect(switch_.data(), &QAbstractButton::clicked, [this] { btnPress_SampleVolumeEQ(); });
    // setChecked does not emit clicked, so the first tab and image are set by calling the handler
    // directly.
    btnPress_SampleVolumeEQ();
    return view;
}

// Carries no slider value: the decks are only told to recompute, and a missing deck is skipped.
void TWMiddleCenterPanelVC::sliderValueDidChange() {
    if (left_) {
        left_->updateActualGain();
    }
    if (right_) {
        right_->updateActualGain();
    }
}

void TWMiddleCenterPanelVC::btnPress_SampleVolumeEQ() {
    // Both are QPointers, null before the view is built and again once Qt has deleted the widgets.
    if (!switch_ || !tabs_) {
        return;
    }
    if (switch_->isChecked()) {
        tabs_->setCurrentIndex(kEqTab);
        switch_->setImageName(kEqOnImage);
    } else {
        tabs_->setCurrentIndex(kSamplePadTab);
        switch_->setImageName(kPadsOnImage);
    }
}

} // namespace tw
