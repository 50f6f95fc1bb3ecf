// The chunk store: chunk arithmetic, the required windows and the producer's
// decode budget (over an in-memory decoder), then sample-exact reads, lengths
// and bad input over real files made by ffmpeg and sox.

#include "engine/decoding/DJAudioFile.h"
#include "engine/util/EngineLog.h"
#include "support/AudioFixtures.h"
#include "support/MemoryAudioDecoder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <random>
#include <tuple>

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::AudioFormat;
using test::MemoryAudioDecoder;

// One second of stereo at 44100 Hz, 88200 floats. Positions and counts passed to the store are in
// floats, not frames, so chunk 3 starts at float 264600, which is frame 132300.
constexpr std::uint32_t kChunk = DJAudioFile::kChunkFloats;

// Both ends are included: range(4, 7) is 4, 5, 6, 7. first must not be greater than last, as the
// size is worked out in unsigned numbers.
std::vector<std::uint32_t> range(std::uint32_t first, std::uint32_t last) {
    std::vector<std::uint32_t> v(last - first + 1);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// Lists the chunks in ascending order whatever order they were decoded in, so the result can be
// compared with range().
std::vector<std::uint32_t> decodedChunks(const DJAudioFile& file) {
    std::vector<std::uint32_t> v;
    for (std::uint32_t c = 0; c < file.GetNumChunks(); ++c) {
        if (file.IsChunkDecoded(c)) {
            v.push_back(c);
        }
    }
    return v;
}

// Floats in `data` that are not the ramp's values for track position `pos` on.
std::int64_t rampMismatches(const std::vector<float>& data, std::uint64_t pos) {
    std::int64_t wrong = 0;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        // pos is a float position and must be even, so that data starts on a left sample. With pos
        // = 88198 and i = 2 the pair has to be frame 44100. Empty data gives no mismatches.
        wrong += test::rampFrameIndex(data[i], data[i + 1]) != std::int64_t((pos + i) / 2);
    }
    return wrong;
}

// A store over an in-memory ramp, with the decoder's counters.
struct MemoryStore {
    explicit MemoryStore(std::int64_t frames, bool wholeFile = false)
        : stats(std::make_shared<MemoryAudioDecoder::Stats>()),
          file(std::make_unique<DJAudioFile>(
              MemoryAudioDecoder::make(MemoryAudioDecoder::ramp(frames), stats))) {
        if (wholeFile) {
            file->PreloadEntireFile("memory");
        } else {
            // A constructor cannot contain an ASSERT, which returns a value-less result, so a
            // failed open is reported here and the test carries on.
            EXPECT_EQ(file->SetupFromFile("memory"), 0);
        }
    }
    std::vector<float> read(std::uint64_t pos, std::uint32_t count) {
        // Filled with a value no sample has, so floats that CopyData leaves unwritten show up both
        // in ramp checks and in checks for silence. A count of 0 copies nothing but still moves
        // the read position, which the window tests use.
        std::vector<float> out(count, -7.0f);
        file->CopyData(out.data(), pos, count);
        return out;
    }
    // Must stay declared before file: members are built in this order, and the initialiser of file
    // passes stats to the decoder.
    std::shared_ptr<MemoryAudioDecoder::Stats> stats;
    std::unique_ptr<DJAudioFile> file;
};

// --- Chunks and reads --------------------------------------------------------

TEST(DJAudioFileTest, ChunkCountIsTheLengthRoundedUpToWholeSeconds) {
    struct Case {
        std::int64_t frames;
        std::uint32_t chunks;
    };
    for (const Case c :
         {Case{44100, 1}, Case{44100 * 3, 3}, Case{44100 * 3 + 1, 4}, Case{1, 1}, Case{0, 0}}) {
        SCOPED_TRACE(c.frames);
        MemoryStore store(c.frames);
        EXPECT_EQ(store.file->GetTrackLength(), std::uint64_t(c.frames) * 2);
        EXPECT_EQ(store.file->GetNumChunks(), c.chunks);
    }
}

