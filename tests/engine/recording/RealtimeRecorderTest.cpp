// The recorder fed block by block as the output callback feeds it, with real
// files in a temporary folder: temporary parts during the recording and
// their header, a final file of exactly what was recorded with no part left
// behind, stops, limits and splits, the three formats read back with
// ffprobe, a full wait queue, and failures (a folder that cannot be written,
// a final file that cannot be created, a disk that fills up) that keep every
// part written so far.

#include "../PlaybackTestSupport.h"
#include "../RecorderTestSupport.h"

#include "engine/recording/RecordingNames.h"
#include "engine/recording/RecordingRecovery.h"
#include "support/ChildTests.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

namespace tw::test {
namespace {

constexpr std::uint32_t kOneSecondBytes = 352800;
constexpr std::uint32_t kHeaderBytes = 44;

// What the callbacks reported.
class Reports {
public:
    void attach(RealtimeRecorder& recorder) {
        recorder.RegisterWriteStatusCallback([this](RealtimeRecorder&, float fraction) {
            std::lock_guard lock(mutex_);
            status_.push_back(fraction);
        });
        recorder.RegisterWriteErrorCallback([this](RealtimeRecorder&, int code) {
            std::lock_guard lock(mutex_);
            errors_.push_back(code);
        });
    }
    std::vector<float> status() const {
        std::lock_guard lock(mutex_);
        return status_;
    }
    std::vector<int> errors() const {
        std::lock_guard lock(mutex_);
        return errors_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        status_.clear();
        errors_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<float> status_;
    std::vector<int> errors_;
};

// The samples of a WAV file written by the recorder (header of 80 bytes).
std::vector<std::int32_t> wavSamples(const std::filesystem::path& path) {
    const auto bytes = readBytes(path);
    constexpr std::size_t kWavHeaderBytes = 80;
    std::vector<std::int32_t> samples(bytes.size() > kWavHeaderBytes ? (bytes.size() - kWavHeaderBytes) / 4
                                                                     : 0);
    std::memcpy(samples.data(), bytes.data() + kWavHeaderBytes, samples.size() * 4);
    return samples;
}

// Checks that `samples` are the stored test mix from float index `first`.
void expectMix(const std::vector<std::int32_t>& samples, std::uint64_t first, const std::string& what) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(samples[i], storedMixSample(first + i)) << what << " at sample " << i;
    }
}

class RealtimeRecorderTest : public ::testing::Test {
protected:
    void make(std::uint32_t partBytes = kTempPartDataBytes) {
        recorder_ = std::make_unique<RealtimeRecorder>(RealtimeRecorder::Options{partBytes});
        reports_.attach(*recorder_);
    }
    std::string path(const char* name) const { return (dir_ / name).string(); }

    TempDir dir_{"tarnwave-recorder"};
    Reports reports_;
    std::unique_ptr<RealtimeRecorder> recorder_;
};

TEST_F(RealtimeRecorderTest, SixtyOneSecondsMakeThreeTempPartsAndAFinalFileOfExactlyThatLength) {
    make();
    const std::string finalPath = path("Mix.wav");
    ASSERT_EQ(recorder_->StartRecording(finalPath.c_str(), 0.0f, false, 44100.0f), 0);
    EXPECT_TRUE(recorder_->IsRecording());

    feed(*recorder_, 0, floatsFor(61.0), mixSample);
    ASSERT_TRUE(waitForRecorder([&] { return recorder_->RecordTimeElapsed() >= 61.0f; }));
    EXPECT_FLOAT_EQ(recorder_->RecordTimeElapsed(), 61.0f);

    // During the recording: three parts of one take beside the final file.
    const std::vector<std::string> parts = tempPartsIn(dir_.path());
    ASSERT_EQ(parts.size(), 3u);
    for (unsigned n = 1; n <= 3; ++n) {
        const auto part = ParseRecordingTempPartPath(parts[n - 1]);
        ASSERT_TRUE(part) << parts[n - 1];
        EXPECT_EQ(part->base, "Mix");
        EXPECT_EQ(part->number, n);
        EXPECT_EQ(part->take.size(), kRecordingTakeIdChars);
        EXPECT_EQ(part->take, ParseRecordingTempPartPath(parts[0])->take) << "one take";
    }
    const auto part1 = readBytes(dir_ / parts[0]);
    ASSERT_EQ(part1.size(), kHeaderBytes + kTempPartDataBytes) << "a closed part holds 30 s exactly";
    const auto header = MakeTempPartHeader(kTempPartDataBytes);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), part1.begin()));
    EXPECT_EQ(int32At(part1, kHeaderBytes), storedMixSample(0));
    EXPECT_FALSE(std::filesystem::exists(finalPath)) << "the final file is written after the stop";

    EXPECT_EQ(recorder_->StartRecording(path("Other.wav").c_str(), 0.0f, false, 44100.0f),
              RealtimeRecorder::kRecorderErrorAlreadyRecording);

    recorder_->StopRecording();
    EXPECT_TRUE(recorder_->IsRecording()) << "recording until the final file is written";
    waitForRecorderEnd(*recorder_);

    EXPECT_TRUE(tempPartsIn(dir_.path()).empty());
    EXPECT_FALSE(std::filesystem::exists(path("Other.wav")));
    const auto samples = wavSamples(finalPath);
    ASSERT_EQ(samples.size(), floatsFor(61.0));
    expectMix(samples, 0, "final file");
    EXPECT_DOUBLE_EQ(probe(finalPath).durationSeconds, 61.0);
    EXPECT_TRUE(reports_.errors().empty());
    ASSERT_FALSE(reports_.status().empty());
    EXPECT_FLOAT_EQ(reports_.status().back(), 1.0f);
    for (float fraction : reports_.status()) {
        EXPECT_TRUE(fraction >= 0.0f && fraction <= 1.0f) << fraction;
    }
}

