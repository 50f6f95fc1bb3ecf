/*
 * Builds the window's bottom area. The constructor creates the library panel at once, while
 * loadView separately makes the dark background widget and embeds that panel in it, so the panel
 * can be asked for before a view exists.
 */
#include "shell/mainwindow/TWBottomPanelVC.h"

#include "shell/mainwindow/MainWindowLayout.h"
#include "shell/library/TWPlaylistAndQueuePanel.h"

#include <QPainter>

namespace tw {
namespace {

// The bottom panel's own background: a flat dark grey under the library.
class BottomBackground : public QWidget {
protected:
    // The fill comes first, or it would cover the black line on the top pixel row.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0x12, 0x13, 0x16));
        painter.setPen(QColor(0, 0, 0));
        painter.drawLine(0, 0, width(), 0);
    }
};

} // namespace

TWBottomPanelVC::TWBottomPanelVC(TWMainWindowWC& parent)
    : parent_(parent), library_(std::make_shared<TWPlaylistAndQueuePanel>(*this)) {}

TWBottomPanelVC::~TWBottomPanelVC() = default;

double TWBottomPanelVC::minHeight() {
    return MainWindowLayout::kBottomMinHeight;
}

QWidget* TWBottomPanelVC::loadView() {
    auto* view = new BottomBackground;
    view->setObjectName(QStringLiteral("bottomPanel"));
    library_->embedIn(view);
    return view;
}

} // namespace tw
