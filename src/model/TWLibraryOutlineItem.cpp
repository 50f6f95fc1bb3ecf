/*
 * Represents one playable track, made either from a bare file path or from a music library record,
 * and bridges it to the track cache and the audio engine. Both factories set the name first, then
 * length, icon and cached BPM. loadAudioRef later creates the engine handle and observes its
 * analysis; the notice brings the BPM back into the item, the cache and the playlist panel. The
 * item's mutex guards its changeable state, while the record and path are read without it. Methods
 * that call locking accessors must not hold the mutex themselves. A separate registry holds the
 * items being dragged.
 */
#include "model/TWLibraryOutlineItem.h"

#include "QYCrashAndUpdate/QYLogLevel.h"
#include "engine/api/AudioFileFacts.h"
#include "engine/api/DJAudioRef.h"
#include "engine/api/DJCoreNotifications.h"
#include "model/DJAudioRefAdditions.h"
#include "model/SearchText.h"
#include "model/TWPlaylistAndQueueManagerVC.h"
#include "model/TrackInfoCache.h"
#include "model/Utils.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <system_error>
#include <utility>

namespace tw {
namespace {

namespace fs = std::filesystem;

// File types whose size is taken as uncompressed PCM by the length guess.
constexpr std::array<std::string_view, 4> kUncompressedExtensions = {"wav", "riff", "aif", "au"};

// Rounds to one decimal, so 127.96 reads "128.0". Fresh and cached values both pass through here
// and look alike.
std::string formatBPM(float bpm) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", double(bpm));
    return text;
}

std::string lastPathComponent(const std::string& path) {
    return fs::path(path).filename().string();
}

// "a/Song.WAV" gives "wav", and a path without an extension gives an empty string. The unsigned
// char parameter matters, since std::tolower is undefined for negative values such as bytes of
// UTF-8 text.
std::string lowercaseExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    if (!ext.empty() && ext.front() == '.') {
        ext.erase(0, 1);
    }
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

// The display name of a library track: its name; else "artist - file name";
// else the file name. A name that is present but empty is treated as missing,
// so that a row never shows nothing.
std::string displayNameFor(const TWITunesTrack& track) {
    if (track.name && !track.name->empty()) {
        return *track.name;
    }
    const std::string file = lastPathComponent(track.locationOnMac);
    if (track.artist) {
        return *track.artist + " - " + file;
    }
    return file;
}

// One of the icon name constants, which live as long as the program.
const char* iconFor(const std::string& name) {
    // The match is exact and case-sensitive, and any other name gets the standard icon.
    if (name == "Music") {
        return TWLibraryOutlineItem::kMusicIconName;
    }
    if (name == "Movies") {
        return TWLibraryOutlineItem::kMoviesIconName;
    }
    if (name == "TV Shows") {
        return TWLibraryOutlineItem::kTVShowsIconName;
    }
    if (name == "Podcasts") {
        return TWLibraryOutlineItem::kPodcastsIconName;
    }
    return TWLibraryOutlineItem::kStandardIconName;
}

Value stringValue(const std::optional<std::string>& s) {
    return s ? Value(*s) : Value();
}

template <class N> Value numberValue(const std::optional<N>& n) {
    return n ? Value(*n) : Value();
}

// The library record's fields by their names.
const std::map<std::string, std::function<Value(const TWITunesTrack&)>, std::less<>>& recordFields() {
    // Built once, on first use. The transparent std::less<> lets callers look up a string_view
    // without making a string.
    static const std::map<std::string, std::function<Value(const TWITunesTrack&)>, std::less<>> fields = {
        {"name",
         [](const TWITunesTrack& t) {
             return stringValue(t.name);
         }},
        {"artist",
         [](const TWITunesTrack& t) {
             return stringValue(t.artist);
         }},
        {"album",
         [](const TWITunesTrack& t) {
             return stringValue(t.album);
         }},
        {"genre",
         [](const TWITunesTrack& t) {
             return stringValue(t.genre);
         }},
        {"playCount",
         [](const TWITunesTrack& t) {
             return numberValue(t.playCount);
         }},
        {"fileType",
         [](const TWITunesTrack& t) {
             return stringValue(t.fileType);
         }},
        {"size",
         [](const TWITunesTrack& t) {
             return numberValue(t.size);
         }},
        {"locationOnMac",
         [](const TWITunesTrack& t) {
             return Value(t.locationOnMac);
         }},
        {"trackID",
         [](const TWITunesTrack& t) {
             return numberValue(t.trackID);
         }},
        {"persistID",
         [](const TWITunesTrack& t) {
             return stringValue(t.persistID);
         }},
        {"theTime",
         [](const TWITunesTrack& t) {
             return Value(t.theTime);
         }},
        {"rating",
         [](const TWITunesTrack& t) {
             return numberValue(t.rating);
         }},
        {"albumArtist",
         [](const TWITunesTrack& t) {
             return stringValue(t.albumArtist);
         }},
        {"discNumber",
         [](const TWITunesTrack& t) {
             return numberValue(t.discNumber);
         }},
        {"trackNumber",
         [](const TWITunesTrack& t) {
             return numberValue(t.trackNumber);
         }},
        {"composer",
         [](const TWITunesTrack& t) {
             return stringValue(t.composer);
         }},
        {"year",
         [](const TWITunesTrack& t) {
             return numberValue(t.year);
         }},
        {"comment",
         [](const TWITunesTrack& t) {
             return stringValue(t.comment);
         }},
        {"albumArtPath",
         [](const TWITunesTrack& t) {
             return stringValue(t.albumArtPath);
         }},
    };
    return fields;
}

// The dragged-items registry.
struct DraggedItems {
    std::mutex mutex;
    std::optional<TWLibraryOutlineItem::ItemList> items; // mutex
    std::atomic<bool> fromQueue{false};                  // written under mutex
};

DraggedItems& dragged() {
    // Leaving it allocated means that items still registered at program exit are not destroyed
    // among other statics that may already be gone.
    static DraggedItems* const registry = new DraggedItems; // never destroyed
    return *registry;
}

void storeDraggedItems(TWLibraryOutlineItem::ItemList items, bool fromQueue) {
    DraggedItems& d = dragged();
    TWLibraryOutlineItem::ItemList previous;
    {
        std::lock_guard lock(d.mutex);
        if (d.items) {
            // Moved out first, because assigning over the old list would destroy its items while
            // the mutex is held.
            previous = std::move(*d.items);
        }
        d.items = std::move(items);
        d.fromQueue.store(fromQueue, std::memory_order_relaxed);
    }
    // `previous` may hold the last references of items: they go outside the lock.
}

} // namespace

