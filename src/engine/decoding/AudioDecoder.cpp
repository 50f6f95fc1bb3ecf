#include "engine/decoding/AudioDecoder.h"

#include "engine/decoding/PlausibleLength.h"

#include "engine/decoding/FFmpegSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tw {

AudioDecoder::~AudioDecoder() = default;

const char* describeAudioDecodeStatus(AudioDecodeStatus status) {
    switch (status) {
    case AudioDecodeStatus::Ok:
        return "no error";
    case AudioDecodeStatus::FileNotFound:
        return "no such file";
    case AudioDecodeStatus::FileUnreadable:
        return "the file cannot be read";
    case AudioDecodeStatus::EmptyFile:
        return "the file is empty";
    case AudioDecodeStatus::NotAnAudioFile:
        return "not a recognised audio file";
    case AudioDecodeStatus::NoAudioStream:
        return "the file holds no audio stream";
    case AudioDecodeStatus::UnsupportedCodec:
        return "the audio is in a format that cannot be decoded";
    case AudioDecodeStatus::DecoderFailed:
        return "the audio decoder could not start";
    case AudioDecodeStatus::NoAudioData:
        return "no audio could be decoded from the file";
    case AudioDecodeStatus::ConverterFailed:
        return "the audio could not be converted to 44100 Hz stereo";
    case AudioDecodeStatus::SeekFailed:
        return "seeking in the file failed";
    case AudioDecodeStatus::ReadFailed:
        return "reading the file failed";
    case AudioDecodeStatus::Truncated:
        return "the file ends before its stated length";
    case AudioDecodeStatus::NotOpen:
        return "no file is open";
    case AudioDecodeStatus::UnsupportedSampleRate:
        return "the sample rate is outside what audio files use";
    case AudioDecodeStatus::Protected:
        return "the audio is protected by DRM";
    case AudioDecodeStatus::ImplausibleLength:
        return "the file claims far more audio than it can hold";
    }
    return "unknown error";
}

namespace {

// Containers a track may come in. Limiting the probe to these keeps stray data
// from being taken for some exotic format (and makes the error "not a
// recognised audio file").
constexpr const char* kContainerWhitelist = "wav,w64,aiff,caf,mp3,mov,mp4,m4a,3gp,aac,flac,ogg,asf";
// Below this probe score the container was guessed from the file name alone.
constexpr int kMinProbeScore = AVPROBE_SCORE_RETRY;
// Lossy decoders need earlier packets to rebuild a frame (MP3's bit reservoir,
// the overlapping transforms of AAC, Vorbis and WMA): a seek starts decoding
// this many source frames before the target and discards them.
constexpr std::int64_t kLossyPrerollSourceFrames = 8192;
// After a seek in a file that is resampled, the resampler restarts this many
// output frames before the target so that its filter has real history.
constexpr std::int64_t kResampleWarmupFrames = 256;
// Forward seeks up to this far decode through instead of seeking (1 s).
constexpr std::int64_t kForwardSkipMaxFrames = 44100;
// How often a seek that lands after its target retries further back before
// decoding from the start.
constexpr int kSeekRetries = 3;
// Consecutive packets the decoder rejects before the stream counts as unreadable.
constexpr int kMaxConsecutiveBadPackets = 1000;
// Audio ending this much before the stated length counts as a truncated file.
constexpr double kTruncationToleranceSeconds = 0.25;

// More input channels than this are refused.
constexpr int kMaxChannels = 64;
// Sample rates outside this range are refused, whether the container declares
// them or a decoded frame carries them: real audio lies well inside (telephone
// 8 kHz to 768 kHz studio masters), and converting an absurd rate to 44100 Hz
// would take minutes and gigabytes for a few bytes of file.
constexpr int kMinSourceRateHz = 1000;
constexpr int kMaxSourceRateHz = 768000;
// Each call into the resampler produces at most about this many output frames,
// so memory stays bounded whatever the size of a decoded frame.
constexpr std::int64_t kConvertSliceOutputFrames = 8192;

bool sampleRateIsUsable(int rateHz) {
    return rateHz >= kMinSourceRateHz && rateHz <= kMaxSourceRateHz;
}

std::string sampleRateDetail(const char* what, std::int64_t rateHz) {
    return std::string(what) + " " + std::to_string(rateHz) + " Hz";
}

constexpr std::int64_t kUnknownIndex = INT64_MIN;

// Ogg gives each page the sample count at its end; on the last page that count
// is cut to the real end of the audio, and the timestamps FFmpeg derives from it
// for packets reached by a seek into that page are off by the cut. Returns the
// file offset of the first final page (a page flagged end-of-stream, or else
// the last page), found by scanning the file's tail for page headers; -1 when
// none is found.
std::int64_t findOggFinalPageOffset(const std::string& path) {
    constexpr std::int64_t kTailBytes = 256 * 1024;
    constexpr std::uint8_t kEndOfStreamFlag = 0x04;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        return -1;
    }
    std::int64_t result = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        const std::int64_t size = std::ftell(file);
        const std::int64_t start = std::max<std::int64_t>(0, size - kTailBytes);
        std::vector<std::uint8_t> tail(std::size_t(size - start));
        if (std::fseek(file, long(start), SEEK_SET) == 0 &&
            std::fread(tail.data(), 1, tail.size(), file) == tail.size()) {
            std::int64_t lastPage = -1;
            std::int64_t firstEndPage = -1;
            for (std::size_t i = 0; i + 6 <= tail.size(); ++i) {
                if (std::memcmp(tail.data() + i, "OggS", 4) == 0 && tail[i + 4] == 0) {
                    lastPage = start + std::int64_t(i);
                    if ((tail[i + 5] & kEndOfStreamFlag) && firstEndPage < 0) {
                        firstEndPage = lastPage;
                    }
                }
            }
            result = firstEndPage >= 0 ? firstEndPage : lastPage;
        }
    }
    std::fclose(file);
    return result;
}

