// The real program under a virtual X server: it shows its main window, and a
// termination request with nothing playing ends it with status 0, leaving no
// crash report behind.

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <filesystem>

namespace tw::test {
namespace {

TEST(ApplicationProcessTest, StartsShowsItsWindowAndQuitsCleanly) {
    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    ASSERT_FALSE(xvfbRun.isEmpty()) << "xvfb-run is needed (package xvfb)";
    TempDir home("tarnwave-process");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
        env.insert(QString::fromLatin1(name), QString::fromStdString((home.path() / name).string()));
    }
    env.insert(QStringLiteral("HOME"), QString::fromStdString(home.path().string()));
    // Keep the program off any JACK server the other suites start and stop
    // meanwhile: it plays to no device here either way.
    env.insert(QStringLiteral("JACK_NO_START_SERVER"), QStringLiteral("1"));
    env.insert(QStringLiteral("JACK_DEFAULT_SERVER"), QStringLiteral("tarnwave-process-test-none"));

    // The program runs in the background of a small script so that the
    // termination request goes to the program, not to xvfb-run.
    const QString script = QStringLiteral(
        "\"$TW_APP\" & pid=$!; "
        "for i in $(seq 1 300); do grep -q 'Main window shown' \"$TW_LOG\" 2>/dev/null && break; sleep 0.1; done; "
        "sleep 1; kill -TERM $pid; wait $pid; echo \"exit=$?\"");
    env.insert(QStringLiteral("TW_APP"), QStringLiteral(TW_TARNWAVE_EXECUTABLE));
    const QString log = QString::fromStdString((home.path() / "app.log").string());
    env.insert(QStringLiteral("TW_LOG"), log);

    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(xvfbRun, {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1280x800x24"),
                            QStringLiteral("sh"), QStringLiteral("-c"),
                            QStringLiteral("exec > \"$TW_LOG\" 2>&1; ") + script});
    ASSERT_TRUE(process.waitForStarted(10000));
    ASSERT_TRUE(process.waitForFinished(120000)) << "the program did not end";
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString output = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(output.contains(QStringLiteral("Main window shown"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("exit=0"))) << output.toStdString();

    const std::filesystem::path crashes = home.path() / "XDG_STATE_HOME" / "Tarnwave" / "CrashReports";
    if (std::filesystem::exists(crashes)) {
        EXPECT_TRUE(std::filesystem::is_empty(crashes));
    }
}

} // namespace
} // namespace tw::test
