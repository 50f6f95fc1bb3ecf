// The "amr" final file: AMR-NB in the single-channel storage format (the
// "#!AMR\n" magic followed by the encoded frames), through
// libopencore-amrnb's encoder at 12.2 kbit/s, its best mode.
//
// AMR-NB codes 8 kHz mono speech in frames of 160 samples (20 ms), so the
// recording is down-mixed (the mean of left and right) and resampled from
// 44100 Hz to 8000 Hz with libswresample; the last frame is padded with
// silence, which makes the file at most one frame longer than the recording.

#include "engine/recording/RecordingEncoder.h"

#include "engine/recording/RecordingTempPart.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
#include <opencore-amrnb/interf_enc.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tw {
namespace {

constexpr int kAmrRateHz = 8000;
constexpr std::size_t kAmrFrameSamples = 160;
constexpr char kAmrMagic[] = "#!AMR\n";
// The largest 12.2 kbit/s frame is 32 bytes; room to spare.
constexpr std::size_t kAmrMaxFrameBytes = 64;
// Frames down-mixed and resampled at a time.
constexpr std::size_t kMixPieceFrames = 4096;
// The mean of two channels read as 32-bit PCM.
constexpr float kDownMixScale = 0.5f / 2147483648.0f;

class AmrRecordingEncoder : public RecordingEncoder {
public:
    AmrRecordingEncoder() : mono_(kMixPieceFrames) {}
    ~AmrRecordingEncoder() override { Close(); }

    OpenResult Open(const std::string& path) override {
        Close();
        failed_ = false;
        pending_.clear();
        file_ = std::fopen(path.c_str(), "wbe");
        if (file_ == nullptr) {
            SetError(errno, std::strerror(errno));
            return OpenResult::CannotCreateFile;
        }
        if (!put(kAmrMagic, sizeof kAmrMagic - 1)) {
            release();
            return OpenResult::CannotCreateFile;
        }
        amr_ = Encoder_Interface_init(0);
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        int result = swr_alloc_set_opts2(&resampler_, &mono, AV_SAMPLE_FMT_S16, kAmrRateHz, &mono,
                                         AV_SAMPLE_FMT_FLT, int(kRecordingSampleRateHz), 0, nullptr);
        if (result >= 0) {
            result = swr_init(resampler_);
        }
        if (amr_ == nullptr || result < 0) {
            SetError(result < 0 ? result : AVERROR(ENOMEM), "the AMR encoder or resampler did not start");
            release();
            return OpenResult::FormatRejected;
        }
        return OpenResult::Ok;
    }

    bool Write(const std::int32_t* samples, std::size_t frames) override {
        if (file_ == nullptr || failed_) {
            return false;
        }
        for (std::size_t done = 0; done < frames;) {
            const std::size_t take = std::min(frames - done, kMixPieceFrames);
            for (std::size_t i = 0; i < take; ++i) {
                const std::int32_t* frame = samples + 2 * (done + i);
                mono_[i] = (float(frame[0]) + float(frame[1])) * kDownMixScale;
            }
            if (!resample(mono_.data(), int(take))) {
                return false;
            }
            done += take;
        }
        return true;
    }

    bool Close() override {
        if (file_ == nullptr) {
            return true;
        }
        bool ok = !failed_ && resample(nullptr, 0);
        if (ok && !pending_.empty()) {
            pending_.resize(kAmrFrameSamples, 0);
            ok = encodeFrame(pending_.data());
        }
        if (ok && std::fflush(file_) != 0) {
            SetError(errno, std::strerror(errno));
            ok = false;
        }
        if (std::fclose(file_) != 0 && ok) {
            SetError(errno, std::strerror(errno));
            ok = false;
        }
        file_ = nullptr;
        release();
        return ok;
    }

private:
    // Resamples `count` mono floats (null: the resampler's tail) and encodes
    // every whole frame gathered.
    bool resample(const float* in, int count) {
        const int capacity = swr_get_out_samples(resampler_, count);
        if (capacity < 0) {
            SetError(capacity, "resampling failed");
            failed_ = true;
            return false;
        }
        const std::size_t before = pending_.size();
        pending_.resize(before + std::size_t(capacity));
        auto* out = reinterpret_cast<std::uint8_t*>(pending_.data() + before);
        const auto* input = reinterpret_cast<const std::uint8_t*>(in);
        const int got = swr_convert(resampler_, &out, capacity, in != nullptr ? &input : nullptr, count);
        if (got < 0) {
            SetError(got, "resampling failed");
            failed_ = true;
            return false;
        }
        pending_.resize(before + std::size_t(got));
        std::size_t used = 0;
        for (; pending_.size() - used >= kAmrFrameSamples; used += kAmrFrameSamples) {
            if (!encodeFrame(pending_.data() + used)) {
                return false;
            }
        }
        pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(used));
        return true;
    }

    bool encodeFrame(const std::int16_t* speech) {
        unsigned char packet[kAmrMaxFrameBytes];
        const int bytes = Encoder_Interface_Encode(amr_, MR122, speech, packet, 0);
        if (bytes <= 0) {
            SetError(bytes, "the AMR encoder refused a frame");
            failed_ = true;
            return false;
        }
        return put(packet, std::size_t(bytes));
    }

    bool put(const void* data, std::size_t bytes) {
        if (std::fwrite(data, 1, bytes, file_) != bytes) {
            SetError(errno, std::strerror(errno));
            failed_ = true;
            return false;
        }
        return true;
    }

    void release() {
        if (file_ != nullptr) {
            std::fclose(file_);
            file_ = nullptr;
        }
        if (amr_ != nullptr) {
            Encoder_Interface_exit(amr_);
            amr_ = nullptr;
        }
        swr_free(&resampler_);
    }

    std::FILE* file_ = nullptr;
    void* amr_ = nullptr;
    SwrContext* resampler_ = nullptr;
    std::vector<float> mono_;
    std::vector<std::int16_t> pending_;
    bool failed_ = false;
};

} // namespace

std::unique_ptr<RecordingEncoder> CreateAmrRecordingEncoder() {
    return std::make_unique<AmrRecordingEncoder>();
}

} // namespace tw
