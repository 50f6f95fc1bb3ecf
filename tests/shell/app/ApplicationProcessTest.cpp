// The real program under a virtual X server: it shows its main window, a
// termination signal ends it with status 0 (at once, also while a deck
// plays), leaving no crash report behind, and by default it prints no
// developer lines.

#include "support/AudioFixtures.h"
#include "support/JackServerName.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <filesystem>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace tw::test {
namespace {

struct ProgramRun {
    QString output;
    std::filesystem::path crashes;
};

// Starts the program with a scratch home, waits until it has finished
// launching (its settings file appears), sends SIGTERM and collects what it
// printed. `environment` adds variables; `commands` (lines of the bench
// remote, see BenchHook.h) are sent once it has launched, two seconds before
// the signal. A program still running three seconds after the signal is
// killed and says "still running".
ProgramRun runAndTerminate(const TempDir& home, const std::vector<std::pair<QString, QString>>& environment,
                           const std::string& commands = {}) {
    ProgramRun run;
    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    EXPECT_FALSE(xvfbRun.isEmpty()) << "xvfb-run is needed (package xvfb)";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("TARNWAVE_LOG_LEVEL"));
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
        env.insert(QString::fromLatin1(name), QString::fromStdString((home.path() / name).string()));
    }
    env.insert(QStringLiteral("HOME"), QString::fromStdString(home.path().string()));
    // Keep the program off any JACK server the other suites start and stop
    // meanwhile: it plays to no device here either way.
    env.insert(QStringLiteral("JACK_NO_START_SERVER"), QStringLiteral("1"));
    env.insert(QStringLiteral("JACK_DEFAULT_SERVER"), QString::fromStdString(ownJackServerName("none")));
    for (const auto& [name, value] : environment) {
        env.insert(name, value);
    }

    // The program runs in the background of a small script so that the
    // termination request goes to the program, not to xvfb-run. The settings
    // file is written once launching has finished.
    const std::filesystem::path settings = home.path() / "XDG_CONFIG_HOME" / "Tarnwave" / "Preferences.plist";
    std::filesystem::remove(settings);
    if (!commands.empty()) {
        const std::filesystem::path fifo = home.path() / "remote.fifo";
        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        env.insert(QStringLiteral("TARNWAVE_BENCH_FIFO"), QString::fromStdString(fifo.string()));
        env.insert(QStringLiteral("TW_COMMANDS"), QString::fromStdString(commands));
    }
    const QString script = QStringLiteral(
        "\"$TW_APP\" & pid=$!; "
        "for i in $(seq 1 300); do test -f \"$TW_SETTINGS\" && break; sleep 0.1; done; "
        "if [ -n \"$TW_COMMANDS\" ]; then printf '%s' \"$TW_COMMANDS\" > \"$TARNWAVE_BENCH_FIFO\"; sleep 2; fi; "
        "sleep 1; kill -TERM $pid; "
        "for i in $(seq 1 30); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done; "
        "if kill -0 $pid 2>/dev/null; then echo 'still running'; kill -KILL $pid; fi; "
        "wait $pid; echo \"exit=$?\"");
    env.insert(QStringLiteral("TW_APP"), QStringLiteral(TW_TARNWAVE_EXECUTABLE));
    env.insert(QStringLiteral("TW_SETTINGS"), QString::fromStdString(settings.string()));
    const QString log = QString::fromStdString((home.path() / "app.log").string());
    env.insert(QStringLiteral("TW_LOG"), log);

    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(xvfbRun, {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1280x800x24"),
                            QStringLiteral("sh"), QStringLiteral("-c"),
                            QStringLiteral("exec > \"$TW_LOG\" 2>&1; ") + script});
    EXPECT_TRUE(process.waitForStarted(10000));
    EXPECT_TRUE(process.waitForFinished(120000)) << "the program did not end";
    QFile file(log);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    run.output = QString::fromUtf8(file.readAll());
    run.crashes = home.path() / "XDG_STATE_HOME" / "Tarnwave" / "CrashReports";
    return run;
}

TEST(ApplicationProcessTest, StartsShowsItsWindowAndQuitsCleanly) {
    TempDir home("tarnwave-process");
    const ProgramRun run = runAndTerminate(home, {{QStringLiteral("TARNWAVE_LOG_LEVEL"), QStringLiteral("debug")}});
    EXPECT_TRUE(run.output.contains(QStringLiteral("Main window shown"))) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("exit=0"))) << run.output.toStdString();
    if (std::filesystem::exists(run.crashes)) {
        EXPECT_TRUE(std::filesystem::is_empty(run.crashes));
    }
}

TEST(ApplicationProcessTest, ATerminationSignalWhileADeckPlaysEndsItAtOnceAndSavesTheSettings) {
    TempDir home("tarnwave-process-playing");
    const std::filesystem::path track = makeSineWav(home.path(), {.seconds = 30.0}, "long.wav");
    const ProgramRun run = runAndTerminate(home, {{QStringLiteral("TARNWAVE_LOG_LEVEL"), QStringLiteral("debug")}},
                                           "load L " + track.string() + "\nplay L 1\n");
    EXPECT_FALSE(run.output.contains(QStringLiteral("still running"))) << run.output.toStdString();
    EXPECT_TRUE(run.output.contains(QStringLiteral("exit=0"))) << run.output.toStdString();
    EXPECT_TRUE(std::filesystem::exists(home.path() / "XDG_CONFIG_HOME" / "Tarnwave" / "Preferences.plist"));
}

TEST(ApplicationProcessTest, ByDefaultTheConsoleShowsNoDeveloperLines) {
    TempDir home("tarnwave-process-quiet");
    const ProgramRun run = runAndTerminate(home, {});
    EXPECT_TRUE(run.output.contains(QStringLiteral("exit=0"))) << run.output.toStdString();
    for (const char* developerLine : {"DJ APPLICATION!!!!", "Main window shown", "QYCrashReporter error"}) {
        EXPECT_FALSE(run.output.contains(QString::fromUtf8(developerLine)))
            << developerLine << " in:\n" << run.output.toStdString();
    }
}

} // namespace
} // namespace tw::test
