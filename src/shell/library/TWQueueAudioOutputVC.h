#pragma once

// TWQueueAudioOutputVC: the small panel the up-next strip shows in a popover
// from its sound-output button: the primary and the monitor output. Confirm
// makes the chosen primary the newest recent primary device and brings the
// engine's outputs in line with the choice at once: an output that already
// plays on the chosen device is left as it is (its sound server ports and
// their connections too), any other is reopened (telling the user when the
// old output could not be closed); Cancel closes the popover (a monitor
// choice made meanwhile stays stored, for the next restart).
//
// Threads: main thread.

#include "engine/api/DJAudioEngine.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QPushButton;

namespace tw {

class TWQueueAudioOutputVC {
public:
    TWQueueAudioOutputVC();
    ~TWQueueAudioOutputVC();
    TWQueueAudioOutputVC(const TWQueueAudioOutputVC&) = delete;
    TWQueueAudioOutputVC& operator=(const TWQueueAudioOutputVC&) = delete;

    // How the panel asks its queue to close the popover.
    void setParent(std::function<void()> closeOutputOptions) { closeOutputOptions_ = std::move(closeOutputOptions); }
    // Before the popover opens: fresh device lists, the newest recent primary chosen.
    void setupForOpening();
    void refreshAudioDeviceLists();
    void primaryAudioOutputSelected() {}
    void monitorAudioOutputSelected();
    void confirmPressed();
    void cancelPressed();

    QWidget* view() const { return view_.data(); }
    QComboBox* primaryDevicePopup() const { return primary_; }
    QComboBox* monitorDevicePopup() const { return monitor_; }
    const std::vector<std::string>& deviceList() const { return deviceList_; }
    // Tests: what restarts the engine's outputs (the engine by default).
    void setRestartEngineForTesting(std::function<OutputRestartResult()> restart) { restart_ = std::move(restart); }

private:
    QPointer<QWidget> view_;
    QComboBox* primary_ = nullptr;
    QComboBox* monitor_ = nullptr;
    std::vector<std::string> deviceList_;
    std::function<void()> closeOutputOptions_;
    std::function<OutputRestartResult()> restart_;
};

} // namespace tw
