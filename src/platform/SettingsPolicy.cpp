/*
 * Walks the settings table and writes launch standards or fallbacks for the keys marked for the
 * moment at hand. Both kinds of reset() set the mark that firstRunIsDue() reads, so that question
 * has to be asked first.
 */
#include "platform/SettingsPolicy.h"

#include "platform/SettingsKeys.h"
#include "platform/UserDefaults.h"

namespace tw {

void SettingsPolicy::applyLaunchStandards() {
    for (const Settings::Key* key : Settings::kAll) {
        if (key->appliedAt(Settings::kAtEveryLaunch) ||
            (key->appliedAt(Settings::kAtLaunchWhenUnset) && !key->isStored(store_))) {
            key->write(store_, key->launchStandard(), false);
        }
    }
}

bool SettingsPolicy::firstRunIsDue() const {
    return !Settings::isAfterFirstRun.get(store_);
}

void SettingsPolicy::reset(Reset kind) {
    Settings::isAfterFirstRun.setWithoutSaving(store_, true);
    for (const Settings::Key* key : Settings::kAll) {
        if (!key->appliedAt(Settings::kAtReset)) {
            continue;
        }
        const Value value = key->fallback.value();
        if (kind == Reset::Everything) {
            key->write(store_, value, false);
        } else if (!value.isNull() && !key->isStored(store_)) {
            // The first run fills in only what the user has never set.
            key->write(store_, value, false);
        }
    }
}

bool SettingsPolicy::repairZeroLengths() {
    // This one limit decides for the whole group: while it reads nonzero, nothing is written,
    // whatever the other limits hold. A zero rewrites them all, including those that are not zero.
    if (Settings::maxTurntableTrackLength.get(store_) != 0.0) {
        return false;
    }
    for (const Settings::Key* key : Settings::kAll) {
        if (key->appliedAt(Settings::kWhenZeroOnLoad)) {
            key->write(store_, key->fallback.value(), false);
        }
    }
    return true;
}

} // namespace tw
