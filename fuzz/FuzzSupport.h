#pragma once

// Shared pieces of the fuzz programs: the input handed to code that reads
// files, and the seed corpus each program writes for itself.
//
// Seeds: scripts/fuzz.sh sets TW_FUZZ_SEED_DIR to the program's corpus folder;
// a program's LLVMFuzzerInitialize calls writeSeeds, which fills that folder
// (made at run time, so no binary sample is kept in the repository).

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tw::fuzz {

// One private folder per process for the files the inputs are written to.
inline const std::filesystem::path& scratchDir() {
    static const std::filesystem::path dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tw-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        return std::filesystem::path(pattern);
    }();
    return dir;
}

inline void writeBytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Writes the input to `name` in the scratch folder and returns its path.
inline std::filesystem::path inputAsFile(const std::uint8_t* data, std::size_t size, const std::string& name) {
    const std::filesystem::path path = scratchDir() / name;
    writeBytes(path, std::string_view(reinterpret_cast<const char*>(data), size));
    return path;
}

// Seeds as (file name, bytes).
using Seeds = std::vector<std::pair<std::string, std::string>>;

// Writes `seeds` into TW_FUZZ_SEED_DIR when it is set and still empty.
inline void writeSeeds(const Seeds& seeds) {
    const char* dir = std::getenv("TW_FUZZ_SEED_DIR");
    if (dir == nullptr || *dir == '\0') {
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_empty(dir, ec)) {
        return;
    }
    for (const auto& [name, bytes] : seeds) {
        writeBytes(std::filesystem::path(dir) / name, bytes);
    }
}

// The bytes of a file, empty when it cannot be read.
inline std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace tw::fuzz
