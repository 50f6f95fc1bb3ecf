#pragma once

// The framework's test fixture: every XDG folder in a temporary folder,
// settings in memory, a hand-pumped main thread, the event log in memory and
// the application's built-in identity. Everything is put back afterwards.

#include "QYCrashAndUpdate/QYCrashReporter.h"
#include "QYCrashAndUpdate/QYEventLog.h"
#include "QYCrashAndUpdate/QYMainBundle.h"
#include "platform/MainThread.h"
#include "platform/UserDefaults.h"
#include "support/EnvOverride.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace tw::test {

class QYFrameworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        UserDefaults::resetStandard({});
        MainThread::install(mainThread_);
        MainThread::setMainThread(std::this_thread::get_id());
        QYMainBundle::setInfoDictionary(QYMainBundle::defaultInfoDictionary());
        QYEventLog::resetForTesting();
        QYEventLog::installStore(eventLog_);
        QYCrashReporter::setWindowOpener(nullptr);
    }
    void TearDown() override {
        QYCrashReporter::setWindowOpener(nullptr);
        QYEventLog::installStore(nullptr);
        QYEventLog::resetForTesting();
        QYMainBundle::setInfoDictionary(QYMainBundle::defaultInfoDictionary());
        MainThread::install(nullptr);
        UserDefaults::resetStandard({});
    }

    // Runs posted main-thread work (and extra, e.g. Qt events) until done()
    // holds; false when it never did within a generous limit.
    bool pumpUntil(const std::function<bool()>& done, const std::function<void()>& extra = {}) {
        const auto step = [&] {
            mainThread_->pump();
            if (extra) {
                extra();
            }
        };
        step();
        return waitUntil(done, std::chrono::seconds(30), step);
    }

    TempDir temp_{"qy-test"};
    EnvOverride stateHome_{"XDG_STATE_HOME", (temp_.path() / "state").string()};
    EnvOverride dataHome_{"XDG_DATA_HOME", (temp_.path() / "data").string()};
    EnvOverride configHome_{"XDG_CONFIG_HOME", (temp_.path() / "config").string()};
    EnvOverride cacheHome_{"XDG_CACHE_HOME", (temp_.path() / "cache").string()};
    EnvOverride runtimeDir_{"XDG_RUNTIME_DIR", (temp_.path() / "runtime").string()};
    std::shared_ptr<ManualMainThread> mainThread_ = std::make_shared<ManualMainThread>();
    std::shared_ptr<EventLogMemoryStore> eventLog_ = std::make_shared<EventLogMemoryStore>();
};

} // namespace tw::test
