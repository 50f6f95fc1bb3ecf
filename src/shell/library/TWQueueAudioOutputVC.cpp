/*
 * Shows the two output choices as a form and leaves the device work to OutputDevicePopups, which
 * fills the boxes, stores a choice and reports the restart. The constructor leaves both boxes
 * empty, so setupForOpening has to run before the panel is shown. A monitor choice is stored as
 * soon as it is picked, the primary one only on Confirm.
 */
#include "shell/library/TWQueueAudioOutputVC.h"

#include "engine/api/DJAudioEngine.h"
#include "shell/preferences/OutputDevicePopups.h"
#include "shell/preferences/PreferencesController.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>

namespace tw {

TWQueueAudioOutputVC::TWQueueAudioOutputVC() {
    view_ = new QWidget;
    auto* layout = new QFormLayout(view_);
    primary_ = new QComboBox;
    monitor_ = new QComboBox;
    layout->addRow(QStringLiteral("Main output:"), primary_);
    layout->addRow(QStringLiteral("Headphones:"), monitor_);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    auto* confirm = new QPushButton(QStringLiteral("Confirm"));
    confirm->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addRow(buttons);
    // activated comes only from a choice by the user, so refilling the list stores nothing.
    QObject::connect(monitor_, &QComboBox::activated, [this] { monitorAudioOutputSelected(); });
    QObject::connect(confirm, &QPushButton::clicked, [this] { confirmPressed(); });
    QObject::connect(cancel, &QPushButton::clicked, [this] { cancelPressed(); });
}

// A parent widget deletes the view itself; only a view without one is deleted here.
TWQueueAudioOutputVC::~TWQueueAudioOutputVC() {
    if (view_ && !view_->parent()) {
        delete view_.data();
    }
}

void TWQueueAudioOutputVC::setupForOpening() {
    refreshAudioDeviceLists();
    OutputDevicePopups::selectRecentPrimary(primary_);
}

void TWQueueAudioOutputVC::refreshAudioDeviceLists() {
    deviceList_ = OutputDevicePopups::refresh(primary_, monitor_);
}

void TWQueueAudioOutputVC::monitorAudioOutputSelected() {
    OutputDevicePopups::rememberChoice(Settings::recentSelectedMonitorOut, monitor_);
}

void TWQueueAudioOutputVC::confirmPressed() {
    // The restart call takes no device, so the choice is stored before it.
    OutputDevicePopups::rememberChoice(Settings::recentSelectedPrimaryOut, primary_);
    if (closeOutputOptions_) {
        closeOutputOptions_();
    }
    OutputDevicePopups::reportRestart(restart_ ? restart_() : DJAudioEngine::restartEngine());
}

void TWQueueAudioOutputVC::cancelPressed() {
    if (closeOutputOptions_) {
        closeOutputOptions_();
    }
}

} // namespace tw
