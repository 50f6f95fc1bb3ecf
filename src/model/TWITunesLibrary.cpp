#include "model/TWITunesLibrary.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "model/BoundedText.h"
#include "model/FileURL.h"
#include "model/LibraryFileReader.h"
#include "model/ReadFile.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "platform/Value.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <sys/stat.h>
#include <unordered_map>
#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tw {
namespace {

namespace fs = std::filesystem;

// Keys of the library file.
constexpr const char* kTracksKey = "Tracks";
constexpr const char* kPlaylistsKey = "Playlists";
constexpr const char* kPlaylistItemsKey = "Playlist Items";
constexpr const char* kTrackIDKey = "Track ID";
constexpr const char* kLocationKey = "Location";
constexpr const char* kPlaylistPersistentIDKey = "Playlist Persistent ID";
constexpr const char* kDistinguishedKindKey = "Distinguished Kind";

// Library ratings run 0-100 (20 per star); values from 6 up are read as such.
constexpr std::int64_t kRatingPerStar = 20;
constexpr std::int64_t kFirstHundredScaleRating = 6;
constexpr int kMaxStars = 5;
constexpr double kMillisecondsPerSecond = 1000.0;
// The system's own playlists that are not music: movies, TV shows, audiobooks, podcasts.
constexpr std::int64_t kHiddenDistinguishedKinds[] = {2, 3, 5, 10};

// The file's structure is not what a music library holds.
class LibraryFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::optional<std::string> stringField(const Value& dict, std::string_view key) {
    const Value* v = dict.find(key);
    return v && v->isString() ? std::optional(v->asString()) : std::nullopt;
}

// A text shown, searched and sorted: bounded (the file keeps it whole).
std::optional<std::string> textField(const Value& dict, std::string_view key) {
    const Value* v = dict.find(key);
    return v && v->isString() ? std::optional(boundedText(v->asString())) : std::nullopt;
}

std::optional<std::int64_t> integerField(const Value& dict, std::string_view key) {
    const Value* v = dict.find(key);
    if (!v) {
        return std::nullopt;
    }
    if (v->isInteger()) {
        return v->toInt();
    }
    if (v->isReal() && std::isfinite(v->toDouble())) {
        return v->toInt();
    }
    return std::nullopt;
}

std::optional<int> ratingFrom(const Value& entry) {
    std::optional<std::int64_t> r = integerField(entry, "Rating");
    if (!r) {
        return std::nullopt;
    }
    if (*r >= kFirstHundredScaleRating) {
        *r /= kRatingPerStar;
    }
    // Outside 0-100 the value means nothing.
    if (*r < 0 || *r > kMaxStars) {
        return std::nullopt;
    }
    return int(*r);
}

std::string lowercased(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), std::int32_t(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::string artistAlbumKey(const std::string& artist, const std::string& album) {
    return artist + " - " + album;
}

// A track is usable when its file is a regular file with some bytes in it.
enum class FileState { Usable, Missing, Empty };
FileState fileState(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return FileState::Missing;
    }
    return st.st_size > 0 ? FileState::Usable : FileState::Empty;
}

std::shared_ptr<TWITunesTrack> readTrack(const Value& entry, std::string path,
                                         const TWITunesLibrary::PathsByKey& artByPID) {
    auto t = std::make_shared<TWITunesTrack>();
    t->name = textField(entry, "Name");
    t->artist = textField(entry, "Artist");
    t->album = textField(entry, "Album");
    t->genre = textField(entry, "Genre");
    t->playCount = integerField(entry, "Play Count");
    t->fileType = textField(entry, "Kind");
    t->size = integerField(entry, "Size");
    t->locationOnMac = std::move(path);
    t->trackID = integerField(entry, kTrackIDKey);
    t->persistID = textField(entry, "Persistent ID");
    t->rating = ratingFrom(entry);
    if (const Value* total = entry.find("Total Time"); total && (total->isInteger() || total->isReal())) {
        const float milliseconds = float(total->toDouble());
        t->theTime = std::isfinite(milliseconds) ? milliseconds / kMillisecondsPerSecond : 0.0;
    }
    t->albumArtist = textField(entry, "Album Artist");
    t->discNumber = integerField(entry, "Disc Number");
    t->trackNumber = integerField(entry, "Track Number");
    t->composer = textField(entry, "Composer");
    t->year = integerField(entry, "Year");
    // iTunes itself writes "Comments".
    t->comment = textField(entry, "Comment");
    if (!t->comment) {
        t->comment = textField(entry, "Comments");
    }
    if (t->persistID) {
        if (auto it = artByPID.find(*t->persistID); it != artByPID.end()) {
            t->albumArtPath = it->second;
        }
    }
    return t;
}

bool isHiddenPlaylist(const Value& playlist) {
    if (const Value* visible = playlist.find("Visible");
        visible && visible->isNumber() && !visible->toBool()) {
        return true;
    }
    if (const Value* kind = playlist.find(kDistinguishedKindKey); kind && kind->isNumber()) {
        for (std::int64_t hidden : kHiddenDistinguishedKinds) {
            if (kind->toInt() == hidden) {
                return true;
            }
        }
    }
    return false;
}

// A track entry that gave a usable track.
struct Found {
    std::shared_ptr<TWITunesTrack> record;  // a track new to this load
    TWITunesLibrary::ItemPtr known;         // or the item a reload keeps
    std::optional<std::int64_t> trackID;
};

// Why a track entry gave no track; each is counted in the load's one line.
enum class LeftOut { MissingFile, EmptyFile, NoLocation, NotALocalFile, NameNotUtf8, NotATrack };
constexpr std::size_t kLeftOutReasons = 6;
constexpr const char* kLeftOutWords[kLeftOutReasons] = {"whose file is missing",
                                                        "whose file is empty",
                                                        "without a location",
                                                        "whose location is not a local file",
                                                        "whose file name is not UTF-8 text",
                                                        "that are not track entries"};
// How much of an odd location the log line quotes.
constexpr std::size_t kQuotedLocationBytes = 200;

// What the library file's tracks and playlists give, whichever reader went
// through the file. Tracks are taken in the order of their keys, the order
// of the general parser's dictionary, so that "a later track" means the same
// whichever reader ran.
class FileEntries : public LibraryFileVisitor {
public:
    FileEntries(const TWITunesLibrary::PathsByKey& artByPID, const TWITunesLibrary::Contents* previous)
        : artByPID_(&artByPID), previous_(previous) {}

