#include "decks/mixer/RecordingSettings.h"

#include "engine/recording/RecordingNames.h"
#include "engine/recording/RecordingTempPart.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <map>
#include <system_error>

#include <unistd.h>

namespace tw {
namespace {

bool isBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

} // namespace

std::string safeRecordFileName(const std::string& name) {
    std::string safe = name;
    for (char& c : safe) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) {
            c = '-';
        }
    }
    for (char& c : safe) {
        if (c != '.') {
            break;
        }
        c = '_';
    }
    if (safe.size() > kMaxRecordFileNameBytes) {
        std::size_t cut = kMaxRecordFileNameBytes;
        // Not inside a UTF-8 sequence: back off over continuation bytes.
        while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        safe.resize(cut);
    }
    return isBlank(safe) ? std::string(kDefaultRecordFileName) : safe;
}

std::string nextRecordingPath(const std::string& folder, const std::string& name,
                              const std::string& extension,
                              const std::function<bool(const std::string&)>& exists) {
    std::string ext = extension;
    ext.erase(std::remove_if(ext.begin(), ext.end(), [](char c) { return c == '.' || c == '/' || c == '\\'; }),
              ext.end());
    const std::string suffix = ext.empty() ? std::string() : "." + ext;
    const std::string base = folder + "/" + safeRecordFileName(name);
    std::string path = base + suffix;
    for (int n = 1; exists(path); ++n) {
        path = base + " " + std::to_string(n) + suffix;
    }
    return path;
}

std::string nextRecordingPathFromPrefs(const UserDefaults& defaults) {
    return nextRecordingPath(pref_recordFolderPath.get(defaults),
                             pref_recordFileName.get(defaults),
                             pref_recordFileExtension.get(defaults), [](const std::string& path) {
                                 std::error_code error;
                                 return std::filesystem::exists(path, error);
                             });
}

void ensureRecordPrefs(UserDefaults& defaults, const std::filesystem::path& musicFolder) {
    if (isBlank(pref_recordFileName.get(defaults))) {
        pref_recordFileName.set(defaults, kDefaultRecordFileName);
    }
    const std::string folder = pref_recordFolderPath.get(defaults);
    bool usable = false;
    if (!folder.empty()) {
        std::error_code error;
        if (std::filesystem::is_directory(folder, error)) {
            usable = true;
        } else if (!std::filesystem::exists(folder, error)) {
            usable = std::filesystem::create_directories(folder, error) && !error;
        }
    }
    if (!usable && !musicFolder.empty()) {
        // Made at once: the first recording goes to the default folder.
        const std::filesystem::path fallback = musicFolder / kDefaultRecordSubfolder;
        pref_recordFolderPath.set(defaults, fallback.string());
        std::error_code error;
        std::filesystem::create_directories(fallback, error);
    }
    if (pref_recordFileExtension.get(defaults).empty()) {
        pref_recordFileExtension.set(defaults, kDefaultRecordFileExtension);
    }
}

std::filesystem::path chooserStartFolder(const std::filesystem::path& wanted,
                                        const std::filesystem::path& musicFolder) {
    std::error_code error;
    if (!wanted.empty() && std::filesystem::is_directory(wanted, error) && !folderWriteProblem(wanted)) {
        return wanted;
    }
    if (!musicFolder.empty() && std::filesystem::is_directory(musicFolder, error)) {
        return musicFolder;
    }
    return musicFolder.empty() ? std::filesystem::path() : musicFolder.parent_path();
}

std::string recordingNowText(bool isRecording, float elapsedSeconds) {
    if (!isRecording) {
        return "Not recording";
    }
    const int t = elapsedSeconds > 0.0f && elapsedSeconds < 1e9f ? int(elapsedSeconds) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%i:%.2i REC", t / 60, t % 60);
    return text;
}

std::optional<std::string> folderWriteProblem(const std::filesystem::path& folder) {
    std::string pattern = (folder / ".tarnwave-write-check-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        return std::string(std::strerror(errno));
    }
    const bool written = ::write(fd, "test", 4) == 4;
    const int writeErrno = errno;
    ::close(fd);
    ::unlink(pattern.c_str());
    if (!written) {
        return std::string(std::strerror(writeErrno));
    }
    return std::nullopt;
}

std::string recordingStartProblem(int code) {
    switch (code) {
    case 0:
        return {};
    case 1:
        return "The recording file could not be created.";
    case 4:
        return "Another recording is already running.";
    case 5:
        return "The recorder could not start.";
    default:
        return "The recorder refused to start (error " + std::to_string(code) + ").";
    }
}

} // namespace tw

