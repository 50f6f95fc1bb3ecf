#pragma once

// The main of the view benchmarks: a QApplication on the Qt offscreen
// platform (unless the environment names another), settings in memory so the
// user's are left alone, then every benchmark. `setUp` runs once the
// application exists (a main-thread dispatcher, say); `tearDown` after the
// benchmarks, while it still exists.

#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <functional>

namespace tw::bench {

inline int runViewBenchmarks(int argc, char** argv, const std::function<void()>& setUp = {},
                             const std::function<void()>& tearDown = {}) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    tw::UserDefaults::resetStandard({});
    QApplication app(argc, argv);
    if (setUp) {
        setUp();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (tearDown) {
        tearDown();
    }
    return 0;
}

} // namespace tw::bench