TEST_F(RealtimeRecorderTest, AStopWritesEverythingHandedOverBeforeIt) {
    make(kOneSecondBytes);
    const std::string finalPath = path("Mix.wav");
    ASSERT_EQ(recorder_->StartRecording(finalPath.c_str(), 0.0f, false, 44100.0f), 0);
    // 2.3 s handed over at once (the queue holds about three), straddling
    // parts, then the stop before the writer can have stored it.
    std::vector<float> mix(floatsFor(2.3));
    for (std::size_t i = 0; i < mix.size(); ++i) {
        mix[i] = mixSample(i);
    }
    recorder_->AddAudio(mix.data(), unsigned(mix.size()));
    recorder_->StopRecording();
    recorder_->AddAudio(mix.data(), 1024);
    waitForRecorderEnd(*recorder_);

    EXPECT_TRUE(reports_.errors().empty());
    const auto samples = wavSamples(finalPath);
    ASSERT_EQ(samples.size(), mix.size()) << "nothing before the stop lost, nothing after it taken";
    expectMix(samples, 0, "final file");
    EXPECT_TRUE(tempPartsIn(dir_.path()).empty());
}

TEST_F(RealtimeRecorderTest, NotANumberIsStoredAsSilence) {
    make(kOneSecondBytes);
    LogCapture log;
    const std::string finalPath = path("Mix.wav");
    ASSERT_EQ(recorder_->StartRecording(finalPath.c_str(), 0.0f, false, 44100.0f), 0);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float block[] = {0.5f, nan, 1.5f, -1.0f};
    recorder_->AddAudio(block, 4);
    recorder_->StopRecording();
    waitForRecorderEnd(*recorder_);
    EXPECT_EQ(wavSamples(finalPath), (std::vector<std::int32_t>{536870912, 0, 1073741824, -1073741824}));
    EXPECT_TRUE(log.contains("oh noz!!!!!"));
}

TEST_F(RealtimeRecorderTest, StoppingBeforeAnyAudioEndsCleanlyWithoutAnyFile) {
    make(kOneSecondBytes);
    for (int round = 0; round < 3; ++round) {
        reports_.clear();
        ASSERT_EQ(recorder_->StartRecording(path("Mix.m4a").c_str(), 0.0f, false, 44100.0f), 0) << round;
        if (round == 1) {
            // Let the writer open its first part before the stop.
            ASSERT_TRUE(waitForRecorder([&] { return !tempPartsIn(dir_.path()).empty(); }));
        }
        recorder_->StopRecording();
        waitForRecorderEnd(*recorder_);
        EXPECT_TRUE(reports_.errors().empty()) << round;
        ASSERT_FALSE(reports_.status().empty()) << round;
        EXPECT_FLOAT_EQ(reports_.status().back(), 1.0f);
        EXPECT_FLOAT_EQ(recorder_->RecordTimeElapsed(), 0.0f);
        EXPECT_TRUE(std::filesystem::is_empty(dir_.path()))
            << "no part and no empty final file, round " << round;
    }
}

TEST_F(RealtimeRecorderTest, BadPathsAreRefusedOrReportedWithTheFileError) {
    make(kOneSecondBytes);
    EXPECT_EQ(recorder_->StartRecording(nullptr, 0.0f, false, 44100.0f),
              RealtimeRecorder::kRecorderErrorFile);
    EXPECT_EQ(recorder_->StartRecording("", 0.0f, false, 44100.0f), RealtimeRecorder::kRecorderErrorFile);
    EXPECT_FALSE(recorder_->IsRecording());

    // A folder that cannot be written: its parent is a regular file (root
    // may write anywhere else).
    const auto blocker = dir_ / "plain-file";
    std::ofstream(blocker) << "x";
    const std::string finalPath = (blocker / "Mix.m4a").string();
    ASSERT_EQ(recorder_->StartRecording(finalPath.c_str(), 0.0f, false, 44100.0f), 0);
    waitForRecorderEnd(*recorder_);
    EXPECT_EQ(reports_.errors(), std::vector<int>{RealtimeRecorder::kRecorderErrorFile});
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1) << "nothing created";

    // The recorder is ready for the next recording.
    reports_.clear();
    ASSERT_EQ(recorder_->StartRecording(path("Next.wav").c_str(), 0.0f, false, 44100.0f), 0);
    feed(*recorder_, 0, floatsFor(0.5), mixSample);
    recorder_->StopRecording();
    waitForRecorderEnd(*recorder_);
    EXPECT_TRUE(reports_.errors().empty());
    EXPECT_EQ(wavSamples(path("Next.wav")).size(), floatsFor(0.5));
}

// The samples of a kept part (a WAVE file of 44-byte header), after
// checking that its header states exactly what the file holds.
std::vector<std::int32_t> keptPartSamples(const std::filesystem::path& path) {
    const auto bytes = readBytes(path);
    EXPECT_GE(bytes.size(), kHeaderBytes) << path;
    if (bytes.size() < kHeaderBytes) {
        return {};
    }
    EXPECT_EQ(std::uint32_t(int32At(bytes, 40)), bytes.size() - kHeaderBytes) << path << ": data size";
    EXPECT_EQ(std::uint32_t(int32At(bytes, 4)), bytes.size() - 8) << path << ": RIFF size";
    std::vector<std::int32_t> samples((bytes.size() - kHeaderBytes) / 4);
    std::memcpy(samples.data(), bytes.data() + kHeaderBytes, samples.size() * 4);
    return samples;
}

TEST_F(RealtimeRecorderTest, AFinalNameTakenMeanwhileMovesTheTakeToTheNextNumberAndLeavesTheOtherAlone) {
    make(kOneSecondBytes);
    const std::string finalPath = path("Mix.wav");
    ASSERT_EQ(recorder_->StartRecording(finalPath.c_str(), 0.0f, false, 44100.0f), 0);
    feed(*recorder_, 0, floatsFor(2.5), mixSample);
    std::filesystem::create_directory(finalPath); // in the way of the final file
    std::ofstream(path("Mix 1.wav")) << "another program's take";
    recorder_->StopRecording();
    waitForRecorderEnd(*recorder_);

    EXPECT_TRUE(reports_.errors().empty());
    EXPECT_TRUE(tempPartsIn(dir_.path()).empty());
    const RecordingOutcome outcome = recorder_->LastOutcome();
    EXPECT_FALSE(outcome.failed);
    EXPECT_EQ(outcome.files, std::vector<std::string>{path("Mix 2.wav")});
    const auto samples = wavSamples(path("Mix 2.wav"));
    ASSERT_EQ(samples.size(), floatsFor(2.5));
    expectMix(samples, 0, "final file");
    EXPECT_TRUE(std::filesystem::is_directory(finalPath)) << "what was in the way is left alone";
    EXPECT_EQ(readBytes(path("Mix 1.wav")).size(), std::string("another program's take").size());
}

