#pragma once

// TWRecordButtonVC: the recording panel at the top of the mixer centre; one
// shared instance, made on first use, whose view the mixer embeds.
//
// Threads: main thread only.

#include "decks/TWViewController.h"

namespace tw {

class TWRecordButtonVC : public TWViewController {
public:
    static TWRecordButtonVC& sharedInstance();
    // Quit and tests: drops the shared instance (and its view when not
    // embedded), before the QApplication goes away.
    static void releaseSharedInstance();

protected:
    QWidget* loadView() override;
};

} // namespace tw
