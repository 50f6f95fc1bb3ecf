// The file panels the model's operations show: type choices and the folder
// an open panel starts in, on a real (not shown) Qt file dialog.

#include "shell/app/QtUserDialogs.h"

#include "model/Utils.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>

#include <string>
#include <vector>

namespace tw::test {
namespace {

// QStringList equality counts order as well as content, so each row fixes the sequence of the
// filters: with wav and mp3, the name "Audio Files" and other types allowed, the named filter has
// to come before "All Files (*)".
TEST(FilePanelsTest, TypeChoicesNameTheAllowedTypesFirst) {
    struct Case {
        const char* name;
        std::vector<std::string> types;
        std::string typesName;
        bool others;
        QStringList filters;
    };
    // Without types the expected list is empty even when other types are allowed, so "All Files
    // (*)" is never expected alone. Types without a name give the bare pattern, as in "*.plist".
    const Case cases[] = {
        {"no types", {}, "", false, {}},
        {"no types, others allowed", {}, "", true, {}},
        {"bare types", {"plist"}, "", false, {QStringLiteral("*.plist")}},
        {"named, with all files", {"wav", "mp3"}, "Audio Files", true,
         {QStringLiteral("Audio Files (*.wav *.mp3)"), QStringLiteral("All Files (*)")}},
    };
    for (const Case& c : cases) {
        FilePanelOptions options;
        options.allowedFileTypes = c.types;
        options.allowedFileTypesName = c.typesName;
        options.allowsOtherFileTypes = c.others;
        EXPECT_EQ(QtUserDialogs::nameFilters(options), c.filters) << c.name;
    }
}

TEST(FilePanelsTest, AnOpenPanelStartsInItsFolderShowingTheAllowedTypes) {
    const TempDir music{"tarnwave-file-panels"};
    FilePanelOptions options;
    options.title = "Load Sample Pad Audio File";
    options.prompt = "Choose";
    options.allowedFileTypes = Utils::supportedAudioFiles();
    options.allowedFileTypesName = "Audio Files";
    options.allowsOtherFileTypes = true;
    options.startDirectory = music.path();
    QFileDialog dialog;
    QtUserDialogs::configureOpenPanel(dialog, options);
    // Both paths are made canonical, so a temporary folder reached through a symbolic link still
    // compares equal. The folder has to exist at this point, because canonicalPath() returns an
    // empty string for one that does not.
    EXPECT_EQ(QDir(dialog.directory()).canonicalPath(), QDir(QString::fromStdString(music.path().string())).canonicalPath());
    // A fatal check, because constFirst() below must not be called on an empty list.
    ASSERT_EQ(dialog.nameFilters().size(), 2);
    EXPECT_EQ(dialog.selectedNameFilter(), dialog.nameFilters().constFirst());
    for (const std::string& type : Utils::supportedAudioFiles()) {
        EXPECT_TRUE(dialog.selectedNameFilter().contains(QStringLiteral("*.") + QString::fromStdString(type)))
            << type;
    }
    EXPECT_EQ(dialog.fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Load Sample Pad Audio File"));
}

} // namespace
} // namespace tw::test
