#pragma once

// ReviewPrompt: the review prompt that may be shown once before the
// application ends, as the application delegate asks it on quit.
//
// Threads: main thread.

namespace tw {

class ReviewPrompt {
public:
    virtual ~ReviewPrompt() = default;
    virtual bool shouldShowReviewThisAppScreen() = 0;
    // Shows the prompt modally; returns when the user has closed it.
    virtual void showAsModalInMainWindow() = 0;
};

} // namespace tw