TEST(DJAudioFileTest, OneFramePastWholeSecondsGivesALastChunkOfTwoFloatsThenZeros) {
    MemoryStore store(44100 * 3 + 1);
    const auto tail = store.read(3 * kChunk, kChunk);
    // The extra frame alone opens chunk 3. Its first two floats are frame 132300, and the other
    // 88198 read as silence.
    EXPECT_EQ(test::rampFrameIndex(tail[0], tail[1]), 44100 * 3);
    EXPECT_TRUE(std::all_of(tail.begin() + 2, tail.end(), [](float f) { return f == 0.0f; }));
}

TEST(DJAudioFileTest, ReadsPastTheEndGiveAudioThenZeros) {
    MemoryStore store(100000);
    const std::uint64_t length = store.file->GetTrackLength();
    // Starts 50 frames before the end, so 100 floats of audio are followed by 900 zeros. The later
    // read lies wholly past the end and gets only zeros.
    auto data = store.read(length - 100, 1000);
    EXPECT_EQ(rampMismatches(std::vector<float>(data.begin(), data.begin() + 100), length - 100), 0);
    EXPECT_TRUE(std::all_of(data.begin() + 100, data.end(), [](float f) { return f == 0.0f; }));
    data = store.read(length + 5000, 300);
    EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](float f) { return f == 0.0f; }));
}

TEST(DJAudioFileTest, ReadsAcrossChunkBordersAreSampleExact) {
    MemoryStore store(44100 * 6);
    std::mt19937 random(3);
    for (int i = 0; i < 200; ++i) {
        // The bounds keep pos + count inside the track, and clearing the lowest bit keeps both
        // even, so that a read starts on a left sample and ends on a right one.
        const std::uint64_t pos = (random() % (44100 * 6 * 2 - 20000)) & ~1u;
        const std::uint32_t count = (random() % 20000) & ~1u;
        SCOPED_TRACE(pos);
        EXPECT_EQ(rampMismatches(store.read(pos, count), pos), 0);
    }
    // The smallest read that crosses a border: frame 44099 from chunk 0 and frame 44100 from chunk
    // 1.
    EXPECT_EQ(rampMismatches(store.read(kChunk - 2, 4), kChunk - 2), 0);
}

// --- Required windows ------------------------------------------------------------

TEST(DJAudioFileTest, ThePlayWindowRunsFromTwoSecondsBehindToEightAheadOfTheLatestRead) {
    struct Case {
        // In floats. 1000000 is 11.34 s, so the window spans 9.34 s to 19.34 s and touches chunks
        // 9 to 19. At 0 it ends just before 8 s, so chunk 7 is the last. Windows are cut off at
        // the track's ends: 30 * 88200 would reach 38 s but stops at chunk 29.
        std::uint64_t readEnd;
        std::uint32_t first;
        std::uint32_t last;
    };
    // A 30-second track: chunks 0 … 29.
    for (const Case c : {Case{0, 0, 7}, Case{1000000, 9, 19}, Case{100000, 0, 9}, Case{30 * 88200, 28, 29},
                         Case{25 * 88200 + 4, 23, 29}}) {
        SCOPED_TRACE(c.readEnd);
        MemoryStore store(44100 * 30);
        store.read(c.readEnd, 0);
        EXPECT_EQ(store.file->GetReadPosition(), c.readEnd);
        EXPECT_EQ(store.file->GetRequiredChunks(), range(c.first, c.last));
        EXPECT_EQ(store.file->GetWindowCount(), c.last - c.first + 1);
    }
}