struct FormatDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct ResamplerDeleter {
    void operator()(SwrContext* c) const { swr_free(&c); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

class FFmpegAudioDecoder final : public AudioDecoder {
public:
    FFmpegAudioDecoder() : packet_(av_packet_alloc()), frame_(av_frame_alloc()) { silenceFFmpegLog(); }
    ~FFmpegAudioDecoder() override { av_channel_layout_uninit(&converterLayout_); }

    AudioDecodeStatus open(const std::string& path) override;
    void close() override;
    bool isOpen() const override { return format_ != nullptr; }
    std::int64_t lengthFrames() const override { return lengthFrames_; }
    AudioLengthSource lengthSource() const override { return lengthSource_; }
    AudioSourceInfo sourceInfo() const override { return info_; }
    AudioDecodeStatus seek(std::int64_t frame) override;
    std::int64_t tell() const override { return nextOut_; }
    std::int64_t read(float* out, std::int64_t maxFrames) override;
    AudioDecodeStatus status() const override { return status_; }
    const std::string& message() const override { return message_; }

private:
    enum class Step { Frame, End, Error };

    // The work of open, seek and read. The public functions catch what a
    // library throws (allocation failures) and turn it into a status.
    AudioDecodeStatus openFile(const std::string& path);
    // The steps of openFile, each answering Ok to go on or the failure it
    // recorded.
    AudioDecodeStatus checkFileReadable(const std::string& path);
    AudioDecodeStatus openContainer(const std::string& path);
    AudioDecodeStatus openAudioStream();
    AudioDecodeStatus decodeFirstFrame();
    AudioDecodeStatus describeStream(const std::string& path);
    AudioDecodeStatus seekTo(std::int64_t frame);
    std::int64_t readFrames(float* out, std::int64_t maxFrames);
    // Ends the audio after a library threw: nothing more is read.
    void failFromException(AudioDecodeStatus status, const char* what);

    AudioDecodeStatus fail(AudioDecodeStatus status, const std::string& detail);
    AudioDecodeStatus openFailed(AudioDecodeStatus status, const std::string& detail);
    void measureLength();
    // Empty when the measured length is within what the file's bytes can hold;
    // otherwise what the file claims, for the refusal.
    std::string implausibleLengthDetail() const;

    Step decodeFrame();
    std::int64_t frameIndex() const;
    void resetDecodeState();
    bool seekDemuxer(std::int64_t sourceIndex);
    AudioDecodeStatus restartAt(std::int64_t frame);
    // Makes the output buffer non-empty unless the audio has ended.
    void refill();
    // Feeds the next slice of the frame being converted to the resampler.
    bool convertSlice();
    bool configureConverter(const AVFrame* frame);
    void flushConverter();
    bool padConverterTail();
    void finish();
    void reserveOutput(std::int64_t frames);
    AudioDecodeStatus skipOutput(std::int64_t frames);
    // Where output stops: an exact length cuts off the codec's end padding,
    // which some containers only mark for a decode from the start (Ogg) or not
    // at all (MP4); other lengths let the decoder decide.
    std::int64_t endLimit() const {
        return lengthSource_ == AudioLengthSource::Exact ? lengthFrames_ : INT64_MAX;
    }

    std::string path_;
    std::unique_ptr<AVFormatContext, FormatDeleter> format_;
    std::unique_ptr<AVCodecContext, CodecDeleter> codec_;
    std::unique_ptr<SwrContext, ResamplerDeleter> converter_;
    std::unique_ptr<AVPacket, PacketDeleter> packet_;
    std::unique_ptr<AVFrame, FrameDeleter> frame_;
    int stream_ = -1;
    AVRational timeBase_{1, 1};
    int sourceRate_ = 0;
    bool ptsUsable_ = false;
    // True when one tick of the stream's time base is longer than a sample (ASF
    // counts milliseconds); positions from timestamps are then snapped to whole
    // codec frames.
    bool coarseTimeBase_ = false;
    std::int64_t firstPts_ = 0;
    std::int64_t prerollSourceFrames_ = 0;
    // A seek whose first packet starts at or after this offset cannot trust
    // that packet's timestamp (see findOggFinalPageOffset); -1 for none.
    std::int64_t untrustedFromOffset_ = -1;
    // File offset of the first packet read since the last reset.
    std::int64_t landingOffset_ = -1;

    std::int64_t lengthFrames_ = 0;
    AudioLengthSource lengthSource_ = AudioLengthSource::Unknown;
    AudioSourceInfo info_;

    // Decoding state.
    bool inputEnded_ = false;
    int readError_ = 0;
    bool havePending_ = false; // frame_ holds a decoded frame not yet converted
    bool converting_ = false;  // frame_ is being converted slice by slice
    std::int64_t convertedSamples_ = 0; // samples of frame_ already given to the resampler
    // Source frames given to the current resampler and output frames it gave
    // back, to pad its tail when its own flush comes up short.
    std::int64_t converterInFrames_ = 0;
    std::int64_t converterOutFrames_ = 0;
    std::int64_t pendingIndex_ = 0;
    bool resync_ = true; // the next frame's position comes from its timestamp
    std::int64_t nextSourceIndex_ = 0;
    std::int64_t feedFrom_ = 0; // source frames before this are decoded but dropped
    bool ended_ = false;

    // The converter's input format, to notice a change mid-stream.
    AVChannelLayout converterLayout_{};
    int converterFormat_ = -1;
    int converterRate_ = 0;

    // Converted output waiting to be read: frames [outHead_, outCount_).
    std::vector<float> out_;
    std::int64_t outHead_ = 0;
    std::int64_t outCount_ = 0;
    std::int64_t nextOut_ = 0; // output index of the frame at outHead_

    AudioDecodeStatus status_ = AudioDecodeStatus::NotOpen;
    std::string message_ = "no file is open";
    std::string detail_;
    std::string truncationDetail_;
};

AudioDecodeStatus FFmpegAudioDecoder::fail(AudioDecodeStatus status, const std::string& detail) {
    status_ = status;
    detail_ = detail;
    message_ = path_ + ": " + describeAudioDecodeStatus(status);
    if (!detail.empty()) {
        message_ += " (" + detail + ")";
    }
    return status;
}

AudioDecodeStatus FFmpegAudioDecoder::openFailed(AudioDecodeStatus status, const std::string& detail) {
    const std::string path = path_;
    close();
    path_ = path;
    return fail(status, detail);
}

void FFmpegAudioDecoder::close() {
    converter_.reset();
    codec_.reset();
    format_.reset();
    av_channel_layout_uninit(&converterLayout_);
    converterFormat_ = -1;
    converterRate_ = 0;
    stream_ = -1;
    lengthFrames_ = 0;
    lengthSource_ = AudioLengthSource::Unknown;
    untrustedFromOffset_ = -1;
    info_ = AudioSourceInfo{};
    truncationDetail_.clear();
    havePending_ = false;
    converting_ = false;
    ended_ = false;
    inputEnded_ = false;
    outHead_ = outCount_ = 0;
    nextOut_ = 0;
    status_ = AudioDecodeStatus::NotOpen;
    message_ = "no file is open";
}

void FFmpegAudioDecoder::failFromException(AudioDecodeStatus status, const char* what) {
    ended_ = true;
    havePending_ = false;
    converting_ = false;
    outHead_ = outCount_ = 0;
    fail(status, what);
}

AudioDecodeStatus FFmpegAudioDecoder::open(const std::string& path) {
    try {
        return openFile(path);
    } catch (const std::exception& e) {
        return openFailed(AudioDecodeStatus::DecoderFailed, e.what());
    } catch (...) {
        return openFailed(AudioDecodeStatus::DecoderFailed, "unexpected failure");
    }
}

AudioDecodeStatus FFmpegAudioDecoder::seek(std::int64_t frame) {
    try {
        return seekTo(frame);
    } catch (const std::exception& e) {
        failFromException(AudioDecodeStatus::SeekFailed, e.what());
    } catch (...) {
        failFromException(AudioDecodeStatus::SeekFailed, "unexpected failure");
    }
    return status_;
}

std::int64_t FFmpegAudioDecoder::read(float* out, std::int64_t maxFrames) {
    try {
        return readFrames(out, maxFrames);
    } catch (const std::exception& e) {
        failFromException(AudioDecodeStatus::ReadFailed, e.what());
    } catch (...) {
        failFromException(AudioDecodeStatus::ReadFailed, "unexpected failure");
    }
    return 0;
}

AudioDecodeStatus FFmpegAudioDecoder::openFile(const std::string& path) {
    close();
    path_ = path;
    AudioDecodeStatus status = checkFileReadable(path);
    if (status == AudioDecodeStatus::Ok) {
        status = openContainer(path);
    }
    if (status == AudioDecodeStatus::Ok) {
        status = openAudioStream();
    }
    if (status == AudioDecodeStatus::Ok) {
        status = decodeFirstFrame();
    }
    if (status == AudioDecodeStatus::Ok) {
        status = describeStream(path);
    }
    if (status != AudioDecodeStatus::Ok) {
        return status;
    }
    status_ = AudioDecodeStatus::Ok;
    message_.clear();
    return status_;
}

// A regular file with some bytes, open for reading.
AudioDecodeStatus FFmpegAudioDecoder::checkFileReadable(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int error = errno;
        return fail(error == ENOENT || error == ENOTDIR ? AudioDecodeStatus::FileNotFound
                                                        : AudioDecodeStatus::FileUnreadable,
                    std::strerror(error));
    }
    if (!S_ISREG(st.st_mode)) {
        return fail(AudioDecodeStatus::FileUnreadable, "not a regular file");
    }
    if (st.st_size == 0) {
        return fail(AudioDecodeStatus::EmptyFile, "");
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail(AudioDecodeStatus::FileUnreadable, std::strerror(errno));
    }
    ::close(fd);
    return AudioDecodeStatus::Ok;
}

// The container, opened among the whitelisted formats and probed.
AudioDecodeStatus FFmpegAudioDecoder::openContainer(const std::string& path) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kContainerWhitelist, 0);
    AVFormatContext* format = nullptr;
    int result = avformat_open_input(&format, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (result < 0) {
        if (result == AVERROR(ENOENT)) {
            return fail(AudioDecodeStatus::FileNotFound, ffmpegErrorText(result));
        }
        if (result == AVERROR(EACCES) || result == AVERROR(EPERM)) {
            return fail(AudioDecodeStatus::FileUnreadable, ffmpegErrorText(result));
        }
        return fail(AudioDecodeStatus::NotAnAudioFile, ffmpegErrorText(result));
    }
    format_.reset(format);
    if (format->probe_score < kMinProbeScore) {
        return openFailed(AudioDecodeStatus::NotAnAudioFile, "its content matches no audio format");
    }
    result = avformat_find_stream_info(format, nullptr);
    if (result < 0) {
        return openFailed(AudioDecodeStatus::NotAnAudioFile, ffmpegErrorText(result));
    }
    return AudioDecodeStatus::Ok;
}

