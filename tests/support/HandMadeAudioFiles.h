#pragma once

// Audio files put together byte by byte, for tests of what the decoder does
// with headers no encoder would write (absurd sample rates, tiny files). Each
// builder returns the whole file as bytes; write it with writeFileBytes.

#include <cstdint>
#include <string>
#include <vector>

namespace tw::test {

namespace handmade_detail {

inline void putLE(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(char((value >> (8 * i)) & 0xFF));
    }
}

inline void putBE(std::string& out, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(char((value >> (8 * i)) & 0xFF));
    }
}

// FLAC's frame header check: CRC-8, polynomial x^8 + x^2 + x + 1.
inline std::uint8_t flacCrc8(const std::string& bytes) {
    std::uint8_t crc = 0;
    for (char c : bytes) {
        crc ^= std::uint8_t(c);
        for (int i = 0; i < 8; ++i) {
            crc = (crc & 0x80) ? std::uint8_t((crc << 1) ^ 0x07) : std::uint8_t(crc << 1);
        }
    }
    return crc;
}

// FLAC's frame check: CRC-16, polynomial x^16 + x^15 + x^2 + 1.
inline std::uint16_t flacCrc16(const std::string& bytes) {
    std::uint16_t crc = 0;
    for (char c : bytes) {
        crc ^= std::uint16_t(std::uint8_t(c) << 8);
        for (int i = 0; i < 8; ++i) {
            crc = (crc & 0x8000) ? std::uint16_t((crc << 1) ^ 0x8005) : std::uint16_t(crc << 1);
        }
    }
    return crc;
}

// Packs fields most significant bit first, as FLAC's headers are laid out.
class BitWriter {
public:
    void put(std::uint64_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            current_ = std::uint8_t((current_ << 1) | ((value >> i) & 1));
            if (++used_ == 8) {
                bytes_.push_back(char(current_));
                current_ = 0;
                used_ = 0;
            }
        }
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
    std::uint8_t current_ = 0;
    int used_ = 0;
};

} // namespace handmade_detail

// A 16-bit PCM WAV declaring `rateHz`, holding `frames` frames of a small ramp.
inline std::string handMadeWav(std::uint32_t rateHz, std::uint32_t frames, int channels = 2) {
    using namespace handmade_detail;
    constexpr int kBytesPerSample = 2;
    std::string data;
    for (std::uint32_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            putLE(data, std::uint16_t(std::int16_t((f % 64) * 256)), kBytesPerSample);
        }
    }
    std::string body = "WAVEfmt ";
    putLE(body, 16, 4);
    putLE(body, 1, 2); // PCM
    putLE(body, std::uint64_t(channels), 2);
    putLE(body, rateHz, 4);
    putLE(body, std::uint64_t(rateHz) * std::uint64_t(channels * kBytesPerSample) & 0xFFFFFFFFu, 4);
    putLE(body, std::uint64_t(channels * kBytesPerSample), 2);
    putLE(body, 8 * kBytesPerSample, 2);
    body += "data";
    putLE(body, data.size(), 4);
    body += data;
    std::string file = "RIFF";
    putLE(file, body.size(), 4);
    return file + body;
}

// One mono 16-bit FLAC frame of `samples` samples holding one constant value.
// `frameRateHz` 0 takes the rate from the stream header; otherwise the frame
// states its own rate in Hz (at most 65535).
struct HandMadeFlacFrame {
    std::uint32_t samples = 4096;
    std::uint32_t frameRateHz = 0;
    std::int16_t value = 1000;
};

// A mono 16-bit FLAC whose stream header declares `streamRateHz`, followed by
// `frames` (numbered from 0, fixed block size).
inline std::string handMadeFlac(std::uint32_t streamRateHz, const std::vector<HandMadeFlacFrame>& frames) {
    using namespace handmade_detail;
    constexpr int kBitsPerSample = 16;
    std::uint32_t blockSize = frames.empty() ? 4096 : frames.front().samples;
    std::uint64_t total = 0;
    for (const HandMadeFlacFrame& f : frames) {
        total += f.samples;
    }
    BitWriter info;
    info.put(blockSize, 16); // smallest block
    info.put(blockSize, 16); // largest block
    info.put(0, 24);         // smallest frame: unknown
    info.put(0, 24);         // largest frame: unknown
    info.put(streamRateHz, 20);
    info.put(0, 3); // one channel
    info.put(kBitsPerSample - 1, 5);
    info.put(total, 36);
    info.put(0, 64); // no MD5 signature
    info.put(0, 64);
    std::string file = "fLaC";
    file.push_back(char(0x80)); // last metadata block, STREAMINFO
    putBE(file, info.bytes().size(), 3);
    file += info.bytes();

    std::uint32_t number = 0;
    for (const HandMadeFlacFrame& f : frames) {
        std::string frame;
        putBE(frame, 0xFFF8, 2); // sync, fixed block size
        const int rateCode = f.frameRateHz == 0 ? 0x0 : 0xD; // from the stream header, or 16-bit Hz
        frame.push_back(char((0x7 << 4) | rateCode));        // block size: 16-bit value at the end
        frame.push_back(char((0x0 << 4) | (0x4 << 1)));      // mono, 16 bits per sample
        frame.push_back(char(number++ & 0x7F));              // frame number (one UTF-8 byte)
        putBE(frame, f.samples - 1, 2);
        if (f.frameRateHz != 0) {
            putBE(frame, f.frameRateHz, 2);
        }
        frame.push_back(char(flacCrc8(frame)));
        frame.push_back(char(0x00)); // CONSTANT subframe
        putBE(frame, std::uint16_t(f.value), 2);
        putBE(frame, flacCrc16(frame), 2);
        file += frame;
    }
    return file;
}

} // namespace tw::test