// --- creation -------------------------------------------------------------------

TWLibraryOutlineItem::TWLibraryOutlineItem(PrivateTag, std::string path,
                                           std::shared_ptr<const TWITunesTrack> track)
    : ownPath_(track && track->locationOnMac == path ? std::string() : std::move(path)),
      iTunesTrack_(std::move(track)),
      path_(iTunesTrack_ && ownPath_.empty() ? iTunesTrack_->locationOnMac : ownPath_) {
}

// When the path equals the record's location, the constructor leaves ownPath_ empty and takes
// path_ from the record, so ownPath_ holds text just for a path the record does not give. Creating
// the item under a shared_ptr is required too: loadAudioRef and the notice handler call
// weak_from_this and shared_from_this.
TWLibraryOutlineItem::Ptr TWLibraryOutlineItem::make(std::string path,
                                                     std::shared_ptr<const TWITunesTrack> track) {
    return std::make_shared<TWLibraryOutlineItem>(PrivateTag{}, std::move(path), std::move(track));
}

TWLibraryOutlineItem::Ptr TWLibraryOutlineItem::itemWithPath(const std::string& path) {
    std::error_code error;
    // The error_code overload reports a bad path without throwing. Links are followed, so a link
    // to a directory is refused like the directory itself.
    const fs::file_status status = fs::status(path, error);
    if (path.empty() || error || !fs::exists(status) || fs::is_directory(status) ||
        !Utils::isSupportedAudioType(path)) {
        return nullptr;
    }
    Ptr item = make(path, nullptr);
    item->name_ = lastPathComponent(path);
    const float cached = TrackInfoCache::cache().timeLengthForPath(path);
    // Without a positive cached length the field stays as it is, and estimatedTimeLength works one
    // out on demand.
    if (cached > 0.0f) {
        item->timeLength_ = double(cached);
    }
    // Needs name_, from which the icon is chosen, so it comes after the name is set.
    item->setupImage();
    item->getAnyCachedInfo();
    return item;
}