TEST_F(RealtimeRecorderTest, EveryPartOnDiskStatesTheAudioWrittenSoFarWhileTheTakeRuns) {
    make(); // 30-second parts
    const std::string finalPath = path("Mix.m4a");
    ASSERT_EQ(recorder_->StartRecording(finalPath.c_str(), 0.0f, false, 44100.0f), 0);
    feed(*recorder_, 0, floatsFor(5.0), mixSample);
    ASSERT_TRUE(waitForRecorder([&] { return recorder_->RecordTimeElapsed() >= 4.9f; }));
    // As a crash would leave it: the part is read while the take still runs.
    const auto part = tempPartOf(dir_.path(), "Mix", 1);
    const auto bytes = readBytes(part);
    ASSERT_GT(bytes.size(), kHeaderBytes);
    const auto stated = std::uint32_t(int32At(bytes, 40));
    EXPECT_LE(stated, bytes.size() - kHeaderBytes) << "never more than the file holds";
    EXPECT_GE(stated + RealtimeRecorder::kHeaderRefreshBytes, bytes.size() - kHeaderBytes)
        << "at most two seconds behind";
    EXPECT_EQ(std::uint32_t(int32At(bytes, 4)), stated + 36);
    const ProbeResult read = probe(part);
    EXPECT_EQ(read.codec, "pcm_s32le");
    EXPECT_GE(read.durationSeconds, 2.9);

    // After a crash the next start adds what the header had not caught up with.
    const auto copy = dir_ / "copy.com.quillory.tarnwave.temp0001.wav";
    std::filesystem::copy_file(part, copy);
    const std::int64_t held = RepairTempPart(copy.c_str());
    EXPECT_EQ(std::uint64_t(held), (bytes.size() - kHeaderBytes) / 8 * 8);
    EXPECT_EQ(keptPartSamples(copy).size() * 4, std::uint64_t(held));
    EXPECT_EQ(RepairTempPart(finalPath.c_str()), -1) << "no part of ours";

    recorder_->StopRecording();
    waitForRecorderEnd(*recorder_);
    EXPECT_FALSE(recorder_->LastOutcome().failed);
    EXPECT_EQ(recorder_->LastOutcome().files, std::vector<std::string>{finalPath});
}

TEST_F(RealtimeRecorderTest, AFolderRemovedMidTakeEndsItAndKeepsThePartStillOpenInTheFolderMadeAgain) {
    make(); // 30-second parts: the one being written is open when its folder goes
    const auto folder = dir_ / "Sets";
    std::filesystem::create_directory(folder);
    const std::string finalPath = (folder / "Mix.wav").string();
    ASSERT_EQ(recorder_->StartRecording(finalPath.c_str(), 0.0f, false, 44100.0f), 0);
    feed(*recorder_, 0, floatsFor(1.0), mixSample);
    ASSERT_TRUE(waitForRecorder([&] { return recorder_->RecordTimeElapsed() >= 0.9f; }));
    std::filesystem::remove_all(folder);
    feed(*recorder_, floatsFor(1.0), floatsFor(4.0), mixSample);
    waitForRecorderEnd(*recorder_);

    EXPECT_EQ(reports_.errors(), std::vector<int>{RealtimeRecorder::kRecorderErrorFile});
    const RecordingOutcome outcome = recorder_->LastOutcome();
    EXPECT_TRUE(outcome.failed);
    EXPECT_EQ(outcome.systemError, ENOENT);
    EXPECT_FALSE(outcome.keptUncompressed);
    ASSERT_EQ(outcome.files, std::vector<std::string>{finalPath});
    const auto samples = wavSamples(finalPath);
    EXPECT_GE(samples.size(), floatsFor(2.0)) << "everything up to the header check that saw it";
    EXPECT_NEAR(outcome.seconds, double(samples.size()) / 88200.0, 1e-6);
    expectMix(samples, 0, "final file");
    EXPECT_TRUE(tempPartsIn(folder).empty());
}

TEST_F(RealtimeRecorderTest, WithoutSplitTheLimitEndsTheRecordingWithExactlyThatMuch) {
    make(kOneSecondBytes);
    const std::string finalPath = path("Mix.wav");
    ASSERT_EQ(recorder_->StartRecording(finalPath.c_str(), 1.5f, false, 44100.0f), 0);
    feed(*recorder_, 0, floatsFor(3.0), mixSample);
    waitForRecorderEnd(*recorder_); // no stop: the limit ends it
    EXPECT_TRUE(reports_.errors().empty());
    EXPECT_FLOAT_EQ(recorder_->RecordTimeElapsed(), 1.5f);
    const auto samples = wavSamples(finalPath);
    ASSERT_EQ(samples.size(), floatsFor(1.5));
    expectMix(samples, 0, "final file");
    EXPECT_TRUE(tempPartsIn(dir_.path()).empty());
}

