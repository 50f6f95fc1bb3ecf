// The final file in every format but "wav" and "amr": AAC-LC in an MPEG-4
// file, stereo at 44100 Hz, through FFmpeg's own AAC encoder and its "mp4"
// muxer (chosen by name, so any extension gets the same file). The encoder
// takes frames of 1024 samples; the writer's pieces are gathered into them
// and the last, shorter frame is sent as it is when the file is closed. The
// muxer records the encoder's priming in an edit list, so readers report the
// recorded length.

#include "engine/recording/RecordingEncoder.h"

#include "engine/decoding/FFmpegSupport.h"
#include "engine/recording/RecordingTempPart.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace tw {
namespace {

// Bits per second for both channels together.
constexpr std::int64_t kAacBitRate = 192000;
// The file's 32-bit samples read as PCM: 2^31 is full scale.
constexpr float kPcmScale = 1.0f / 2147483648.0f;

// A non-null format_ means a file is open. Write fills frame_ piece by piece, sendFrame passes it
// through the encoder to the muxer, and Close finishes the file. The first failure sets failed_,
// after which only cleanup is done.
class AacRecordingEncoder : public RecordingEncoder {
public:
    AacRecordingEncoder() { silenceFFmpegLog(); }
    ~AacRecordingEncoder() override { Close(); }