TWLibraryOutlineItem::Ptr
TWLibraryOutlineItem::initWithITunesTrack(std::shared_ptr<const TWITunesTrack> track) {
    // A record without a location cannot be played and yields no item. Unlike itemWithPath, this
    // does not check that the file exists.
    if (!track || track->locationOnMac.empty()) {
        return nullptr;
    }
    std::string path = track->locationOnMac;
    Ptr item = make(std::move(path), track);
    item->name_ = displayNameFor(*track);
    // A record without "Total Time" has 0 here: the cache may know better.
    if (track->theTime > 0.0) {
        item->timeLength_ = track->theTime;
    } else if (const float cached = TrackInfoCache::cache().timeLengthForPath(item->path_); cached > 0.0f) {
        item->timeLength_ = double(cached);
    }
    item->setupImage();
    item->getAnyCachedInfo();
    return item;
}

// Builds the twin through the factories instead of copying members. It therefore starts without an
// engine handle, and its name, length and BPM come afresh from the record, path and cache; a name
// given by setName is not carried over. For an item without a record the file is checked again, so
// the result is null if it has gone.
TWLibraryOutlineItem::Ptr TWLibraryOutlineItem::copy() const {
    Ptr twin = iTunesTrack_ ? initWithITunesTrack(iTunesTrack_) : itemWithPath(path_);
    if (!twin) {
        return nullptr;
    }
    const char* icon = nullptr;
    Artwork art;
    Artwork queueArt;
    {
        // The values are taken out under this item's lock, which is released before the twin's is
        // taken; two item locks are not held at once here.
        std::lock_guard lock(mutex_);
        icon = image_;
        art = albumArt_;
        queueArt = albumArtForQueue_;
    }
    std::lock_guard lock(twin->mutex_);
    twin->image_ = icon;
    twin->albumArt_ = std::move(art);
    twin->albumArtForQueue_ = std::move(queueArt);
    return twin;
}

TWLibraryOutlineItem::~TWLibraryOutlineItem() {
    // The handle goes first, its observation with it; nothing else can reach
    // the item now, so no lock is needed.
    loadObservation_.reset();
    audioRef_.reset();
}

// --- display --------------------------------------------------------------------

std::string TWLibraryOutlineItem::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void TWLibraryOutlineItem::setName(std::string name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
    // Cleared under the same lock that changes the name, so the next search rebuilds the text and
    // cannot match the old name.
    foldedSearchText_.clear();
}

// The record's own name with no fallback: empty for an item made from a path, where name() still
// gives the file name.
std::optional<std::string> TWLibraryOutlineItem::title() const {
    return iTunesTrack_ ? iTunesTrack_->name : std::nullopt;
}

std::string TWLibraryOutlineItem::image() const {
    std::lock_guard lock(mutex_);
    return image_;
}

std::optional<double> TWLibraryOutlineItem::timeLength() const {
    std::lock_guard lock(mutex_);
    return timeLength_;
}

void TWLibraryOutlineItem::setTimeLength(std::optional<double> seconds) {
    std::lock_guard lock(mutex_);
    timeLength_ = seconds;
}

std::optional<std::string> TWLibraryOutlineItem::bpm() const {
    std::lock_guard lock(mutex_);
    return bpm_;
}

void TWLibraryOutlineItem::setBpm(std::optional<std::string> bpm) {
    std::lock_guard lock(mutex_);
    bpm_ = std::move(bpm);
}