TEST_F(RealtimeRecorderTest, WithSplitTheOutputIsCutIntoNumberedFilesOfTheLimit) {
    const struct {
        std::uint32_t partBytes;
        float limitSeconds;
        double recordedSeconds;
        std::vector<std::pair<std::string, double>> files;
    } cases[] = {
        {kOneSecondBytes, 2.0f, 5.0, {{"Mix - 1.wav", 2.0}, {"Mix - 2.wav", 2.0}, {"Mix - 3.wav", 1.0}}},
        // Files that begin and end inside temporary parts.
        {kOneSecondBytes, 1.5f, 4.0, {{"Mix - 1.wav", 1.5}, {"Mix - 2.wav", 1.5}, {"Mix - 3.wav", 1.0}}},
        // Twelve temporary parts: two digits.
        {kOneSecondBytes / 4,
         1.0f,
         2.9,
         {{"Mix - 01.wav", 1.0}, {"Mix - 02.wav", 1.0}, {"Mix - 03.wav", 0.9}}},
        // Split without a limit: one numbered file.
        {kOneSecondBytes, 0.0f, 1.2, {{"Mix - 1.wav", 1.2}}},
    };
    for (const auto& c : cases) {
        TempDir dir("tarnwave-split");
        recorder_ = std::make_unique<RealtimeRecorder>(RealtimeRecorder::Options{c.partBytes});
        reports_.clear();
        reports_.attach(*recorder_);
        ASSERT_EQ(recorder_->StartRecording((dir / "Mix.wav").c_str(), c.limitSeconds, true, 44100.0f), 0);
        feed(*recorder_, 0, floatsFor(c.recordedSeconds), mixSample);
        EXPECT_TRUE(recorder_->IsRecording()) << "with split the limit does not end the recording";
        recorder_->StopRecording();
        waitForRecorderEnd(*recorder_);
        EXPECT_TRUE(reports_.errors().empty());

        std::uint64_t at = 0;
        for (const auto& [name, seconds] : c.files) {
            const auto samples = wavSamples(dir / name);
            ASSERT_EQ(samples.size(), floatsFor(seconds)) << name;
            expectMix(samples, at, name);
            at += samples.size();
        }
        EXPECT_EQ(at, floatsFor(c.recordedSeconds));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}),
                  std::ptrdiff_t(c.files.size()))
            << "the numbered files only: no part, no unnumbered file";
    }
}

TEST_F(RealtimeRecorderTest, AFullWaitQueueDropsAndCountsButKeepsRecording) {
    make(kOneSecondBytes);
    LogCapture log;
    const std::string finalPath = path("Mix.wav");
    ASSERT_EQ(recorder_->StartRecording(finalPath.c_str(), 0.0f, false, 44100.0f), 0);
    // More than the queue holds in one block: the rest is dropped.
    std::vector<float> mix(300000);
    for (std::size_t i = 0; i < mix.size(); ++i) {
        mix[i] = mixSample(i);
    }
    recorder_->AddAudio(mix.data(), unsigned(mix.size()));
    EXPECT_EQ(recorder_->DroppedFloats(), mix.size() - RealtimeRecorder::kWaitQueueFloats);
    ASSERT_TRUE(waitForRecorder([&] { return log.contains("wait queue filled up"); }));
    EXPECT_TRUE(recorder_->IsRecording());
    recorder_->StopRecording();
    waitForRecorderEnd(*recorder_);
    const auto samples = wavSamples(finalPath);
    ASSERT_EQ(samples.size(), RealtimeRecorder::kWaitQueueFloats);
    expectMix(samples, 0, "final file");
}

// --- the three formats --------------------------------------------------------

struct RecordedFormat {
    const char* name;
    const char* codec;
    int channels;
    double frameSeconds;
};

class RealtimeRecorderFormatTest : public RealtimeRecorderTest,
                                   public ::testing::WithParamInterface<RecordedFormat> {};

TEST_P(RealtimeRecorderFormatTest, RecordingsReadBackWithTheRightCodecChannelsAndLength) {
    const RecordedFormat& f = GetParam();
    make(kOneSecondBytes);
    const std::string finalPath = path(f.name);
    ASSERT_EQ(recorder_->StartRecording(finalPath.c_str(), 0.0f, false, 44100.0f), 0);
    constexpr double kSeconds = 2.6;
    feed(*recorder_, 0, floatsFor(kSeconds), [](std::uint64_t i) { return sineSample(i); });
    recorder_->StopRecording();
    waitForRecorderEnd(*recorder_);
    EXPECT_TRUE(reports_.errors().empty());
    EXPECT_TRUE(tempPartsIn(dir_.path()).empty());

    const ProbeResult p = probe(finalPath);
    EXPECT_EQ(p.codec, f.codec);
    EXPECT_EQ(p.channels, f.channels);
    const double seconds =
        std::string(f.codec) == "amr_nb" ? packetCount(finalPath) * 0.020 : p.durationSeconds;
    EXPECT_NEAR(seconds, kSeconds, f.frameSeconds);
    expectSineLevel(finalPath, f.codec);
}

