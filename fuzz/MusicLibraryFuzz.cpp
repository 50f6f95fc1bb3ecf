// The music-library reader on arbitrary file contents: a damaged library
// loads what it can or nothing, and the reader stays usable.

#include "FuzzSupport.h"

#include "model/TWITunesLibrary.h"
#include "platform/PropertyList.h"

namespace {

// The playlist refers to track 101 by the id under which Tracks lists it, so inputs derived from
// this library start with a reference that can be resolved.
const char* const kLibrary = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple Computer//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>Major Version</key><integer>1</integer>
	<key>Minor Version</key><integer>1</integer>
	<key>Application Version</key><string>10.1.1</string>
	<key>Music Folder</key><string>file://localhost/tmp/Music/</string>
	<key>Tracks</key>
	<dict>
		<key>101</key>
		<dict>
			<key>Track ID</key><integer>101</integer>
			<key>Name</key><string>First</string>
			<key>Artist</key><string>Someone</string>
			<key>Total Time</key><integer>215000</integer>
			<key>BPM</key><integer>128</integer>
			<key>Location</key><string>file://localhost/tmp/Music/first.mp3</string>
			<key>Date Added</key><date>2010-11-20T14:05:00Z</date>
		</dict>
	</dict>
	<key>Playlists</key>
	<array>
		<dict>
			<key>Name</key><string>Music</string>
			<key>Music</key><true/>
			<key>Playlist Items</key>
			<array>
				<dict><key>Track ID</key><integer>101</integer></dict>
			</array>
		</dict>
	</array>
</dict>
</plist>
)";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The binary seed is serialised from the parsed XML, so both seeds hold the same library. If
    // the text did not parse, library.bplist is written empty.
    const auto parsed = tw::plist::parse(kLibrary);
    tw::fuzz::writeSeeds({
        {"library.xml", kLibrary},
        {"library.bplist", parsed ? tw::plist::serialize(*parsed.value, tw::plist::Format::Binary) : ""},
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The loader takes a path, so the input goes through a file, which each run truncates and
    // writes anew.
    const auto file = tw::fuzz::inputAsFile(data, size, tw::TWITunesLibrary::kLibraryFileName);
    tw::TWITunesLibrary library;
    // The outcome is not looked at: the lists below are asked for after a failed load too, because
    // the library must still answer then.
    library.loadFromFile(file);
    (void)library.allTracks();
    (void)library.allPlaylists();
    return 0;
}
