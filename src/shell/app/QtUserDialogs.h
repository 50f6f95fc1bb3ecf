#pragma once

// QtUserDialogs: the file panels and alerts that model operations show, as Qt
// dialogs over the main window (application-modal when there is none).
//
// Threads: main thread (the model calls UserDialogs there).

#include "model/UserDialogs.h"

namespace tw {

class QtUserDialogs : public UserDialogs {
public:
    std::optional<std::filesystem::path> runSavePanel(const FilePanelOptions& options) override;
    std::optional<std::filesystem::path> runOpenPanel(const FilePanelOptions& options) override;
    void runAlert(const AlertOptions& options) override;
};

} // namespace tw