INSTANTIATE_TEST_SUITE_P(Formats, RealtimeRecorderFormatTest,
                         ::testing::Values(RecordedFormat{"Mix.wav", "pcm_s32le", 2, 1.0 / 44100},
                                           RecordedFormat{"Mix.m4a", "aac", 2, 1024.0 / 44100},
                                           RecordedFormat{"Mix.AMR", "amr_nb", 1, 0.020},
                                           RecordedFormat{"Mix.aiff", "aac", 2, 1024.0 / 44100}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// --- a disk that fills up -------------------------------------------------------
//
// The parent runs one of the child tests below again in a child process whose
// files may not grow past a size (RLIMIT_FSIZE, with SIGXFSZ ignored so that
// writes fail with EFBIG as on a full disk), then checks what the child left
// on disk. Run on their own, the child tests skip.

constexpr const char* kChildDirVariable = "TW_RECORDER_DISK_FULL_DIR";

// Whether every folder on the way to `dir` lets other users pass.
bool openToOtherUsers(const std::filesystem::path& dir) {
    for (std::filesystem::path p = std::filesystem::absolute(dir); !p.empty(); p = p.parent_path()) {
        if ((std::filesystem::status(p).permissions() & std::filesystem::perms::others_exec) ==
            std::filesystem::perms::none) {
            return false;
        }
        if (p == p.root_path()) {
            break;
        }
    }
    return true;
}

// Copies this test program into `dir`, with the libraries it loaded from
// folders closed to other users (the project's own, from the build folder)
// in `dir`/lib; answers the copy's path.
std::filesystem::path copyProgramInto(const std::filesystem::path& dir) {
    const std::filesystem::path lib = dir / "lib";
    std::filesystem::create_directories(lib);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        if (slash == std::string::npos || line.find(".so", slash) == std::string::npos) {
            continue;
        }
        const std::filesystem::path library = line.substr(slash);
        const std::filesystem::path copy = lib / library.filename();
        if (!openToOtherUsers(library.parent_path()) && !std::filesystem::exists(copy)) {
            std::filesystem::copy_file(library, copy);
        }
    }
    const std::filesystem::path program = dir / "test-program";
    std::filesystem::copy_file(std::filesystem::read_symlink("/proc/self/exe"), program);
    for (const auto& p : {lib, program}) {
        std::filesystem::permissions(p, std::filesystem::perms(0755));
    }
    return program;
}

// Runs this test program's test `filter` in a child limited to files of
// `maxFileBytes`; answers its exit status (-1 when it did not exit).
// `asUser` (a user id) runs the child as that user instead, so that folder
// permissions apply to it (they do not to root); -1 keeps the caller's. That
// user runs a copy of the program made in `dir`, which must be open to it
// (the build folder may not be: a checkout in root's own home folder).
// `killedBy`, when given, receives the signal that ended the child (0 when it exited).
int runWithFileSizeLimit(const std::string& filter, rlim_t maxFileBytes, const std::filesystem::path& dir,
                         uid_t asUser = uid_t(-1), int* killedBy = nullptr) {
    test::ChildTests child;
    child.filter = filter;
    child.environment.push_back(std::string(kChildDirVariable) + "=" + dir.string());
    if (asUser != uid_t(-1)) {
        child.program = copyProgramInto(dir);
        std::string libraryPath = "LD_LIBRARY_PATH=";
        libraryPath.append((dir / "lib").string());
        if (const char* previous = std::getenv("LD_LIBRARY_PATH"); previous != nullptr && *previous != '\0') {
            libraryPath.append(":").append(previous);
        }
        child.environment.push_back(libraryPath);
    }
    const std::string workDir = dir.string();
    child.prepare = [&] {
        const rlimit limit{maxFileBytes, maxFileBytes};
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || sigaction(SIGXFSZ, &ignore, nullptr) != 0) {
            return 126;
        }
        if (asUser != uid_t(-1) && (setgroups(0, nullptr) != 0 || setgid(asUser) != 0 || setuid(asUser) != 0 ||
                                    chdir(workDir.c_str()) != 0)) {
            return 125;
        }
        return 0;
    };
    const test::ChildTestsEnd end = test::runChildTests(child);
    if (!end.ran) {
        return -1;
    }
    if (killedBy != nullptr) {
        *killedBy = end.signal;
    }
    return end.exitStatus;
}

// The tests a disk-full test runs in its child, skipped anywhere else: a
// recorder with one-second parts, its reports, and the folder the parent
// gave.
class RecorderDiskFullChild : public ::testing::Test {
protected:
    void SetUp() override {
        const char* dir = std::getenv(kChildDirVariable);
        if (dir == nullptr) {
            GTEST_SKIP() << "runs only inside the disk-full tests";
        }
        dir_ = dir;
        recorder_.emplace(RealtimeRecorder::Options{kOneSecondBytes});
        reports_.attach(*recorder_);
    }
    // Starts a take into `path` and, when it started, feeds it `seconds` of
    // the mix; answers what the start answered (0 when it started).
    int startAndFeed(const std::string& path, double seconds) {
        const int started = recorder_->StartRecording(path.c_str(), 0.0f, false, 44100.0f);
        if (started == 0) {
            feed(*recorder_, 0, floatsFor(seconds), mixSample);
        }
        return started;
    }
    // Records `seconds` into the folder's `name`, expects the error `code`
    // and the take to be in `files` (names in the folder), uncompressed when
    // `keptUncompressed`.
    void expectTakeCutShort(const char* name, double seconds, int code, const std::vector<std::string>& files,
                            bool keptUncompressed) {
        ASSERT_EQ(startAndFeed(dir_ + "/" + name, seconds), 0);
        recorder_->StopRecording();
        waitForRecorderEnd(*recorder_);
        EXPECT_EQ(reports_.errors(), std::vector<int>{code});
        const RecordingOutcome outcome = recorder_->LastOutcome();
        EXPECT_TRUE(outcome.failed);
        EXPECT_EQ(outcome.systemError, EFBIG) << "the size limit stands in for a full disk";
        EXPECT_EQ(outcome.keptUncompressed, keptUncompressed);
        std::vector<std::string> expected;
        for (const auto& file : files) {
            expected.push_back(dir_ + "/" + file);
        }
        EXPECT_EQ(outcome.files, expected);
    }

    std::string dir_;
    std::optional<RealtimeRecorder> recorder_;
    Reports reports_;
};

TEST_F(RecorderDiskFullChild, FillsUpWhileWritingAPart) {
    expectTakeCutShort("Mix.wav", 2.0, RealtimeRecorder::kRecorderErrorFile, {"Mix.wav"}, true);
}

TEST_F(RecorderDiskFullChild, FillsUpWhileWritingAPartOfACompressedTake) {
    expectTakeCutShort("Mix.m4a", 2.0, RealtimeRecorder::kRecorderErrorFile, {"Mix.m4a"}, false);
}

TEST_F(RecorderDiskFullChild, FillsUpWhileWritingTheFinalFile) {
    expectTakeCutShort("Mix.wav", 2.5, RealtimeRecorder::kRecorderErrorEncoder,
                       {"Mix - part 1.wav", "Mix - part 2.wav", "Mix - part 3.wav"}, true);
}

// Parts of a second fit under the limit, the MPEG-4 file of 18 seconds does not.
constexpr double kLongCompressedTakeSeconds = 18.0;
constexpr rlim_t kRoomForAPartBytes = 360000;

std::vector<std::string> keptPartNames(const char* base, unsigned count) {
    std::vector<std::string> names;
    for (unsigned n = 1; n <= count; ++n) {
        names.push_back(std::string(base) + " - part " + std::to_string(n) + ".wav");
    }
    return names;
}

TEST_F(RecorderDiskFullChild, FillsUpWhileEncodingTheCompressedFile) {
    expectTakeCutShort("Mix.m4a", kLongCompressedTakeSeconds, RealtimeRecorder::kRecorderErrorEncoder,
                       keptPartNames("Mix", unsigned(kLongCompressedTakeSeconds)), true);
}

