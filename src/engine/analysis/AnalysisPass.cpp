#include "engine/analysis/AnalysisPass.h"

#include "engine/analysis/TrackBeatAnalysis.h"
#include "engine/analysis/FloatLanes.h"
#include "engine/analysis/NapBudget.h"
#include "engine/decoding/AudioDecoder.h"
#include "engine/mixer/DJPlaybackMgr.h"
#include "engine/sound/DJSound.h"
#include "engine/sound/TrackMeans.h"
#include "engine/util/EngineDebugLog.h"
#include "engine/util/EngineLog.h"
#include "engine/util/FloatSort.h"
#include "engine/util/PlatformUtils.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <unistd.h>

namespace tw {
namespace {

constexpr double kBytesPerSecond = 352800.0;
constexpr double kBytesPerMegabyte = 1048576.0;
// The error code of an exception thrown while opening.
constexpr int kOpenExceptionCode = 1;

std::atomic<std::uint64_t> g_beatAnalysesRun{0};

// The running sum of one track mean: |left| + |right| of each frame, in
// independent lanes by the frame's place in the mean (so that the sums run in
// vector registers and do not depend on how the reads cut the audio).
class MeanMagnitudeSum {
public:
    static constexpr unsigned kLanes = 8;
    static_assert(kFramesPerTrackMean % kLanes == 0);

    // Adds `frames` interleaved stereo frames; `frame` is the place of the
    // first of them in the mean.
    void Add(const float* interleaved, std::size_t frames, unsigned frame) {
        std::size_t f = 0;
        for (; f < frames && (frame + f) % kLanes != 0; ++f) {
            addFrame(interleaved, f, (frame + unsigned(f)) % kLanes);
        }
        // Eight frames at a time, four to a vector of lanes: each frame's
        // |left| + |right| added to its lane as addFrame adds it.
        static_assert(kLanes == 8);
        FloatLanes low = LoadLanes(lanes_.data());
        FloatLanes high = LoadLanes(lanes_.data() + 4);
        const auto magnitudes = [](const float* four) {
            const EvenOddLanes split = SplitEvenOdd(four);
            return absolute(split.even) + absolute(split.odd);
        };
        for (; f + kLanes <= frames; f += kLanes) {
            low += magnitudes(interleaved + 2 * f);
            high += magnitudes(interleaved + 2 * f + 8);
        }
        StoreLanes(lanes_.data(), low);
        StoreLanes(lanes_.data() + 4, high);
        for (; f < frames; ++f) {
            addFrame(interleaved, f, (frame + unsigned(f)) % kLanes);
        }
    }
    // The mean magnitude of the frames added; starts the next mean.
    float TakeMean() {
        float sum = 0.0f;
        for (float& lane : lanes_) {
            sum += lane;
            lane = 0.0f;
        }
        return sum * 0.5f / float(kFramesPerTrackMean);
    }

private:
    using FloatBits = std::int32_t __attribute__((vector_size(16)));
    static FloatLanes absolute(FloatLanes x) {
        constexpr FloatBits kAllButSign{0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
        return FloatLanes(FloatBits(x) & kAllButSign);
    }
    void addFrame(const float* interleaved, std::size_t f, unsigned lane) {
        lanes_[lane] += std::fabs(interleaved[2 * f]) + std::fabs(interleaved[2 * f + 1]);
    }

    std::array<float, kLanes> lanes_{};
};

void postNotice(const char* name, unsigned soundId) {
    PlatformUtils::PostNotification(name, PlatformUtils::NoticeInfoForSoundId(soundId));
}

void logFileFormat(const std::string& path, const AudioDecoder& decoder) {
    const AudioSourceInfo info = decoder.sourceInfo();
    // The decoder turns every file into the engine format; the file's own
    // packet layout is not known here and reads 0.
    engineDebugLog("\n\n---------------------\nFile %s\n      mSampleRate: %.4f\n      mFormatID: %s\n"
              "      mFormatFlags: %i\n      mBytesPerPacket: %i\n      mFramesPerPacket: %i\n"
              "      mBytesPerFrame: %i\n      mChannelsPerFrame: %i\n      mBitsPerChannel: %i\n",
              path.c_str(), double(info.sampleRateHz), info.codec.c_str(), 0, 0, 0, 0, info.channels, 0);
}

// Opens the file; logs and answers false when it cannot be read.
bool openFile(AudioDecoder& decoder, const std::string& path) {
    int code = 0;
    try {
        code = int(decoder.open(path));
    } catch (...) {
        engineLog("Exception, unknown");
        code = kOpenExceptionCode;
    }
    if (code != 0) {
        engineLog("loadThreadInfo() call to ExtAudioFileOpenURL returned error code %i", code);
        return false;
    }
    return true;
}

} // namespace

std::uint64_t BeatAnalysesRun() {
    return g_beatAnalysesRun.load(std::memory_order_relaxed);
}

double AnalysisOutcome::LengthSeconds() const {
    return double(decodedBytes) / kBytesPerSecond;
}

FindSound FindSoundInSharedManager() {
    return [](unsigned soundId, const std::string& path, const SoundVisitor& visit) {
        bool visited = false;
        DJPlaybackMgr::VisitSharedSound(soundId, [&](DJSound& sound) {
            // Ids restart with every manager: the file must match too.
            if (sound.GetFilePath() == path) {
                visit(sound);
                visited = true;
            }
        });
        return visited;
    };
}

namespace {

// One pass's state: what it was asked, what it found so far, and the track
// means not yet handed over.
struct PassRun {
    const AnalysisRequest& request;
    const FindSound& findSound;
    const AnalysisPassOptions& options;
    AnalysisOutcome& out;
    // Made only when the pass looks for beats.
    std::optional<TrackBeatAnalysis> detect{};
    std::vector<float> means = std::vector<float>(kAnalysisMeansPerBatch);
    unsigned meanFill = 0;

