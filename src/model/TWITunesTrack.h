#pragma once

// TWITunesTrack: one usable track of the music library, as read from its
// "Tracks" dictionary. A plain record: filled by the library loader, then
// shared read-only (std::shared_ptr<const TWITunesTrack>) by the library
// items, so any thread may read it.
//
// A field is empty when the file lacks its key or holds a value of the wrong
// type there.

#include <cstdint>
#include <optional>
#include <string>

namespace tw {

struct TWITunesTrack {
    std::optional<std::string> name;         // "Name"
    std::optional<std::string> artist;       // "Artist"
    std::optional<std::string> album;        // "Album"
    std::optional<std::string> genre;        // "Genre", with its case
    std::optional<std::int64_t> playCount;   // "Play Count"
    std::optional<std::string> fileType;     // "Kind"
    std::optional<std::int64_t> size;        // "Size", bytes
    std::string locationOnMac;               // "Location" as a file-system path
    std::optional<std::int64_t> trackID;     // "Track ID"
    std::optional<std::string> persistID;    // "Persistent ID"
    double theTime = 0.0;                    // "Total Time" / 1000, seconds; 0 when absent
    std::optional<int> rating;               // "Rating" 0-100 as 0-5 stars
    std::optional<std::string> albumArtist;  // "Album Artist"
    std::optional<std::int64_t> discNumber;  // "Disc Number"
    std::optional<std::int64_t> trackNumber; // "Track Number"
    std::optional<std::string> composer;     // "Composer"
    std::optional<std::int64_t> year;        // "Year"
    std::optional<std::string> comment;      // "Comment" (iTunes writes "Comments")
    std::optional<std::string> albumArtPath; // the artwork file found for the track
};

} // namespace tw