// --- columns, sorting and search ------------------------------------------------

Value TWLibraryOutlineItem::valueForKeyOrSelector(std::string_view key) const {
    // The item's own values are tested before the record's fields. So "name" gives the display
    // name, which setName may have changed, and the record's original name is found under "title".
    if (key == "name") {
        return Value(name());
    }
    if (key == "title") {
        return stringValue(title());
    }
    if (key == "path" || key == "locationOnMac") {
        return Value(path_);
    }
    if (key == "timeLength") {
        return numberValue(timeLength());
    }
    if (key == "bpm") {
        return stringValue(bpm());
    }
    if (iTunesTrack_) {
        const auto& fields = recordFields();
        if (auto it = fields.find(key); it != fields.end()) {
            return it->second(*iTunesTrack_);
        }
    }
    // Reached for an unknown key, and for a record field when the item has no record.
    return Value();
}

// Joins the folded fields, each closed by a NUL. With name "Song", artist "Ann", no album and
// display name "Song" the text is song, NUL, ann, NUL, NUL, song, NUL. The separators keep a
// search such as "gann" from matching across two fields. The caller must hold mutex_, as this
// reads name_ and writes the stored text.
void TWLibraryOutlineItem::foldSearchTextLocked() const {
    // Empty can mean "not built yet", because a built text has at least its closing NUL.
    if (!foldedSearchText_.empty()) {
        return;
    }
    if (iTunesTrack_) {
        for (const std::optional<std::string>* field :
             {&iTunesTrack_->name, &iTunesTrack_->artist, &iTunesTrack_->album}) {
            if (*field) {
                foldedSearchText_ += SearchText::foldForSearch(**field);
            }
            foldedSearchText_ += '\0';
        }
    }
    foldedSearchText_ += SearchText::foldForSearch(name_);
    foldedSearchText_ += '\0';
}

// Folding is the costly part; doing it ahead leaves a plain substring search for the first query.
void TWLibraryOutlineItem::prepareForSearch() const {
    std::lock_guard lock(mutex_);
    foldSearchTextLocked();
}

// The two levels of optional mean different things. An empty outer one says that the value can
// change and must be fetched anew, as for "name"; a filled outer one holds a fixed text, or an
// empty inner one for a missing text, as for "artist" when the record has none. The views point
// into path_ or the record, so they are valid no longer than the item.
std::optional<std::optional<std::string_view>> TWLibraryOutlineItem::constantTextForKey(std::string_view key) const {
    using Text = std::optional<std::string_view>;
    auto view = [](const std::optional<std::string>& s) { return s ? Text(*s) : Text(); };
    if (key == "name" || key == "timeLength" || key == "bpm") {
        return std::nullopt; // the item's own values, which change
    }
    if (key == "title") {
        return iTunesTrack_ ? view(iTunesTrack_->name) : Text();
    }
    if (key == "path" || key == "locationOnMac") {
        return Text(path_);
    }
    // With no record, each remaining key stays null for the item's life, which agrees with
    // valueForKeyOrSelector.
    if (!iTunesTrack_) {
        return Text();
    }
    static constexpr std::pair<std::string_view, std::optional<std::string> TWITunesTrack::*> kTextFields[] = {
        {"artist", &TWITunesTrack::artist},           {"album", &TWITunesTrack::album},
        {"genre", &TWITunesTrack::genre},             {"fileType", &TWITunesTrack::fileType},
        {"persistID", &TWITunesTrack::persistID},     {"albumArtist", &TWITunesTrack::albumArtist},
        {"composer", &TWITunesTrack::composer},       {"comment", &TWITunesTrack::comment},
        {"albumArtPath", &TWITunesTrack::albumArtPath},
    };
    for (const auto& [name, field] : kTextFields) {
        if (name == key) {
            return view((*iTunesTrack_).*field);
        }
    }
    // A number of the record; or a key nothing answers, always null.
    return recordFields().contains(key) ? std::nullopt : std::optional(Text());
}

