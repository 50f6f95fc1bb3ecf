#pragma once

// A temporary folder removed with everything in it when the object dies.

#include <filesystem>
#include <string_view>

namespace tw::test {

class TempDir {
public:
    explicit TempDir(std::string_view prefix = "tarnwave-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

} // namespace tw::test