// The best audio stream, its parameters checked and its decoder open.
AudioDecodeStatus FFmpegAudioDecoder::openAudioStream() {
    AVFormatContext* format = format_.get();
    int result = 0;
    const AVCodec* decoder = nullptr;
    result = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (result == AVERROR_DECODER_NOT_FOUND) {
        return openFailed(AudioDecodeStatus::UnsupportedCodec, ffmpegErrorText(result));
    }
    if (result < 0) {
        return openFailed(AudioDecodeStatus::NoAudioStream, "");
    }
    stream_ = result;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        format->streams[i]->discard = int(i) == stream_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    AVStream* stream = format->streams[stream_];
    const AVCodecParameters* parameters = stream->codecpar;
    if (parameters->sample_rate <= 0 || parameters->ch_layout.nb_channels <= 0) {
        return openFailed(AudioDecodeStatus::UnsupportedCodec,
                          "the audio stream has no sample rate or channels");
    }
    if (parameters->ch_layout.nb_channels > kMaxChannels) {
        return openFailed(AudioDecodeStatus::UnsupportedCodec, "too many channels");
    }
    if (!sampleRateIsUsable(parameters->sample_rate)) {
        return openFailed(AudioDecodeStatus::UnsupportedSampleRate,
                          sampleRateDetail("the file declares", parameters->sample_rate));
    }

    codec_.reset(avcodec_alloc_context3(decoder));
    if (!codec_ || avcodec_parameters_to_context(codec_.get(), parameters) < 0) {
        return openFailed(AudioDecodeStatus::DecoderFailed, decoder->name);
    }
    codec_->pkt_timebase = stream->time_base;
    codec_->thread_count = 1;
    result = avcodec_open2(codec_.get(), decoder, nullptr);
    if (result < 0) {
        return openFailed(AudioDecodeStatus::DecoderFailed, ffmpegErrorText(result));
    }

    timeBase_ = stream->time_base;
    sourceRate_ = parameters->sample_rate;
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters->codec_id);
    const bool lossless = descriptor && (descriptor->props & AV_CODEC_PROP_LOSSLESS);
    prerollSourceFrames_ =
        lossless ? 0 : std::max<std::int64_t>(parameters->seek_preroll, kLossyPrerollSourceFrames);
    return AudioDecodeStatus::Ok;
}