// Folds the text on each call; to test many items, fold it once and call
// containingElementsMatchFoldedString.
bool TWLibraryOutlineItem::containingElementsMatchString(std::string_view text) const {
    return containingElementsMatchFoldedString(SearchText::foldForSearch(text));
}

// The search text must already be folded like the stored one, or differences of case would prevent
// a match. An empty text matches nothing here.
bool TWLibraryOutlineItem::containingElementsMatchFoldedString(std::string_view search) const {
    if (search.empty()) {
        return false;
    }
    // A NUL in the search text could match a separator and so join two fields; such a text takes
    // the slower path below.
    if (search.find('\0') == std::string_view::npos) {
        // The lock ends with this block, because the path below calls name(), which takes it
        // again.
        std::lock_guard lock(mutex_);
        foldSearchTextLocked();
        return foldedSearchText_.find(search) != std::string::npos;
    }
    // A search text with a NUL in it, compared field by field.
    if (iTunesTrack_) {
        for (const std::optional<std::string>* field :
             {&iTunesTrack_->name, &iTunesTrack_->artist, &iTunesTrack_->album}) {
            if (*field && SearchText::containsFolded(**field, search)) {
                return true;
            }
        }
    }
    return SearchText::containsFolded(name(), search);
}

// --- album art ------------------------------------------------------------------

TWLibraryOutlineItem::Artwork TWLibraryOutlineItem::albumArt() const {
    std::lock_guard lock(mutex_);
    return albumArt_;
}

TWLibraryOutlineItem::Artwork TWLibraryOutlineItem::albumArtForQueue() const {
    std::lock_guard lock(mutex_);
    return albumArtForQueue_;
}

void TWLibraryOutlineItem::setAlbumArt(Artwork art) {
    std::lock_guard lock(mutex_);
    albumArt_ = std::move(art);
}

void TWLibraryOutlineItem::setQueueAlbumArt(Artwork art) {
    std::lock_guard lock(mutex_);
    albumArtForQueue_ = std::move(art);
}

void TWLibraryOutlineItem::loadAlbumArtNow() {
    if (!iTunesTrack_ || !iTunesTrack_->albumArtPath) {
        return;
    }
    // The file is read and decoded before the lock is taken, so readers of the item do not wait
    // for the disk.
    Artwork art = ITCLoader::imageFromFile(*iTunesTrack_->albumArtPath);
    // A failed load leaves the pictures already set in place.
    if (!art) {
        return;
    }
    std::lock_guard lock(mutex_);
    // The one loaded picture serves both the list and the queue.
    albumArt_ = art;
    albumArtForQueue_ = std::move(art);
}

// --- length ---------------------------------------------------------------------

float TWLibraryOutlineItem::estimatedTimeLength() {
    // Tries the sources from best to roughest: the known length, then a probe of the file, then a
    // guess from its size. A stored length of zero or less counts as unknown.
    if (const std::optional<double> known = timeLength(); known && *known > 0.0) {
        return float(*known);
    }
    // Remembers a failed probe so that later calls go straight to the guess. The lambda confines
    // the lock to this read; the probe runs unlocked, and setTimeLength takes the lock itself.
    const bool probeFailedBefore = [this] {
        std::lock_guard lock(mutex_);
        return durationProbeFailed_;
    }();
    if (!probeFailedBefore) {
        if (const std::optional<double> seconds = audioFileDuration(path_)) {
            setTimeLength(*seconds);
            // Also put in the cache, where the factories find it the next time an item is made for
            // this path.
            TrackInfoCache::cache().setTimeLength(float(*seconds), path_);
            return float(*seconds);
        }
        std::lock_guard lock(mutex_);
        durationProbeFailed_ = true;
    }
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path_, error);
    // An unreadable or empty file gives 0, which callers must take as unknown.
    if (error || size == 0) {
        return 0.0f;
    }
    const std::string ext = lowercaseExtension(path_);
    const bool uncompressed = std::find(kUncompressedExtensions.begin(), kUncompressedExtensions.end(),
                                        ext) != kUncompressedExtensions.end();
    // A "wav" file of 10 * kPCMBytesPerSecond bytes gives 10 seconds; an "mp3" of that size gives
    // 10 * kCompressionFactor. The guess is not stored, so it cannot pass for a measured length.
    const double seconds = double(size) / kPCMBytesPerSecond;
    return float(uncompressed ? seconds : seconds * kCompressionFactor);
}

