/*
 * Turns the stored recorder settings into a folder and a file path, and turns the recorder's
 * results into text for the user. ensureRecordPrefs fills in missing settings, recordFolderInUse
 * picks the folder, and nextRecordingPathFromPrefs hands that folder with the stored name and
 * extension to nextRecordingPath, which asks for a free name. The text functions keep no state and
 * build their words from their arguments alone; a message left empty means there is nothing to
 * tell. The filesystem queries take an error_code, so a disk error comes back as a value to test
 * and does not throw.
 */
#include "decks/mixer/RecordingSettings.h"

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

// Empty text counts as blank too, because all_of is true for an empty range. The lambda takes an
// unsigned char since std::isspace is undefined for the negative values a plain char can hold.
bool isBlank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

} // namespace

// The steps depend on their order: separators go first, then leading dots, then the length, and
// the blank test sees the final text. "../mix" becomes "..-mix" and then "__-mix".
std::string safeRecordFileName(const std::string& name) {
    std::string safe = name;
    for (char& c : safe) {
        // Where char is signed, the bytes of a UTF-8 character are negative and would pass the
        // test below 0x20; the cast keeps accented letters from turning into dashes.
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) {
            c = '-';
        }
    }
    // Stops at the first character that is not a dot, so later dots stay: ".a.b" becomes "_a.b".
    for (char& c : safe) {
        if (c != '.') {
            break;
        }
        c = '_';
    }
    if (safe.size() > kMaxRecordFileNameBytes) {
        // safe[cut] is the first byte to be dropped, and the size test above keeps that index in
        // range. With a two-byte character at bytes 199 and 200, safe[200] is a continuation byte,
        // so the cut moves to 199 and the character goes as a whole.
        std::size_t cut = kMaxRecordFileNameBytes;
        // Not inside a UTF-8 sequence: back off over continuation bytes.
        while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        safe.resize(cut);
    }
    // A name of spaces alone passes every step above unchanged and is caught here. A lone tab has
    // already become "-" by now, so it is kept as that name.
    return isBlank(safe) ? std::string(kDefaultRecordFileName) : safe;
}

