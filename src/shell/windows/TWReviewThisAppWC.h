#pragma once

// TWReviewThisAppWC: the review prompt, offered once per application version
// when the user quits, no earlier than one day after that version was first
// seen. It offers to write a review, to send feedback, or to dismiss; any of
// the three closes the prompt and then the main window.
//
// State across launches: "pref_lastVersionNumberUsed" (the version seen at
// the latest query), "pref_firstRunDateForThisVersion" (when that version was
// first seen, ISO 8601 in UTC) and "pref_hasShownReviewScren".
//
// Threads: main thread.

#include "shell/shared/ReviewPrompt.h"
#include "platform/SettingsKeys.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

class QPushButton;

namespace tw {

inline constexpr const auto& pref_lastVersionNumberUsed = Settings::lastVersionNumberUsed;
inline constexpr const auto& pref_firstRunDateForThisVersion = Settings::firstRunDateForThisVersion;
inline constexpr const auto& pref_hasShownReviewScren = Settings::hasShownReviewScren;

class TWReviewThisAppWC {
public:
    static constexpr double kSecondsBeforeDue = 86400.0;

    static TWReviewThisAppWC& sharedInstance();
    // Quit and tests: drops the instance and its window.
    static void releaseSharedInstance();

    // Due when this version was seen before, the prompt has not been shown
    // for it, and strictly more than a day has passed since it was first
    // seen. The first query for a version records it and is never due.
    static bool shouldShowReviewThisAppScreen();
    // The rule on an explicit version and time (seconds since the Unix epoch).
    static bool shouldShowReviewThisAppScreen(const std::string& version, double nowUnixSeconds);
    // Marks the prompt shown, then shows it as a sheet on the main window and
    // returns when the user has closed it.
    static void showAsModalInMainWindow();

    void btnPress_WriteReview();
    void btnPress_SendFeedback();
    void btnPress_Dismiss();
    // Ends the prompt and closes the main window.
    void shouldCloseNow();

    // The prompt while it is shown, else null (tests press its buttons).
    QDialog* dialog() const { return dialog_.data(); }

private:
    TWReviewThisAppWC() = default;
    QPointer<QDialog> dialog_;
};

// The prompt as the application delegate asks it on quit.
class TWReviewThisAppPrompt : public ReviewPrompt {
public:
    bool shouldShowReviewThisAppScreen() override { return TWReviewThisAppWC::shouldShowReviewThisAppScreen(); }
    void showAsModalInMainWindow() override { TWReviewThisAppWC::showAsModalInMainWindow(); }
};

} // namespace tw