TEST(DJAudioFileTest, OneProducerCallDecodesWithinItsBudgetFirstQuarterFirst) {
    MemoryStore store(44100 * 30);
    store.read(1000000, 0); // window 9 … 19, nothing decoded yet
    ASSERT_EQ(store.file->GetDecodedChunkCount(), 0u);
    store.file->LoadChunks(DJAudioFile::kLoadRequiredChunks);
    // 2 + 2 for list entries 0 and 1 (below 11 / 4), then 1 each: chunks 9 … 16.
    EXPECT_EQ(decodedChunks(*store.file), range(9, 16));
    // The chunks already decoded cost nothing this time, so the budget reaches the three that were
    // left, 17 to 19.
    store.file->LoadChunks(DJAudioFile::kLoadRequiredChunks);
    EXPECT_EQ(decodedChunks(*store.file), range(9, 19));
    // Decoded chunks hold the right audio, and reading them decodes nothing more.
    const std::int64_t framesRead = store.stats->framesRead;
    EXPECT_EQ(rampMismatches(store.read(9 * kChunk, 11 * kChunk), 9 * kChunk), 0);
    EXPECT_EQ(store.stats->framesRead, framesRead);
}

TEST(DJAudioFileTest, ChunksLeavingTheWindowAreFreedAndDecodedAgainWhenRead) {
    MemoryStore store(44100 * 30);
    store.read(0, 0);
    store.file->LoadChunks(DJAudioFile::kLoadRequiredChunks);
    EXPECT_EQ(decodedChunks(*store.file), range(0, 7));
    // 2000000 floats is 22.68 s. The window would reach 30.68 s but ends with the track at chunk
    // 29. It has ten entries, so again the first two cost double and eight chunks fit the budget.
    // The same call frees chunks 0 to 7.
    store.read(2000000, 0); // window 20 … 29
    store.file->LoadChunks(DJAudioFile::kLoadRequiredChunks);
    EXPECT_EQ(decodedChunks(*store.file), range(20, 27));
    const std::int64_t framesRead = store.stats->framesRead;
    EXPECT_EQ(rampMismatches(store.read(3 * kChunk + 10, 100), 3 * kChunk + 10), 0);
    // A read of 100 floats from a chunk that has been freed decodes the whole chunk again, hence
    // 44100 more frames.
    EXPECT_EQ(store.stats->framesRead, framesRead + 44100);
}

TEST(DJAudioFileTest, ConsecutiveChunksDecodeWithoutSeeking) {
    MemoryStore store(44100 * 30);
    store.read(0, 0);
    store.file->LoadChunks(DJAudioFile::kLoadRequiredChunks);
    // A newly opened decoder already stands at frame 0, and each chunk starts where the one before
    // it ended.
    EXPECT_EQ(store.stats->seeks, 0);
    store.read(1000000, 0);
    store.file->LoadChunks(DJAudioFile::kLoadRequiredChunks);
    EXPECT_EQ(store.stats->seeks, 1); // once, to chunk 9
}

TEST(DJAudioFileTest, LoopAndCueWindowsJoinTheRequiredList) {
    MemoryStore store(44100 * 40);
    // Loop 5 s … 7 s: its window (a quarter second either side) comes first and
    // counts towards the windows; the play window adds only what it lacks.
    store.file->SetLoop(0, 441000, 176400, true);
    // Kept in list order, not sorted, because the budget is spent from the front of the list: the
    // order decides what is decoded first.
    std::vector<std::uint32_t> expected = range(4, 7);
    // The play window at position 0 is chunks 0 to 7, and the loop already holds 4 to 7. That
    // leaves these four, making eight windows in all.
    for (std::uint32_t c : range(0, 3)) {
        expected.push_back(c);
    }
    EXPECT_EQ(store.file->GetRequiredChunks(), expected);
    EXPECT_EQ(store.file->GetWindowCount(), 8u);

    // Cue windows follow, in order of position, and do not count as windows.
    store.file->SetCueTime(1, 30.0f, true);
    store.file->SetCue(0, 2000000, true);
    for (std::uint32_t c : range(20, 30)) {
        expected.push_back(c);
    }
    for (std::uint32_t c : range(31, 37)) { // 28 … 38 minus what cue 0 already holds
        expected.push_back(c);
    }
    EXPECT_EQ(store.file->GetRequiredChunks(), expected);
    EXPECT_EQ(store.file->GetWindowCount(), 8u);

    store.file->SetCue(32, 0, true); // no such cue
    store.file->SetCue(1, 0, false);
    store.file->SetCue(0, 0, false);
    store.file->SetLoop(0, 0, 0, false);
    // With both cues and the loop switched off, only the play window remains, which also shows
    // that the cue with the number 32 left no trace.
    EXPECT_EQ(store.file->GetRequiredChunks(), range(0, 7));
}