    void track(std::string key, const Value& entry) override {
        if (!entry.isDictionary()) {
            leaveOut(LeftOut::NotATrack, key, "the entry \"" + boundedText(key, kQuotedLocationBytes) + "\"");
            return;
        }
        const Value* location = entry.find(kLocationKey);
        if (!location) {
            leaveOut(LeftOut::NoLocation, key, "the entry \"" + boundedText(key, kQuotedLocationBytes) + "\"");
            return;
        }
        // Streams (http:), files on other hosts, bare paths and numbers are no
        // local file. A local file whose name is not UTF-8 is left out too (the
        // lists and the track cache keep paths as text), saying so.
        std::optional<std::string> trackPath =
            location->isString() ? pathFromFileURL(location->asString()) : std::nullopt;
        if (!trackPath) {
            const bool nameNotUtf8 = location->isString() && isFileURLWithNameNotUtf8(location->asString());
            leaveOut(nameNotUtf8 ? LeftOut::NameNotUtf8 : LeftOut::NotALocalFile, key,
                     location->isString() ? boundedText(location->asString(), kQuotedLocationBytes)
                                          : "a location that is not text");
            return;
        }
        if (const FileState state = fileState(*trackPath); state != FileState::Usable) {
            if (unusableTracks++ == 0 || key < firstUnusableKey_) {
                firstUnusableKey_ = key;
                firstUnusablePath = *trackPath;
            }
            leaveOut(state == FileState::Empty ? LeftOut::EmptyFile : LeftOut::MissingFile, std::move(key),
                     std::move(*trackPath));
            return;
        }
        const std::optional<std::int64_t> trackID = integerField(entry, kTrackIDKey);
        if (previous_) {
            if (auto it = previous_->tracksByPath.find(*trackPath); it != previous_->tracksByPath.end()) {
                keyed_.push_back({std::move(key), {nullptr, it->second, trackID}});
                return;
            }
        }
        keyed_.push_back({std::move(key), {readTrack(entry, std::move(*trackPath), *artByPID_), nullptr, trackID}});
    }
    void playlist(LibraryPlaylistEntry entry) override { playlists.push_back(std::move(entry)); }

    // The same reader's start, with nothing read yet.
    FileEntries cleared() const { return FileEntries(*artByPID_, previous_); }