    bool cancelled() const {
        return options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed);
    }
    void handOver(const SoundVisitor& visit) const {
        if (findSound) {
            findSound(request.soundId, request.path, visit);
        }
    }
};

// The beat detector, when the pass looks for beats.
void makeDetector(PassRun& run) {
    if (run.request.analyseBeats) {
        if (run.options.detectionLevel == AnalysisPassOptions::kLevelFromPreferences) {
            run.detect.emplace();
        } else {
            run.detect.emplace(run.options.detectionLevel);
        }
    }
}

// Adds a read's frames to the track means, summed a stretch at a time up to
// each mean's last frame; a full batch of means is handed over.
void addToMeans(PassRun& run, MeanMagnitudeSum& sum, unsigned& sumFrames, const std::vector<float>& buffer,
                std::int64_t frames) {
    std::vector<float>& means = run.means;
    unsigned& meanFill = run.meanFill;
    for (std::int64_t f = 0; f < frames;) {
        const auto take = std::min<std::int64_t>(frames - f, kFramesPerTrackMean - sumFrames);
        sum.Add(buffer.data() + 2 * f, std::size_t(take), sumFrames);
        sumFrames += unsigned(take);
        f += take;
        if (sumFrames == kFramesPerTrackMean) {
            means[meanFill++] = sum.TakeMean();
            ++run.out.meanCount;
            sumFrames = 0;
            if (meanFill == kAnalysisMeansPerBatch) {
                run.handOver([&](DJSound& s) { s.AddTrackMeans(means.data(), meanFill); });
                meanFill = 0;
            }
        }
    }
}

// Gives the processor away between reads, as the options say.
void napBetweenReads(const AnalysisPassOptions& options, NapBudget& naps, AnalysisOutcome& out) {
    if (options.napBetweenReads && (naps.ShouldNap() || !options.spreadNaps)) {
        const double ask = options.spreadNaps ? naps.AskMicros() : kAnalysisNapMicrosPerRead;
        const auto before = std::chrono::steady_clock::now();
        usleep(useconds_t(ask));
        const double cost =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - before).count();
        naps.Napped(ask, cost);
        ++out.naps;
        out.napSeconds += cost * 1e-6;
    }
}

// Reads the whole track, feeding the beat detector and the track means,
// until it ends, fails or the pass is cancelled.
void readTrack(PassRun& run, AudioDecoder& decoder) {
    const AnalysisPassOptions& options = run.options;
    AnalysisOutcome& out = run.out;
    std::vector<float> buffer(std::size_t(kAnalysisReadFrames) * 2);
    std::uint64_t progressBytes = 0;
    MeanMagnitudeSum sum;
    unsigned sumFrames = 0;
    NapBudget naps(kAnalysisNapMicrosPerRead, options.spreadNaps ? kAnalysisShortestNapMicros : 0.0);
    for (;;) {
        if (run.cancelled()) {
            out.cancelled = true;
            break;
        }
        const std::int64_t frames = decoder.read(buffer.data(), kAnalysisReadFrames);
        if (frames > 0) {
            out.decodedBytes += std::uint64_t(frames) * kAnalysisBytesPerFrame;
            if (run.detect) {
                run.detect->Process(buffer.data(), unsigned(frames));
            }
            addToMeans(run, sum, sumFrames, buffer, frames);
            progressBytes += std::uint64_t(frames) * kAnalysisBytesPerFrame;
            if (progressBytes >= kAnalysisChunkBytes) {
                progressBytes -= kAnalysisChunkBytes;
                postNotice(PlatformUtils::kDataLoadedNotice, run.request.soundId);
            }
        }
        if (frames < std::int64_t(kAnalysisReadFrames)) {
            if (decoder.status() != AudioDecodeStatus::Ok) {
                engineLog("loadThreadInfo() call to ExtAudioFileRead returned error code %i",
                          int(decoder.status()));
            }
            break;
        }
        napBetweenReads(options, naps, out);
    }
}

// The detector's beats and tempo, sorted, in the outcome and handed to the sound.
void handOverBeats(PassRun& run) {
    std::optional<TrackBeatAnalysis>& detect = run.detect;
    AnalysisOutcome& out = run.out;
    const AnalysisRequest& request = run.request;
    if (detect) {
        detect->Finalize();
        out.beatsAnalysed = true;
        g_beatAnalysesRun.fetch_add(1, std::memory_order_relaxed);
        out.beats = detect->Beats();
        if (out.beats.size() > 1) {
            QuickFloatSort(out.beats.data(), unsigned(out.beats.size()));
        }
        out.secondsPerBeat = detect->SecondsPerBeat();
        out.gridConfidence = detect->Confidence();
        run.handOver([&](DJSound& s) {
            engineDebugLog("Found %i beats for track %s", int(out.beats.size()), request.path.c_str());
            s.SetBeats(int(out.beats.size()), out.beats.empty() ? nullptr : out.beats.data());
            if (out.secondsPerBeat > 0.0f) {
                s.SetAverageBPM(60.0f / out.secondsPerBeat);
            }
        });
    }
}

// The last means handed over, the sound told it is complete, and the pass's
// end said.
void finishPass(PassRun& run) {
    const unsigned id = run.request.soundId;
    AnalysisOutcome& out = run.out;
    if (run.meanFill > 0) {
        run.handOver([&](DJSound& s) { s.AddTrackMeans(run.means.data(), run.meanFill); });
    }
    run.handOver([](DJSound& s) { s.DoneParsingFileInfo(); });
    postNotice(PlatformUtils::kDataLoadedNotice, id);
    postNotice(PlatformUtils::kTrackLengthFinalNotice, id);

    const auto seconds = int(out.decodedBytes / std::uint64_t(kBytesPerSecond));
    engineDebugLog("Final byte count: %.3f MB, time: %i:%.2i", double(out.decodedBytes) / kBytesPerMegabyte,
                   seconds / 60, seconds % 60);
}

} // namespace

AnalysisOutcome RunAnalysisPass(const AnalysisRequest& request, const FindSound& findSound,
                                const AnalysisPassOptions& options) {
    AnalysisOutcome out;
    std::unique_ptr<AudioDecoder> decoder;
    if (request.path.empty()) {
        engineLog("PlatformUtils::LoadAudioFile ERROR - path to audio is nil");
    } else {
        decoder = AudioDecoder::create();
        out.opened = openFile(*decoder, request.path);
    }
    PassRun run{request, findSound, options, out};
    makeDetector(run);
    if (out.opened) {
        logFileFormat(request.path, *decoder);
        readTrack(run, *decoder);
    }
    if (decoder) {
        decoder->close();
    }
    if (out.cancelled) {
        return out;
    }
    if (run.detect) {
        handOverBeats(run);
    }
    finishPass(run);
    return out;
}

} // namespace tw