TEST(DJAudioFileTest, CueWindowChunksCostDoubleInTheBudget) {
    MemoryStore store(44100 * 40);
    store.file->SetCue(0, 2000000, true); // window chunks 20 … 30
    store.file->LoadChunks(DJAudioFile::kLoadRequiredChunks);
    // Play window 0 … 7: 2 + 2 then 1 × 6 = 10: the cue window waits.
    EXPECT_EQ(decodedChunks(*store.file), range(0, 7));
    store.file->LoadChunks(DJAudioFile::kLoadRequiredChunks);
    // The eight play chunks are already there and cost nothing. At 2 apiece, the budget of 10 pays
    // for five cue chunks, 20 to 24.
    EXPECT_EQ(decodedChunks(*store.file).size(), 8u + 5u);
}

// --- Whole-file stores -----------------------------------------------------

TEST(DJAudioFileTest, AWholeFileStoreDecodesEachChunkOnFirstReadAndKeepsIt) {
    MemoryStore store(44100 * 10, true);
    EXPECT_TRUE(store.file->IsWholeFile());
    EXPECT_EQ(store.file->GetDecodedChunkCount(), 0u);
    // Opening a whole-file store reads no audio; decoding waits for the first read that needs a
    // chunk.
    EXPECT_EQ(store.stats->framesRead, 0);

    EXPECT_EQ(rampMismatches(store.read(5 * kChunk + 400, 512), 5 * kChunk + 400), 0);
    EXPECT_EQ(decodedChunks(*store.file), std::vector<std::uint32_t>{5});

    // Play it through the way the output callback does: each chunk decoded
    // once, from the start in order, without a seek between chunks.
    const int seeksBefore = store.stats->seeks;
    // 88200 is no multiple of 1024, so some blocks straddle two chunks, and the last one runs past
    // the end of the track.
    for (std::uint64_t pos = 0; pos < store.file->GetTrackLength(); pos += 1024) {
        store.read(pos, 1024);
    }
    EXPECT_EQ(store.file->GetDecodedChunkCount(), 10u);
    // Exactly the length of the track. Chunk 5 was decoded before the loop and is included, so no
    // chunk was decoded twice.
    EXPECT_EQ(store.stats->framesRead, 44100 * 10);
    EXPECT_LE(store.stats->seeks - seeksBefore, 2); // back to 0, and past chunk 5
    store.file->LoadChunks(DJAudioFile::kLoadRequiredChunks);
    EXPECT_EQ(store.file->GetDecodedChunkCount(), 10u); // a whole-file store frees nothing
}

TEST(DJAudioFileTest, LoadingAroundAPositionDecodesTwoBeforeToFourAfter) {
    MemoryStore store(44100 * 20);
    // Given a float position and not kLoadRequiredChunks, the call loads around that position: it
    // lies in chunk 10, so chunks 8 to 14 are decoded, all in one call.
    store.file->LoadChunks(10 * kChunk + 5);
    EXPECT_EQ(decodedChunks(*store.file), range(8, 14));
    MemoryStore whole(44100 * 4, true);
    whole.file->LoadChunks(DJAudioFile::kLoadRequiredChunks);
    EXPECT_EQ(decodedChunks(*whole.file), range(0, 3));
}

// --- Opening --------------------------------------------------------------------

