#pragma once

// WelcomeWindowController: the five-page welcome guide, shown as a sheet on
// the main window and paged with Previous and Next / Done. The page reached
// stays selected for the next opening.
//
// Threads: main thread.

#include <QDialog>
#include <QPointer>
#include <QWidget>

class QPushButton;
class QStackedWidget;

namespace tw {

class WelcomeWindowController {
public:
    static constexpr int kPageCount = 5;

    // Makes the guide on first use, then shows it as a sheet on the main window.
    static void openWindow();
    // The guide, or null before the first openWindow.
    static WelcomeWindowController* sharedInstance();
    static void releaseSharedInstance();

    void previousButtonPressed();
    // On the last page ends the sheet; otherwise shows the next page.
    void nextButtonPressed();
    // Ends the sheet.
    void close();

    int currentPage() const;
    QDialog* window() const { return window_.data(); }
    QPushButton* previousButton() const { return previous_; }
    QPushButton* nextButton() const { return next_; }

private:
    WelcomeWindowController();
    void didSelectPage(int page);

    QPointer<QDialog> window_;
    QStackedWidget* pages_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
};

} // namespace tw