// The first decoded frame fixes where the audio starts (after any encoder
// delay the container tells the decoder to drop), and proves the file plays.
AudioDecodeStatus FFmpegAudioDecoder::decodeFirstFrame() {
    resetDecodeState();
    resync_ = true;
    feedFrom_ = 0;
    const Step step = decodeFrame();
    if (step != Step::Frame) {
        if (step == Step::Error &&
            (status_ == AudioDecodeStatus::UnsupportedSampleRate || status_ == AudioDecodeStatus::Protected)) {
            return openFailed(status_, detail_);
        }
        const std::string detail = step == Step::Error ? detail_ : std::string();
        return openFailed(AudioDecodeStatus::NoAudioData, detail);
    }
    std::int64_t pts = frame_->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) {
        pts = frame_->pts;
    }
    ptsUsable_ = pts != AV_NOPTS_VALUE;
    firstPts_ = ptsUsable_ ? pts : 0;
    // Sample counts are in the decoder's rate, which can differ from what the
    // container declared (AAC with spectral band replication).
    if (frame_->sample_rate > 0) {
        sourceRate_ = frame_->sample_rate;
    }
    coarseTimeBase_ = std::int64_t(timeBase_.num) * sourceRate_ > std::int64_t(timeBase_.den);
    havePending_ = true;
    pendingIndex_ = 0;
    nextOut_ = 0;
    return AudioDecodeStatus::Ok;
}

// What the file holds, and its length.
AudioDecodeStatus FFmpegAudioDecoder::describeStream(const std::string& path) {
    const AVFormatContext* format = format_.get();
    const AVCodecParameters* parameters = format->streams[stream_]->codecpar;
    info_.container = format->iformat->name;
    untrustedFromOffset_ = info_.container == "ogg" ? findOggFinalPageOffset(path) : -1;
    info_.codec = codec_->codec->name;
    info_.sampleRateHz = sourceRate_;
    info_.channels = parameters->ch_layout.nb_channels;
    measureLength();
    if (const std::string claim = implausibleLengthDetail(); !claim.empty()) {
        return openFailed(AudioDecodeStatus::ImplausibleLength, claim);
    }
    return AudioDecodeStatus::Ok;
}