TEST(DJAudioFileTest, AFailedOpenIsRetriedNowAndThenAndLoggedOnce) {
    std::vector<std::string> lines;
    // The sink writes to lines, a local, so it has to be removed before the test ends. The checks
    // in between are EXPECTs, which let the test run on to that line.
    setEngineLogSink([&](std::string_view line) { lines.emplace_back(line); });
    auto stats = std::make_shared<MemoryAudioDecoder::Stats>();
    // Far more failures than the test makes attempts, so opening keeps failing until the counter
    // is set to 0 below.
    stats->failingOpens = 1000;
    DJAudioFile file(MemoryAudioDecoder::make(MemoryAudioDecoder::ramp(44100 * 3), stats));
    EXPECT_EQ(file.SetupFromFile("later.wav"), int(AudioDecodeStatus::FileNotFound));
    EXPECT_EQ(file.GetTrackLength(), 0u);
    EXPECT_EQ(file.GetLastError(), AudioDecodeStatus::FileNotFound);
    EXPECT_NE(std::string(file.GetLastErrorMessage()).find("later.wav"), std::string::npos);
    std::vector<float> out(100, 1.0f);
    file.CopyData(out.data(), 0, 100);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float f) { return f == 0.0f; }));

    for (std::uint32_t i = 0; i < 2 * DJAudioFile::kOpenRetryCalls; ++i) {
        file.LoadChunks(DJAudioFile::kLoadRequiredChunks);
    }
    // One open from SetupFromFile and one retry per kOpenRetryCalls calls of LoadChunks. All three
    // fail, yet only the first is logged.
    EXPECT_EQ(stats->opens, 1 + 2);
    EXPECT_EQ(lines.size(), 1u);
    if (!lines.empty()) {
        EXPECT_NE(lines[0].find("error code 1"), std::string::npos) << lines[0];
    }

    stats->failingOpens = 0; // the file has arrived
    // This many calls contain one retry. It succeeds, and the calls also decode the three chunks
    // without a new SetupFromFile.
    for (std::uint32_t i = 0; i < DJAudioFile::kOpenRetryCalls; ++i) {
        file.LoadChunks(DJAudioFile::kLoadRequiredChunks);
    }
    EXPECT_EQ(file.GetTrackLength(), 44100u * 3 * 2);
    EXPECT_EQ(decodedChunks(file), range(0, 2));
    setEngineLogSink(nullptr);
}

TEST(DJAudioFileTest, CreateNewUsesTheInstalledDecoder) {
    auto samples = MemoryAudioDecoder::ramp(44100);
    // The factory refers to the local samples, so it is taken out again before the test ends.
    // Passing nullptr brings back the default decoder, as the last check shows: the same path now
    // fails with FileNotFound.
    DJAudioFile::SetDecoderFactory([&] { return MemoryAudioDecoder::make(samples); });
    auto file = DJAudioFile::CreateNew();
    DJAudioFile::SetDecoderFactory(nullptr);
    EXPECT_EQ(file->SetupFromFile("/no/such/file.wav"), 0);
    EXPECT_EQ(file->GetTrackLength(), 88200u);
    EXPECT_EQ(DJAudioFile::CreateNew()->SetupFromFile("/no/such/file.wav"),
              int(AudioDecodeStatus::FileNotFound));
}

// --- Real files -------------------------------------------------------------

test::TempDir& fixtureDir() {
    static test::TempDir dir("tw-chunkstore");
    return dir;
}

const fs::path& toneFile(AudioFormat format, int rate, double seconds = 3.0) {
    static std::map<std::tuple<AudioFormat, int, double>, fs::path> made;
    auto& path = made[{format, rate, seconds}];
    if (path.empty()) {
        test::ToneSpec tone;
        tone.seconds = seconds;
        tone.sampleRateHz = rate;
        // Tones of different length get a folder each, such as 3.000000s, so a file of one length
        // cannot replace a file of the same format and rate in another.
        const fs::path dir = fixtureDir() / (std::to_string(seconds) + "s");
        fs::create_directories(dir);
        path = test::makeTone(dir, format, tone);
    }
    return path;
}

class RampFileTest : public ::testing::TestWithParam<AudioFormat> {
protected:
    // Twenty whole chunks and a last one of only 1554 floats, so reads also meet a chunk that is
    // mostly silence.
    static constexpr std::int64_t kFrames = 44100 * 20 + 777;
    fs::path ramp() {
        static std::map<AudioFormat, fs::path> made;
        auto& path = made[GetParam()];
        if (path.empty()) {
            path = GetParam() == AudioFormat::Flac ? test::makeRampFlac(fixtureDir().path(), kFrames)
                                                   : test::makeRampWav(fixtureDir().path(), kFrames);
        }
        return path;
    }
};

