// Importing a large music library and loading and saving a large analysis cache.

#include "model/TWITunesLibrary.h"
#include "model/TrackInfoCache.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kTrackCount = 10000;
constexpr int kPlaylistCount = 20;
constexpr int kTracksPerPlaylist = 500;

// A temporary folder holding kTrackCount small track files, a library file
// naming them the way iTunes writes it, and a cache folder; made once.
class LargeLibrary {
public:
    static LargeLibrary& shared() {
        static LargeLibrary library;
        return library;
    }
    ~LargeLibrary() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    const fs::path& libraryFile() const { return libraryFile_; }
    const std::vector<std::string>& trackPaths() const { return trackPaths_; }
    fs::path cacheFolder() const { return root_ / "Cache"; }

private:
    LargeLibrary() {
        std::string pattern = (fs::temp_directory_path() / "tarnwave-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            throw std::runtime_error("cannot make a temporary folder");
        }
        root_ = pattern;
        const fs::path music = root_ / "Music";
        std::string tracks;
        for (int i = 1; i <= kTrackCount; ++i) {
            const std::string artist = "Artist " + std::to_string(i % 300);
            const std::string album = "Album " + std::to_string(i % 900);
            const fs::path folder = music / artist / album;
            const fs::path file = folder / (std::to_string(i) + " Track.mp3");
            fs::create_directories(folder);
            std::ofstream(file) << "audio";
            trackPaths_.push_back(file.string());
            std::string location = "file://localhost";
            for (char c : file.string()) {
                location += c == ' ' ? std::string("%20") : std::string(1, c);
            }
            tracks += "\t\t<key>" + std::to_string(i) +
                      "</key>\n\t\t<dict>\n\t\t\t<key>Track ID</key><integer>" + std::to_string(i) +
                      "</integer>\n\t\t\t<key>Name</key><string>Track " + std::to_string(i) +
                      "</string>\n\t\t\t<key>Artist</key><string>" + artist +
                      "</string>\n\t\t\t<key>Album</key><string>" + album +
                      "</string>\n\t\t\t<key>Genre</key><string>Genre " + std::to_string(i % 40) +
                      "</string>\n\t\t\t<key>Kind</key><string>MPEG audio file</string>\n"
                      "\t\t\t<key>Size</key><integer>5</integer>\n\t\t\t<key>Total "
                      "Time</key><integer>215000</integer>\n"
                      "\t\t\t<key>Rating</key><integer>80</integer>\n"
                      "\t\t\t<key>Date Added</key><date>2010-11-20T14:05:00Z</date>\n"
                      "\t\t\t<key>Persistent ID</key><string>" +
                      std::to_string(1000000000000000 + i) + "</string>\n\t\t\t<key>Location</key><string>" +
                      location + "</string>\n\t\t</dict>\n";
        }
        std::string playlists;
        for (int p = 0; p < kPlaylistCount; ++p) {
            playlists += "\t\t<dict>\n\t\t\t<key>Name</key><string>Set " + std::to_string(p) +
                         "</string>\n\t\t\t<key>Playlist Persistent ID</key><string>P" + std::to_string(p) +
                         "</string>\n\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n";
            for (int k = 0; k < kTracksPerPlaylist; ++k) {
                playlists += "\t\t\t\t<dict><key>Track ID</key><integer>" +
                             std::to_string(1 + (p * 131 + k * 17) % kTrackCount) + "</integer></dict>\n";
            }
            playlists += "\t\t\t</array>\n\t\t</dict>\n";
        }
        libraryFile_ = root_ / "iTunes" / "iTunes Music Library.xml";
        fs::create_directories(libraryFile_.parent_path());
        std::ofstream(libraryFile_)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">\n<dict>\n\t<key>Major Version</key><integer>1</integer>\n"
               "\t<key>Tracks</key>\n\t<dict>\n"
            << tracks << "\t</dict>\n\t<key>Playlists</key>\n\t<array>\n"
            << playlists << "\t</array>\n</dict>\n</plist>\n";
    }

    fs::path root_;
    fs::path libraryFile_;
    std::vector<std::string> trackPaths_;
};

// One whole import: read, parse, check every track file, build items, tables and playlists.
void BM_ImportMusicLibrary10000Tracks(benchmark::State& state) {
    LargeLibrary& data = LargeLibrary::shared();
    tw::TWITunesLibrary library;
    for (auto _ : state) {
        if (!library.loadFromFile(data.libraryFile())) {
            state.SkipWithError("the library did not load");
            break;
        }
    }
    state.counters["tracks"] = double(library.allTracks() ? library.allTracks()->size() : 0);
}
BENCHMARK(BM_ImportMusicLibrary10000Tracks)->Unit(benchmark::kMillisecond);

// Fills a cache with an entry of beats, cues, length and BPM for every track and saves it.
void writeFullCache(const LargeLibrary& data) {
    tw::TrackInfoCache cache(data.cacheFolder());
    std::vector<float> beats;
    for (int b = 0; b < 400; ++b) {
        beats.push_back(0.5f * float(b));
    }
    const std::vector<float> cues = {1.5f, -1.0f, 30.0f, -1.0f};
    for (const std::string& path : data.trackPaths()) {
        cache.setBeatTimes(beats, path);
        cache.setCueTimes(cues, path);
        cache.setTimeLength(215.0f, path);
        cache.setBPM(120.0f, path);
    }
    cache.saveCacheNowForce(true);
}

// Start-up: reading, checking and validating a cache file of 10 000 entries.
void BM_TrackInfoCacheLoad10000Entries(benchmark::State& state) {
    LargeLibrary& data = LargeLibrary::shared();
    writeFullCache(data);
    std::size_t entries = 0;
    for (auto _ : state) {
        tw::TrackInfoCache cache(data.cacheFolder());
        entries = cache.entryCount();
    }
    state.counters["entries"] = double(entries);
}
BENCHMARK(BM_TrackInfoCacheLoad10000Entries)->Unit(benchmark::kMillisecond);

// One forced save of a cache holding 10 000 entries (the file written atomically).
void BM_TrackInfoCacheSave10000Entries(benchmark::State& state) {
    LargeLibrary& data = LargeLibrary::shared();
    writeFullCache(data);
    tw::TrackInfoCache cache(data.cacheFolder());
    for (auto _ : state) {
        cache.saveCacheNowForce(true);
    }
    state.counters["entries"] = double(cache.entryCount());
}
BENCHMARK(BM_TrackInfoCacheSave10000Entries)->Unit(benchmark::kMillisecond);

} // namespace