// --- the engine handle ----------------------------------------------------------

void TWLibraryOutlineItem::loadAudioRef(bool isTT) {
    // A quick way out for a loaded item. The handle is tested again under the lock below, since
    // another thread may store one in between.
    if (pAudioRef()) {
        return;
    }
    DJAudioRefAdditions::ensureInstalled();
    // Observe before the handle exists, so that a quick analysis is not missed;
    // the notice waits on mutex_ below until the handle is stored.
    std::weak_ptr<TWLibraryOutlineItem> weakSelf = weak_from_this();
    // The item owns this observation, so the callback holds it weakly; a strong pointer would form
    // a cycle and keep the item alive.
    NotificationCenter::Token observation = NotificationCenter::defaultCenter().addObserver(
        DJCore_AudioSizeFinalNotif, [weakSelf](const Notification& notice) {
            if (Ptr self = weakSelf.lock()) {
                self->audioRefDidLoadNotification(notice);
            }
        });
    NotificationCenter::Token replaced;
    std::shared_ptr<DJAudioRef> made;
    {
        std::lock_guard lock(mutex_);
        if (audioRef_) {
            // Made meanwhile by another caller.
            replaced = std::move(observation);
        } else {
            made = DJAudioRef::initWithFile(path_, isTT);
            if (made) {
                // Linked to its item before it is stored, so that whoever gets the handle from
                // pAudioRef finds the link in place.
                DJAudioRefAdditions::setLoi(*made, shared_from_this());
                audioRef_ = std::move(made);
                replaced = std::move(loadObservation_);
                loadObservation_ = std::move(observation);
            } else {
                replaced = std::move(observation);
            }
        }
    }
    // The stored handle is asked because `made` is null after success as well, having been moved
    // from.
    if (!pAudioRef()) {
        QYLogLevel(kQYLogLevelWarning, "The engine made no track handle for %s", path_.c_str());
    }
    // `replaced` ends its observation here, outside the lock.
}

std::shared_ptr<DJAudioRef> TWLibraryOutlineItem::pAudioRef() const {
    std::lock_guard lock(mutex_);
    return audioRef_;
}

void TWLibraryOutlineItem::setPAudioRef(std::shared_ptr<DJAudioRef> handle) {
    // The order of these two locals matters: they are destroyed in reverse, so the observation
    // ends before the old handle is released.
    std::shared_ptr<DJAudioRef> previous;
    NotificationCenter::Token observation;
    {
        std::lock_guard lock(mutex_);
        // Setting the same handle again changes nothing and leaves a pending observation running.
        if (handle == audioRef_) {
            return;
        }
        previous = std::exchange(audioRef_, std::move(handle));
        // Clearing the handle ends the observation. Replacing it with another handle keeps it, and
        // the notice is then compared with the new one.
        if (!audioRef_) {
            observation = std::move(loadObservation_);
        }
    }
    // The observation ends, then the old handle goes, outside the lock.
}

