// Recording through the engine facade with the real recorder (one-second
// temporary parts) on a hand-pulled backend: the start's result, the mix of
// a playing track in the file, the limit with and without split, and a new
// recording after one that ended at its limit.

#include "../FacadeTestSupport.h"
#include "../RecorderTestSupport.h"

#include <gtest/gtest.h>

namespace tw::test {
namespace {

constexpr std::uint32_t kOneSecondBytes = 352800;
constexpr unsigned kBlockFrames = 512;

// The frames of a WAV file written by the recorder: (left, right) integers.
std::vector<std::int32_t> wavSamples(const std::filesystem::path& path) {
    const auto bytes = readBytes(path);
    std::vector<std::int32_t> samples(bytes.size() > 80 ? (bytes.size() - 80) / 4 : 0);
    std::memcpy(samples.data(), bytes.data() + 80, samples.size() * 4);
    return samples;
}

class DJAudioEngineRecordingTest : public FacadeTest {
protected:
    void SetUp() override {
        FacadeTest::SetUp();
        startEngine(twoOutputs(),
                    std::make_unique<RealtimeRecorder>(RealtimeRecorder::Options{kOneSecondBytes}));
    }

    // Pulls `seconds` of output in 512-frame blocks, never more than a
    // second ahead of the recorder's writer, and keeps what was heard as the
    // recorder stores it (the master volume is 1); answers the frames pulled.
    std::uint64_t recordFor(double seconds) {
        heard_.clear();
        const auto blocks = std::uint64_t(seconds * 44100.0 / kBlockFrames);
        for (std::uint64_t b = 0; b < blocks; ++b) {
            const double pulled = double(b * kBlockFrames) / 44100.0;
            EXPECT_TRUE(waitForRecorder([&] {
                return !DJAudioEngine::isRecording() ||
                       pulled - double(DJAudioEngine::recordingTimeElapsed()) < 1.0;
            }));
            for (float f : pullPrimary(kBlockFrames)) {
                heard_.push_back(RecordingSampleFromFloat(f));
            }
        }
        return blocks * kBlockFrames;
    }
    // The recording holds what was heard from its start, frame after frame.
    void expectHeard(const std::vector<std::int32_t>& recorded) const {
        ASSERT_LE(recorded.size(), heard_.size());
        for (std::size_t i = 0; i < recorded.size(); ++i) {
            ASSERT_EQ(recorded[i], heard_[i]) << "sample " << i;
        }
    }
    static void waitForEnd() {
        ASSERT_TRUE(waitForRecorder([] { return !DJAudioEngine::isRecording(); })) << "the recording did not end";
    }

    TempDir dir_{"tarnwave-engine-recording"};
    std::vector<std::int32_t> heard_;
};

TEST_F(DJAudioEngineRecordingTest, StartAnswersTheRecordersResultAndThePlayingMixIsRecorded) {
    auto handle = rampHandle();
    handle->play();
    const std::string path = (dir_ / "Mix.wav").string();
    EXPECT_EQ(DJAudioEngine::startRecordingToPath(path, 0.0f, false, 44100.0f), 0);
    EXPECT_TRUE(DJAudioEngine::isRecording());
    EXPECT_EQ(DJAudioEngine::startRecordingToPath((dir_ / "Other.wav").string(), 0.0f, false, 44100.0f),
              RealtimeRecorder::kRecorderErrorAlreadyRecording);

    const std::uint64_t frames = recordFor(0.5);
    DJAudioEngine::stopRecording();
    waitForEnd();
    EXPECT_FLOAT_EQ(DJAudioEngine::recorderFinalStepsFractionDone(), 1.0f);

    const auto samples = wavSamples(path);
    ASSERT_EQ(samples.size(), 2 * frames);
    EXPECT_EQ(samples[0], 0) << "the ramp's first frame";
    EXPECT_EQ(samples[2], 32768) << "the ramp's second frame, as stored";
    expectHeard(samples);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "Other.wav"));
    EXPECT_TRUE(tempPartsIn(dir_.path()).empty());
    handle.reset();
}

TEST_F(DJAudioEngineRecordingTest, SplitCutsTheRecordingIntoFilesOfTheLimit) {
    auto handle = rampHandle();
    handle->play();
    ASSERT_EQ(DJAudioEngine::startRecordingToPath((dir_ / "Mix.wav").string(), 1.0f, true, 44100.0f), 0);
    const std::uint64_t frames = recordFor(2.5);
    EXPECT_TRUE(DJAudioEngine::isRecording()) << "split recordings run past the limit";
    DJAudioEngine::stopRecording();
    waitForEnd();

    const auto first = wavSamples(dir_ / "Mix - 1.wav");
    const auto second = wavSamples(dir_ / "Mix - 2.wav");
    const auto third = wavSamples(dir_ / "Mix - 3.wav");
    EXPECT_EQ(first.size(), 2u * 44100);
    EXPECT_EQ(second.size(), 2u * 44100);
    EXPECT_EQ(third.size(), 2 * frames - 4 * 44100);
    std::vector<std::int32_t> all = first;
    all.insert(all.end(), second.begin(), second.end());
    all.insert(all.end(), third.begin(), third.end());
    expectHeard(all);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "Mix.wav"));
    EXPECT_TRUE(tempPartsIn(dir_.path()).empty());
    handle.reset();
}

TEST_F(DJAudioEngineRecordingTest, WithoutSplitTheLimitEndsTheRecordingAndANewOneCanStart) {
    auto handle = rampHandle();
    handle->play();
    const std::string path = (dir_ / "Mix.m4a").string();
    ASSERT_EQ(DJAudioEngine::startRecordingToPath(path, 1.0f, false, 44100.0f), 0);
    recordFor(2.0);
    waitForEnd(); // no stop: the limit ends it
    EXPECT_GT(std::count_if(heard_.begin(), heard_.end(), [](std::int32_t v) { return v != 0; }), 0);
    EXPECT_FLOAT_EQ(DJAudioEngine::recordingTimeElapsed(), 1.0f);
    const ProbeResult p = probe(path);
    EXPECT_EQ(p.codec, "aac");
    EXPECT_NEAR(p.durationSeconds, 1.0, 1024.0 / 44100);

    const std::string next = (dir_ / "Next.wav").string();
    ASSERT_EQ(DJAudioEngine::startRecordingToPath(next, 0.0f, false, 44100.0f), 0)
        << "a recording that ended at its limit does not block the next";
    const std::uint64_t frames = recordFor(0.3);
    DJAudioEngine::stopRecording();
    waitForEnd();
    const auto samples = wavSamples(next);
    EXPECT_EQ(samples.size(), 2 * frames);
    expectHeard(samples);
    handle.reset();
}

} // namespace
} // namespace tw::test
