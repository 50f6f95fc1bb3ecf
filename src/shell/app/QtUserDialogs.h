#pragma once

// QtUserDialogs: the file panels and alerts that model operations show, as Qt
// dialogs over the main window (application-modal when there is none).
//
// Threads: main thread (the model calls UserDialogs there).

#include "model/UserDialogs.h"

#include <QStringList>

class QFileDialog;

namespace tw {

class QtUserDialogs : public UserDialogs {
public:
    // The panel's type choices, the allowed types first ("Audio Files (*.wav
    // *.mp3)"), then "All Files (*)" when other types are allowed; empty
    // when no types are named.
    static QStringList nameFilters(const FilePanelOptions& options);
    // An open panel as runOpenPanel shows it: title, prompt, type choices,
    // file or folder mode and starting folder.
    static void configureOpenPanel(QFileDialog& dialog, const FilePanelOptions& options);

    std::optional<std::filesystem::path> runSavePanel(const FilePanelOptions& options) override;
    std::optional<std::filesystem::path> runOpenPanel(const FilePanelOptions& options) override;
    void runAlert(const AlertOptions& options) override;
};

} // namespace tw