TEST_P(RampFileTest, AStreamedStoreReadsExactFramesAtRandomChunkPositions) {
    DJAudioFile file(AudioDecoder::create());
    ASSERT_EQ(file.SetupFromFile(ramp().c_str()), 0) << file.GetLastErrorMessage();
    ASSERT_EQ(file.GetTrackLength(), std::uint64_t(kFrames) * 2);
    EXPECT_FALSE(file.IsTrackLengthEstimated());
    std::mt19937 random(5);
    std::vector<float> out;
    for (int i = 0; i < 80; ++i) {
        const std::uint32_t chunk = random() % file.GetNumChunks();
        // In the last chunk this may lie past the end of the track. The inner min below then makes
        // the difference 0, where a plain unsigned subtraction would wrap to a huge count.
        const std::uint64_t pos = std::uint64_t(chunk) * kChunk + ((random() % kChunk) & ~1u);
        const std::uint32_t count = std::uint32_t(std::min<std::uint64_t>(
            (random() % 30000) & ~1u, file.GetTrackLength() - std::min(pos, file.GetTrackLength())));
        SCOPED_TRACE(pos);
        out.assign(count, -1.0f);
        file.CopyData(out.data(), pos, count);
        EXPECT_EQ(rampMismatches(out, pos), 0);
        // Lets the producer free and load chunks between reads, so that reads meet chunks that are
        // decoded, freed or not decoded yet.
        if (i % 3 == 0) {
            file.LoadChunks(DJAudioFile::kLoadRequiredChunks);
        }
    }
    EXPECT_EQ(file.GetLastError(), AudioDecodeStatus::Ok) << file.GetLastErrorMessage();
}

