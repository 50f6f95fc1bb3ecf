#pragma once

// LibraryFileReader: a streaming reader of the music library's XML file for
// the library loader. A library of 50 000 tracks is a file of some 80 MB;
// turned whole into a property-list tree it needs several times that in
// memory and seconds of allocation. This reader walks the text once and
// hands over one track entry and one playlist at a time, each as the small
// Value the general property-list parser would have made of it, holding only
// the fields the loader reads; everything else is checked for its form and
// skipped.
//
// It reads a plain subset of XML property lists: the elements plist, dict,
// array, key, string, integer, real, date, data, true and false without
// attributes (except on plist), the five predefined entities and character
// references, comments, an XML declaration and a DOCTYPE without internal
// subset. Whatever lies outside that subset (CDATA, a carriage return or a
// character reference to NUL in text, a number in an unusual form, a
// repeated key, a track field of an unexpected kind, a file cut short) makes
// it answer false, and the caller reads the file with the general parser
// instead, so a file is always understood exactly as the general parser
// understands it.
//
// Pure function of its input; any thread.

#include "platform/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

// One playlist of the "Playlists" array.
struct LibraryPlaylistEntry {
    // The playlist's dictionary without "Playlist Items"; a playlist that is
    // not a dictionary is null.
    Value fields;
    // When "Playlist Items" is an array: each element's "Track ID" as an
    // integer, or nothing for an element without one.
    std::optional<std::vector<std::optional<std::int64_t>>> itemTrackIDs;
};

class LibraryFileVisitor {
public:
    virtual ~LibraryFileVisitor() = default;
    // One entry of the "Tracks" dictionary, in file order: its key and its
    // value (a dictionary of the fields the loader reads, or a null Value
    // when the entry is not a dictionary). The Value lives for the call only.
    virtual void track(std::string key, const Value& entry) = 0;
    // One element of the "Playlists" array, in file order.
    virtual void playlist(LibraryPlaylistEntry entry) = 0;
};

// The track fields the loader reads; a track entry carries only these.
bool isLibraryTrackField(std::string_view key);

// Reads the whole text; false when it is outside the subset above (the
// visitor may have been called for part of the file by then). A root that
// is not a dictionary, "Tracks" that is not a dictionary and "Playlists"
// that is not an array are left to the general parser too.
bool readLibraryXml(std::string_view xml, LibraryFileVisitor& visitor);

} // namespace tw
