#include "model/TWITunesLibrary.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "model/FileURL.h"
#include "model/ReadFile.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "platform/Value.h"

#include <cmath>
#include <stdexcept>
#include <sys/stat.h>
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
bool isUsableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

std::shared_ptr<TWITunesTrack> readTrack(const Value& entry, std::string path,
                                         const TWITunesLibrary::PathsByKey& artByPID) {
    auto t = std::make_shared<TWITunesTrack>();
    t->name = stringField(entry, "Name");
    t->artist = stringField(entry, "Artist");
    t->album = stringField(entry, "Album");
    t->genre = stringField(entry, "Genre");
    t->playCount = integerField(entry, "Play Count");
    t->fileType = stringField(entry, "Kind");
    t->size = integerField(entry, "Size");
    t->locationOnMac = std::move(path);
    t->trackID = integerField(entry, kTrackIDKey);
    t->persistID = stringField(entry, "Persistent ID");
    t->rating = ratingFrom(entry);
    if (const Value* total = entry.find("Total Time"); total && (total->isInteger() || total->isReal())) {
        const float milliseconds = float(total->toDouble());
        t->theTime = std::isfinite(milliseconds) ? milliseconds / kMillisecondsPerSecond : 0.0;
    }
    t->albumArtist = stringField(entry, "Album Artist");
    t->discNumber = integerField(entry, "Disc Number");
    t->trackNumber = integerField(entry, "Track Number");
    t->composer = stringField(entry, "Composer");
    t->year = integerField(entry, "Year");
    // iTunes itself writes "Comments".
    t->comment = stringField(entry, "Comment");
    if (!t->comment) {
        t->comment = stringField(entry, "Comments");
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

} // namespace

TWITunesLibrary& TWITunesLibrary::sharedInstance() {
    static TWITunesLibrary* const instance = new TWITunesLibrary();
    return *instance;
}

fs::path TWITunesLibrary::defaultLibraryPath() {
    return Paths::musicDir() / "iTunes" / kLibraryFileName;
}

bool TWITunesLibrary::loadFromDefault() {
    const std::string chosen = UserDefaults::standard().stringForKey(kLibraryPathDefaultsKey);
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
    // A fresh load that fails leaves no lists, as if they were cleared before it.
    auto fail = [&] {
        if (!reloading) {
            publish(nullptr);
        }
        return false;
    };
    const fs::path file = path ? *path : defaultLibraryPath();
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        QYLogLevel(0, "[TWITunesLibrary loadFromFile:] no library at path %s", file.c_str());
        return fail();
    }
    try {
        auto next = std::make_shared<Contents>();
        next->albumArtPathsByPID = findAlbumArtPaths(file.parent_path());

        std::string bytes;
        std::string error;
        // Only a regular file is read: a named pipe would hold the reader for
        // ever, a device feed it without end.
        if (!readWholeFile(file, bytes, error)) {
            QYLogLevel(0, "[TWITunesLibrary loadFromFile:] Could not load iTunes library plist");
            QYLogLevel(0, "[TWITunesLibrary loadFromFile:] cannot read %s: %s", file.c_str(), error.c_str());
            return fail();
        }
        const plist::ParseResult parsed = plist::parse(bytes);
        bytes = std::string();
        if (!parsed) {
            QYLogLevel(0, "[TWITunesLibrary loadFromFile:] Error parsing plist file: %s",
                       parsed.error.c_str());
            return fail();
        }
        const Value& root = *parsed.value;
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
        const std::shared_ptr<const Contents> previous = reloading ? contents() : nullptr;

        // Tracks: records first, so that each is complete (artwork included)
        // before an item shares it.
        struct Found {
            std::shared_ptr<TWITunesTrack> record; // a track new to this load
            ItemPtr known;                         // or the item a reload keeps
            std::optional<std::int64_t> trackID;
        };
        std::vector<Found> found;
        PathsByKey artByArtistAlbum;
        std::size_t malformedTracks = 0;
        std::size_t unusableTracks = 0; // with a location whose file is missing or empty
        std::string firstUnusable;
        if (tracks) {
            found.reserve(tracks->size());
            for (const auto& [key, entry] : tracks->asDictionary()) {
                if (!entry.isDictionary()) {
                    ++malformedTracks;
                    continue;
                }
                const std::optional<std::string> location = stringField(entry, kLocationKey);
                if (!location) {
                    continue;
                }
                std::optional<std::string> trackPath = pathFromFileURL(*location);
                if (!trackPath) {
                    continue;
                }
                if (!isUsableFile(*trackPath)) {
                    if (unusableTracks++ == 0) {
                        firstUnusable = *trackPath;
                    }
                    continue;
                }
                const std::optional<std::int64_t> trackID = integerField(entry, kTrackIDKey);
                if (previous) {
                    if (auto it = previous->tracksByPath.find(*trackPath);
                        it != previous->tracksByPath.end()) {
                        found.push_back({nullptr, it->second, trackID});
                        continue;
                    }
                }
                auto record = readTrack(entry, std::move(*trackPath), next->albumArtPathsByPID);
                // Only a track with both artist and album lends its picture to the album.
                if (record->albumArtPath && record->artist && record->album) {
                    artByArtistAlbum[artistAlbumKey(*record->artist, *record->album)] = *record->albumArtPath;
                }
                found.push_back({std::move(record), nullptr, trackID});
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

        std::map<std::int64_t, ItemPtr> byTrackID;
        next->allTracks.reserve(found.size());
        for (Found& f : found) {
            ItemPtr item = f.known ? f.known : TWLibraryOutlineItem::initWithITunesTrack(f.record);
            if (!item) {
                continue;
            }
            next->allTracks.push_back(item);
            if (f.trackID) {
                byTrackID[*f.trackID] = item;
            }
            next->tracksByPath[item->path()] = item;
            const TWITunesTrack& record = *item->iTunesTrack();
            if (record.artist) {
                next->tracksByArtist[*record.artist].push_back(item);
            }
            if (record.album) {
                next->tracksByAlbum[*record.album].push_back(item);
            }
            if (record.genre) {
                next->tracksByGenre[lowercased(*record.genre)].push_back(item);
            }
        }

        // Playlists: the new contents are handed over at publication.
        std::vector<std::pair<PlaylistPtr, std::shared_ptr<const TWITunesPlaylist::Contents>>> newContents;
        if (playlists) {
            for (const Value& p : playlists->asArray()) {
                if (!p.isDictionary() || isHiddenPlaylist(p)) {
                    continue;
                }
                const std::optional<std::string> pid = stringField(p, kPlaylistPersistentIDKey);
                PlaylistPtr playlist;
                if (pid) {
                    if (auto it = knownPlaylists_.find(*pid); it != knownPlaylists_.end()) {
                        playlist = it->second;
                    }
                }
                if (!playlist) {
                    playlist = std::make_shared<TWITunesPlaylist>();
                }
                auto c = std::make_shared<TWITunesPlaylist::Contents>();
                c->name = stringField(p, "Name").value_or("");
                c->isSmartPlaylist = playlist->isSmartPlaylist() || p.contains("Smart Criteria") ||
                                     p.contains("Smart Info") || p.contains(kDistinguishedKindKey);
                if (const Value* items = p.find(kPlaylistItemsKey); items && items->isArray()) {
                    c->tracks.reserve(items->size());
                    for (const Value& entry : items->asArray()) {
                        if (auto id = integerField(entry, kTrackIDKey)) {
                            if (auto it = byTrackID.find(*id); it != byTrackID.end()) {
                                c->tracks.push_back(it->second);
                            }
                        }
                    }
                }
                next->allPlaylists.push_back(playlist);
                if (pid) {
                    next->playlistsByPID[*pid] = playlist;
                }
                newContents.emplace_back(std::move(playlist), std::move(c));
            }
        }
        // Every track file gone at once is most likely a drive that is not
        // mounted: say so once rather than leave an empty library unexplained.
        if (found.empty() && unusableTracks > 0) {
            QYLogLevel(0,
                       "[TWITunesLibrary loadFromFile:] none of the library's track files could be read: "
                       "%zu tracks left out because their files are missing or empty (the first: %s); "
                       "is the drive that holds them mounted?",
                       unusableTracks, firstUnusable.c_str());
        }
        if (malformedTracks) {
            QYLogLevel(1,
                       "[TWITunesLibrary loadFromFile:] skipped %zu track entries that are not dictionaries",
                       malformedTracks);
        }

        for (auto& [playlist, c] : newContents) {
            playlist->setContents(std::move(c));
        }
        knownPlaylists_ = next->playlistsByPID;
        publish(std::move(next));
        return true;
    } catch (const std::exception& e) {
        QYLogLevel(0, "ERROR: [%s %s] - Caught exception: %s", "TWITunesLibrary",
                   "loadFromFile:reloading:", e.what());
        return fail();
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
