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

AnalysisOutcome RunAnalysisPass(const AnalysisRequest& request, const FindSound& findSound,
                                const AnalysisPassOptions& options) {
    AnalysisOutcome out;
    const unsigned id = request.soundId;
    auto cancelled = [&] {
        return options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed);
    };
    auto handOver = [&](const SoundVisitor& visit) {
        if (findSound) {
            findSound(id, request.path, visit);
        }
    };

    std::unique_ptr<AudioDecoder> decoder;
    if (request.path.empty()) {
        engineLog("PlatformUtils::LoadAudioFile ERROR - path to audio is nil");
    } else {
        decoder = AudioDecoder::create();
        out.opened = openFile(*decoder, request.path);
    }

    // Made only when the pass looks for beats.
    std::optional<TrackBeatAnalysis> detect;
    if (request.analyseBeats) {
        if (options.detectionLevel == AnalysisPassOptions::kLevelFromPreferences) {
            detect.emplace();
        } else {
            detect.emplace(options.detectionLevel);
        }
    }
    std::vector<float> means(kAnalysisMeansPerBatch);
    unsigned meanFill = 0;
    if (out.opened) {
        logFileFormat(request.path, *decoder);
        std::vector<float> buffer(std::size_t(kAnalysisReadFrames) * 2);
        std::uint64_t progressBytes = 0;
        MeanMagnitudeSum sum;
        unsigned sumFrames = 0;
        NapBudget naps(kAnalysisNapMicrosPerRead, options.spreadNaps ? kAnalysisShortestNapMicros : 0.0);
        for (;;) {
            if (cancelled()) {
                out.cancelled = true;
                break;
            }
            const std::int64_t frames = decoder->read(buffer.data(), kAnalysisReadFrames);
            if (frames > 0) {
                out.decodedBytes += std::uint64_t(frames) * kAnalysisBytesPerFrame;
                if (detect) {
                    detect->Process(buffer.data(), unsigned(frames));
                }
                // Summed a stretch at a time, up to each mean's last frame.
                for (std::int64_t f = 0; f < frames;) {
                    const auto take = std::min<std::int64_t>(frames - f, kFramesPerTrackMean - sumFrames);
                    sum.Add(buffer.data() + 2 * f, std::size_t(take), sumFrames);
                    sumFrames += unsigned(take);
                    f += take;
                    if (sumFrames == kFramesPerTrackMean) {
                        means[meanFill++] = sum.TakeMean();
                        ++out.meanCount;
                        sumFrames = 0;
                        if (meanFill == kAnalysisMeansPerBatch) {
                            handOver([&](DJSound& s) { s.AddTrackMeans(means.data(), meanFill); });
                            meanFill = 0;
                        }
                    }
                }
                progressBytes += std::uint64_t(frames) * kAnalysisBytesPerFrame;
                if (progressBytes >= kAnalysisChunkBytes) {
                    progressBytes -= kAnalysisChunkBytes;
                    postNotice(PlatformUtils::kDataLoadedNotice, id);
                }
            }
            if (frames < std::int64_t(kAnalysisReadFrames)) {
                if (decoder->status() != AudioDecodeStatus::Ok) {
                    engineLog("loadThreadInfo() call to ExtAudioFileRead returned error code %i",
                              int(decoder->status()));
                }
                break;
            }
            if (options.napBetweenReads && (naps.ShouldNap() || !options.spreadNaps)) {
                const double ask = options.spreadNaps ? naps.AskMicros() : kAnalysisNapMicrosPerRead;
                const auto before = std::chrono::steady_clock::now();
                usleep(useconds_t(ask));
                const double cost =
                    std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - before)
                        .count();
                naps.Napped(ask, cost);
                ++out.naps;
                out.napSeconds += cost * 1e-6;
            }
        }
    }
    if (decoder) {
        decoder->close();
    }
    if (out.cancelled) {
        return out;
    }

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
        handOver([&](DJSound& s) {
            engineDebugLog("Found %i beats for track %s", int(out.beats.size()), request.path.c_str());
            s.SetBeats(int(out.beats.size()), out.beats.empty() ? nullptr : out.beats.data());
            if (out.secondsPerBeat > 0.0f) {
                s.SetAverageBPM(60.0f / out.secondsPerBeat);
            }
        });
    }
    if (meanFill > 0) {
        handOver([&](DJSound& s) { s.AddTrackMeans(means.data(), meanFill); });
    }
    handOver([](DJSound& s) { s.DoneParsingFileInfo(); });
    postNotice(PlatformUtils::kDataLoadedNotice, id);
    postNotice(PlatformUtils::kTrackLengthFinalNotice, id);

    const auto seconds = int(out.decodedBytes / std::uint64_t(kBytesPerSecond));
    engineDebugLog("Final byte count: %.3f MB, time: %i:%.2i", double(out.decodedBytes) / kBytesPerMegabyte,
              seconds / 60, seconds % 60);
    return out;
}

} // namespace tw