void TWLibraryOutlineItem::audioRefDidLoadNotification(const Notification& notice) {
    // The pointer form of any_cast gives null for an object of another type instead of throwing.
    const auto* noticed = std::any_cast<std::shared_ptr<DJAudioRef>>(&notice.object);
    if (noticed == nullptr || *noticed == nullptr) {
        return;
    }
    // A snapshot: the main thread may replace the handle meanwhile.
    const std::shared_ptr<DJAudioRef> own = pAudioRef();
    // The observation is registered by notice name alone, so notices for other tracks' handles
    // arrive here too. This test also covers an item without a handle: the noticed one is not
    // null, so `own` is not null below.
    if (*noticed != own) {
        return;
    }
    NotificationCenter::Token observation;
    {
        std::lock_guard lock(mutex_);
        if (!loadObservation_.active()) {
            return; // the BPM of this handle was taken already
        }
        // Taking the token under the lock lets a single notice through; a second one finds it
        // inactive and stops above.
        observation = std::move(loadObservation_);
    }
    const float bpm = own->bpm();
    // A BPM of zero or less clears the shown text, yet the next line still saves the number.
    // getAnyCachedInfo skips such values when it reads them back.
    setBpm(bpm > 0.0f ? std::optional<std::string>(formatBPM(bpm)) : std::nullopt);
    setSavedBPM(bpm);
    // There may be no panel, in which case the item is updated without a refresh.
    if (std::shared_ptr<TWPlaylistAndQueueManagerVC> panel = TWPlaylistAndQueueManagerVC::sharedInstance()) {
        panel->refreshInfoForItem(shared_from_this());
    }
    // `observation` ends here; releasing it from inside its own call is allowed.
}

// --- the cache bridge -----------------------------------------------------------

std::vector<float> TWLibraryOutlineItem::savedCueTimes() const {
    return TrackInfoCache::cache().cueTimesForPath(path_).value_or(std::vector<float>{});
}

// With two saved cues, indexes 0 and 1 give their times, while -1 and 2 give kNoSavedCue. Each
// call fetches the whole list from the cache, so use savedCueTimes to read several.
float TWLibraryOutlineItem::savedCueTime(int index) const {
    const std::vector<float> cues = savedCueTimes();
    if (index < 0 || std::size_t(index) >= cues.size()) {
        return kNoSavedCue;
    }
    return cues[std::size_t(index)];
}

void TWLibraryOutlineItem::saveCueTimeChanges() {
    const std::shared_ptr<DJAudioRef> handle = pAudioRef();
    if (!handle) {
        return; // no cues to read: the saved ones stay
    }
    const DJAudioRef::CueTimes cues = handle->cueTimes();
    // Replaces the saved cues for this path with the whole set the handle has now.
    TrackInfoCache::cache().setCueTimes(cues, path_);
}

float TWLibraryOutlineItem::savedBPM() const {
    return TrackInfoCache::cache().bpmForPath(path_);
}

// Writes to the cache alone; the text that bpm() answers is changed by setBpm.
void TWLibraryOutlineItem::setSavedBPM(float bpm) {
    TrackInfoCache::cache().setBPM(bpm, path_);
}

// Shows a BPM saved earlier before any engine handle exists. Without a positive one the text is
// left as it was.
void TWLibraryOutlineItem::getAnyCachedInfo() {
    const float cached = TrackInfoCache::cache().bpmForPath(path_);
    if (cached > 0.0f) {
        setBpm(formatBPM(cached));
    }
}

// Runs once in each factory, so a later setName does not change the icon.
void TWLibraryOutlineItem::setupImage() {
    std::lock_guard lock(mutex_);
    image_ = iconFor(name_);
}

// --- the dragged-items registry -------------------------------------------------

void TWLibraryOutlineItem::setDraggedItems(ItemList items) {
    storeDraggedItems(std::move(items), false);
}

void TWLibraryOutlineItem::setDraggedItemsFromQueue(ItemList items) {
    storeDraggedItems(std::move(items), true);
}

// Returns a copy, so the caller can go through it without the lock. The result is empty until a
// first drag is stored; an empty list stored later is still a list. Reading does not clear the
// registry.
std::optional<TWLibraryOutlineItem::ItemList> TWLibraryOutlineItem::draggedItems() {
    DraggedItems& d = dragged();
    std::lock_guard lock(d.mutex);
    return d.items;
}

// Tells about the latest store and takes no lock, so it is not tied to a list fetched earlier with
// draggedItems.
bool TWLibraryOutlineItem::wasDraggedItemsFromQueue() {
    return dragged().fromQueue.load(std::memory_order_relaxed);
}

} // namespace tw
