// Whole-process CPU while two streamed MP3 decks play in real time as a DJ
// works them, next to ffmpeg doing comparable work in real time in the same
// minute, printed side by side with where the engine's time went.
//
//   TwoDeckCpuTool [SECONDS]      (default 60)
//
// The decks: deck 1 with pitch lock at +4 %, deck 2 with the flanger, both
// with the three-band EQ; the output is pulled in 256-frame blocks at the pace
// of a 44100 Hz device (a ManualAudioBackend on a paced thread, the "callback"
// below); one thread moves the cross-fade gains and EQ every 20 ms, another
// reads positions and levels at 60 Hz, as the deck views do.
// ffmpeg: the same two files read in real time (-re), a tempo change, six EQ
// bands, a flanger and a two-input mix, output discarded.
// CPU is user + system time over wall time, in percent of one core. Each
// thread's wake-ups a second are printed beside it: on a mostly idle machine
// a wake-up costs tens of microseconds, so they are a large part of the
// figure.

#include "engine/api/DJAudioRef.h"
#include "engine/util/EngineLog.h"

#include "EngineToolSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr unsigned long kBlockFrames = 256;
constexpr double kRateHz = 44100.0;
constexpr auto kControlPeriod = std::chrono::milliseconds(20);
constexpr auto kViewPeriod = std::chrono::microseconds(16667);
constexpr long kMixSampleEvery = 8;

double cpuSeconds(const rusage& u) {
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return cpuSeconds(u);
}

struct ThreadCpu {
    std::string name;
    double seconds = 0.0;
    long switches = 0; // voluntary context switches: the thread's wake-ups
};

long voluntarySwitches(const std::filesystem::path& task) {
    std::ifstream status(task / "status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            return std::stol(line.substr(line.find(':') + 1));
        }
    }
    return 0;
}

