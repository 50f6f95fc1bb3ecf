/*
 * Checks, unpacks and installs an archive held in memory. install unpacks through extract into a
 * staging folder and then moves the results into place; extract vets each entry's name, type and
 * links before writing it. Neither computes the digest, so comparing it with checksumMatches is a
 * separate step for the caller, to be done first. Both answer nullopt for success and a message
 * for failure.
 */
#include "shell/preferences/SafeArchive.h"

#include <archive.h>
#include <archive_entry.h>

#include <QByteArray>
#include <QCryptographicHash>

#include <cstdlib>
#include <memory>
#include <system_error>
#include <vector>

namespace tw::SafeArchive {
namespace {

struct ReaderDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
// Freeing the writer also closes it, which is when libarchive applies the folder times and
// permissions it has put off.
struct WriterDeleter {
    void operator()(archive* a) const { archive_write_free(a); }
};

std::string errorOf(archive* a, const char* what) {
    const char* text = archive_error_string(a);
    return std::string(what) + (text ? std::string(": ") + text : std::string());
}

// A link's target, resolved against the entry's own folder, stays inside.
bool isSafeLinkTarget(std::string_view entryName, std::string_view target) {
    if (target.empty() || target.front() == '/') {
        return false;
    }
    std::filesystem::path joined = std::filesystem::path(entryName).parent_path() / std::string(target);
    int depth = 0;
    for (const auto& part : joined.lexically_normal()) {
        if (part == "..") {
            if (--depth < 0) {
                return false;
            }
        } else if (part != "." && !part.empty()) {
            ++depth;
        }
    }
    return true;
}

} // namespace

std::string sha256Hex(std::string_view bytes) {
    const QByteArray digest = QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())),
                                                       QCryptographicHash::Sha256);
    return digest.toHex().toStdString();
}

// The expected text is folded to lower case because sha256Hex produces only lower-case digits. A
// wrong length or a non-hexadecimal character answers false before anything is hashed.
bool checksumMatches(std::string_view bytes, std::string_view expectedHex) {
    if (expectedHex.size() != 64) {
        return false;
    }
    std::string expected(expectedHex);
    for (char& c : expected) {
        if (c >= 'A' && c <= 'F') {
            c = char(c - 'A' + 'a');
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return sha256Hex(bytes) == expected;
}

bool isSafeEntryName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos) {
        return false;
    }
    // Whole components are compared, so "a..b" passes, while "a/../b" is refused even though it
    // would end up inside.
    for (const auto& part : std::filesystem::path(std::string(name))) {
        if (part == "..") {
            return false;
        }
    }
    return true;
}

