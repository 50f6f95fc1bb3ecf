#pragma once

// TWRecordButtonVC: the recording panel at the top of the mixer centre; one
// shared instance, made on first use, whose view the mixer embeds. It shows
// the next (or current) file's name and the elapsed time, records the master
// mix through the engine to a file that never replaces an existing one, and
// opens the chooser (TWRecordChooseFileVC) for folder, name and extension.
// The record button always shows the engine's real state; a start that
// cannot happen leaves it off with the reason in the time line.
//
// Threads: main thread only.

#include "decks/mixer/RecordingRefreshTimer.h"
#include "decks/mixer/TWRecordButtonBGView.h"
#include "decks/support/TWViewController.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include "engine/api/RecordingFiles.h"
#include "platform/MainThread.h"

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tw {

// The round record switch: red when on.
class TWRecordToggle : public QAbstractButton {
public:
    explicit TWRecordToggle(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The chooser of the recording folder, base name and extension, shown as a
// popup under the select-file button. Each change is stored at once.
class TWRecordChooseFileVC : public TWViewController {
public:
    TWRecordChooseFileVC() = default;

    void setupUIFromPrefs();
    void chooseButtonPressed();
    void fileNameChanged();
    void fileExtensionChanged();
    void btnPress_Reveal();

    // Null until the view is built.
    QLineEdit* tf_fileName() const { return fileName_.data(); }
    QLabel* tf_folderPath() const { return folderPath_.data(); }
    QComboBox* popup_fileExtension() const { return extension_.data(); }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    QPointer<QLineEdit> fileName_;
    QPointer<QLabel> folderPath_;
    QPointer<QComboBox> extension_;
};

class TWRecordButtonVC : public TWViewController {
public:
    static TWRecordButtonVC& sharedInstance();
    // Quit and tests: drops the shared instance (and its view when not
    // embedded), before the QApplication goes away.
    static void releaseSharedInstance();

    ~TWRecordButtonVC() override;

    const std::string& currSavePath() const { return currSavePath_; }
    // Null until the view is built.
    QLabel* lbl_filename() const { return filename_.data(); }
    QLabel* lbl_time() const { return time_.data(); }
    QAbstractButton* btn_selectFile() const { return selectFile_.data(); }
    TWRecordToggle* btn_toggleRecord() const { return toggle_.data(); }
    // The panel's background, which sizes the two text lines.
    TWRecordButtonBGView* buttonBGView() const { return background_.data(); }
    // The chooser, made on the first press of the select-file button.
    TWRecordChooseFileVC* chooser() const { return chooser_.get(); }
    bool isChooserShowing() const;

    // Works out the next file's path and shows its name; when the chosen
    // folder cannot be used, the time line says so and where takes go instead.
    void setupFilePathFromPrefs();
    // The record button's action, after the button changed its state.
    void btnPress_ToggleRecord();
    void btnPress_SelectFile();
    // The chooser closed: its settings apply to the next recording.
    void chooserDidClose();
    // Shows the elapsed time; again every 0.2 s while the engine records.
    void timerUpdate();
    // At start: takes that a crash cut short, left in the recordings folder
    // (and the default one) and held by no living recorder, are made
    // playable and kept under clear names, and the DJ is told once where
    // they are. Answers the kept files.
    std::vector<std::string> keepLeftoverParts();
    // The same on a thread of its own (joining a long take's parts copies
    // them), the DJ told on the main thread when it is done; what the
    // program calls at start.
    void keepLeftoverPartsInBackground();
    // Why the last start failed, empty when it did not.
    const std::string& lastProblem() const { return problem_; }
    // What the time line says while the chosen folder cannot be used (empty when it can).
    const std::string& folderNotice() const { return folderNotice_; }

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    TWRecordButtonVC();
    // Starts at currSavePath_; false (with the reason shown and told) when the
    // engine refuses.
    bool startRecording();
    void showProblem(std::string problem);
    void syncToggleToEngine();
    // The take the panel started has ended: a failure is told in an alert
    // with the files that hold it.
    void reportOutcome();
    // The folders where takes may have been left: the one in use and the default one.
    std::vector<std::filesystem::path> leftoverFolders();
    // Tells the DJ once about recovered takes; answers their files.
    std::vector<std::string> tellRecovered(const std::vector<RecoveredRecording>& recovered);

    std::string currSavePath_;
    std::string problem_;
    std::string folderNotice_;
    QPointer<QLabel> filename_;
    QPointer<QLabel> time_;
    QPointer<QAbstractButton> selectFile_;
    QPointer<TWRecordToggle> toggle_;
    QPointer<TWRecordButtonBGView> background_;
    std::unique_ptr<TWRecordChooseFileVC> chooser_;
    QPointer<QWidget> popup_;
    // Stopped by the user while the engine still finishes the file.
    bool stopping_ = false;
    // A take started here has not been seen to end; the engine's count of
    // finished recordings when it started.
    // The recovery at start, and what its result is posted to.
    std::thread recoveryThread_;
    Lifeline lifeline_;
    bool watchingTake_ = false;
    // Where the take the panel started was to go.
    std::string takePath_;
    unsigned outcomesBefore_ = 0;
    RecordingRefreshTimer refreshTimer_; // runs timerUpdate
};

} // namespace tw