// Candidates are tried in order until `exists` answers false, so the predicate has to do so for
// some number. With "Set.m4a" and "Set 1.m4a" present, the name "Set" gives "Set 2.m4a".
std::string nextRecordingPath(const std::string& folder, const std::string& name,
                              const std::string& extension,
                              const std::function<bool(const std::string&)>& exists) {
    std::string ext = extension;
    // The setting is stored with its dot (".m4a"), so dots are stripped here and exactly one is
    // put back below. Taking out both kinds of slash keeps the extension from adding a folder
    // level to the path.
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

std::string nextRecordingPathFromPrefs(const UserDefaults& defaults, const std::filesystem::path& musicFolder) {
    return nextRecordingPath(recordFolderInUse(defaults, musicFolder).folder,
                             pref_recordFileName.get(defaults),
                             pref_recordFileExtension.get(defaults), [](const std::string& path) {
                                 // This overload answers false when the path cannot be examined,
                                 // so such a path counts as free and the search ends there.
                                 std::error_code error;
                                 return std::filesystem::exists(path, error);
                             });
}

void ensureRecordPrefs(UserDefaults& defaults, const std::filesystem::path& musicFolder) {
    // A name of spaces is replaced as well as an empty one, so the stored setting matches what
    // safeRecordFileName would fall back to.
    if (isBlank(pref_recordFileName.get(defaults))) {
        pref_recordFileName.set(defaults, kDefaultRecordFileName);
    }
    const std::string folder = pref_recordFolderPath.get(defaults);
    std::error_code error;
    if (folder.empty() && !musicFolder.empty()) {
        // Made at once: the first recording goes to the default folder.
        const std::filesystem::path fallback = musicFolder / kDefaultRecordSubfolder;
        // The setting is written before the folder is made, so the key holds the default path even
        // if creating it fails.
        pref_recordFolderPath.set(defaults, fallback.string());
        std::filesystem::create_directories(fallback, error);
    } else if (!folder.empty() && !std::filesystem::exists(std::filesystem::symlink_status(folder, error))) {
        // Missing (not a link whose target is missing): made again.
        std::filesystem::create_directories(folder, error);
    }
    // Only an empty extension is replaced. One made of dots alone stays stored and later gives a
    // path without a suffix.
    if (pref_recordFileExtension.get(defaults).empty()) {
        pref_recordFileExtension.set(defaults, kDefaultRecordFileExtension);
    }
}

std::optional<std::string> recordFolderProblem(const std::filesystem::path& folder) {
    if (folder.empty()) {
        return std::string("no folder is chosen");
    }
    std::error_code error;
    // is_directory follows links, so a link to a real folder is accepted here and the tests below
    // only see folders that cannot be used.
    if (std::filesystem::is_directory(folder, error)) {
        return std::nullopt;
    }
    // symlink_status looks at the link itself, which tells a broken link apart from a path where
    // nothing exists.
    const auto link = std::filesystem::symlink_status(folder, error);
    if (std::filesystem::is_symlink(link)) {
        const std::filesystem::path target = std::filesystem::read_symlink(folder, error);
        // Here exists follows the link, so false means the target is gone, while true means the
        // target is there but is something other than a folder.
        if (!std::filesystem::exists(folder, error)) {
            return "it links to " + target.string() + ", which is missing (a drive not plugged in?)";
        }
        return "it links to " + target.string() + ", which is not a folder";
    }
    if (std::filesystem::exists(link)) {
        return std::string("it is a file, not a folder");
    }
    return std::string("it is missing and cannot be made");
}

// The chosen folder is returned even with a problem when there is nowhere else to go: no Music
// folder is known, or the default folder is the chosen one. `problem` then stays empty, and
// recordFolderNotice says nothing.
RecordFolderInUse recordFolderInUse(const UserDefaults& defaults, const std::filesystem::path& musicFolder) {
    RecordFolderInUse inUse;
    inUse.chosen = pref_recordFolderPath.get(defaults);
    inUse.folder = inUse.chosen;
    const auto problem = recordFolderProblem(inUse.chosen);
    if (!problem || musicFolder.empty()) {
        return inUse;
    }
    const std::filesystem::path fallback = musicFolder / kDefaultRecordSubfolder;
    if (fallback == std::filesystem::path(inUse.chosen)) {
        return inUse;
    }
    std::error_code error;
    // Made before it is returned, so that a take can start there at once. The setting itself is
    // not touched, and the chosen folder is used again as soon as it passes the check.
    std::filesystem::create_directories(fallback, error);
    inUse.folder = fallback.string();
    inUse.problem = *problem;
    return inUse;
}

RecordingOutcomeMessage recordFolderNotice(const RecordFolderInUse& inUse) {
    RecordingOutcomeMessage notice;
    if (inUse.problem.empty()) {
        return notice;
    }
    // The short line shows only the last part of the path, "Recordings" for the default folder;
    // the details carry both full paths.
    notice.message = "Folder unusable: using " + std::filesystem::path(inUse.folder).filename().string();
    notice.details = "The recordings folder " + inUse.chosen + " cannot be used: " + inUse.problem +
                     ".\nUntil it is back, recordings go to " + inUse.folder + ".";
    return notice;
}

std::filesystem::path chooserStartFolder(const std::filesystem::path& wanted,
                                        const std::filesystem::path& musicFolder) {
    std::error_code error;
    // The order matters: folderWriteProblem creates a temporary file, so it is asked only once the
    // path is known to be a folder.
    if (!wanted.empty() && std::filesystem::is_directory(wanted, error) && !folderWriteProblem(wanted)) {
        return wanted;
    }
    if (!musicFolder.empty() && std::filesystem::is_directory(musicFolder, error)) {
        return musicFolder;
    }
    // Reached when the Music folder is unset or is not a folder. Its parent is returned without a
    // check of its own.
    return musicFolder.empty() ? std::filesystem::path() : musicFolder.parent_path();
}

std::string recordingNowText(bool isRecording, float elapsedSeconds) {
    if (!isRecording) {
        return "Not recording";
    }
    // The upper bound keeps the conversion to int in range, and NaN fails both comparisons and
    // shows as 0. For 125.7 seconds t is 125 and the text "2:05 REC"; there is no hours field, so
    // 3725 seconds reads "62:05 REC".
    const int t = elapsedSeconds > 0.0f && elapsedSeconds < 1e9f ? int(elapsedSeconds) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%i:%.2i REC", t / 60, t % 60);
    return text;
}

std::optional<std::string> folderWriteProblem(const std::filesystem::path& folder) {
    std::string pattern = (folder / ".tarnwave-write-check-XXXXXX").string();
    // mkstemp replaces the X characters in place, so `pattern` must be writable and afterwards
    // holds the real name that unlink needs.
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        return std::string(std::strerror(errno));
    }
    const bool written = ::write(fd, "test", 4) == 4;
    // Saved at once, because close and unlink below may overwrite errno.
    const int writeErrno = errno;
    ::close(fd);
    ::unlink(pattern.c_str());
    if (!written) {
        return std::string(std::strerror(writeErrno));
    }
    return std::nullopt;
}

