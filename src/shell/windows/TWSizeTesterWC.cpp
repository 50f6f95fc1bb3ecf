/*
 * Builds a window that holds six views in one content area and shows one at a time. The arrow
 * buttons change currIndex_ through show, the sliders change the size, and both paths end in
 * updateViewSize, which places the view, its frame and the caption. Some entries are plain
 * widgets, others come from a controller that the entry owns. The views become children of the
 * content area, so the window deletes them, and the controllers are released afterwards with
 * entries_.
 */
#include "shell/windows/TWSizeTesterWC.h"

#include "decks/tools/TWBeatRemixerPanelVC.h"
#include "decks/mixer/TWCenterControlsVC.h"
#include "decks/mixer/TWCrossFadeSliderView.h"
#include "decks/mixer/TWEQPanelVC.h"
#include "decks/displays/TWLevelView.h"
#include "decks/panel/TWMiddleSidePanelVC.h"
#include "decks/tools/TWTrackFXPanelVC.h"
#include "model/TWDeckController.h"
#include "shell/shared/MainWindowParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

namespace tw {
namespace {

// The frame drawn one point around the shown view.
class BoxView : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // A one-pixel outline is drawn one pixel past the right and bottom of the rectangle it is
    // given. Shrinking the rectangle by one keeps those two edges inside the widget.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(QColor(0xf2, 0x9a, 0x2e));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

} // namespace

TWSizeTesterWC::TWSizeTesterWC() {
    window_ = new QWidget(nullptr, Qt::Window);
    window_->setWindowTitle(QStringLiteral("Size Tester"));
    window_->resize(700, 520);
    auto* layout = new QVBoxLayout(window_);
    content_ = new QWidget;
    content_->setMinimumSize(200, 200);
    box_ = new BoxView(content_);
    // The frame covers the whole view, so mouse input has to pass through it to reach the view
    // below.
    box_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(content_, 1);
    auto* controls = new QHBoxLayout;
    auto* left = new QPushButton(QStringLiteral("<"));
    auto* right = new QPushButton(QStringLiteral(">"));
    width_ = new QSlider(Qt::Horizontal);
    height_ = new QSlider(Qt::Horizontal);
    // Range and value are set before the signals are connected, so updateViewSize does not run
    // while info_ and entries_ are still unset. 500 of 1000 steps starts both sliders at half the
    // content area.
    for (QSlider* slider : {width_, height_}) {
        slider->setRange(0, kSliderSteps);
        slider->setValue(kSliderSteps / 2);
    }
    info_ = new QLabel;
    controls->addWidget(left);
    controls->addWidget(right);
    controls->addWidget(new QLabel(QStringLiteral("W")));
    controls->addWidget(width_);
    controls->addWidget(new QLabel(QStringLiteral("H")));
    controls->addWidget(height_);
    layout->addLayout(controls);
    layout->addWidget(info_);
    // The handlers capture this with no context object and live as long as their senders. That
    // holds because the destructor deletes the window, and the buttons and sliders with it.
    QObject::connect(left, &QPushButton::clicked, [this] { leftButton(); });
    QObject::connect(right, &QPushButton::clicked, [this] { rightButton(); });
    QObject::connect(width_, &QSlider::valueChanged, [this] { updateViewSize(); });
    QObject::connect(height_, &QSlider::valueChanged, [this] { updateViewSize(); });

    // The six entries, in this order; each tolerates having no parent.
    MainWindowParts* mainWindow = MainWindowParts::current();
    // Without a main window there is no left deck, and the beat remixer panel gets a null one.
    TWMiddleSidePanelVC* leftPanel = mainWindow ? &mainWindow->sidePanel(true) : nullptr;
    auto leftDeck = leftPanel ? leftPanel->deckController() : nullptr;
    entries_.push_back({"TWStereoLevelView", new TWStereoLevelView(nullptr, QRect(0, 0, 100, 100)), nullptr});
    entries_.push_back({"TWEQPanelVC", nullptr, std::make_unique<TWEQPanelVC>(nullptr, false)});
    entries_.push_back({"TWCrossFadeSliderView", new TWCrossFadeSliderView, nullptr});
    entries_.push_back({"TWCenterControlsVC", nullptr, std::make_unique<TWCenterControlsVC>()});
    entries_.push_back({"TWBeatRemixerPanelVC", nullptr, std::make_unique<TWBeatRemixerPanelVC>(leftDeck, true)});
    entries_.push_back({"TWTrackFXPanelVC", nullptr, std::make_unique<TWTrackFXPanelVC>(nullptr, true)});
    // Entries with a controller were added with a null view and get it here. After this loop each
    // entry has its view, parented to the content area and hidden, so show can treat them alike.
    for (Entry& entry : entries_) {
        if (entry.controller) {
            entry.view = entry.controller->view();
        }
        entry.view->setParent(content_);
        entry.view->hide();
    }
    show(0);
}

TWSizeTesterWC::~TWSizeTesterWC() {
    // The views go with the window; the controllers after them.
    if (window_) {
        delete window_.data();
    }
}

// The entry's pointer turns null if its view is destroyed elsewhere, so callers have to check the
// result.
QWidget* TWSizeTesterWC::currentView() const {
    return entries_.empty() ? nullptr : entries_[std::size_t(currIndex_)].view.data();
}

// Fractions of 0.5 over an area of 400 by 301 give 200 by 150, since 150.5 loses its fraction.
QSize TWSizeTesterWC::viewSize(double widthFraction, double heightFraction, QSize content) {
    return QSize(int(widthFraction * content.width()), int(heightFraction * content.height()));
}

void TWSizeTesterWC::updateViewSize() {
    QWidget* view = currentView();
    if (!view) {
        return;
    }
    const QSize size = viewSize(double(width_->value()) / kSliderSteps, double(height_->value()) / kSliderSteps,
                                content_->size());
    // The view sits at (1, 1) and the frame is two larger each way from (0, 0). For a view of 200
    // by 150 the frame is 202 by 152, and its lines run at 0 and 201 across and at 0 and 151 down,
    // just outside the view.
    view->setGeometry(QRect(QPoint(1, 1), size));
    box_->setGeometry(QRect(QPoint(0, 0), size + QSize(2, 2)));
    // The views were added to the content area after the frame and would otherwise be stacked
    // above it.
    box_->raise();
    // The caption gives the size asked for; it is not read back from the view.
    info_->setText(QStringLiteral("Class %1, width %2, height %3")
                       .arg(QString::fromLatin1(entries_[std::size_t(currIndex_)].className))
                       .arg(size.width())
                       .arg(size.height()));
}

// The old view must be hidden before currIndex_ changes, because currentView looks it up by that
// index. The index has to be within entries_; both buttons wrap it to keep it so.
void TWSizeTesterWC::show(int index) {
    if (QWidget* old = currentView()) {
        old->hide();
    }
    currIndex_ = index;
    if (QWidget* view = currentView()) {
        view->show();
    }
    updateViewSize();
}

// Wraps at the ends: with six entries, left from 0 goes to 5.
void TWSizeTesterWC::leftButton() {
    show(currIndex_ == 0 ? entryCount() - 1 : currIndex_ - 1);
}

// Likewise, right from 5 finds 6 >= 6 and goes to 0.
void TWSizeTesterWC::rightButton() {
    show(currIndex_ + 1 >= entryCount() ? 0 : currIndex_ + 1);
}

} // namespace tw