    OpenResult Open(const std::string& path) override {
        Close();
        // Reset only after Close, which reads these fields to decide how the previous file ends.
        failed_ = false;
        filled_ = 0;
        nextPts_ = 0;
        int result = avformat_alloc_output_context2(&format_, nullptr, "mp4", path.c_str());
        if (result < 0 || format_ == nullptr) {
            return fail(result, OpenResult::FormatRejected);
        }
        result = avio_open(&format_->pb, path.c_str(), AVIO_FLAG_WRITE);
        if (result < 0) {
            return fail(result, OpenResult::CannotCreateFile);
        }
        const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        stream_ = avformat_new_stream(format_, nullptr);
        codec_ = avcodec_alloc_context3(aac);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        // One check serves all five, since fail can release a partly built set: the FFmpeg free
        // calls accept null.
        if (aac == nullptr || stream_ == nullptr || codec_ == nullptr || frame_ == nullptr ||
            packet_ == nullptr) {
            return fail(AVERROR_ENCODER_NOT_FOUND, OpenResult::FormatRejected);
        }
        // Planar floats: each channel has its own plane, which Write relies on when it fills
        // data[0] and data[1].
        codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        codec_->sample_rate = int(kRecordingSampleRateHz);
        av_channel_layout_default(&codec_->ch_layout, int(kRecordingChannels));
        codec_->bit_rate = kAacBitRate;
        // One tick per sample, so a pts is simply a count of samples.
        codec_->time_base = AVRational{1, int(kRecordingSampleRateHz)};
        // MP4 keeps the codec configuration in its header, not in the packets. The flag must be
        // set before avcodec_open2 for the encoder to produce it that way.
        if ((format_->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
            codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        if ((result = avcodec_open2(codec_, aac, nullptr)) < 0 ||
            (result = avcodec_parameters_from_context(stream_->codecpar, codec_)) < 0) {
            return fail(result, OpenResult::FormatRejected);
        }
        stream_->time_base = codec_->time_base;
        frame_->format = codec_->sample_fmt;
        frame_->sample_rate = codec_->sample_rate;
        // The encoder sets frame_size when it opens, so the buffer can be allocated only now.
        frame_->nb_samples = codec_->frame_size;
        if ((result = av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout)) < 0 ||
            (result = av_frame_get_buffer(frame_, 0)) < 0) {
            return fail(result, OpenResult::FormatRejected);
        }
        if ((result = avformat_write_header(format_, nullptr)) < 0) {
            return fail(result, OpenResult::FormatRejected);
        }
        headerWritten_ = true;
        return OpenResult::Ok;
    }

    bool Write(const std::int32_t* samples, std::size_t frames) override {
        if (format_ == nullptr || failed_) {
            return false;
        }
        std::size_t done = 0;
        while (done < frames) {
            // The encoder may still hold a reference to the last frame's samples. A new buffer is
            // taken in that case, so the plane pointers are fetched afterwards.
            if (filled_ == 0) {
                if (const int result = av_frame_make_writable(frame_); result < 0) {
                    return writeFailed(result);
                }
            }
            auto* left = reinterpret_cast<float*>(frame_->data[0]);
            auto* right = reinterpret_cast<float*>(frame_->data[1]);
            // With 1000 of 1024 samples filled and 100 frames to add, 24 go here and 76 into the
            // next frame.
            const std::size_t take = std::min(frames - done, std::size_t(codec_->frame_size - filled_));
            for (std::size_t i = 0; i < take; ++i) {
                // A sample of 2^30 becomes 0.5, and −2^31 becomes −1.
                left[filled_ + int(i)] = float(samples[2 * (done + i)]) * kPcmScale;
                right[filled_ + int(i)] = float(samples[2 * (done + i) + 1]) * kPcmScale;
            }
            filled_ += int(take);
            done += take;
            if (filled_ == codec_->frame_size && !sendFrame(frame_)) {
                return false;
            }
        }
        return true;
    }

    // Returns true when nothing is open, so a second call or one after a failed Open does no harm.
    // The order matters: last samples, encoder flush, trailer, file, contexts.
    bool Close() override {
        if (format_ == nullptr) {
            return true;
        }
        bool ok = !failed_ && headerWritten_;
        // A recording of 2500 frames leaves 452 here after two full ones.
        if (ok && filled_ > 0) {
            ok = sendFrame(frame_);
        }
        if (ok) {
            // The encoder holds packets back; they must reach the muxer before the trailer is
            // written.
            ok = sendFrame(nullptr);
        }
        if (ok) {
            if (const int result = av_write_trailer(format_); result < 0) {
                ok = writeFailed(result);
            }
        }
        // Done after a failure too, because avformat_free_context does not close the file. An
        // error here is noted only if none came earlier, so the first one is kept.
        if (format_->pb != nullptr) {
            if (const int result = avio_closep(&format_->pb); result < 0 && ok) {
                ok = writeFailed(result);
            }
        }
        release();
        return ok;
    }

private:
    // Sends `frame` (null: flush) and writes every packet the encoder has ready.
    bool sendFrame(AVFrame* frame) {
        if (frame != nullptr) {
            // Only the last frame of a file may be shorter than frame_size. The pts runs 0, 1024,
            // 2048 and so on.
            frame->nb_samples = filled_;
            frame->pts = nextPts_;
            nextPts_ += filled_;
            filled_ = 0;
        }
        int result = avcodec_send_frame(codec_, frame);
        if (frame != nullptr) {
            // Back to full size, from which av_frame_make_writable would size a replacement
            // buffer.
            frame->nb_samples = codec_->frame_size;
        }
        if (result < 0) {
            return writeFailed(result);
        }
        while ((result = avcodec_receive_packet(codec_, packet_)) >= 0) {
            // The muxer may have changed the stream's time base while writing the header, so
            // timestamps are converted.
            av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            result = av_interleaved_write_frame(format_, packet_);
            if (result < 0) {
                return writeFailed(result);
            }
            // Output is buffered, so a failed disk write may show up here and not in the muxer's
            // result.
            if (format_->pb->error < 0) {
                return writeFailed(format_->pb->error);
            }
        }
        // EAGAIN means the encoder wants more input, and EOF that a flush has drained it; both are
        // normal ends.
        if (result != AVERROR(EAGAIN) && result != AVERROR_EOF) {
            return writeFailed(result);
        }
        return true;
    }

    // Returns false so that callers can pass it straight on.
    bool writeFailed(int code) {
        SetError(code, ffmpegErrorText(code));
        failed_ = true;
        return false;
    }

    // Ends a failed Open: format_ is null afterwards, so Write refuses samples.
    OpenResult fail(int code, OpenResult result) {
        SetError(code, ffmpegErrorText(code));
        if (format_ != nullptr && format_->pb != nullptr) {
            avio_closep(&format_->pb);
        }
        release();
        return result;
    }

    void release() {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&codec_);
        avformat_free_context(format_);
        // Unlike the three calls above it, avformat_free_context does not null the pointer; it
        // also frees the stream, which format_ owns.
        format_ = nullptr;
        stream_ = nullptr;
        headerWritten_ = false;
    }

    AVFormatContext* format_ = nullptr;
    AVStream* stream_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    // Samples per channel waiting in frame_; sendFrame sets it back to 0.
    int filled_ = 0;
    std::int64_t nextPts_ = 0;
    bool headerWritten_ = false;
    bool failed_ = false;
};

} // namespace

std::unique_ptr<RecordingEncoder> CreateAacRecordingEncoder() {
    return std::make_unique<AacRecordingEncoder>();
}

} // namespace tw
