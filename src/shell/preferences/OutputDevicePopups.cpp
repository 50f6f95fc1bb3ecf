/*
 * Fills the output device popups from the engine's device names and keeps the user's picks in the
 * settings. Two kinds of setting are involved: rememberChoice updates a recent list after a pick,
 * and refresh reads the recent lists to decide what to show, then stores the shown names as last
 * selected. Only rememberChoice saves the store itself. reportRestart stands apart and turns the
 * result of an engine restart into an alert.
 */
#include "shell/preferences/OutputDevicePopups.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "engine/api/DJAudioEngine.h"
#include "model/UserDialogs.h"
#include "platform/UserDefaults.h"
#include "shell/preferences/PreferencesFormulas.h"

#include <QComboBox>

namespace tw::OutputDevicePopups {

// A popup with no selection has index -1 and answers an empty name.
std::string currentTitle(const QComboBox* popup) {
    return popup->currentIndex() >= 0 ? popup->currentText().toStdString() : std::string();
}

std::vector<std::string> recentList(const Settings::StringListSetting& key) {
    std::vector<std::string> list;
    for (const Value& v : key.get()) {
        // Entries that are not text are skipped, so a damaged list still gives its usable names.
        if (v.isString()) {
            list.push_back(v.asString());
        }
    }
    return list;
}

std::vector<std::string> refresh(QComboBox* primary, QComboBox* monitor) {
    using PreferencesFormulas::selectionFor;
    // The wanted names must be settled before the popups are cleared, since clearing drops the
    // current choice that serves when a recent list is empty.
    const std::vector<std::string> recentPrimary = recentList(Settings::recentSelectedPrimaryOut);
    const std::vector<std::string> recentMonitor = recentList(Settings::recentSelectedMonitorOut);
    const std::string wantedPrimary = recentPrimary.empty() ? currentTitle(primary) : recentPrimary.front();
    const std::string wantedMonitor = recentMonitor.empty() ? currentTitle(monitor) : recentMonitor.front();
    primary->clear();
    monitor->clear();
    const std::vector<std::string> names =
        PreferencesFormulas::offeredOutputNames(DJAudioEngine::validAudioOutputNames());
    for (const std::string& name : names) {
        primary->addItem(QString::fromStdString(name));
        monitor->addItem(QString::fromStdString(name));
    }
    // The last argument is the index used when the wanted name is gone. With names A and B and a
    // wanted C, the primary shows A and the monitor shows B; with A alone both show A.
    primary->setCurrentIndex(selectionFor(names, wantedPrimary, 0));
    monitor->setCurrentIndex(selectionFor(names, wantedMonitor, names.size() >= 2 ? 1 : 0));
    UserDefaults& store = UserDefaults::standard();
    // With no devices the popup has no selection, and the name stored earlier is left in place
    // instead of being replaced by an empty one.
    if (primary->currentIndex() >= 0) {
        Settings::lastSelectedPrimaryOut.set(store, currentTitle(primary));
    }
    if (monitor->currentIndex() >= 0) {
        Settings::lastSelectedMonitorOut.set(store, currentTitle(monitor));
    }
    return names;
}

void selectRecentPrimary(QComboBox* primary) {
    // The list is tried from its front, so with recents X, B and a popup holding A, B the choice
    // is B.
    for (const std::string& name : recentList(Settings::recentSelectedPrimaryOut)) {
        if (const int index = primary->findText(QString::fromStdString(name)); index >= 0) {
            primary->setCurrentIndex(index);
            return;
        }
    }
    primary->setCurrentIndex(primary->count() > 0 ? 0 : -1);
}

void rememberChoice(const Settings::StringListSetting& key, QComboBox* popup) {
    Value::Array array;
    for (const std::string& name : PreferencesFormulas::recentDeviceList(recentList(key), currentTitle(popup))) {
        array.emplace_back(name);
    }
    UserDefaults& store = UserDefaults::standard();
    key.set(store, array);
    // The store already holds the new list at this point, so a failed save is logged and the
    // choice still counts for this run.
    if (std::string error; !store.save(&error)) {
        QYLogLevel(kQYLogLevelWarning, "Could not save the settings: %s", error.c_str());
    }
}

void reportRestart(OutputRestartResult result) {
    AlertOptions alert;
    switch (result) {
    // Neither result leaves anything for the user to act on, so no alert is shown.
    case OutputRestartResult::Unchanged:
    case OutputRestartResult::Reopened:
        return;
    case OutputRestartResult::OldOutputLeftOpen:
        alert.messageText = "The previous audio output could not be closed.";
        alert.informativeText = "The sound system had already dropped it, so Tarnwave did not wait for it. If "
                                "the chosen output stays silent, restart Tarnwave once the sound system runs "
                                "again.";
        break;
    case OutputRestartResult::OldOutputStillClosing:
        alert.messageText = "The previous audio output could not be closed.";
        alert.informativeText = "The sound system is not answering. The chosen output opens as soon as the "
                                "previous one has closed.";
        break;
    }
    UserDialogs::alert(alert);
}

} // namespace tw::OutputDevicePopups
