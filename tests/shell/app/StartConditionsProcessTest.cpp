// The real program started where it cannot or must not run: a second start
// beside a running one brings that one forward and ends without starting
// anything; a start after a crashed one (kill -9) runs; a start with no
// display says so in one line and ends with a failure status instead of
// aborting.

#include "shell/app/SingleInstance.h"
#include "support/JackServerName.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <filesystem>

namespace tw::test {
namespace {

// The program's environment: every folder in `home`, no JACK server, the
// given platform (none: the environment's choice is removed).
QProcessEnvironment programEnvironment(const TempDir& home, const QString& platform) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "TARNWAVE_LOG_LEVEL"}) {
        env.remove(QString::fromLatin1(name));
    }
    if (!platform.isEmpty()) {
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    }
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
        env.insert(QString::fromLatin1(name), QString::fromStdString((home.path() / name).string()));
    }
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(home.path().string()));
    env.insert(QStringLiteral("HOME"), QString::fromStdString(home.path().string()));
    env.insert(QStringLiteral("JACK_NO_START_SERVER"), QStringLiteral("1"));
    env.insert(QStringLiteral("JACK_DEFAULT_SERVER"), QString::fromStdString(ownJackServerName("none")));
    env.insert(QStringLiteral("TARNWAVE_LOG_LEVEL"), QStringLiteral("notice"));
    return env;
}

void start(QProcess& process, const QProcessEnvironment& env) {
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral(TW_TARNWAVE_EXECUTABLE), {});
    ASSERT_TRUE(process.waitForStarted(10000));
}

// Reads the running program's output until it holds `text` (true) or the
// program ends or a generous deadline passes (false).
bool waitForOutput(QProcess& process, QByteArray& output, const QByteArray& text) {
    QElapsedTimer timer;
    timer.start();
    while (!output.contains(text)) {
        if (timer.elapsed() > 60000 || process.state() != QProcess::Running) {
            output += process.readAll();
            return output.contains(text);
        }
        process.waitForReadyRead(200);
        output += process.readAll();
    }
    return true;
}

// Launching has finished once the settings file is there.
bool waitUntilLaunched(const TempDir& home, QProcess& process) {
    const std::filesystem::path settings = home.path() / "XDG_CONFIG_HOME" / "Tarnwave" / "Preferences.plist";
    QElapsedTimer timer;
    timer.start();
    while (!std::filesystem::exists(settings)) {
        if (timer.elapsed() > 60000 || process.state() != QProcess::Running) {
            return false;
        }
        QThread::msleep(100);
    }
    QThread::msleep(500);
    return process.state() == QProcess::Running;
}

void quit(QProcess& process) {
    process.terminate();
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
}

TEST(StartConditionsProcessTest, ASecondStartBringsTheRunningOneForwardAndEnds) {
    TempDir home("tarnwave-second-start");
    const QProcessEnvironment env = programEnvironment(home, QStringLiteral("offscreen"));
    QProcess first;
    start(first, env);
    ASSERT_TRUE(waitUntilLaunched(home, first)) << first.readAll().toStdString();

    QProcess second;
    start(second, env);
    ASSERT_TRUE(second.waitForFinished(30000)) << "the second start kept running";
    const QString said = QString::fromUtf8(second.readAll());
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("already running"))) << said.toStdString();
    // It said only that: it made no window and opened no outputs.
    EXPECT_EQ(said.trimmed().count(QLatin1Char('\n')), 0) << said.toStdString();

    QByteArray firstOutput;
    EXPECT_TRUE(waitForOutput(first, firstOutput, "bringing the window forward")) << firstOutput.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
    quit(first);
}

TEST(StartConditionsProcessTest, AStartAfterACrashedInstanceRuns) {
    TempDir home("tarnwave-after-crash");
    const QProcessEnvironment env = programEnvironment(home, QStringLiteral("offscreen"));
    QProcess crashed;
    start(crashed, env);
    ASSERT_TRUE(waitUntilLaunched(home, crashed));
    crashed.kill(); // SIGKILL: its lock and socket file stay behind as they were
    ASSERT_TRUE(crashed.waitForFinished(10000));

    QProcess next;
    start(next, env);
    QThread::msleep(3000);
    EXPECT_EQ(next.state(), QProcess::Running) << next.readAll().toStdString();

    // And it answers the start after it in turn.
    QProcess third;
    start(third, env);
    ASSERT_TRUE(third.waitForFinished(30000));
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_TRUE(third.readAll().contains("brought to the front"));
    quit(next);
}

// Runs with their own settings folders do not meet: each holds its own lock.
TEST(StartConditionsProcessTest, InstancesAreCountedPerSettingsFolder) {
    TempDir runtime("tarnwave-runtime");
    TempDir one("tarnwave-config-one");
    TempDir two("tarnwave-config-two");
    SingleInstance first(one.path(), runtime.path());
    SingleInstance other(two.path(), runtime.path());
    EXPECT_EQ(first.acquire(), SingleInstance::Start::First);
    EXPECT_EQ(other.acquire(), SingleInstance::Start::First);
    EXPECT_NE(first.lockPath(), other.lockPath());
    EXPECT_NE(first.socketPath(), other.socketPath());
    EXPECT_EQ(SingleInstance(one.path() / ".", runtime.path()).lockPath(), first.lockPath());
    EXPECT_EQ(first.lockPath().parent_path(), runtime.path());
}

struct NoDisplayCase {
    const char* name;
    bool displaySet; // to a display that nothing serves
};

// A display number that no X server on this machine serves (other programs
// start virtual servers meanwhile, so no fixed number will do).
QString displayNobodyServes() {
    for (int n = 60000; n < 65000; ++n) {
        const std::string number = std::to_string(n);
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + number) &&
            !std::filesystem::exists("/tmp/.X" + number + "-lock")) {
            return QString::fromStdString(":" + number);
        }
    }
    return QStringLiteral(":65535");
}

void PrintTo(const NoDisplayCase& c, std::ostream* os) {
    *os << c.name;
}

class NoDisplayTest : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(NoDisplayTest, SaysSoInOneLineAndFails) {
    TempDir home("tarnwave-no-display");
    QProcessEnvironment env = programEnvironment(home, QString());
    if (GetParam().displaySet) {
        env.insert(QStringLiteral("DISPLAY"), displayNobodyServes());
    }
    QProcess process;
    start(process, env);
    ASSERT_TRUE(process.waitForFinished(60000));
    const QString said = QString::fromUtf8(process.readAll()).trimmed();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << said.toStdString();
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_TRUE(said.contains(QStringLiteral("no display could be opened"))) << said.toStdString();
    EXPECT_EQ(said.count(QLatin1Char('\n')), 0) << said.toStdString();
    // Nothing was written: no settings, no crash report.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "XDG_CONFIG_HOME" / "Tarnwave" / "Preferences.plist"));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "XDG_STATE_HOME" / "Tarnwave" / "CrashReports"));
}

INSTANTIATE_TEST_SUITE_P(Displays, NoDisplayTest,
                         ::testing::Values(NoDisplayCase{"NotSet", false}, NoDisplayCase{"Gone", true}),
                         [](const ::testing::TestParamInfo<NoDisplayCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace tw::test