// Length from the container, and how far it can be trusted:
//  WAV, FLAC, MP4/M4A and Ogg state it to the sample (Exact);
//  MP3 with a frame count (Xing/Info header) states whole frames including the
//  encoder's padding, ASF/WMA states milliseconds (Stated);
//  raw AAC (ADTS) and MP3 without a frame count are guessed from the bit rate (Estimated).
void FFmpegAudioDecoder::measureLength() {
    const AVStream* stream = format_->streams[stream_];
    const AVRational sampleBase{1, sourceRate_};
    std::int64_t sourceFrames = 0;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        sourceFrames = av_rescale_q(stream->duration, timeBase_, sampleBase);
    } else if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0) {
        sourceFrames = av_rescale_q(format_->duration, AV_TIME_BASE_Q, sampleBase);
    }
    if (sourceFrames <= 0) {
        lengthSource_ = AudioLengthSource::Unknown;
        lengthFrames_ = 0;
        return;
    }
    const std::string container = format_->iformat->name;
    if (format_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) {
        lengthSource_ = AudioLengthSource::Estimated;
    } else if (container == "mp3") {
        // The MP3 frame count includes the encoder delay that decoding skips.
        if (ptsUsable_ && firstPts_ > 0) {
            sourceFrames -= av_rescale_q(firstPts_, timeBase_, sampleBase);
        }
        lengthSource_ = AudioLengthSource::Stated;
    } else if (coarseTimeBase_ || format_->duration_estimation_method != AVFMT_DURATION_FROM_STREAM) {
        lengthSource_ = AudioLengthSource::Stated;
    } else {
        lengthSource_ = AudioLengthSource::Exact;
    }
    info_.lengthSourceFrames = std::max<std::int64_t>(sourceFrames, 0);
    lengthFrames_ = sourceRate_ == kOutputRateHz
                        ? info_.lengthSourceFrames
                        : av_rescale_rnd(info_.lengthSourceFrames, kOutputRateHz, sourceRate_, AV_ROUND_DOWN);
}

std::string FFmpegAudioDecoder::implausibleLengthDetail() const {
    if (info_.lengthSourceFrames <= 0 || format_->pb == nullptr) {
        return {};
    }
    const std::int64_t fileBytes = avio_size(format_->pb);
    if (fileBytes <= 0) {
        return {}; // not a plain file: nothing to measure the claim against
    }
    const AVCodecParameters* parameters = format_->streams[stream_]->codecpar;
    const int bytesPerSample = std::max(av_get_bits_per_sample(parameters->codec_id), 8) / 8;
    const std::int64_t most = MaxPlausibleSourceFrames(
        CodecFamilyOfDecoder(info_.codec), fileBytes, bytesPerSample * parameters->ch_layout.nb_channels);
    if (info_.lengthSourceFrames <= most) {
        return {};
    }
    char text[160];
    std::snprintf(text, sizeof text, "it states %.1f hours of audio in %lld bytes",
                  double(info_.lengthSourceFrames) / sourceRate_ / 3600.0, static_cast<long long>(fileBytes));
    return text;
}

FFmpegAudioDecoder::Step FFmpegAudioDecoder::decodeFrame() {
    int badPackets = 0;
    for (;;) {
        int result = avcodec_receive_frame(codec_.get(), frame_.get());
        if (result == 0) {
            if (frame_->nb_samples <= 0) {
                continue;
            }
            if (!sampleRateIsUsable(frame_->sample_rate)) {
                fail(AudioDecodeStatus::UnsupportedSampleRate,
                     sampleRateDetail("a frame of the audio has", frame_->sample_rate));
                return Step::Error;
            }
            return Step::Frame;
        }
        if (result == AVERROR_EOF) {
            return Step::End;
        }
        if (result != AVERROR(EAGAIN)) {
            fail(AudioDecodeStatus::ReadFailed, ffmpegErrorText(result));
            return Step::Error;
        }
        if (inputEnded_) {
            return Step::End;
        }
        result = av_read_frame(format_.get(), packet_.get());
        if (result < 0) {
            if (result != AVERROR_EOF) {
                readError_ = result;
            }
            avcodec_send_packet(codec_.get(), nullptr);
            inputEnded_ = true;
            continue;
        }
        if (packet_->stream_index != stream_) {
            av_packet_unref(packet_.get());
            continue;
        }
        // The demuxer hands encrypted packets on as they are, with the
        // encryption details beside them; decoding them yields only noise.
        if (av_packet_get_side_data(packet_.get(), AV_PKT_DATA_ENCRYPTION_INFO, nullptr) != nullptr) {
            av_packet_unref(packet_.get());
            fail(AudioDecodeStatus::Protected, "its packets are encrypted");
            return Step::Error;
        }
        if (landingOffset_ < 0) {
            landingOffset_ = packet_->pos;
        }
        result = avcodec_send_packet(codec_.get(), packet_.get());
        av_packet_unref(packet_.get());
        if (result == AVERROR(ENOMEM)) {
            fail(AudioDecodeStatus::ReadFailed, ffmpegErrorText(result));
            return Step::Error;
        }
        if (result < 0 && result != AVERROR(EAGAIN)) {
            // A damaged packet: skip it, as a player would, unless nothing decodes.
            if (++badPackets > kMaxConsecutiveBadPackets) {
                fail(AudioDecodeStatus::ReadFailed, "the audio data is damaged: " + ffmpegErrorText(result));
                return Step::Error;
            }
        } else {
            badPackets = 0;
        }
    }
}