namespace tw {

std::string recordingFailureReason(int systemError) {
    switch (systemError) {
    case ENOSPC:
    case EDQUOT:
        return "the disk is full";
    case EFBIG:
        return "the file grew larger than the system allows";
    case EACCES:
    case EPERM:
    case EROFS:
        return "the recordings folder can no longer be written to";
    case ENOENT:
        return "the recordings folder was removed";
    case 0:
        return "the file could not be written";
    default:
        return std::strerror(systemError);
    }
}

namespace {

// The few words the time line has room for.
std::string shortFailureLabel(int systemError) {
    switch (systemError) {
    case ENOSPC:
    case EDQUOT:
        return "Disk full";
    case ENOENT:
        return "Folder removed";
    case EACCES:
    case EPERM:
    case EROFS:
        return "Folder locked";
    default:
        return "Stopped";
    }
}

} // namespace

std::string recordingSavingText(bool failed, int systemError, float fraction) {
    std::string text = failed ? shortFailureLabel(systemError) + ": saving" : "Saving";
    if (fraction >= 0.0f && fraction <= 1.0f) {
        char figure[16];
        std::snprintf(figure, sizeof figure, " %i%%", int(fraction * 100.0f));
        text += figure;
    } else {
        text += "...";
    }
    return text;
}

std::string recordingEndedText(int systemError, bool kept) {
    return shortFailureLabel(systemError) + (kept ? ": take kept" : ": nothing kept");
}

RecordingOutcomeMessage recordingOutcomeMessage(const RecordingOutcome& outcome) {
    RecordingOutcomeMessage m;
    if (!outcome.failed) {
        return m;
    }
    const std::string reason = recordingFailureReason(outcome.systemError);
    m.message = outcome.endedTake ? "The recording stopped: " : "The recording could not be saved as chosen: ";
    m.message.append(reason).append(".");
    if (outcome.files.empty()) {
        m.details = "Nothing had been recorded.";
        return m;
    }
    const int seconds = int(outcome.seconds);
    char length[32];
    std::snprintf(length, sizeof length, "%i:%.2i", seconds / 60, seconds % 60);
    m.details = std::string(outcome.endedTake ? "Everything recorded up to then" : "The whole recording") + " (" +
                length + ") is kept in " + (outcome.files.size() > 1 ? "these files" : "this file") + ":";
    for (const std::string& file : outcome.files) {
        m.details.append("\n").append(file);
    }
    if (outcome.keptUncompressed) {
        m.details += outcome.systemError == ENOSPC || outcome.systemError == EDQUOT || outcome.systemError == EFBIG
                         ? "\nThere was no room to encode it, so it is kept as uncompressed WAVE."
                         : "\nIt could not be encoded, so it is kept as uncompressed WAVE.";
    }
    return m;
}

} // namespace tw

namespace tw {

std::vector<std::string> keepLeftoverRecordingParts(const std::filesystem::path& folder, double quietSeconds) {
    std::error_code error;
    // Each take's parts by number, under the take's name.
    std::map<std::string, std::map<unsigned, std::filesystem::path>> takes;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const auto part = ParseRecordingTempPartPath(it->path().string());
        if (!part || !it->is_regular_file(error)) {
            continue;
        }
        const auto written = it->last_write_time(error);
        if (error || now - written < std::chrono::duration<double>(quietSeconds)) {
            error.clear();
            continue;
        }
        takes[part->base][part->number] = it->path();
    }
    std::vector<std::string> kept;
    for (const auto& [base, parts] : takes) {
        std::vector<std::filesystem::path> holding;
        for (const auto& [number, path] : parts) {
            const std::int64_t held = RepairTempPart(path.c_str());
            if (held == 0) {
                std::filesystem::remove(path, error);
            } else {
                // A part that cannot be repaired is still kept as it is.
                holding.push_back(path);
            }
        }
        const std::string keptBase = base + " (recovered)";
        for (std::size_t i = 0; i < holding.size(); ++i) {
            std::string keptPath = holding[i].string();
            for (unsigned attempt = 0; attempt < 100; ++attempt) {
                const std::string candidate =
                    KeptRecordingPartPath(keptBase, unsigned(i + 1), unsigned(holding.size()), attempt);
                if (std::filesystem::exists(candidate, error)) {
                    continue;
                }
                std::filesystem::rename(holding[i], candidate, error);
                if (!error) {
                    keptPath = candidate;
                }
                break;
            }
            error.clear();
            kept.push_back(keptPath);
        }
    }
    return kept;
}

} // namespace tw
