#pragma once

// TWLibraryOutlineItem: the one record of a track that every part of the
// program passes around — rows of the library lists and the up-next queue,
// the item on a deck, the auto-DJ's current and next item, the sample pads
// and the drag in progress. An item is a plain audio file or a track of the
// music library (then it keeps that library record). Its file path is its
// identity for everything stored about the track (the analysis cache is
// keyed by it). Items live in std::shared_ptr and are compared by identity.
//
// The item owns the track's engine handle: it makes it on first need
// (loadAudioRef), links the handle back to itself weakly, and takes the
// detected BPM when the engine has analysed the file. It estimates the
// track's length before the engine has measured it, and bridges to the
// analysis cache for cues and BPM.
//
// Ownership: the item holds its library record, its album art and its
// handle. The handle's link back to the item is weak (DJAudioRefAdditions),
// so an item that nothing else holds is destroyed, and with it its handle
// and the handle's sound, even when no deck unloaded it first. The item's
// observer of the engine's analysis notice holds the item weakly too.
//
// Threads: items are made on the main thread and on the music-library
// loading thread; album art loads on the background loading thread; the
// analysis notice arrives on the engine notification thread; views read on
// the main thread. `path` and the library record never change after
// creation and are read without a lock. Every other field is guarded by
// `mutex_`, and getters answer copies (the handle as a snapshot). Lock order:
// `mutex_` comes before the handle registry's lock and every engine lock (the
// handle is made under it, so that an analysis notice cannot slip between
// its creation and its storing); no handle is destroyed, no notification
// posted and no observer released while `mutex_` is held. The dragged-items
// registry has one process-wide lock of its own, a leaf.

#include "model/ITCLoader.h"
#include "model/TWITunesTrack.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class DJAudioRef;

class TWLibraryOutlineItem : public std::enable_shared_from_this<TWLibraryOutlineItem> {
public:
    using Ptr = std::shared_ptr<TWLibraryOutlineItem>;
    using ItemList = std::vector<Ptr>;
    // Album art as the artwork reader gives it: encoded PNG or JPEG bytes, or
    // raw bitmaps; the views decode it.
    using Artwork = std::shared_ptr<const ArtworkImage>;

    // The pasteboard type a drag of items declares (its data is a placeholder;
    // the items travel through the dragged-items registry below).
    static constexpr const char* kDraggingPasteboardType = "LibraryItemDraggingPBoardType";

    // Row icons, by the item's name (exact, case-sensitive), drawn at 16 x 16.
    static constexpr double kRowIconSizePoints = 16.0;
    static constexpr const char* kMusicIconName = "musicLibraryIcon.png";
    static constexpr const char* kMoviesIconName = "movieIcon.png";
    static constexpr const char* kTVShowsIconName = "tvIcon-small.png";
    static constexpr const char* kPodcastsIconName = "playlistIcon-podcasts.png";
    static constexpr const char* kStandardIconName = "playlistStandardIcon-small.png";

    // The size-based length estimate: bytes of 16-bit stereo 44.1 kHz PCM per
    // second, and how many times smaller a compressed file is assumed to be.
    static constexpr double kPCMBytesPerSecond = 352800.0;
    static constexpr double kCompressionFactor = 10.0;

    // What savedCueTime answers for a cue the cache does not hold.
    static constexpr float kNoSavedCue = -1.0f;

    // --- factories ------------------------------------------------------------
    // The item of an audio file: null when nothing exists at the path, when it
    // is a folder, or when its type is not supported. Main thread.
    static Ptr itemWithPath(const std::string& path);
    // The item of a library track: null when the track has no file location.
    static Ptr initWithITunesTrack(std::shared_ptr<const TWITunesTrack> track);
    // A new item for the same track (a new identity): made from the same
    // record, or from the same path (null when the file is gone). It takes
    // over the row icon and the album art; the handle, BPM and length are not
    // copied (BPM and length come from the cache again).
    Ptr copy() const;

    ~TWLibraryOutlineItem();
    TWLibraryOutlineItem(const TWLibraryOutlineItem&) = delete;
    TWLibraryOutlineItem& operator=(const TWLibraryOutlineItem&) = delete;

    // --- display --------------------------------------------------------------
    const std::string& path() const { return path_; }
    const std::string& locationOnMac() const { return path_; }
    std::string name() const;
    void setName(std::string name);
    // The library record's name; nothing for a plain file.
    std::optional<std::string> title() const;
    // The row icon's image name.
    std::string image() const;
    // Seconds, once known.
    std::optional<double> timeLength() const;
    void setTimeLength(std::optional<double> seconds);
    // The detected tempo as "%.1f", once known.
    std::optional<std::string> bpm() const;
    void setBpm(std::optional<std::string> bpm);
    // The library record; null for a plain file.
    const std::shared_ptr<const TWITunesTrack>& iTunesTrack() const { return iTunesTrack_; }