// The source frame index of the frame in frame_: from its timestamp right after
// a seek, otherwise by counting on from the previous frame.
std::int64_t FFmpegAudioDecoder::frameIndex() const {
    if (!resync_) {
        return nextSourceIndex_;
    }
    std::int64_t pts = frame_->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) {
        pts = frame_->pts;
    }
    if (!ptsUsable_ || pts == AV_NOPTS_VALUE) {
        return kUnknownIndex;
    }
    std::int64_t index = av_rescale_q_rnd(pts - firstPts_, timeBase_, AVRational{1, sourceRate_},
                                          AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    if (coarseTimeBase_) {
        const std::int64_t step = codec_->frame_size > 0 ? codec_->frame_size : frame_->nb_samples;
        const std::int64_t whole = (index >= 0 ? index + step / 2 : index - step / 2) / step;
        index = whole * step;
    }
    return index;
}

void FFmpegAudioDecoder::resetDecodeState() {
    avcodec_flush_buffers(codec_.get());
    landingOffset_ = -1;
    inputEnded_ = false;
    readError_ = 0;
    havePending_ = false;
    converting_ = false;
    ended_ = false;
    converter_.reset();
    outHead_ = outCount_ = 0;
}

bool FFmpegAudioDecoder::seekDemuxer(std::int64_t sourceIndex) {
    const std::int64_t pts = firstPts_ + av_rescale_q(sourceIndex, AVRational{1, sourceRate_}, timeBase_);
    if (av_seek_frame(format_.get(), stream_, pts, AVSEEK_FLAG_BACKWARD) >= 0) {
        return true;
    }
    return avformat_seek_file(format_.get(), stream_, INT64_MIN, pts, pts, 0) >= 0;
}

AudioDecodeStatus FFmpegAudioDecoder::seekTo(std::int64_t frame) {
    if (!isOpen()) {
        return fail(AudioDecodeStatus::NotOpen, "");
    }
    frame = std::max<std::int64_t>(frame, 0);
    status_ = AudioDecodeStatus::Ok;
    message_.clear();
    if (frame == nextOut_) {
        return status_;
    }
    if (frame > nextOut_ && frame - nextOut_ <= kForwardSkipMaxFrames) {
        return skipOutput(frame - nextOut_);
    }
    return restartAt(frame);
}

// Restarts decoding at a point from which the output frames line up with those
// of a decode from the start: for a resampled file a source frame that maps to
// a whole output frame (a multiple of rate / gcd(rate, 44100)), some way before
// the target, so the resampler's phase and history match; then decodes from a
// packet before that (preroll for lossy codecs) and discards up to the target.
AudioDecodeStatus FFmpegAudioDecoder::restartAt(std::int64_t frame) {
    const std::int64_t divisor = std::gcd(std::int64_t(sourceRate_), std::int64_t(kOutputRateHz));
    const std::int64_t sourcePeriod = sourceRate_ / divisor;
    const std::int64_t outputPeriod = kOutputRateHz / divisor;
    const std::int64_t warmup = sourceRate_ == kOutputRateHz ? 0 : kResampleWarmupFrames;
    const std::int64_t periods = std::max<std::int64_t>(frame - warmup, 0) / outputPeriod;
    const std::int64_t restartOut = periods * outputPeriod;
    const std::int64_t restartSource = periods * sourcePeriod;

    // The decode starts `back` source frames early. That may reach before the
    // first audio frame: containers keep encoder priming packets there, which
    // the decoder needs as much as any other preroll.
    bool located = false;
    std::int64_t back = std::max<std::int64_t>(prerollSourceFrames_, 1);
    for (int attempt = 0; attempt <= kSeekRetries && ptsUsable_; ++attempt, back = back * 4 + sourcePeriod) {
        if (!seekDemuxer(restartSource - back)) {
            break;
        }
        resetDecodeState();
        resync_ = true;
        const Step step = decodeFrame();
        if (step == Step::End) {
            // The seek went past the last packet: the audio has ended there.
            located = true;
            ended_ = true;
            break;
        }
        if (step == Step::Error) {
            break;
        }
        const std::int64_t index = frameIndex();
        if (index == kUnknownIndex) {
            break;
        }
        const bool trusted = untrustedFromOffset_ < 0 || landingOffset_ < untrustedFromOffset_;
        if (index <= restartSource && trusted) {
            havePending_ = true;
            pendingIndex_ = index;
            located = true;
            break;
        }
    }
    if (!located) {
        // Decode from the very beginning and count: reopening restores exactly
        // the state the first decode started from.
        const std::string path = path_;
        if (open(path) != AudioDecodeStatus::Ok) {
            return fail(AudioDecodeStatus::SeekFailed, "cannot return to the start of the file");
        }
        resync_ = false;
        nextSourceIndex_ = 0;
    }
    feedFrom_ = restartSource;
    converter_.reset();
    outHead_ = outCount_ = 0;
    nextOut_ = restartOut;
    return skipOutput(frame - restartOut);
}

void FFmpegAudioDecoder::reserveOutput(std::int64_t frames) {
    const std::size_t needed = std::size_t(outCount_ + frames) * kOutputChannels;
    if (out_.size() < needed) {
        out_.resize(std::max(needed, out_.size() * 2));
    }
}