    // Puts the tracks in key order. A key that comes twice (which a
    // property-list parser would keep only once) keeps both tracks, in file order.
    void finish() {
        const auto byKey = [](const Keyed& a, const Keyed& b) { return a.key < b.key; };
        if (!std::is_sorted(keyed_.begin(), keyed_.end(), byKey)) {
            std::stable_sort(keyed_.begin(), keyed_.end(), byKey);
        }
        found.reserve(keyed_.size());
        for (Keyed& k : keyed_) {
            found.push_back(std::move(k.found));
        }
        keyed_ = std::vector<Keyed>();
    }

    std::size_t leftOutCount() const {
        std::size_t n = 0;
        for (std::size_t c : leftOut) {
            n += c;
        }
        return n;
    }
    // "a whose file is missing, b without a location, ...; the first: X"
    std::string leftOutReasons() const {
        std::string text;
        for (std::size_t i = 0; i < kLeftOutReasons; ++i) {
            if (leftOut[i]) {
                text += (text.empty() ? "" : ", ") + std::to_string(leftOut[i]) + " " + kLeftOutWords[i];
            }
        }
        return text + "; the first: " + firstLeftOut_;
    }

    std::vector<Found> found; // after finish, in key order
    std::vector<LibraryPlaylistEntry> playlists;
    std::size_t leftOut[kLeftOutReasons] = {};
    std::size_t unusableTracks = 0;  // with a location whose file is missing or empty
    std::string firstUnusablePath;   // of the first such entry in key order

private:
    struct Keyed {
        std::string key;
        Found found;
    };
    void leaveOut(LeftOut reason, std::string key, std::string described) {
        if (leftOutCount() == 0 || key < firstLeftOutKey_) {
            firstLeftOutKey_ = std::move(key);
            firstLeftOut_ = std::move(described);
        }
        ++leftOut[std::size_t(reason)];
    }

