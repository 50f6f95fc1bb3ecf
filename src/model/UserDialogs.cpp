/*
 * Holds one process-wide dialogs object behind a mutex and passes panel and alert requests to it.
 * Each helper takes its own shared reference from current() and calls the dialog after the mutex
 * is released, so an open modal panel holds up neither install nor current.
 */
#include "model/UserDialogs.h"

#include "platform/Log.h"

#include <mutex>

namespace tw {
namespace {

std::mutex g_mutex;
std::shared_ptr<UserDialogs> g_dialogs;

} // namespace

void UserDialogs::install(std::shared_ptr<UserDialogs> dialogs) {
    std::lock_guard lock(g_mutex);
    g_dialogs = std::move(dialogs);
}

std::shared_ptr<UserDialogs> UserDialogs::current() {
    std::lock_guard lock(g_mutex);
    return g_dialogs;
}

std::optional<std::filesystem::path> UserDialogs::savePanel(const FilePanelOptions& options) {
    const auto dialogs = current();
    return dialogs ? dialogs->runSavePanel(options) : std::nullopt;
}

std::optional<std::filesystem::path> UserDialogs::openPanel(const FilePanelOptions& options) {
    const auto dialogs = current();
    return dialogs ? dialogs->runOpenPanel(options) : std::nullopt;
}

void UserDialogs::alert(const AlertOptions& options) {
    if (const auto dialogs = current()) {
        dialogs->runAlert(options);
        return;
    }
    // Texts "A" and "B" are logged as "Alert: A (B)".
    std::string line = "Alert: " + options.messageText;
    if (!options.informativeText.empty()) {
        line += " (" + options.informativeText + ")";
    }
    platformLog(LogLevel::Warning, line);
}

} // namespace tw