std::optional<std::string> extract(std::string_view bytes, const std::filesystem::path& folder,
                                   const Progress& progress) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return "Could not create the folder " + folder.string() + ": " + ec.message();
    }
    std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
    std::unique_ptr<archive, WriterDeleter> writer(archive_write_disk_new());
    if (!reader || !writer) {
        return "Could not start the archive reader";
    }
    archive_read_support_format_all(reader.get());
    archive_read_support_filter_all(reader.get());
    // libarchive's own guards, beside the checks below. (Its absolute-path
    // guard cannot be used: every entry is written to the absolute path made
    // from the target folder, after its own name has been checked.)
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                     ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return errorOf(reader.get(), "Not an archive");
    }
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        // The end must be tested before the error check, as ARCHIVE_EOF is a positive code.
        // libarchive's failures lie below ARCHIVE_WARN, so entries with mere warnings are still
        // unpacked.
        if (status == ARCHIVE_EOF) {
            return std::nullopt;
        }
        if (status < ARCHIVE_WARN) {
            return errorOf(reader.get(), "Damaged archive");
        }
        const char* rawName = archive_entry_pathname(entry);
        // Copied because the entry's path is replaced further down while the messages still need
        // the original name. A missing name becomes empty, which isSafeEntryName refuses.
        const std::string name = rawName ? rawName : "";
        if (!isSafeEntryName(name)) {
            return "Refused an entry outside the target folder: " + name;
        }
        const mode_t type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
            return "Refused an entry that is not a file or folder: " + name;
        }
        // A symbolic link without a target is passed on as an empty text and so refused.
        if (const char* link = archive_entry_symlink(entry); type == AE_IFLNK && !isSafeLinkTarget(name, link ? link : "")) {
            return "Refused a link leaving the target folder: " + name;
        }
        // A hard link names another entry from the archive's root, not from its own folder, so it
        // gets the entry-name check. It is then made absolute like the path below; left relative,
        // it would be looked up from the process's working directory.
        if (const char* hardlink = archive_entry_hardlink(entry); hardlink) {
            if (!isSafeEntryName(hardlink)) {
                return "Refused a link leaving the target folder: " + name;
            }
            archive_entry_set_hardlink(entry, (folder / hardlink).c_str());
        }
        archive_entry_set_pathname(entry, (folder / name).c_str());
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
            return errorOf(writer.get(), "Could not write");
        }
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int read;
        // The offset goes along with each block, so gaps in sparse files keep their place.
        // Anything but ARCHIVE_OK ends the loop, and only ARCHIVE_EOF counts as a complete entry,
        // so here even a warning fails the extraction.
        while ((read = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            if (archive_write_data_block(writer.get(), block, size, offset) < ARCHIVE_WARN) {
                return errorOf(writer.get(), "Could not write");
            }
        }
        if (read != ARCHIVE_EOF) {
            return errorOf(reader.get(), "Damaged archive");
        }
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
            return errorOf(writer.get(), "Could not write");
        }
        // Reported once per finished entry, so a single large file moves the figure in one jump.
        if (progress) {
            // Compressed bytes read so far (filter -1: the raw input).
            progress(std::uint64_t(archive_filter_bytes(reader.get(), -1)), bytes.size());
        }
    }
}

std::optional<std::string> install(std::string_view bytes, const std::filesystem::path& folder,
                                   const std::string& requiredEntry, const Progress& progress) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return "Could not create the folder " + folder.string() + ": " + ec.message();
    }
    // mkdtemp replaces the X characters in this string itself, so the staging path must be taken
    // from it after the call.
    std::string pattern = (folder / ".unpacking-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        return "Could not create a temporary folder in " + folder.string();
    }
    const fs::path staging = pattern;
    // Its destructor removes the staging folder on every return below; after a success only the
    // emptied folder is left to delete.
    struct RemoveStaging {
        fs::path path;
        ~RemoveStaging() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } removeStaging{staging};

    if (auto error = extract(bytes, staging, progress)) {
        return error;
    }
    // symlink_status does not follow links, so a link bearing the required name is not accepted as
    // the file.
    if (!fs::is_regular_file(fs::symlink_status(staging / requiredEntry, ec))) {
        return "The archive holds no file " + requiredEntry;
    }
    std::vector<fs::path> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(staging, ec)) {
        if (entry.path().filename() != requiredEntry) {
            entries.push_back(entry.path());
        }
    }
    if (ec) {
        return "Could not read the unpacked folder: " + ec.message();
    }
    entries.push_back(staging / requiredEntry); // last: its presence means installed
    for (const fs::path& from : entries) {
        const fs::path to = folder / from.filename();
        // A link to a folder is not itself a folder here, so rename replaces the link and its
        // target's contents stay. A missing target may set ec, but rename overwrites it before it
        // is tested.
        if (fs::is_directory(fs::symlink_status(to, ec))) {
            fs::remove_all(to, ec); // a folder is not replaced by rename
        }
        fs::rename(from, to, ec);
        if (ec) {
            return "Could not move " + from.filename().string() + " into place: " + ec.message();
        }
    }
    return std::nullopt;
}

} // namespace tw::SafeArchive