    const TWITunesLibrary::PathsByKey* artByPID_;
    const TWITunesLibrary::Contents* previous_;
    std::vector<Keyed> keyed_;
    std::string firstUnusableKey_;
    std::string firstLeftOutKey_;
    std::string firstLeftOut_;
};

// A playlist of a fully parsed file in the form the streaming reader gives.
LibraryPlaylistEntry playlistEntry(const Value& p) {
    LibraryPlaylistEntry entry;
    if (!p.isDictionary()) {
        return entry;
    }
    entry.fields = p;
    if (const Value* items = p.find(kPlaylistItemsKey); items && items->isArray()) {
        entry.itemTrackIDs.emplace();
        entry.itemTrackIDs->reserve(items->size());
        for (const Value& item : items->asArray()) {
            entry.itemTrackIDs->push_back(integerField(item, kTrackIDKey));
        }
    }
    return entry;
}

// The tracks and playlists of a fully parsed library file.
void readParsedEntries(const Value& root, FileEntries& entries) {
    if (!root.isDictionary()) {
        throw LibraryFormatError("the library file's root is not a dictionary");
    }
    const Value* tracks = root.find(kTracksKey);
    if (tracks && !tracks->isDictionary()) {
        throw LibraryFormatError("\"Tracks\" is not a dictionary");
    }
    const Value* playlists = root.find(kPlaylistsKey);
    if (playlists && !playlists->isArray()) {
        throw LibraryFormatError("\"Playlists\" is not an array");
    }
    if (tracks) {
        for (const auto& [key, entry] : tracks->asDictionary()) {
            entries.track(key, entry);
        }
    }
    if (playlists) {
        for (const Value& p : playlists->asArray()) {
            entries.playlist(playlistEntry(p));
        }
    }
}

// Reads the library file into `entries`: the streaming reader first; a file
// outside what it reads exactly goes through the general parser, with the
// same result. Answers false, with `failure` said for the window, when the
// file cannot be read or parsed; throws LibraryFormatError when its
// structure is not a library's.
bool readEntries(const fs::path& file, FileEntries& entries, std::string& failure) {
    std::string bytes;
    std::string error;
    // Only a regular file is read: a named pipe would hold the reader for
    // ever, a device feed it without end.
    if (!readWholeFile(file, bytes, error)) {
        QYLogLevel(0, "[TWITunesLibrary loadFromFile:] Could not load iTunes library plist");
        QYLogLevel(0, "[TWITunesLibrary loadFromFile:] cannot read %s: %s", file.c_str(), error.c_str());
        failure = file.string() + " cannot be read: " + error + ".";
        return false;
    }
    if (!readLibraryXml(bytes, entries)) {
        entries = entries.cleared();
        const plist::ParseResult parsed = plist::parse(bytes);
        bytes = std::string();
        if (!parsed) {
            QYLogLevel(0, "[TWITunesLibrary loadFromFile:] Error parsing plist file: %s",
                       parsed.error.c_str());
            failure = file.string() + " is not a music library file (" + parsed.error + ").";
            return false;
        }
        readParsedEntries(*parsed.value, entries);
    }
    entries.finish();
    return true;
}

// Only a track with both artist and album lends its picture to the album; a
// later track (in key order) overwrites.
void shareAlbumArt(std::vector<Found>& found) {
    TWITunesLibrary::PathsByKey artByArtistAlbum;
    for (const Found& f : found) {
        if (f.record && f.record->albumArtPath && f.record->artist && f.record->album) {
            artByArtistAlbum[artistAlbumKey(*f.record->artist, *f.record->album)] = *f.record->albumArtPath;
        }
    }
    for (Found& f : found) {
        if (f.record && !f.record->albumArtPath && f.record->artist && f.record->album) {
            if (auto it = artByArtistAlbum.find(artistAlbumKey(*f.record->artist, *f.record->album));
                it != artByArtistAlbum.end()) {
                f.record->albumArtPath = it->second;
            }
        }
    }
}

using ItemsByTrackID = std::unordered_map<std::int64_t, TWITunesLibrary::ItemPtr>;

// The found tracks as items in `next`'s lists and indexes (by path, artist,
// album, genre); answers them by track ID, for the playlists.
ItemsByTrackID indexTracks(std::vector<Found>& found, TWITunesLibrary::Contents& next) {
    ItemsByTrackID byTrackID;
    byTrackID.reserve(found.size());
    next.allTracks.reserve(found.size());
    std::map<std::string, std::string, std::less<>> lowercasedGenres;
    for (Found& f : found) {
        TWITunesLibrary::ItemPtr item =
            f.known ? f.known : TWLibraryOutlineItem::initWithITunesTrack(std::move(f.record));
        if (!item) {
            continue;
        }
        // Here, off the main thread, rather than at the first keystroke.
        item->prepareForSearch();
        next.allTracks.push_back(item);
        if (f.trackID) {
            byTrackID[*f.trackID] = item;
        }
        // A later track of the same file wins, and its key views its own path.
        if (auto [at, added] = next.tracksByPath.emplace(item->path(), item); !added) {
            next.tracksByPath.erase(at);
            next.tracksByPath.emplace(item->path(), item);
        }
        const TWITunesTrack& record = *item->iTunesTrack();
        if (record.artist) {
            next.tracksByArtist[*record.artist].push_back(item);
        }
        if (record.album) {
            next.tracksByAlbum[*record.album].push_back(item);
        }
        if (record.genre) {
            // Few genres, many tracks: each is lower-cased once.
            auto genre = lowercasedGenres.find(*record.genre);
            if (genre == lowercasedGenres.end()) {
                genre = lowercasedGenres.emplace(*record.genre, lowercased(*record.genre)).first;
            }
            next.tracksByGenre[genre->second].push_back(item);
        }
    }
    return byTrackID;
}

// Each shown playlist and the contents it takes at publication.
using NewPlaylistContents =
    std::vector<std::pair<TWITunesLibrary::PlaylistPtr, std::shared_ptr<const TWITunesPlaylist::Contents>>>;

// The shown playlists of the file in `next`'s lists, a playlist known from an
// earlier load (by persistent ID) kept as the same object; their new contents
// are handed over at publication.
NewPlaylistContents
readPlaylists(const std::vector<LibraryPlaylistEntry>& entries, const ItemsByTrackID& byTrackID,
              const std::map<std::string, TWITunesLibrary::PlaylistPtr, std::less<>>& known,
              TWITunesLibrary::Contents& next) {
    NewPlaylistContents newContents;
    for (const LibraryPlaylistEntry& entry : entries) {
        const Value& p = entry.fields;
        if (!p.isDictionary() || isHiddenPlaylist(p)) {
            continue;
        }
        const std::optional<std::string> pid = stringField(p, kPlaylistPersistentIDKey);
        TWITunesLibrary::PlaylistPtr playlist;
        if (pid) {
            if (auto it = known.find(*pid); it != known.end()) {
                playlist = it->second;
            }
        }
        if (!playlist) {
            playlist = std::make_shared<TWITunesPlaylist>();
        }
        auto c = std::make_shared<TWITunesPlaylist::Contents>();
        c->name = textField(p, "Name").value_or("");
        c->isSmartPlaylist = playlist->isSmartPlaylist() || p.contains("Smart Criteria") ||
                             p.contains("Smart Info") || p.contains(kDistinguishedKindKey);
        if (entry.itemTrackIDs) {
            c->tracks.reserve(entry.itemTrackIDs->size());
            for (const std::optional<std::int64_t>& id : *entry.itemTrackIDs) {
                if (id) {
                    if (auto it = byTrackID.find(*id); it != byTrackID.end()) {
                        c->tracks.push_back(it->second);
                    }
                }
            }
        }
        next.allPlaylists.push_back(playlist);
        if (pid) {
            next.playlistsByPID[*pid] = playlist;
        }
        newContents.emplace_back(std::move(playlist), std::move(c));
    }
    return newContents;
}

// Says in the log which tracks the load left out, once per load.
void reportLeftOut(const FileEntries& entries, const TWITunesLibrary::Contents& next) {
    const std::size_t unusableTracks = entries.unusableTracks;
    const std::size_t leftOut = entries.leftOutCount();
    // Every track file gone at once is most likely a drive that is not
    // mounted: say so once rather than leave an empty library unexplained.
    if (next.allTracks.empty() && unusableTracks > 0 && unusableTracks == leftOut) {
        QYLogLevel(0,
                   "[TWITunesLibrary loadFromFile:] none of the library's track files could be read: "
                   "%zu tracks left out because their files are missing or empty (the first: %s); "
                   "is the drive that holds them mounted?",
                   unusableTracks, entries.firstUnusablePath.c_str());
    } else if (leftOut > 0) {
        // One line per load, so that no track vanishes without a word.
        QYLogLevel(kQYLogLevelWarning, "[TWITunesLibrary loadFromFile:] %zu of %zu tracks left out (%s)",
                   leftOut, leftOut + next.allTracks.size(), entries.leftOutReasons().c_str());
    }
}

} // namespace