TEST(RealtimeRecorderDiskFullTest, AnEncodeThatFillsTheDiskIsReportedWithTheSystemsErrorNotFFmpegs) {
    TempDir dir("tarnwave-disk-full");
    // The child checks that the outcome names EFBIG (a full disk's
    // stand-in), not FFmpeg's wrapped -27 that reads "Unknown error -27".
    ASSERT_EQ(runWithFileSizeLimit("RecorderDiskFullChild.FillsUpWhileEncodingTheCompressedFile", kRoomForAPartBytes,
                                   dir.path()),
              0);
    EXPECT_FALSE(std::filesystem::exists(dir / "Mix.m4a")) << "no unfinished final file";
    std::vector<std::int32_t> recorded;
    for (const std::string& name : keptPartNames("Mix", unsigned(kLongCompressedTakeSeconds))) {
        const auto samples = keptPartSamples(dir / name);
        recorded.insert(recorded.end(), samples.begin(), samples.end());
    }
    ASSERT_EQ(recorded.size(), floatsFor(kLongCompressedTakeSeconds));
    expectMix(recorded, 0, "kept parts");
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".com.quillory.tarnwave."), std::string::npos)
            << "left behind: " << entry.path();
    }
}

TEST_F(RecorderDiskFullChild, NoRoomToPadTheLastPart) {
    const std::string finalPath = dir_ + "/Mix.m4a";
    ASSERT_EQ(startAndFeed(finalPath, 0.5), 0);
    recorder_->StopRecording();
    waitForRecorderEnd(*recorder_);
    EXPECT_TRUE(reports_.errors().empty()) << "silence that finds no room is no failure";
    EXPECT_FALSE(recorder_->LastOutcome().failed);
    EXPECT_EQ(recorder_->LastOutcome().files, std::vector<std::string>{finalPath});
}

TEST(RealtimeRecorderDiskFullTest, AStoppedTakeWhoseLastPartCannotBePaddedIsSavedWhole) {
    TempDir dir("tarnwave-disk-full");
    constexpr rlim_t kMaxFileBytes = 200000; // the half second fits, its padding to a second does not
    ASSERT_EQ(runWithFileSizeLimit("RecorderDiskFullChild.NoRoomToPadTheLastPart", kMaxFileBytes, dir.path()), 0);
    EXPECT_TRUE(tempPartsIn(dir.path()).empty());
    const ProbeResult read = probe(dir / "Mix.m4a");
    EXPECT_EQ(read.codec, "aac");
    EXPECT_NEAR(read.durationSeconds, 0.5, 0.05);
}

TEST_F(RecorderDiskFullChild, TheFolderIsMadeUnwritableMidTake) {
    const std::filesystem::path folder = std::filesystem::path(dir_) / "Sets";
    std::filesystem::create_directory(folder);
    RealtimeRecorder& recorder = *recorder_;
    ASSERT_EQ(startAndFeed((folder / "Mix.m4a").string(), 0.5), 0);
    ASSERT_TRUE(waitForRecorder([&] { return recorder.RecordTimeElapsed() >= 0.5f; }));
    std::filesystem::permissions(folder, std::filesystem::perms(0555));
    feed(recorder, floatsFor(0.5), floatsFor(1.5), mixSample);
    recorder.StopRecording();
    waitForRecorderEnd(recorder);
    EXPECT_EQ(reports_.errors(), std::vector<int>{RealtimeRecorder::kRecorderErrorFile});
    const RecordingOutcome outcome = recorder.LastOutcome();
    EXPECT_TRUE(outcome.failed);
    EXPECT_TRUE(outcome.endedTake);
    EXPECT_EQ(outcome.systemError, EACCES);
    EXPECT_TRUE(outcome.keptUncompressed);
    // Nothing can be renamed or made there: the first part stays as it is.
    EXPECT_EQ(outcome.files, std::vector<std::string>{tempPartOf(folder, "Mix", 1).string()});
    EXPECT_NEAR(outcome.seconds, 1.0, 1e-6);
}

TEST(RealtimeRecorderDiskFullTest, AFolderMadeUnwritableMidTakeEndsItWithEveryClosedPartPlayable) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run the child as an unprivileged user";
    }
    TempDir dir("tarnwave-unwritable");
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    if (!openToOtherUsers(dir.path())) {
        GTEST_SKIP() << "the temporary folder " << dir.path() << " is closed to other users (set TMPDIR to one that is open)";
    }
    const struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const int status = runWithFileSizeLimit("RecorderDiskFullChild.TheFolderIsMadeUnwritableMidTake", RLIM_INFINITY,
                                            dir.path(), nobody->pw_uid);
    ASSERT_NE(status, 127) << "the unprivileged user could not start the test program";
    ASSERT_EQ(status, 0);
    const auto part = tempPartOf(dir / "Sets", "Mix", 1);
    ASSERT_FALSE(part.empty());
    const auto samples = keptPartSamples(part);
    ASSERT_EQ(samples.size(), floatsFor(1.0));
    expectMix(samples, 0, "the closed part");
    EXPECT_EQ(probe(part).codec, "pcm_s32le");
    EXPECT_FALSE(std::filesystem::exists(dir / "Sets" / "Mix.m4a"));
}

TEST(RealtimeRecorderDiskFullTest, APartThatCannotGrowEndsTheTakeWhichIsKeptAsAPlayableWaveFile) {
    TempDir dir("tarnwave-disk-full");
    constexpr rlim_t kMaxFileBytes = 200000;
    ASSERT_EQ(
        runWithFileSizeLimit("RecorderDiskFullChild.FillsUpWhileWritingAPart", kMaxFileBytes, dir.path()), 0);

    EXPECT_TRUE(tempPartsIn(dir.path()).empty());
    // No room for the final file's larger header: the part itself, its
    // header fixed, is the take, under the chosen name.
    const auto samples = keptPartSamples(dir / "Mix.wav");
    EXPECT_EQ(samples.size(), (kMaxFileBytes - kHeaderBytes) / 8 * 2) << "everything up to the full disk";
    expectMix(samples, 0, "kept part");
    const ProbeResult read = probe(dir / "Mix.wav");
    EXPECT_EQ(read.codec, "pcm_s32le");
    EXPECT_NEAR(read.durationSeconds, double(samples.size()) / 88200.0, 0.001);
}

