#pragma once

// The primary and monitor output popups shared by the preferences window and
// the up-next strip's output chooser: how they are refilled from the
// engine's devices, and the recent-device lists they keep.
//
// Threads: main thread.

#include "engine/api/DJAudioEngine.h"
#include "platform/SettingsKeys.h"

#include <string>
#include <vector>

class QComboBox;

namespace tw::OutputDevicePopups {

// Refills both popups with the engine's output devices (never "AirPlay"):
// the primary keeps the newest recent primary device (else its current
// choice, else the first), the monitor likewise (else the second device,
// else the first); the shown choices are stored as the last selected ones.
// Answers the names shown.
std::vector<std::string> refresh(QComboBox* primary, QComboBox* monitor);
// Selects the first name of the recent primary list that the popup holds, else its first item.
void selectRecentPrimary(QComboBox* primary);
// Puts the popup's choice at the front of the recent list stored under `key` and saves.
void rememberChoice(const Settings::StringListSetting& key, QComboBox* popup);
std::string currentTitle(const QComboBox* popup);
// Tells the user, with an alert, when a restart of the outputs could not
// close the old output; nothing when it reopened them cleanly.
void reportRestart(OutputRestartResult result);
// The text entries of a recent-device list, in order.
std::vector<std::string> recentList(const Settings::StringListSetting& key);

} // namespace tw::OutputDevicePopups