TWITunesLibrary& TWITunesLibrary::sharedInstance() {
    static TWITunesLibrary* const instance = new TWITunesLibrary();
    return *instance;
}

fs::path TWITunesLibrary::defaultLibraryPath() {
    return Paths::musicDir() / "iTunes" / kLibraryFileName;
}

bool TWITunesLibrary::loadFromDefault() {
    const std::string chosen = kLibraryPathDefaultsKey.get();
    std::error_code ec;
    if (!chosen.empty() && fs::exists(chosen, ec)) {
        return loadFromFile(fs::path(chosen), false);
    }
    return loadFromFile(std::nullopt, false);
}

bool TWITunesLibrary::reload() {
    return loadFromFile(lastLoadedPath(), true);
}

bool TWITunesLibrary::loadFromFile(const std::optional<fs::path>& path, bool reloading) {
    std::lock_guard load(loadMutex_);
    {
        std::lock_guard lock(mutex_);
        lastLoadedPath_ = path;
    }
    const fs::path file = path ? *path : defaultLibraryPath();
    // A fresh load that fails leaves no lists, as if they were cleared before it.
    auto fail = [&](std::string why) {
        if (!reloading) {
            publish(nullptr);
        }
        std::lock_guard lock(mutex_);
        lastLoadFailure_ = std::move(why);
        return false;
    };
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        QYLogLevel(0, "[TWITunesLibrary loadFromFile:] no library at path %s", file.c_str());
        return fail("There is no file at " + file.string() + ".");
    }
    try {
        auto next = std::make_shared<Contents>();
        next->albumArtPathsByPID = findAlbumArtPaths(file.parent_path());
        const std::shared_ptr<const Contents> previous = reloading ? contents() : nullptr;
        FileEntries entries(next->albumArtPathsByPID, previous.get());
        if (std::string failure; !readEntries(file, entries, failure)) {
            return fail(std::move(failure));
        }
        shareAlbumArt(entries.found);
        const ItemsByTrackID byTrackID = indexTracks(entries.found, *next);
        entries.found = std::vector<Found>();
        NewPlaylistContents newContents = readPlaylists(entries.playlists, byTrackID, knownPlaylists_, *next);
        reportLeftOut(entries, *next);

        for (auto& [playlist, c] : newContents) {
            playlist->setContents(std::move(c));
        }
        knownPlaylists_ = next->playlistsByPID;
        publish(std::move(next));
        {
            std::lock_guard lock(mutex_);
            lastLoadFailure_.clear();
        }
        return true;
    } catch (const std::exception& e) {
        QYLogLevel(0, "ERROR: [%s %s] - Caught exception: %s", "TWITunesLibrary",
                   "loadFromFile:reloading:", e.what());
        return fail(file.string() + " is not a music library file (" + e.what() + ").");
    }
}