TEST_P(RampFileTest, AWholeFileStoreReadFromTheStartGivesEveryFrame) {
    DJAudioFile file(AudioDecoder::create());
    file.PreloadEntireFile(ramp().c_str());
    ASSERT_EQ(file.GetTrackLength(), std::uint64_t(kFrames) * 2);
    std::vector<float> block(1024);
    std::int64_t wrong = 0;
    for (std::uint64_t pos = 0; pos < file.GetTrackLength(); pos += block.size()) {
        file.CopyData(block.data(), pos, std::uint32_t(block.size()));
        // The track is 1765554 floats, so the last block holds 178 floats of audio and then zeros.
        // Only the audio part is compared with the ramp.
        const std::size_t valid =
            std::size_t(std::min<std::uint64_t>(block.size(), file.GetTrackLength() - pos));
        wrong +=
            rampMismatches(std::vector<float>(block.begin(), block.begin() + std::ptrdiff_t(valid)), pos);
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(file.GetDecodedChunkCount(), file.GetNumChunks());
}

INSTANTIATE_TEST_SUITE_P(LosslessFormats, RampFileTest,
                         ::testing::Values(AudioFormat::Wav, AudioFormat::Flac),
                         [](const auto& info) { return std::string(test::extensionOf(info.param)); });

class FormatStoreTest : public ::testing::TestWithParam<std::tuple<AudioFormat, int>> {
protected:
    AudioFormat format() const { return std::get<0>(GetParam()); }
    int rate() const { return std::get<1>(GetParam()); }
};

// The track length is the file's frame count at 44100 Hz (rounded down to 8
// floats when resampled) for the containers that state it exactly, and close to
// it, marked estimated, for the others. The store hands out exactly what the
// decoder delivers.
TEST_P(FormatStoreTest, LengthAndContentMatchTheDecoder) {
    const fs::path& file = toneFile(format(), rate());
    DJAudioFile store(AudioDecoder::create());
    ASSERT_EQ(store.SetupFromFile(file.c_str()), 0) << store.GetLastErrorMessage();
    const bool exact = format() == AudioFormat::Wav || format() == AudioFormat::Flac ||
                       format() == AudioFormat::Ogg || format() == AudioFormat::M4a;
    EXPECT_EQ(store.IsTrackLengthEstimated(), !exact);
    const std::uint64_t sourceFrames = std::uint64_t(rate()) * 3;
    // Multiplies before dividing, to lose nothing to rounding, and needs 64 bits for it: 144000 *
    // 88200 is about 12.7 thousand million. For these three rates the result is 264600 each time.
    const std::uint64_t expected = rate() == 44100 ? sourceFrames * 2 : sourceFrames * 88200 / rate() / 8 * 8;
    if (format() == AudioFormat::Wav || format() == AudioFormat::Flac || format() == AudioFormat::Ogg) {
        EXPECT_EQ(store.GetTrackLength(), expected);
    } else {
        // The margin is 0.3 s, or 26460 floats, to leave room for lengths that are estimated or
        // include codec padding.
        EXPECT_NEAR(double(store.GetTrackLength()), double(expected), 0.3 * 88200);
    }
    EXPECT_EQ(store.GetNumChunks(), (store.GetTrackLength() + kChunk - 1) / kChunk);

    auto decoder = AudioDecoder::create();
    ASSERT_EQ(decoder->open(file.string()), AudioDecodeStatus::Ok);
    std::vector<float> direct(store.GetTrackLength());
    const auto got = decoder->read(direct.data(), std::int64_t(direct.size() / 2));
    // Cuts the buffer to what the decoder delivered; the next line fills it up with zeros to the
    // track length. The store gives silence there too when the audio ends before the stated
    // length.
    direct.resize(std::size_t(got) * 2);
    direct.resize(store.GetTrackLength(), 0.0f);

    // Random spans against the straight decode.
    std::mt19937 random(9);
    std::vector<float> out;
    for (int i = 0; i < 30; ++i) {
        const std::uint64_t pos = (random() % store.GetTrackLength()) & ~std::uint64_t(1);
        const std::uint32_t count =
            std::uint32_t(std::min<std::uint64_t>(4096, store.GetTrackLength() - pos));
        out.assign(count, -1.0f);
        store.CopyData(out.data(), pos, count);
        float worst = 0;
        for (std::uint32_t k = 0; k < count; ++k) {
            worst = std::max(worst, std::abs(out[k] - direct[pos + k]));
        }
        // The bounds are not zero because the store seeks between chunks, while direct comes from
        // one uninterrupted read.
        EXPECT_LT(worst, test::isLossless(format()) ? 1e-5f : 3e-3f) << "at " << pos;
    }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, FormatStoreTest,
                         ::testing::Combine(::testing::ValuesIn(test::allAudioFormats()),
                                            ::testing::Values(44100, 48000, 22050)),
                         [](const auto& info) {
                             return std::string(test::extensionOf(std::get<0>(info.param))) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

TEST(DJAudioFileTest, OneSecondAtAnyRateMeasuresOneChunk) {
    for (int rate : {44100, 48000, 22050}) {
        SCOPED_TRACE(rate);
        DJAudioFile store(AudioDecoder::create());
        ASSERT_EQ(store.SetupFromFile(toneFile(AudioFormat::Wav, rate, 1.0).c_str()), 0);
        // Resampling must not add a single frame here: 88202 floats would already count as two
        // chunks.
        EXPECT_EQ(store.GetTrackLength(), 88200u);
        EXPECT_EQ(store.GetNumChunks(), 1u);
    }
}

struct BadFile {
    const char* name;
    fs::path (*make)(const fs::path& dir);
    AudioDecodeStatus expected;
};

const BadFile kBadFiles[] = {
    {"missing", [](const fs::path& dir) { return dir / "missing.wav"; }, AudioDecodeStatus::FileNotFound},
    {"folder",
     [](const fs::path& dir) {
         fs::create_directories(dir / "folder.flac");
         return dir / "folder.flac";
     },
     AudioDecodeStatus::FileUnreadable},
    {"empty", [](const fs::path& dir) { return test::makeEmptyFile(dir, "empty.m4a"); },
     AudioDecodeStatus::EmptyFile},
    {"noise", [](const fs::path& dir) { return test::makeRandomBytes(dir, "noise.ogg"); },
     AudioDecodeStatus::NotAnAudioFile},
    {"text", [](const fs::path& dir) { return test::makeTextFile(dir, "readme.mp3"); },
     AudioDecodeStatus::NotAnAudioFile},
    {"video only", [](const fs::path& dir) { return test::makeNoAudioStream(dir); },
     AudioDecodeStatus::NoAudioStream},
};

TEST(DJAudioFileTest, BadFilesAreUnplayableWithTheirCodeAndReadAsSilence) {
    test::TempDir dir;
    std::vector<std::string> lines;
    setEngineLogSink([&](std::string_view line) { lines.emplace_back(line); });
    for (const BadFile& c : kBadFiles) {
        SCOPED_TRACE(c.name);
        const fs::path path = c.make(dir.path());
        EXPECT_EQ(DJAudioFile::CreateNew()->CheckIfFileIsPlayable(path.c_str()), int(c.expected));
        // Drops what the playability check may have logged, so that the count below covers only
        // the opening by PreloadEntireFile.
        lines.clear();

        DJAudioFile store(AudioDecoder::create());
        store.PreloadEntireFile(path.c_str());
        EXPECT_EQ(store.GetTrackLength(), 0u);
        EXPECT_EQ(store.GetLastError(), c.expected);
        EXPECT_NE(std::string(store.GetLastErrorMessage()).find(path.filename().string()), std::string::npos);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("error code " + std::to_string(int(c.expected))), std::string::npos)
            << lines[0];
        // Filled with ones, so the zeros must have been written by CopyData and were not simply
        // there before.
        std::vector<float> out(500, 1.0f);
        store.CopyData(out.data(), 1000, 500);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float f) { return f == 0.0f; }));
        // Nothing is checked afterwards: the call only has to return normally on a store that has
        // no open file.
        store.LoadChunks(DJAudioFile::kLoadRequiredChunks);
    }
    setEngineLogSink(nullptr);
}

