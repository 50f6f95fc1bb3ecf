#pragma once

// Artwork files of the music library written by hand, for the tests of the
// artwork reader and of the items and loaders that show album art.

#include "model/ITCLoader.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

namespace tw::test {

using Bytes = std::vector<std::uint8_t>;

inline void appendUInt32(Bytes& b, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        b.push_back(std::uint8_t(v >> shift));
    }
}

// An artwork file written by hand in the library's layout: a 284-byte header,
// then records of a 208-byte header and their data.
class ITCFile {
public:
    ITCFile() : bytes_(kITCFileHeaderBytes, 0xEE) {}

    ITCFile& record(std::string_view tag, std::uint32_t width, std::uint32_t height, const Bytes& data) {
        appendUInt32(bytes_, 208);             // record size field, not interpreted
        bytes_.insert(bytes_.end(), 44, 0x11); // skipped
        bytes_.insert(bytes_.end(), tag.begin(), tag.end());
        appendUInt32(bytes_, 0); // skipped
        appendUInt32(bytes_, width);
        appendUInt32(bytes_, height);
        bytes_.insert(bytes_.end(), 140, 0x22); // skipped
        appendUInt32(bytes_, 0);                // skipped
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return *this;
    }
    ITCFile& argb(std::uint32_t width, std::uint32_t height, std::uint8_t firstByte = 0x80) {
        Bytes pixels(std::size_t(width) * height * 4, 0x40);
        if (!pixels.empty()) {
            pixels[0] = firstByte;
        }
        return record("ARGB", width, height, pixels);
    }
    ITCFile& cutTo(std::size_t size) {
        bytes_.resize(size);
        return *this;
    }
    const Bytes& bytes() const { return bytes_; }
    // Writes the file at `path` and answers the path.
    std::filesystem::path writeTo(const std::filesystem::path& path) const {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes_.data()), std::streamsize(bytes_.size()));
        return path;
    }

private:
    Bytes bytes_;
};

} // namespace tw::test
