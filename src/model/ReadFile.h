#pragma once

// Reading a whole file into memory, with the reason when it fails.

#include <filesystem>
#include <string>

namespace tw {

// Reads every byte of the file. False with error set to the system's reason
// (a folder, a named pipe or anything else that is not a regular file, a
// missing or unreadable file, a failed read). Never waits for a writer.
bool readWholeFile(const std::filesystem::path& file, std::string& bytes, std::string& error);

} // namespace tw
