/*
 * Answers the model's requests for a file or a message with blocking Qt dialogs. A save or open
 * request builds a QFileDialog on the stack, goes through the shared setup, then has its own
 * accept and file modes set, and is executed last. The caller gets a path, or nothing when the
 * user cancels.
 */
#include "shell/app/QtUserDialogs.h"

#include "shell/mainwindow/TWMainWindowWC.h"
#include "shell/mainwindow/TWMainWindowWindow.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

namespace tw {
namespace {

// A hidden main window is passed over like a missing one, so callers must accept a null parent.
QWidget* dialogParent() {
    TWMainWindowWC* controller = TWMainWindowWC::sharedInstance();
    return controller && controller->window()->isVisible() ? controller->window() : nullptr;
}

void configure(QFileDialog& dialog, const FilePanelOptions& options) {
    dialog.setWindowTitle(QString::fromStdString(options.title));
    if (!options.prompt.empty()) {
        dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(options.prompt));
    }
    const QStringList filters = QtUserDialogs::nameFilters(options);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        // The first filter holds the allowed types, so the dialog opens on them even when "All
        // Files (*)" is also offered.
        dialog.selectNameFilter(filters.constFirst());
    }
    dialog.setOption(QFileDialog::DontUseNativeDialog);
}

// Blocks until the dialog closes, so every setting must be made before. Only the first selected
// path is returned; cancelling and an empty selection both give nullopt.
std::optional<std::filesystem::path> run(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return std::filesystem::path(dialog.selectedFiles().constFirst().toStdString());
}

} // namespace

std::optional<std::filesystem::path> QtUserDialogs::runSavePanel(const FilePanelOptions& options) {
    QFileDialog dialog(dialogParent());
    configure(dialog, options);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile lets the user type the name of a file that does not exist yet.
    dialog.setFileMode(QFileDialog::AnyFile);
    // Qt adds the suffix to a name typed without one: with "wav" first in the list, "set" becomes
    // "set.wav".
    if (!options.allowedFileTypes.empty()) {
        dialog.setDefaultSuffix(QString::fromStdString(options.allowedFileTypes.front()));
    }
    return run(dialog);
}

QStringList QtUserDialogs::nameFilters(const FilePanelOptions& options) {
    if (options.allowedFileTypes.empty()) {
        return {};
    }
    QStringList patterns;
    for (const std::string& type : options.allowedFileTypes) {
        patterns << QStringLiteral("*.") + QString::fromStdString(type);
    }
    const QString allowed = patterns.join(QLatin1Char(' '));
    QStringList filters;
    // With types wav and mp3 and no group name, the filter is the bare "*.wav *.mp3". The
    // two-argument arg() substitutes in a single pass, so a "%2" inside the name stays literal.
    filters << (options.allowedFileTypesName.empty()
                    ? allowed
                    : QStringLiteral("%1 (%2)").arg(QString::fromStdString(options.allowedFileTypesName), allowed));
    if (options.allowsOtherFileTypes) {
        filters << QStringLiteral("All Files (*)");
    }
    return filters;
}

void QtUserDialogs::configureOpenPanel(QFileDialog& dialog, const FilePanelOptions& options) {
    configure(dialog, options);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (options.chooseDirectories) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (!options.startDirectory.empty()) {
        dialog.setDirectory(QString::fromStdString(options.startDirectory.string()));
    }
}

std::optional<std::filesystem::path> QtUserDialogs::runOpenPanel(const FilePanelOptions& options) {
    QFileDialog dialog(dialogParent());
    configureOpenPanel(dialog, options);
    return run(dialog);
}

void QtUserDialogs::runAlert(const AlertOptions& options) {
    QMessageBox box(dialogParent());
    box.setIcon(QMessageBox::Warning);
    box.setText(QString::fromStdString(options.messageText));
    box.setInformativeText(QString::fromStdString(options.informativeText));
    box.addButton(QString::fromStdString(options.defaultButton), QMessageBox::AcceptRole);
    // There is one button, so the result carries no choice and is dropped.
    box.exec();
}

} // namespace tw