void TWITunesLibrary::publish(std::shared_ptr<const Contents> contents) {
    {
        std::lock_guard lock(mutex_);
        contents_.swap(contents);
    }
    // The previous lists are released here, outside the lock.
}

void TWITunesLibrary::nilAllArrays() {
    publish(nullptr);
}

std::shared_ptr<const TWITunesLibrary::Contents> TWITunesLibrary::contents() const {
    std::lock_guard lock(mutex_);
    return contents_;
}

std::optional<fs::path> TWITunesLibrary::lastLoadedPath() const {
    std::lock_guard lock(mutex_);
    return lastLoadedPath_;
}

std::string TWITunesLibrary::lastLoadFailure() const {
    std::lock_guard lock(mutex_);
    return lastLoadFailure_;
}

TWITunesLibrary::ItemPtr TWITunesLibrary::loiFromPath(std::string_view path) const {
    const auto c = contents();
    if (!c) {
        return nullptr;
    }
    auto it = c->tracksByPath.find(path);
    return it == c->tracksByPath.end() ? nullptr : it->second;
}

// Each list shares ownership of the snapshot it lives in.
std::shared_ptr<const TWITunesLibrary::ItemList> TWITunesLibrary::allTracks() const {
    auto c = contents();
    return c ? std::shared_ptr<const ItemList>(c, &c->allTracks) : nullptr;
}

std::shared_ptr<const TWITunesLibrary::PlaylistList> TWITunesLibrary::allPlaylists() const {
    auto c = contents();
    return c ? std::shared_ptr<const PlaylistList>(c, &c->allPlaylists) : nullptr;
}

std::shared_ptr<const TWITunesLibrary::ItemsByKey> TWITunesLibrary::tracksByArtist() const {
    auto c = contents();
    return c ? std::shared_ptr<const ItemsByKey>(c, &c->tracksByArtist) : nullptr;
}

std::shared_ptr<const TWITunesLibrary::ItemsByKey> TWITunesLibrary::tracksByAlbum() const {
    auto c = contents();
    return c ? std::shared_ptr<const ItemsByKey>(c, &c->tracksByAlbum) : nullptr;
}

std::shared_ptr<const TWITunesLibrary::ItemsByKey> TWITunesLibrary::tracksByGenre() const {
    auto c = contents();
    return c ? std::shared_ptr<const ItemsByKey>(c, &c->tracksByGenre) : nullptr;
}

TWITunesLibrary::PathsByKey TWITunesLibrary::findAlbumArtPaths(const fs::path& libraryFolder) {
    PathsByKey found;
    const fs::path root = libraryFolder / kAlbumArtworkFolderName;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(root, ec))) {
        return found;
    }
    // Folders still to list; iterative, so a deep tree cannot exhaust the stack.
    std::vector<fs::path> pending{root};
    while (!pending.empty()) {
        const fs::path dir = std::move(pending.back());
        pending.pop_back();
        fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        if (ec) {
            continue; // an unreadable folder lists nothing
        }
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) {
                break;
            }
            const fs::file_status status = it->symlink_status(ec);
            if (ec) {
                continue;
            }
            if (fs::is_directory(status)) {
                pending.push_back(it->path());
                continue;
            }
            if (!fs::is_regular_file(status)) {
                continue; // links, devices, pipes
            }
            std::string key = it->path().stem().string();
            if (const std::size_t hyphen = key.find('-'); hyphen != std::string::npos) {
                key.erase(0, hyphen + 1);
            }
            found[key] = it->path().string();
        }
    }
    return found;
}

} // namespace tw
