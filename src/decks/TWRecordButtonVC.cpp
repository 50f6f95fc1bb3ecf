/*
 * Holds one controller in a function-local static, made at the first request, and builds its named
 * panel. After a release, references obtained earlier must not be used, and the next request makes
 * a new controller.
 */
#include "decks/TWRecordButtonVC.h"

#include "decks/PanelSurface.h"

#include <memory>

namespace tw {
namespace {

std::unique_ptr<TWRecordButtonVC>& instance() {
    static std::unique_ptr<TWRecordButtonVC> shared;
    return shared;
}

} // namespace

TWRecordButtonVC& TWRecordButtonVC::sharedInstance() {
    if (!instance()) {
        instance().reset(new TWRecordButtonVC);
    }
    return *instance();
}

void TWRecordButtonVC::releaseSharedInstance() {
    instance().reset();
}

QWidget* TWRecordButtonVC::loadView() {
    auto* view = new PanelSurface;
    view->setObjectName(QStringLiteral("recordPanel"));
    return view;
}

} // namespace tw