// Code 0 gives an empty string, so a caller can test for a problem by emptiness. A code without
// its own case still shows its number: 2 ends in "(error 2)".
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
    if (systemError < 0) {
        // A system error wrapped by FFmpeg (-ENOSPC) is still that error.
        systemError = -systemError;
    }
    // Errors with the same meaning for the user share one text. Zero, where no system error is
    // known, gets a general reason, and other numbers use the system's own wording.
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
    // Written as a positive range test so that NaN also falls through to the dots.
    if (fraction >= 0.0f && fraction <= 1.0f) {
        char figure[16];
        // The figure is cut, not rounded: 0.999 shows 99%, and 100% appears only at 1.0.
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
    // With no files there is no length or list to give, so the details end here.
    if (outcome.files.empty()) {
        m.details = "Nothing had been recorded.";
        return m;
    }
    const int seconds = int(outcome.seconds);
    char length[32];
    // Whole seconds, with the remainder padded to two digits: 754.9 seconds gives "12:34".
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

std::vector<RecoveredRecording> keepLeftoverRecordingParts(const std::filesystem::path& folder) {
    return recoverLeftoverRecordings(folder.string());
}

RecordingOutcomeMessage leftoverRecordingsMessage(const std::vector<RecoveredRecording>& recovered) {
    RecordingOutcomeMessage m;
    std::vector<RecoveredFile> files;
    bool unfinished = false;
    // Flattens the files of all takes into one list, and one take with a removed unfinished file
    // is enough to set the flag.
    for (const RecoveredRecording& take : recovered) {
        files.insert(files.end(), take.files.begin(), take.files.end());
        unfinished = unfinished || take.unfinishedRemoved;
    }
    if (files.empty()) {
        return m;
    }
    // This line counts takes while the details count files: a single take kept in two parts reads
    // "A recording was cut short" followed by "these files:".
    m.message = recovered.size() > 1 ? "Recordings were cut short when Tarnwave last ended."
                                     : "A recording was cut short when Tarnwave last ended.";
    m.details = std::string("What had been recorded is kept as uncompressed WAVE in ") +
                (files.size() > 1 ? "these files:" : "this file:");
    for (const RecoveredFile& file : files) {
        const int seconds = int(file.seconds);
        char length[32];
        std::snprintf(length, sizeof length, " (%i:%.2i)", seconds / 60, seconds % 60);
        m.details.append("\n").append(file.path).append(length);
    }
    if (unfinished) {
        m.details += "\nIt was being saved when Tarnwave ended; the unfinished file was removed.";
    }
    return m;
}

} // namespace tw