TEST(RealtimeRecorderDiskFullTest, APartThatCannotGrowEndsTheTakeWhichIsEncodedWhenThereIsRoom) {
    TempDir dir("tarnwave-disk-full");
    constexpr rlim_t kMaxFileBytes = 200000;
    ASSERT_EQ(runWithFileSizeLimit("RecorderDiskFullChild.FillsUpWhileWritingAPartOfACompressedTake",
                                   kMaxFileBytes, dir.path()),
              0);
    EXPECT_TRUE(tempPartsIn(dir.path()).empty());
    const ProbeResult read = probe(dir / "Mix.m4a");
    EXPECT_EQ(read.codec, "aac");
    EXPECT_NEAR(read.durationSeconds, double(kMaxFileBytes - kHeaderBytes) / kOneSecondBytes, 0.05);
}

TEST(RealtimeRecorderDiskFullTest, AFinalFileThatCannotGrowIsRemovedAndThePartsAreKeptBesideIt) {
    TempDir dir("tarnwave-disk-full");
    constexpr rlim_t kMaxFileBytes = 600000; // a part fits, the final file does not
    ASSERT_EQ(runWithFileSizeLimit("RecorderDiskFullChild.FillsUpWhileWritingTheFinalFile", kMaxFileBytes,
                                   dir.path()),
              0);

    EXPECT_TRUE(tempPartsIn(dir.path()).empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "Mix.wav")) << "no unfinished final file";
    std::vector<std::int32_t> recorded;
    for (const char* name : {"Mix - part 1.wav", "Mix - part 2.wav", "Mix - part 3.wav"}) {
        const auto samples = keptPartSamples(dir / name);
        recorded.insert(recorded.end(), samples.begin(), samples.end());
        EXPECT_EQ(probe(dir / name).codec, "pcm_s32le") << name;
    }
    ASSERT_EQ(recorded.size(), floatsFor(2.5));
    expectMix(recorded, 0, "kept parts");
}

// --- takes killed, restarted at once, sharing a folder ------------------------------

// In the child: records 2.5 s into dir/Mix.m4a with one-second parts and is
// killed as kill -9 kills it, once everything is on disk or while the final
// file is half written.
void recordAndBeKilledInChild(bool whileSaving) {
    const char* dir = std::getenv(kChildDirVariable);
    if (dir == nullptr) {
        GTEST_SKIP() << "runs only inside the kill tests";
    }
    RealtimeRecorder recorder(RealtimeRecorder::Options{kOneSecondBytes});
    if (whileSaving) {
        recorder.RegisterWriteStatusCallback([](RealtimeRecorder&, float fraction) {
            if (fraction > 0.0f) {
                ::raise(SIGKILL);
            }
        });
    }
    const std::string finalPath = std::string(dir) + "/Mix.m4a";
    ASSERT_EQ(recorder.StartRecording(finalPath.c_str(), 0.0f, false, 44100.0f), 0);
    feed(recorder, 0, floatsFor(2.5), mixSample);
    if (!whileSaving) {
        ASSERT_TRUE(waitUntil([&] { return recorder.RecordTimeElapsed() >= 2.5f; }));
        ::raise(SIGKILL);
    }
    recorder.StopRecording();
    waitForRecorderEnd(recorder);
    FAIL() << "the take was saved before the kill";
}

TEST(RecorderKilledChild, WhileRecording) {
    recordAndBeKilledInChild(false);
}

TEST(RecorderKilledChild, WhileSaving) {
    recordAndBeKilledInChild(true);
}

// A second mix, told apart from the first sample by sample.
float otherMixSample(std::uint64_t i) {
    return mixSample(i + 700001);
}

TEST(RealtimeRecorderKillTest, ATakeKilledAtAnyMomentSurvivesARestartAtOnceAndIsRecoveredWholeOnce) {
    const struct {
        const char* child;
        bool whileSaving;
    } cases[] = {{"RecorderKilledChild.WhileRecording", false}, {"RecorderKilledChild.WhileSaving", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.child);
        TempDir dir("tarnwave-killed");
        int killedBy = 0;
        runWithFileSizeLimit(c.child, RLIM_INFINITY, dir.path(), uid_t(-1), &killedBy);
        ASSERT_EQ(killedBy, SIGKILL);
        EXPECT_FALSE(std::filesystem::exists(dir / "Mix.m4a")) << "nothing unfinished under the take's name";
        const std::vector<std::string> parts = tempPartsIn(dir.path());
        ASSERT_EQ(parts.size(), 3u);

        // Started again at once, the next take goes to the same free name.
        RealtimeRecorder next(RealtimeRecorder::Options{kOneSecondBytes});
        const std::string finalPath = (dir / "Mix.m4a").string();
        ASSERT_EQ(next.StartRecording(finalPath.c_str(), 0.0f, false, 44100.0f), 0);
        feed(next, 0, floatsFor(1.0), otherMixSample);
        next.StopRecording();
        waitForRecorderEnd(next);
        EXPECT_FALSE(next.LastOutcome().failed);
        EXPECT_EQ(next.LastOutcome().files, std::vector<std::string>{finalPath});
        EXPECT_EQ(tempPartsIn(dir.path()), parts) << "the killed take's parts are never opened again";

        const std::vector<RecoveredRecording> recovered = RecoverLeftoverRecordings(dir.path().string());
        ASSERT_EQ(recovered.size(), 1u);
        EXPECT_EQ(recovered[0].base, (dir / "Mix").string());
        EXPECT_EQ(recovered[0].unfinishedRemoved, c.whileSaving);
        ASSERT_EQ(recovered[0].files.size(), 1u) << "the parts are joined into one file";
        const std::filesystem::path kept = dir / "Mix (recovered).wav";
        EXPECT_EQ(recovered[0].files[0].path, kept.string());
        EXPECT_DOUBLE_EQ(recovered[0].files[0].seconds, 2.5) << "every second, and no silence added";
        const auto samples = keptPartSamples(kept);
        ASSERT_EQ(samples.size(), floatsFor(2.5));
        expectMix(samples, 0, "recovered take");
        EXPECT_NEAR(probe(kept).durationSeconds, 2.5, 1e-6);
        EXPECT_NEAR(probe(finalPath).durationSeconds, 1.0, 0.05) << "the new take decodes whole";
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
            EXPECT_EQ(entry.path().filename().string().find(".com.quillory.tarnwave."), std::string::npos)
                << "left behind: " << entry.path();
        }
        EXPECT_TRUE(RecoverLeftoverRecordings(dir.path().string()).empty()) << "offered once";
    }
}

