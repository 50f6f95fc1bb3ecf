#pragma once

// SettingsWriter: writes the settings file for controls that change many
// times a second (the preference sliders). A change is written at most once a
// second, and at once when flush() is called (the preferences window closing,
// the program quitting); every write runs on the writer's own worker thread,
// so dragging a slider never waits for the disk.
//
// Threads: noteChange, flush and flushAndWait on the main thread; the
// writes themselves on the worker (UserDefaults::saveSnapshot).

#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

namespace tw {

class UserDefaults;

class SettingsWriter : public QObject {
public:
    static constexpr int kMinWriteIntervalMs = 1000;
    // How long the quit waits for the last write.
    static constexpr int kQuitWaitMs = 5000;

    // The writer of UserDefaults::standard(); made on first use, owned by the application object.
    static SettingsWriter& shared();

    // A value was stored with setWithoutSaving: it is written within a second.
    void noteChange();
    // Writes what is unsaved now (on the worker).
    void flush();
    // Quit: flushes and waits for the worker, up to timeoutMs. True when every write ended.
    bool flushAndWait(int timeoutMs = kQuitWaitMs);

    // Writes started so far (tests count them).
    int writesStarted() const { return writesStarted_; }
    bool isWritePending() const { return timer_.isActive(); }

private:
    SettingsWriter();

    QTimer timer_;
    QThreadPool worker_;
    int writesStarted_ = 0;
};

} // namespace tw