bool FFmpegAudioDecoder::configureConverter(const AVFrame* frame) {
    AVChannelLayout layout{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0) {
        av_channel_layout_default(&layout, std::max(frame->ch_layout.nb_channels, 1));
    } else {
        av_channel_layout_copy(&layout, &frame->ch_layout);
    }
    if (converter_ && converterFormat_ == frame->format && converterRate_ == frame->sample_rate &&
        av_channel_layout_compare(&layout, &converterLayout_) == 0) {
        av_channel_layout_uninit(&layout);
        return true;
    }
    converter_.reset();
    converterInFrames_ = 0;
    converterOutFrames_ = 0;
    av_channel_layout_uninit(&converterLayout_);
    converterLayout_ = layout;
    converterFormat_ = frame->format;
    converterRate_ = frame->sample_rate;

    SwrContext* converter = nullptr;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    int result = swr_alloc_set_opts2(&converter, &stereo, AV_SAMPLE_FMT_FLT, kOutputRateHz, &converterLayout_,
                                     AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
    if (result < 0 || !converter) {
        fail(AudioDecodeStatus::ConverterFailed, ffmpegErrorText(result));
        return false;
    }
    converter_.reset(converter);
    // Float output is not limited by default; keep a mix-down of many channels within full scale.
    av_opt_set_double(converter, "rematrix_maxval", 1.0, 0);
    if (converterLayout_.nb_channels == 1) {
        // Mono plays at full level on both sides (the default mix would lower it by 3 dB).
        const double both[2] = {1.0, 1.0};
        swr_set_matrix(converter, both, 1);
    }
    result = swr_init(converter);
    if (result < 0) {
        converter_.reset();
        fail(AudioDecodeStatus::ConverterFailed, ffmpegErrorText(result));
        return false;
    }
    return true;
}

// Converts the next slice of frame_, from convertedSamples_ on, into the output
// buffer; at most about kConvertSliceOutputFrames come out of one slice.
bool FFmpegAudioDecoder::convertSlice() {
    const std::int64_t samples = frame_->nb_samples;
    const AVSampleFormat sampleFormat = AVSampleFormat(frame_->format);
    const int bytesPerSample = av_get_bytes_per_sample(sampleFormat);
    const bool planar = av_sample_fmt_is_planar(sampleFormat);
    const int channels = frame_->ch_layout.nb_channels;
    if (channels <= 0 || channels > kMaxChannels || bytesPerSample <= 0) {
        fail(AudioDecodeStatus::ConverterFailed, "unexpected channel count or sample format");
        return false;
    }
    const std::int64_t sliceSamples =
        std::max<std::int64_t>(1, kConvertSliceOutputFrames * converterRate_ / kOutputRateHz);
    const int inCount = int(std::min(samples - convertedSamples_, sliceSamples));
    const uint8_t* in[kMaxChannels] = {};
    const int planes = planar ? channels : 1;
    const std::int64_t offset = convertedSamples_ * bytesPerSample * (planar ? 1 : channels);
    for (int p = 0; p < planes; ++p) {
        in[p] = frame_->extended_data[p] + offset;
    }
    const int capacity = swr_get_out_samples(converter_.get(), inCount);
    if (capacity < 0) {
        fail(AudioDecodeStatus::ConverterFailed, ffmpegErrorText(capacity));
        return false;
    }
    reserveOutput(capacity);
    uint8_t* outPlane = reinterpret_cast<uint8_t*>(out_.data() + outCount_ * kOutputChannels);
    const int got = swr_convert(converter_.get(), &outPlane, capacity, in, inCount);
    if (got < 0) {
        fail(AudioDecodeStatus::ConverterFailed, ffmpegErrorText(got));
        return false;
    }
    outCount_ += got;
    converterOutFrames_ += got;
    converterInFrames_ += inCount;
    convertedSamples_ += inCount;
    converting_ = convertedSamples_ < samples;
    return true;
}

// Drains the resampler's tail. swr_get_out_samples cannot size the flush (it
// answers 0 for a few buffered samples), so this drains in fixed slices until
// nothing more comes. The resampler's own flush only mirrors the last samples,
// too few to fill its filter for a very short file, so when fewer frames came
// out than the input makes at 44100 Hz the tail is padded with silence.
void FFmpegAudioDecoder::flushConverter() {
    if (!converter_) {
        return;
    }
    for (;;) {
        reserveOutput(kConvertSliceOutputFrames);
        uint8_t* outPlane = reinterpret_cast<uint8_t*>(out_.data() + outCount_ * kOutputChannels);
        const int got = swr_convert(converter_.get(), &outPlane, int(kConvertSliceOutputFrames), nullptr, 0);
        if (got < 0) {
            fail(AudioDecodeStatus::ConverterFailed, ffmpegErrorText(got));
            return;
        }
        if (got == 0) {
            break;
        }
        outCount_ += got;
        converterOutFrames_ += got;
    }
    padConverterTail();
}

bool FFmpegAudioDecoder::padConverterTail() {
    // A few hundred source frames cover the filter of any resampler setting we use.
    constexpr int kPadSourceFrames = 256;
    constexpr int kMaxPadRounds = 64;
    const std::int64_t expected = av_rescale_rnd(converterInFrames_, kOutputRateHz, converterRate_, AV_ROUND_DOWN);
    if (converterOutFrames_ >= expected) {
        return true;
    }
    uint8_t** silence = nullptr;
    const int channels = converterLayout_.nb_channels;
    const auto format = AVSampleFormat(converterFormat_);
    if (av_samples_alloc_array_and_samples(&silence, nullptr, channels, kPadSourceFrames, format, 0) < 0) {
        fail(AudioDecodeStatus::ConverterFailed, "out of memory");
        return false;
    }
    av_samples_set_silence(silence, 0, kPadSourceFrames, channels, format);
    bool ok = true;
    for (int round = 0; round < kMaxPadRounds && converterOutFrames_ < expected; ++round) {
        const int capacity = swr_get_out_samples(converter_.get(), kPadSourceFrames);
        if (capacity < 0) {
            fail(AudioDecodeStatus::ConverterFailed, ffmpegErrorText(capacity));
            ok = false;
            break;
        }
        reserveOutput(capacity);
        uint8_t* outPlane = reinterpret_cast<uint8_t*>(out_.data() + outCount_ * kOutputChannels);
        const int got = swr_convert(converter_.get(), &outPlane, capacity,
                                    const_cast<const uint8_t**>(silence), kPadSourceFrames);
        if (got < 0) {
            fail(AudioDecodeStatus::ConverterFailed, ffmpegErrorText(got));
            ok = false;
            break;
        }
        const std::int64_t keep = std::min<std::int64_t>(got, expected - converterOutFrames_);
        outCount_ += keep;
        converterOutFrames_ += keep;
    }
    av_freep(&silence[0]);
    av_freep(&silence);
    return ok;
}

// At the end of the audio: reports a read error or a file that stops well
// before the length its container states.
void FFmpegAudioDecoder::finish() {
    if (status_ != AudioDecodeStatus::Ok) {
        return;
    }
    const std::int64_t endFrame = nextOut_ + (outCount_ - outHead_);
    if (readError_ != 0) {
        char where[64];
        std::snprintf(where, sizeof where, "at %.2f s: ", double(endFrame) / kOutputRateHz);
        fail(AudioDecodeStatus::ReadFailed, where + ffmpegErrorText(readError_));
        return;
    }
    const bool stated =
        lengthSource_ == AudioLengthSource::Exact || lengthSource_ == AudioLengthSource::Stated;
    const auto tolerance = std::int64_t(kTruncationToleranceSeconds * kOutputRateHz);
    if (!truncationDetail_.empty()) {
        // Found before; after a seek past the cut the timestamps no longer say where it is.
        fail(AudioDecodeStatus::Truncated, truncationDetail_);
    } else if (stated && endFrame + tolerance < lengthFrames_) {
        char detail[96];
        std::snprintf(detail, sizeof detail, "the audio stops at %.2f s of a stated %.2f s",
                      double(endFrame) / kOutputRateHz, double(lengthFrames_) / kOutputRateHz);
        truncationDetail_ = detail;
        fail(AudioDecodeStatus::Truncated, detail);
    }
}

void FFmpegAudioDecoder::refill() {
    outHead_ = outCount_ = 0;
    while (outCount_ == 0 && !ended_) {
        if (!converting_) {
            std::int64_t index;
            if (havePending_) {
                havePending_ = false;
                index = pendingIndex_;
            } else {
                const Step step = decodeFrame();
                if (step != Step::Frame) {
                    if (step == Step::End) {
                        flushConverter();
                    }
                    ended_ = true;
                    finish();
                    return;
                }
                index = frameIndex();
                if (index == kUnknownIndex) {
                    index = nextSourceIndex_;
                }
            }
            const std::int64_t samples = frame_->nb_samples;
            nextSourceIndex_ = index + samples;
            resync_ = false;
            // Source frames before feedFrom_ are decoded only to prime the decoder.
            const std::int64_t drop = std::clamp<std::int64_t>(feedFrom_ - index, 0, samples);
            if (drop == samples) {
                continue;
            }
            if (!configureConverter(frame_.get())) {
                ended_ = true;
                return;
            }
            converting_ = true;
            convertedSamples_ = drop;
        }
        if (!convertSlice()) {
            ended_ = true;
            return;
        }
    }
}

AudioDecodeStatus FFmpegAudioDecoder::skipOutput(std::int64_t frames) {
    while (frames > 0) {
        if (outHead_ == outCount_) {
            if (ended_) {
                break;
            }
            refill();
            continue;
        }
        const std::int64_t take = std::min({frames, outCount_ - outHead_, endLimit() - nextOut_});
        if (take <= 0) {
            break;
        }
        outHead_ += take;
        nextOut_ += take;
        frames -= take;
    }
    return status_;
}

std::int64_t FFmpegAudioDecoder::readFrames(float* out, std::int64_t maxFrames) {
    if (!isOpen()) {
        fail(AudioDecodeStatus::NotOpen, "");
        return 0;
    }
    std::int64_t done = 0;
    while (done < maxFrames) {
        if (outHead_ == outCount_) {
            if (ended_) {
                break;
            }
            refill();
            continue;
        }
        const std::int64_t take = std::min({maxFrames - done, outCount_ - outHead_, endLimit() - nextOut_});
        if (take <= 0) {
            break;
        }
        std::memcpy(out + done * kOutputChannels, out_.data() + outHead_ * kOutputChannels,
                    std::size_t(take) * kOutputChannels * sizeof(float));
        outHead_ += take;
        nextOut_ += take;
        done += take;
    }
    return done;
}

} // namespace

std::unique_ptr<AudioDecoder> AudioDecoder::create() {
    return std::make_unique<FFmpegAudioDecoder>();
}

} // namespace tw
