/*
 * Gathers rapid setting changes into few writes: noteChange arms a timer, whose timeout calls
 * flush, which queues a snapshot on the single worker thread.
 */
#include "shell/preferences/SettingsWriter.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>

#include <string>

namespace tw {

SettingsWriter& SettingsWriter::shared() {
    // The QPointer turns null when the application object deletes the writer, so no dangling
    // pointer is kept.
    static QPointer<SettingsWriter> writer;
    if (!writer) {
        writer = new SettingsWriter;
    }
    return *writer;
}

SettingsWriter::SettingsWriter() : QObject(QCoreApplication::instance()) {
    worker_.setMaxThreadCount(1); // writes one after another, in order
    timer_.setSingleShot(true);
    timer_.setInterval(kMinWriteIntervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] { flush(); });
}

void SettingsWriter::noteChange() {
    // A running timer is not restarted; otherwise a continuous drag would keep postponing the
    // write.
    if (!timer_.isActive()) {
        timer_.start();
    }
}

void SettingsWriter::flush() {
    timer_.stop();
    UserDefaults* store = &UserDefaults::standard();
    if (!store->hasUnsavedChanges()) {
        return;
    }
    ++writesStarted_;
    worker_.start([store] {
        if (std::string error; !store->saveSnapshot(&error)) {
            QYLogLevel(kQYLogLevelWarning, "Could not save the settings: %s", error.c_str());
        }
    });
}

bool SettingsWriter::flushAndWait(int timeoutMs) {
    // Even with nothing unsaved, earlier queued writes are still waited for.
    flush();
    return worker_.waitForDone(timeoutMs);
}

} // namespace tw
