#pragma once

// UserDialogs: the file panels and alerts that model operations show. The
// application shell installs an implementation backed by its windows; tests
// install a fake. With none installed, panels answer "cancelled" and alerts
// are written to the log.
//
// Threads: install and current may be called from any thread; the dialogs
// themselves run on the main thread.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tw {

struct FilePanelOptions {
    std::string title;
    std::string prompt; // the confirm button's text
    std::vector<std::string> allowedFileTypes; // extensions without the period
    // The allowed types' name in the panel's type choice ("Audio Files");
    // empty: the extensions themselves.
    std::string allowedFileTypesName;
    // Open panels: after the allowed types, "All Files" is offered as well.
    bool allowsOtherFileTypes = false;
    bool canCreateDirectories = false;
    // Open panels: choose one folder instead of one file.
    bool chooseDirectories = false;
    std::filesystem::path startDirectory; // empty: the panel's own choice
};

struct AlertOptions {
    std::string messageText;
    std::string informativeText;
    std::string defaultButton = "OK";
};

class UserDialogs {
public:
    virtual ~UserDialogs() = default;
    // Modal panels: the chosen path, or nullopt when the user cancelled.
    virtual std::optional<std::filesystem::path> runSavePanel(const FilePanelOptions& options) = 0;
    virtual std::optional<std::filesystem::path> runOpenPanel(const FilePanelOptions& options) = 0;
    // A modal alert; returns when the user has closed it.
    virtual void runAlert(const AlertOptions& options) = 0;

    // nullptr removes the installed dialogs.
    static void install(std::shared_ptr<UserDialogs> dialogs);
    static std::shared_ptr<UserDialogs> current();
    // Helpers that fall back as described above when none is installed.
    static std::optional<std::filesystem::path> savePanel(const FilePanelOptions& options);
    static std::optional<std::filesystem::path> openPanel(const FilePanelOptions& options);
    static void alert(const AlertOptions& options);
};

} // namespace tw