TEST_F(RealtimeRecorderTest, ARecoveryLeavesTheTakeOfALivingRecorderAloneWhileItRecordsAndSaves) {
    make(kOneSecondBytes);
    std::vector<std::size_t> recoveredWhileSaving;
    recorder_->RegisterWriteStatusCallback([&](RealtimeRecorder&, float) {
        // Another program starting now, sharing the folder, looks for leftovers.
        recoveredWhileSaving.push_back(RecoverLeftoverRecordings(dir_.path().string()).size());
    });
    const std::string finalPath = path("Mix.m4a");
    ASSERT_EQ(recorder_->StartRecording(finalPath.c_str(), 0.0f, false, 44100.0f), 0);
    feed(*recorder_, 0, floatsFor(2.5), mixSample);
    ASSERT_TRUE(waitUntil([&] { return recorder_->RecordTimeElapsed() >= 2.5f; }));
    // Two parts closed, one being written, none written to for an hour.
    for (const std::string& part : tempPartsIn(dir_.path())) {
        std::filesystem::last_write_time(dir_ / part, std::filesystem::file_time_type::clock::now() -
                                                          std::chrono::hours(1));
    }
    EXPECT_TRUE(RecoverLeftoverRecordings(dir_.path().string()).empty());
    EXPECT_EQ(tempPartsIn(dir_.path()).size(), 3u);
    recorder_->StopRecording();
    waitForRecorderEnd(*recorder_);
    ASSERT_FALSE(recoveredWhileSaving.empty());
    EXPECT_TRUE(std::all_of(recoveredWhileSaving.begin(), recoveredWhileSaving.end(),
                            [](std::size_t n) { return n == 0; }));
    EXPECT_FALSE(recorder_->LastOutcome().failed);
    EXPECT_EQ(recorder_->LastOutcome().files, std::vector<std::string>{finalPath});
    EXPECT_NEAR(probe(finalPath).durationSeconds, 2.5, 0.05);
    EXPECT_TRUE(tempPartsIn(dir_.path()).empty());
}

TEST_F(RealtimeRecorderTest, TwoRecordersGivenTheSameFolderAndNameKeepTheirTakesApart) {
    // Two programs with their own settings share one recordings folder; both
    // found the same name free.
    RealtimeRecorder a(RealtimeRecorder::Options{kOneSecondBytes});
    RealtimeRecorder b(RealtimeRecorder::Options{kOneSecondBytes});
    const std::string finalPath = path("Mix.wav");
    ASSERT_EQ(a.StartRecording(finalPath.c_str(), 0.0f, false, 44100.0f), 0);
    feed(a, 0, floatsFor(1.5), mixSample);
    ASSERT_TRUE(waitUntil([&] { return a.RecordTimeElapsed() >= 1.5f; }));
    ASSERT_EQ(b.StartRecording(finalPath.c_str(), 0.0f, false, 44100.0f), 0);
    feed(b, 0, floatsFor(2.5), otherMixSample);
    ASSERT_TRUE(waitUntil([&] { return b.RecordTimeElapsed() >= 2.5f; }));
    feed(a, floatsFor(1.5), floatsFor(1.0), mixSample);
    b.StopRecording();
    waitForRecorderEnd(b);
    a.StopRecording();
    waitForRecorderEnd(a);

    EXPECT_FALSE(a.LastOutcome().failed) << a.LastOutcome().failedStep;
    EXPECT_FALSE(b.LastOutcome().failed) << b.LastOutcome().failedStep;
    EXPECT_EQ(b.LastOutcome().files, std::vector<std::string>{finalPath});
    EXPECT_EQ(a.LastOutcome().files, std::vector<std::string>{path("Mix 1.wav")}) << "never over the other take";
    const auto bSamples = wavSamples(finalPath);
    ASSERT_EQ(bSamples.size(), floatsFor(2.5));
    for (std::size_t i = 0; i < bSamples.size(); ++i) {
        ASSERT_EQ(bSamples[i], RecordingSampleFromFloat(otherMixSample(i))) << "B's take at sample " << i;
    }
    const auto aSamples = wavSamples(path("Mix 1.wav"));
    ASSERT_EQ(aSamples.size(), floatsFor(2.5));
    expectMix(aSamples, 0, "A's take");
    EXPECT_TRUE(tempPartsIn(dir_.path()).empty());
}

TEST_F(RealtimeRecorderTest, TheLastPartHoldsOnlyTheAudioRecordedIntoIt) {
    make(kOneSecondBytes);
    std::vector<std::uintmax_t> sizes;
    recorder_->RegisterWriteStatusCallback([&](RealtimeRecorder&, float) {
        if (sizes.empty()) {
            for (const std::string& part : tempPartsIn(dir_.path())) {
                sizes.push_back(std::filesystem::file_size(dir_ / part));
            }
        }
    });
    const std::string finalPath = path("Mix.m4a");
    ASSERT_EQ(recorder_->StartRecording(finalPath.c_str(), 0.0f, false, 44100.0f), 0);
    feed(*recorder_, 0, floatsFor(1.5), mixSample);
    recorder_->StopRecording();
    waitForRecorderEnd(*recorder_);
    // As the parts lie on the disk while the final file is written.
    EXPECT_EQ(sizes, (std::vector<std::uintmax_t>{kHeaderBytes + kOneSecondBytes, kHeaderBytes + kOneSecondBytes / 2}));
    EXPECT_NEAR(probe(finalPath).durationSeconds, 1.5, 0.05);
}

} // namespace
} // namespace tw::test