double threadCpuNow() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// CPU seconds of each thread of this process, by thread id, from /proc.
std::map<long, ThreadCpu> threadCpuSeconds() {
    std::map<long, ThreadCpu> out;
    const double tick = double(sysconf(_SC_CLK_TCK));
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(close + 2));
        std::string field;
        std::vector<std::string> fields;
        while (rest >> field) {
            fields.push_back(field);
        }
        // After the name: state is field 3, utime 14 and stime 15 (1-based, whole line).
        if (fields.size() > 12) {
            const auto open = line.find('(');
            out[std::stol(entry.path().filename().string())] =
                ThreadCpu{line.substr(open + 1, close - open - 1), (std::stod(fields[11]) + std::stod(fields[12])) / tick,
                          voluntarySwitches(entry.path())};
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    if (!(seconds > 0.0)) {
        std::fprintf(stderr, "usage: TwoDeckCpuTool [SECONDS]\n");
        return 2;
    }
    const std::filesystem::path dir = tw::bench::makeScratchFolder("tw-cpu");
    if (dir.empty()) {
        return 1;
    }
    const auto first = dir / "first.mp3";
    const auto second = dir / "second.mp3";
    const std::string length = std::to_string(int(seconds) + 30);
    // Music-like material: a chord with some noise.
    for (const auto& [file, base] : {std::pair{first, 110}, std::pair{second, 147}}) {
        const std::string b = std::to_string(base);
        if (!tw::bench::makeMp3("aevalsrc=0.3*sin(" + b + "*2*PI*t)+0.2*sin(" + std::to_string(base * 5 / 4) +
                                    "*2*PI*t)+0.1*sin(" + std::to_string(base * 3 / 2) +
                                    "*2*PI*t)+0.05*(random(0)-0.5):s=44100:d=" + length,
                                file, "TwoDeckCpuTool")) {
            return 1;
        }
    }

    tw::setEngineLogSink([](std::string_view) {});
    const tw::bench::ManualEngine engine = tw::bench::startEngineOnManualDevice();
    if (engine.backend == nullptr) {
        return 1;
    }
    tw::ManualAudioBackend* backend = engine.backend;
    const int stream = engine.stream;

    auto deckA = tw::DJAudioRef::initWithFile(first.string(), true);
    auto deckB = tw::DJAudioRef::initWithFile(second.string(), true);
    if (!deckA || !deckB) {
        return 1;
    }
    deckA->setSpeedPitchLocked(true);
    deckA->setSpeed(1.04f);
    deckB->setFlangerOn(true);
    for (int band = 0; band < 3; ++band) {
        deckA->setEQ(band, 0.5f);
        deckB->setEQ(band, 0.5f);
    }
    deckA->play();
    deckB->play();

    // ffmpeg in the same minute.
    const std::string filters = "[0:a]atempo=1.04,equalizer=f=100:t=q:w=1:g=2,equalizer=f=1000:t=q:w=1:g=-2,"
                                "equalizer=f=8000:t=q:w=1:g=1[a];"
                                "[1:a]flanger,equalizer=f=100:t=q:w=1:g=-1,equalizer=f=1000:t=q:w=1:g=1,"
                                "equalizer=f=8000:t=q:w=1:g=-2[b];[a][b]amix=inputs=2";
    const std::string secondsText = std::to_string(seconds);
    const pid_t ffmpeg = fork();
    if (ffmpeg == 0) {
        execlp("ffmpeg", "ffmpeg", "-v", "error", "-nostdin", "-re", "-i", first.c_str(), "-re", "-i",
               second.c_str(), "-filter_complex", filters.c_str(), "-t", secondsText.c_str(), "-f", "null", "-",
               static_cast<char*>(nullptr));
        _exit(127);
    }

    std::atomic<bool> done{false};
    std::atomic<long> controlTid{0};
    std::atomic<long> viewTid{0};
    std::thread controls([&] {
        controlTid.store(long(gettid()));
        for (int step = 0; !done.load(); ++step) {
            const float wave = float(std::sin(step * 0.05));
            deckA->setGain(0.5f + 0.5f * wave);
            deckB->setGain(0.5f - 0.5f * wave);
            deckA->setEQ(step % 3, 0.5f + 0.3f * wave);
            deckB->setEQ(step % 3, 0.5f - 0.3f * wave);
            std::this_thread::sleep_for(kControlPeriod);
        }
    });
    std::thread views([&] {
        viewTid.store(long(gettid()));
        float sink = 0.0f;
        while (!done.load()) {
            sink += deckA->currentTimePos() + deckB->currentTimePos() + deckA->averageNow() + deckB->averageNow();
            std::this_thread::sleep_for(kViewPeriod);
        }
        std::fprintf(stderr, "%s", sink < 0.0f ? " " : "");
    });

    const auto threadsBefore = threadCpuSeconds();
    const double cpuBefore = processCpuSeconds();
    const auto wallStart = std::chrono::steady_clock::now();
    double callbackCpu = 0.0;
    double mixCpu = 0.0;
    long callbackTid = 0;
    std::thread callback([&] {
        callbackTid = long(gettid());
        std::vector<float> block(2 * kBlockFrames);
        const long blocks = long(seconds * kRateHz / double(kBlockFrames));
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        const long periodNs = long(1e9 * double(kBlockFrames) / kRateHz);
        const double cpuStart = threadCpuNow();
        for (long i = 0; i < blocks; ++i) {
            // One block in kMixSampleEvery is timed on its own: the engine's
            // mixing, apart from what waking up for each block costs.
            if (i % kMixSampleEvery == 0) {
                const double before = threadCpuNow();
                backend->Pull(stream, block.data(), kBlockFrames);
                mixCpu += double(kMixSampleEvery) * (threadCpuNow() - before);
            } else {
                backend->Pull(stream, block.data(), kBlockFrames);
            }
            next.tv_nsec += periodNs;
            while (next.tv_nsec >= 1000000000L) {
                next.tv_nsec -= 1000000000L;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
        callbackCpu = threadCpuNow() - cpuStart;
    });
    callback.join();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double cpu = processCpuSeconds() - cpuBefore;
    const auto threadsAfter = threadCpuSeconds();
    done.store(true);
    controls.join();
    views.join();

    int status = 0;
    rusage ffmpegUsage{};
    wait4(ffmpeg, &status, 0, &ffmpegUsage);
    const bool ffmpegOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;

    std::printf("Two streamed MP3 decks for %.0f s in real time (pitch lock, flanger, EQ, cross-fade moves)\n", wall);
    std::printf("  %-34s %6.2f %% of a core\n", "Tarnwave, whole process", 100.0 * cpu / wall);
    std::printf("  %-34s %6.2f %% of a core%s\n", "ffmpeg, comparable filter graph",
                100.0 * cpuSeconds(ffmpegUsage) / wall, ffmpegOk ? "" : "  (ffmpeg failed)");
    std::printf("Where Tarnwave's time went (%% of a core, and each thread's wake-ups a second):\n");
    std::printf("  %-34s %6.2f   %6.1f\n", "output callback", 100.0 * callbackCpu / wall,
                double(kRateHz) / double(kBlockFrames));
    std::printf("  %-34s %6.2f\n", "  mixing the blocks", 100.0 * mixCpu / wall);
    std::printf("  %-34s %6.2f\n", "  waking up for each block", 100.0 * (callbackCpu - mixCpu) / wall);
    double others = 0.0;
    double otherWakes = 0.0;
    struct Row {
        double used;
        std::string name;
        double wakes;
        bool operator<(const Row& other) const { return used < other.used; }
    };
    std::vector<Row> engineThreads;
    for (const auto& [tid, after] : threadsAfter) {
        const auto before = threadsBefore.find(tid);
        const bool known = before != threadsBefore.end();
        const double used = after.seconds - (known ? before->second.seconds : 0.0);
        const double wakes = double(after.switches - (known ? before->second.switches : 0)) / wall;
        if (tid == callbackTid) {
            continue;
        }
        if (tid == controlTid.load() || tid == viewTid.load()) {
            others += used;
            otherWakes += wakes;
            continue;
        }
        engineThreads.push_back(Row{used, after.name + " (" + std::to_string(tid) + ")", wakes});
    }
    std::sort(engineThreads.rbegin(), engineThreads.rend());
    for (const Row& row : engineThreads) {
        if (row.used > 0.0) {
            std::printf("  %-34s %6.2f   %6.1f\n", row.name.c_str(), 100.0 * row.used / wall, row.wakes);
        }
    }
    std::printf("  %-34s %6.2f   %6.1f\n", "control and view threads of this tool", 100.0 * others / wall,
                otherWakes);

    deckA.reset();
    deckB.reset();
    tw::DJAudioEngine::shutdownForTesting();
    std::filesystem::remove_all(dir);
    return ffmpegOk ? 0 : 1;
}
