#pragma once

// The one way the engine turns an audio file into engine-format audio:
// interleaved stereo 32-bit float at 44100 Hz, whatever the file's own rate,
// channel count or codec. The chunk store, the analysis pass, the playability
// test and the duration estimate all decode through it.
//
// Positions count output frames (one stereo pair at 44100 Hz). Seeks are
// frame-exact: reading after seek(n) gives the same audio as reading from the
// start and discarding n frames.
//
// An AudioDecoder is used by one thread at a time; it has no lock. `create()`
// makes the FFmpeg-backed decoder; tests substitute in-memory fakes.

#include <cstdint>
#include <memory>
#include <string>

namespace tw {

// Result codes. Zero is success; every failure has its own positive value so
// that callers which only pass an int along (the playability test) still say
// what went wrong.
enum class AudioDecodeStatus : int {
    Ok = 0,
    FileNotFound = 1,
    FileUnreadable = 2,
    EmptyFile = 3,
    NotAnAudioFile = 4,
    NoAudioStream = 5,
    UnsupportedCodec = 6,
    DecoderFailed = 7,
    NoAudioData = 8,
    ConverterFailed = 9,
    SeekFailed = 10,
    ReadFailed = 11,
    Truncated = 12,
    NotOpen = 13,
    UnsupportedSampleRate = 14,
    // The audio is encrypted (DRM): it cannot be decoded without a key.
    Protected = 15,
    // The file states a length far beyond what its bytes can hold.
    ImplausibleLength = 16,
};

// A short English description of a status, e.g. "no such file".
const char* describeAudioDecodeStatus(AudioDecodeStatus status);

// How far a file's length can be trusted before the whole file was decoded.
enum class AudioLengthSource {
    Unknown,   // nothing says how long the file is; length is 0
    Estimated, // worked out from the bit rate (raw AAC, MP3 without a frame count)
    Stated,    // the container gives it, but only to a codec frame or a millisecond (MP3, WMA)
    Exact,     // the container gives it to the sample (WAV, FLAC, MP4, Ogg)
};

struct AudioSourceInfo {
    std::string container; // demuxer name, e.g. "mp3", "ogg"
    std::string codec;     // decoder name, e.g. "mp3float", "vorbis"
    int sampleRateHz = 0;
    int channels = 0;
    std::int64_t lengthSourceFrames = 0; // at the file's own rate; 0 when unknown
};

class AudioDecoder {
public:
    static constexpr int kOutputRateHz = 44100;
    static constexpr int kOutputChannels = 2;

    virtual ~AudioDecoder();

    // The FFmpeg-backed decoder.
    static std::unique_ptr<AudioDecoder> create();

    // Opens `path` (UTF-8) and decodes its first audio so that a file that
    // cannot deliver sound fails here. Closes any file open before. On failure
    // the decoder stays closed and status()/message() say why.
    virtual AudioDecodeStatus open(const std::string& path) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // Length in output frames, 0 when unknown. Only an Exact length is final;
    // the others are replaced by counting when the whole file has been decoded.
    virtual std::int64_t lengthFrames() const = 0;
    virtual AudioLengthSource lengthSource() const = 0;
    bool lengthIsEstimated() const { return lengthSource() != AudioLengthSource::Exact; }
    virtual AudioSourceInfo sourceInfo() const = 0;

    // Moves so that the next read starts at output frame `frame` (>= 0). A
    // frame at or past the end leaves the decoder at its end.
    virtual AudioDecodeStatus seek(std::int64_t frame) = 0;
    // The output frame the next read starts at.
    virtual std::int64_t tell() const = 0;

    // Reads up to `maxFrames` frames (2 floats each) into `out`. Returns the
    // frames written; fewer than asked only at the end of the audio, after
    // which status() is Ok for a clean end, or says what cut it short.
    virtual std::int64_t read(float* out, std::int64_t maxFrames) = 0;

    // The latest failure (Ok when none) and a message naming the file and the cause.
    virtual AudioDecodeStatus status() const = 0;
    virtual const std::string& message() const = 0;
};

} // namespace tw
