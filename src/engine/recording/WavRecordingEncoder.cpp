// The "wav" final file: 32-bit PCM WAVE, 2 channels at 44100 Hz, the
// samples of the temporary parts stored as they are.
//
// The header reserves a 28-byte "JUNK" chunk in front of "fmt ". When the
// file is finished and its RIFF size does not fit 32 bits, the file becomes
// RF64: the "RIFF" tag turns into "RF64", the reserved chunk into "ds64"
// with the 64-bit sizes, and both 32-bit size fields read 0xFFFFFFFF. A
// smaller file stays a plain WAVE that every reader knows (the "JUNK" chunk
// is skipped by readers).

#include "engine/recording/RecordingEncoder.h"

#include "engine/recording/LittleEndian.h"
#include "engine/recording/RecordingTempPart.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tw {
namespace {

static_assert(std::endian::native == std::endian::little, "samples are written as they lie in memory");

constexpr std::uint32_t kDs64Bytes = 28;
constexpr std::uint32_t kFmtBytes = 16;
constexpr std::uint16_t kPcmFormat = 1;
constexpr std::uint16_t kBitsPerSample = 32;
// "WAVE" + the reserved chunk + the fmt chunk + the data chunk header.
constexpr std::uint64_t kRiffOverheadBytes = 4 + (8 + kDs64Bytes) + (8 + kFmtBytes) + 8;
constexpr std::size_t kHeaderBytes = 8 + kRiffOverheadBytes;
constexpr std::uint32_t kSizeUnknown = 0xFFFFFFFFu;

// The header for `dataBytes` of samples; RF64 when `rf64`.
std::array<std::uint8_t, kHeaderBytes> makeHeader(std::uint64_t dataBytes, bool rf64) {
    std::array<std::uint8_t, kHeaderBytes> h{};
    const std::uint64_t riffBytes = kRiffOverheadBytes + dataBytes;
    std::uint8_t* p = h.data();
    std::memcpy(p, rf64 ? "RF64" : "RIFF", 4);
    StoreLE32(p + 4, rf64 ? kSizeUnknown : std::uint32_t(riffBytes));
    std::memcpy(p + 8, "WAVE", 4);
    p += 12;
    std::memcpy(p, rf64 ? "ds64" : "JUNK", 4);
    StoreLE32(p + 4, kDs64Bytes);
    if (rf64) {
        StoreLE64(p + 8, riffBytes);
        StoreLE64(p + 16, dataBytes);
        StoreLE64(p + 24, dataBytes / kRecordingBytesPerFrame);
        StoreLE32(p + 32, 0); // no table of other chunk sizes
    }
    p += 8 + kDs64Bytes;
    std::memcpy(p, "fmt ", 4);
    StoreLE32(p + 4, kFmtBytes);
    StoreLE16(p + 8, kPcmFormat);
    StoreLE16(p + 10, kRecordingChannels);
    StoreLE32(p + 12, kRecordingSampleRateHz);
    StoreLE32(p + 16, kRecordingBytesPerSecond);
    StoreLE16(p + 20, kRecordingBytesPerFrame);
    StoreLE16(p + 22, kBitsPerSample);
    p += 8 + kFmtBytes;
    std::memcpy(p, "data", 4);
    StoreLE32(p + 4, rf64 ? kSizeUnknown : std::uint32_t(dataBytes));
    return h;
}

class WavRecordingEncoder : public RecordingEncoder {
public:
    explicit WavRecordingEncoder(std::uint64_t maxRiffBytes) : maxRiffBytes_(maxRiffBytes) {}
    ~WavRecordingEncoder() override { Close(); }

    OpenResult Open(const std::string& path) override {
        Close();
        file_ = std::fopen(path.c_str(), "wbe");
        if (file_ == nullptr) {
            SetError(errno, std::strerror(errno));
            return OpenResult::CannotCreateFile;
        }
        dataBytes_ = 0;
        failed_ = false;
        const auto header = makeHeader(0, false);
        if (!put(header.data(), header.size())) {
            Close();
            return OpenResult::CannotCreateFile;
        }
        return OpenResult::Ok;
    }

    bool Write(const std::int32_t* samples, std::size_t frames) override {
        if (file_ == nullptr || failed_) {
            return false;
        }
        const std::size_t bytes = frames * kRecordingBytesPerFrame;
        if (!put(samples, bytes)) {
            return false;
        }
        dataBytes_ += bytes;
        return true;
    }

    bool Close() override {
        if (file_ == nullptr) {
            return true;
        }
        bool ok = !failed_;
        if (ok) {
            const bool rf64 = kRiffOverheadBytes + dataBytes_ > maxRiffBytes_;
            const auto header = makeHeader(dataBytes_, rf64);
            ok = ::fseeko(file_, 0, SEEK_SET) == 0 && put(header.data(), header.size()) &&
                 std::fflush(file_) == 0;
            if (!ok && !failed_) {
                SetError(errno, std::strerror(errno));
            }
        }
        if (std::fclose(file_) != 0 && ok) {
            SetError(errno, std::strerror(errno));
            ok = false;
        }
        file_ = nullptr;
        return ok;
    }

private:
    bool put(const void* data, std::size_t bytes) {
        if (std::fwrite(data, 1, bytes, file_) != bytes) {
            SetError(errno, std::strerror(errno));
            failed_ = true;
            return false;
        }
        return true;
    }

    std::uint64_t maxRiffBytes_;
    std::FILE* file_ = nullptr;
    std::uint64_t dataBytes_ = 0;
    bool failed_ = false;
};

} // namespace

std::unique_ptr<RecordingEncoder> CreateWavRecordingEncoder(std::uint64_t maxRiffBytes) {
    return std::make_unique<WavRecordingEncoder>(maxRiffBytes);
}

} // namespace tw