TEST(DJAudioFileTest, ATruncatedMp3PlaysItsFirstPartThenSilence) {
    test::TempDir dir;
    const fs::path path = test::makeTruncatedMp3(dir.path(), 4.0, 0.5);
    // A cut file still counts as playable, since the check opens it without reaching the cut.
    EXPECT_EQ(DJAudioFile::CreateNew()->CheckIfFileIsPlayable(path.c_str()), 0);
    DJAudioFile store(AudioDecoder::create());
    store.PreloadEntireFile(path.c_str());
    EXPECT_NEAR(double(store.GetTrackLength()) / 88200, 4.0, 0.05); // as the header states
    EXPECT_TRUE(store.IsTrackLengthEstimated());
    std::vector<float> early(2000);
    store.CopyData(early.data(), 88200, 2000);
    EXPECT_TRUE(std::any_of(early.begin(), early.end(), [](float f) { return std::abs(f) > 0.1f; }));
    std::vector<float> late(2000, 1.0f);
    // Just past 3 s: inside the four seconds the header states, but beyond the roughly two seconds
    // of audio left in the file. The earlier read at 1 s lies in the part that was kept.
    store.CopyData(late.data(), 3 * 88200 + 100, 2000);
    EXPECT_TRUE(std::all_of(late.begin(), late.end(), [](float f) { return f == 0.0f; }));
    // Set by the late read, which ran into the cut; the zeros alone would not tell a caller why
    // the sound stopped.
    EXPECT_EQ(store.GetLastError(), AudioDecodeStatus::Truncated);
}

TEST(DJAudioFileTest, EveryFormatIsPlayable) {
    for (AudioFormat format : test::allAudioFormats()) {
        SCOPED_TRACE(test::extensionOf(format));
        // The tone is the 3 s one at 44100 Hz that the format tests also use, so the cache hands
        // out the same file.
        EXPECT_EQ(DJAudioFile::CreateNew()->CheckIfFileIsPlayable(toneFile(format, 44100).c_str()), 0);
    }
}

} // namespace
} // namespace tw