    // --- columns, sorting and search ------------------------------------------
    // The value shown in the column `key` and sorted by: the item's own
    // "name", "title", "path", "locationOnMac", "timeLength" or "bpm"; else the
    // library record's field of that name ("artist", "album", "genre",
    // "rating", "year", ...); else null. A key the item answers is answered by
    // the item even when its value is null.
    Value valueForKey(std::string_view key) const { return valueForKeyOrSelector(key); }
    Value valueForKeyOrSelector(std::string_view key) const;
    // For sorting without copying: what valueForKey(key) answers, as a view
    // valid as long as the item lives, for the keys whose value never changes
    // ("title", "path", "locationOnMac", the library record's text fields such
    // as "artist", "album" and "genre", and keys nothing answers). The outer
    // nothing: not such a key, ask valueForKey. The inner nothing: null.
    std::optional<std::optional<std::string_view>> constantTextForKey(std::string_view key) const;
    // True when the text occurs, ignoring case and diacritics, in the record's
    // name, artist or album, or in the item's name.
    bool containingElementsMatchString(std::string_view text) const;
    // The same with a search text already folded by SearchText::foldForSearch,
    // as the track table folds it once per keystroke. The item folds its own
    // texts at its first search and keeps them until its name changes.
    bool containingElementsMatchFoldedString(std::string_view foldedSearch) const;
    // Folds the item's texts now, so that its first search costs no more
    // than any other; the library loader calls it on its own thread.
    void prepareForSearch() const;

    // --- album art ------------------------------------------------------------
    Artwork albumArt() const;
    Artwork albumArtForQueue() const;
    void setAlbumArt(Artwork art);
    void setQueueAlbumArt(Artwork art);
    // Reads the record's artwork file on the calling thread; when a picture
    // comes back both references take it, otherwise nothing changes.
    void loadAlbumArtNow();

    // --- length ---------------------------------------------------------------
    // The known length; else the decoder's duration of the file (kept in the
    // item and the cache); else a guess from the file size; 0 when even the
    // size cannot be read. A file the decoder could not read is probed once:
    // later calls (a drag over a deck asks on every move) give the size's guess.
    float estimatedTimeLength();

    // --- the engine handle ----------------------------------------------------
    // Makes the handle once (streamed when isTT), observing the engine's
    // analysis notice first and linking the handle back to the item.
    void loadAudioRef(bool isTT);
    // A snapshot of the handle; null until made or set.
    std::shared_ptr<DJAudioRef> pAudioRef() const;
    // Replaces the handle (the same one changes nothing). Null also ends the
    // observation of the analysis notice. A handle set here (a sample pad's
    // own) is neither observed nor linked back.
    void setPAudioRef(std::shared_ptr<DJAudioRef> handle);
    // The observer of "DJCore_AudioSizeFinalNotif": for this item's own handle
    // only, and only while observing, takes the handle's BPM into `bpm` and
    // the cache, asks the track list to redraw the item, and stops observing.
    void audioRefDidLoadNotification(const Notification& notice);

    // --- the cache bridge (keyed by path) --------------------------------------
    // Every cached cue time, in cue order (empty when the cache holds none).
    std::vector<float> savedCueTimes() const;
    // The index-th cached cue time; kNoSavedCue when there is none.
    float savedCueTime(int index) const;
    // Stores the handle's four cue times; nothing without a handle.
    void saveCueTimeChanges();
    float savedBPM() const;
    void setSavedBPM(float bpm);
    // Takes a cached BPM above 0 into `bpm`.
    void getAnyCachedInfo();
    // Picks the row icon from the name.
    void setupImage();

    // --- the dragged-items registry (process-wide) ------------------------------
    static void setDraggedItems(ItemList items);
    static void setDraggedItemsFromQueue(ItemList items);
    // The items of the last drag; nothing before the first.
    static std::optional<ItemList> draggedItems();
    static bool wasDraggedItemsFromQueue();

private:
    struct PrivateTag {};

public:
    // Use the factories; public only so that std::make_shared can reach it.
    TWLibraryOutlineItem(PrivateTag, std::string path, std::shared_ptr<const TWITunesTrack> track);

private:
    static Ptr make(std::string path, std::shared_ptr<const TWITunesTrack> track);

    // The path of a plain file; empty for a library track, whose record
    // holds the same path (a large library would hold every path twice).
    const std::string ownPath_;
    const std::shared_ptr<const TWITunesTrack> iTunesTrack_;
    const std::string& path_; // ownPath_ or the record's locationOnMac

    mutable std::mutex mutex_;
    std::string name_;                     // mutex_
    // The folded record name, artist and album and item name, each followed
    // by a NUL (which no folded search text holds, so a match never spans two
    // of them); empty until the first search and after a change of name.
    mutable std::string foldedSearchText_; // mutex_
    void foldSearchTextLocked() const;
    const char* image_ = "";               // mutex_: an icon name constant, or empty
    std::optional<double> timeLength_;     // mutex_
    bool durationProbeFailed_ = false;     // mutex_
    std::optional<std::string> bpm_;       // mutex_
    Artwork albumArt_;                     // mutex_
    Artwork albumArtForQueue_;             // mutex_
    std::shared_ptr<DJAudioRef> audioRef_; // mutex_
    // The observation of the analysis notice; active from loadAudioRef until
    // the first own notice or until the handle is set to null.
    NotificationCenter::Token loadObservation_; // mutex_ (released outside it)
};

} // namespace tw
