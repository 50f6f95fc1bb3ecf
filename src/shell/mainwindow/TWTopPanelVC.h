#pragma once

// TWTopPanelVC: the top of the main window — the strip with the window's own
// buttons, and below it the two decks' title strips, each paired with the
// deck panel of its side (so the middle panel must exist first).
//
// Threads: main thread only.

#include "decks/support/TWViewController.h"

#include <memory>

namespace tw {

class AppMenus;
class TWMiddlePanelVC;
class TWStoplightButtonsView;
class TWTopSidePanelVC;

class TWTopPanelVC : public TWViewController {
public:
    // Pairs its title strips with the middle panel's deck panels.
    explicit TWTopPanelVC(TWMiddlePanelVC& middle);
    ~TWTopPanelVC() override;

    TWTopSidePanelVC& vc_topSidePanel_Left() const { return *left_; }
    TWTopSidePanelVC& vc_topSidePanel_Right() const { return *right_; }
    TWStoplightButtonsView* stoplightButtons() const { return stoplight_; }
    QWidget* v_trafficAndFullscreen() const { return traffic_; }
    AppMenus* menus() const { return menus_.get(); }

    // The window buttons. Close asks the window first, as the Close command
    // and the drawn close button do, so the quit question is never skipped.
    void closePressed();
    void miniPressed();
    void zoomPressed();
    void fullscreenPressed();

    static double heightForWidth(double width);
    static double widthForHeight(double height);

protected:
    QWidget* loadView() override;

private:
    std::unique_ptr<TWTopSidePanelVC> left_;
    std::unique_ptr<TWTopSidePanelVC> right_;
    QWidget* traffic_ = nullptr;
    TWStoplightButtonsView* stoplight_ = nullptr;
    std::unique_ptr<AppMenus> menus_;
};

} // namespace tw
