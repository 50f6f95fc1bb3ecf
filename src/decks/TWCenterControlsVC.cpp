#include "decks/TWCenterControlsVC.h"

#include "decks/PanelSurface.h"

namespace tw {

QWidget* TWCenterControlsVC::loadView() {
    auto* view = new PanelSurface;
    view->setObjectName(QStringLiteral("centerControls"));
    return view;
}

} // namespace tw
