// The music library at scale: loading generated libraries of 10 000 and
// 50 000 tracks (with Python's plistlib reading the same files for
// comparison), the memory a loaded library of 50 000 tracks takes, one
// keystroke of the track table's search and a sort by artist over all of
// its tracks; and loading and saving a large analysis cache.
//
// The libraries are generated at start by python3 (plistlib writes them, so
// they are what a property-list writer makes): names and paths with accents,
// other scripts, '&', '<', '+', '%' and quotes, the fields iTunes writes,
// about 2 KB per track (some 110 MB for 50 000 tracks), a master playlist and a music playlist holding
// every track, user playlists and a smart playlist. Every track file is a
// hard link to one small file.
//
// Run with --benchmark_counters_tabular=true for a readable table; the
// plistlib figures are the counters named plistlib_*.

#include "model/QYFilteredItemManager.h"
#include "model/TWITunesLibrary.h"
#include "model/TrackInfoCache.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>


namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSmallLibraryTracks = 10000;
constexpr int kLargeLibraryTracks = 50000;
// The argument with which this program measures one first load in a fresh process.
constexpr const char* kFirstLoadArgument = "--tarnwave-first-load";

// Writes a library of N tracks: python3 make.py <folder> <N>.
constexpr const char* kGeneratorScript = R"PY(
import os, plistlib, random, sys, urllib.parse, datetime
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(count)
music = os.path.join(root, 'Music')
os.makedirs(music, exist_ok=True)
source = os.path.join(root, 'source.mp3')
with open(source, 'wb') as f:
    f.write(b'\xff\xfb' + bytes(4094))
artists = ['Beyonc\u00e9', 'Sigur R\u00f3s', 'Simon & Garfunkel', "Guns N' Roses", 'Mot\u00f6rhead',
           'Bj\u00f6rk', '\u5742\u672c\u9f8d\u4e00', 'Nena + Friends', '100% Pure', '<Tag> Team',
           'Zo\u00eb Keating', 'Stra\u00dfe Musik', '\u0391\u03c6\u03c1\u03bf\u03b4\u03af\u03c4\u03b7',
           'The "Quoted" Band', 'Daft Punk', 'Pi\u00f1a Colada', 'Ma\u00eftre Gims', 'Dvo\u0159\u00e1k']
genres = ['Electronic', 'electronic', 'House', 'Hip-Hop/Rap', 'R&B/Soul', 'Dance', 'Rock', 'M\u00fasica']
words = ['Night', 'Caf\u00e9', 'Love', 'Dance', 'Fu\u00dfball', 'Sun', 'Na\u00efve', 'Blue', 'Ol\u00e9', 'Heart',
         '\u6771\u4eac', 'Feat. D.J.', '50%', 'Rock + Roll', 'Don\'t Stop', 'Back & Forth']
epoch = datetime.datetime(2010, 11, 20, 14, 5, 0)
tracks = {}
count_artists = max(20, count // 25)
for i in range(1, count + 1):
    artist = '%s %d' % (artists[i % len(artists)], (i * 7) % count_artists)
    album = '%s %s %d' % (words[i % len(words)], words[(i // 3) % len(words)], (i * 13) % (count // 10 + 1))
    name = '%s %s %d' % (words[(i * 5) % len(words)], words[(i * 11) % len(words)], i)
    folder = os.path.join(music, artist.replace('/', '_'), album.replace('/', '_'))
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, '%02d %s.mp3' % (i % 20 + 1, name.replace('/', '_')))
    os.link(source, path)
    location = 'file://localhost' + urllib.parse.quote(path, safe="/+&'(),!$=;:@~")
    tid = 1000 + 2 * i
    t = {
        'Track ID': tid, 'Name': name, 'Artist': artist, 'Album Artist': artist,
        'Composer': 'Composer %d' % (i % 97), 'Album': album, 'Genre': genres[i % len(genres)],
        'Kind': 'MPEG audio file', 'Size': 4096 + i, 'Total Time': 180000 + (i * 37) % 240000,
        'Disc Number': 1, 'Disc Count': 1, 'Track Number': i % 20 + 1, 'Track Count': 20,
        'Year': 1960 + i % 60, 'Date Modified': epoch + datetime.timedelta(minutes=i),
        'Date Added': epoch + datetime.timedelta(minutes=2 * i), 'Bit Rate': 320, 'Sample Rate': 44100,
        'Play Count': i % 50, 'Play Date': 3400000000 + i, 'Play Date UTC': epoch + datetime.timedelta(hours=i),
        'Rating': (i % 6) * 20, 'Album Rating': 60, 'Album Rating Computed': True,
        'Normalization': 1000 + i % 3000, 'Artwork Count': 1, 'Persistent ID': '%016X' % (0x1F00000000000000 + i),
        'Track Type': 'File', 'Location': location, 'File Folder Count': 5, 'Library Folder Count': 1,
        'Sort Name': name.lower(), 'Sort Artist': artist.lower(),
    }
    if i % 3 == 0:
        t['Comments'] = 'Ripped & tagged <%d>' % i
    if i % 10 == 0:
        del t['Album']
    tracks[str(tid)] = t
ids = [t['Track ID'] for t in tracks.values()]
def items(ds):
    return [{'Track ID': d} for d in ds]
playlists = [
    {'Name': 'Library', 'Master': True, 'Playlist ID': 1, 'Playlist Persistent ID': 'A000000000000001',
     'Visible': False, 'All Items': True, 'Playlist Items': items(ids)},
    {'Name': 'Music', 'Playlist ID': 2, 'Playlist Persistent ID': 'A000000000000002', 'Distinguished Kind': 4,
     'Music': True, 'All Items': True, 'Playlist Items': items(ids)},
    {'Name': 'Top Rated', 'Playlist ID': 3, 'Playlist Persistent ID': 'A000000000000003',
     'Smart Info': b'\x01\x00\x00\x00' * 30, 'Smart Criteria': b'SLst\x00\x01' * 40, 'All Items': True,
     'Playlist Items': items(rng.sample(ids, min(len(ids), 2000)))},
]
for p in range(20):
    playlists.append({'Name': 'Set %d \u2013 caf\u00e9 & more' % p, 'Playlist ID': 10 + p,
                      'Playlist Persistent ID': 'B%015X' % p, 'All Items': True,
                      'Playlist Items': items(rng.sample(ids, min(len(ids), 500)))})
library = {'Major Version': 1, 'Minor Version': 1, 'Application Version': '10.1.1', 'Features': 5,
           'Show Content Ratings': True, 'Music Folder': 'file://localhost' + urllib.parse.quote(music) + '/',
           'Library Persistent ID': '0123456789ABCDEF', 'Tracks': tracks, 'Playlists': playlists}
os.makedirs(os.path.join(root, 'iTunes'), exist_ok=True)
with open(os.path.join(root, 'iTunes', 'iTunes Music Library.xml'), 'wb') as f:
    plistlib.dump(library, f)
)PY";

// Loads a file with plistlib in a fresh interpreter: prints the seconds the
// load took and the growth of the process's resident memory in bytes.
constexpr const char* kPlistlibScript = R"PY(
import plistlib, sys, time
def rss():
    with open('/proc/self/status') as f:
        for line in f:
            if line.startswith('VmRSS:'):
                return int(line.split()[1]) * 1024
before = rss()
start = time.perf_counter()
with open(sys.argv[1], 'rb') as f:
    library = plistlib.load(f)
seconds = time.perf_counter() - start
print(seconds, rss() - before, len(library['Tracks']))
)PY";

std::string run(const std::vector<std::string>& args) {
    std::string command;
    for (const std::string& a : args) {
        command += "'" + a + "' ";
    }
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        throw std::runtime_error("cannot run " + command);
    }
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        out.append(buffer, n);
    }
    if (::pclose(pipe) != 0) {
        throw std::runtime_error("failed: " + command);
    }
    return out;
}

std::size_t residentBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::size_t(std::stoull(line.substr(6))) * 1024;
        }
    }
    return 0;
}

// A generated library in a temporary folder, with plistlib's figures for it.
class GeneratedLibrary {
public:
    static GeneratedLibrary& withTracks(int count) {
        static std::map<int, std::unique_ptr<GeneratedLibrary>> made;
        auto& library = made[count];
        if (!library) {
            library.reset(new GeneratedLibrary(count));
        }
        return *library;
    }
    ~GeneratedLibrary() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path file() const { return root_ / "iTunes" / "iTunes Music Library.xml"; }
    double plistlibSeconds() const { return plistlibSeconds_; }
    double plistlibResidentMB() const { return plistlibResidentMB_; }

private:
    explicit GeneratedLibrary(int count) {
        std::string pattern = (fs::temp_directory_path() / "tarnwave-library-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            throw std::runtime_error("cannot make a temporary folder");
        }
        root_ = pattern;
        const fs::path generator = root_ / "make.py";
        std::ofstream(generator) << kGeneratorScript;
        run({"python3", generator.string(), root_.string(), std::to_string(count)});
        const fs::path measure = root_ / "measure.py";
        std::ofstream(measure) << kPlistlibScript;
        std::istringstream figures(run({"python3", measure.string(), file().string()}));
        double residentBytes = 0.0;
        figures >> plistlibSeconds_ >> residentBytes;
        plistlibResidentMB_ = residentBytes / 1e6;
    }

    fs::path root_;
    double plistlibSeconds_ = 0.0;
    double plistlibResidentMB_ = 0.0;
};

// The generated library, or null after skipping the benchmark when it
// cannot be made (no python3, no room).
GeneratedLibrary* libraryOrSkip(benchmark::State& state, int count) {
    try {
        return &GeneratedLibrary::withTracks(count);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return nullptr;
    }
}

// Loads a library once in this fresh process and prints the seconds it took,
// the growth of resident memory it left behind and the resident memory after.
int firstLoad(const char* file) {
    const std::size_t before = residentBytes();
    const auto start = Clock::now();
    auto library = std::make_unique<tw::TWITunesLibrary>();
    const bool loaded = library->loadFromFile(fs::path(file));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::size_t after = residentBytes();
    const auto tracks = library->allTracks();
    std::printf("%d %.6f %zu %zu %zu\n", loaded ? 1 : 0, seconds, after - before, tracks ? tracks->size() : 0, after);
    return loaded ? 0 : 1;
}

struct FirstLoadFigures {
    double seconds = 0.0;
    double residentMB = 0.0;      // growth during the load
    double totalResidentMB = 0.0; // the whole process after it
    std::size_t tracks = 0;
};

FirstLoadFigures firstLoadInAFreshProcess(const fs::path& file) {
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        throw std::runtime_error("cannot find this program");
    }
    std::istringstream out(run({std::string(self, std::size_t(n)), kFirstLoadArgument, file.string()}));
    int loaded = 0;
    std::size_t residentBytesGrown = 0;
    std::size_t residentBytesAfter = 0;
    FirstLoadFigures figures;
    out >> loaded >> figures.seconds >> residentBytesGrown >> figures.tracks >> residentBytesAfter;
    figures.residentMB = double(residentBytesGrown) / 1e6;
    figures.totalResidentMB = double(residentBytesAfter) / 1e6;
    return figures;
}

// --- the five figures ------------------------------------------------------------------

// Goal: at most 2 s and 150 MB. Each iteration is one load in a new process.
void BM_LoadMusicLibrary50000TracksFirstLoadInAProcess(benchmark::State& state) {
    GeneratedLibrary* data = libraryOrSkip(state, kLargeLibraryTracks);
    if (!data) {
        return;
    }
    FirstLoadFigures figures;
    for (auto _ : state) {
        figures = firstLoadInAFreshProcess(data->file());
        state.SetIterationTime(figures.seconds);
    }
    state.counters["tracks"] = double(figures.tracks);
    state.counters["resident_MB"] = figures.residentMB;
    state.counters["process_resident_MB"] = figures.totalResidentMB;
    state.counters["plistlib_s"] = data->plistlibSeconds();
    state.counters["plistlib_resident_MB"] = data->plistlibResidentMB();
}
BENCHMARK(BM_LoadMusicLibrary50000TracksFirstLoadInAProcess)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Goal: at most 0.3 s. Loads in this process, one after another.
void BM_LoadMusicLibrary10000Tracks(benchmark::State& state) {
    GeneratedLibrary* data = libraryOrSkip(state, kSmallLibraryTracks);
    if (!data) {
        return;
    }
    std::size_t tracks = 0;
    for (auto _ : state) {
        tw::TWITunesLibrary library;
        if (!library.loadFromFile(data->file())) {
            state.SkipWithError("the library did not load");
            break;
        }
        tracks = library.allTracks()->size();
    }
    state.counters["tracks"] = double(tracks);
    state.counters["plistlib_s"] = data->plistlibSeconds();
}
BENCHMARK(BM_LoadMusicLibrary10000Tracks)->Unit(benchmark::kMillisecond);

using Manager = tw::QYFilteredItemManager<tw::TWITunesLibrary::ItemPtr>;

std::shared_ptr<const tw::TWITunesLibrary::ItemList> largeLibraryTracks() {
    static tw::TWITunesLibrary library;
    if (!library.allTracks()) {
        library.loadFromFile(GeneratedLibrary::withTracks(kLargeLibraryTracks).file());
    }
    return library.allTracks();
}

// Goal: at most 15 ms. Typing "beyo" then "beyon" in turn over every track
// (case and accents ignored); the first keystroke, which prepares every
// item's text, is counted apart.
void BM_SearchKeystroke50000Tracks(benchmark::State& state) {
    if (!libraryOrSkip(state, kLargeLibraryTracks)) {
        return;
    }
    const auto tracks = largeLibraryTracks();
    Manager manager(tracks);
    manager.updateSortedItems();
    // The items keep their folded texts from one run of this function to the next.
    static const double firstKeystroke = [&] {
        const auto start = Clock::now();
        manager.updateToSearchString("Beyo");
        return std::chrono::duration<double>(Clock::now() - start).count();
    }();
    manager.updateToSearchString("Beyo");
    bool longer = true;
    for (auto _ : state) {
        manager.updateToSearchString(longer ? "beyon" : "beyo");
        longer = !longer;
    }
    state.counters["tracks"] = double(tracks->size());
    state.counters["shown"] = double(manager.sortedItems()->size());
    state.counters["first_keystroke_ms"] = firstKeystroke * 1e3;
}
BENCHMARK(BM_SearchKeystroke50000Tracks)->Unit(benchmark::kMillisecond);

// Goal: at most 30 ms. The table sorted by its artist column, everything shown.
void BM_SortByArtist50000Tracks(benchmark::State& state) {
    if (!libraryOrSkip(state, kLargeLibraryTracks)) {
        return;
    }
    const auto tracks = largeLibraryTracks();
    Manager manager(tracks);
    bool ascending = true;
    for (auto _ : state) {
        manager.updateSortDescriptors(std::vector<tw::SortKey>{{"artist", ascending}});
        manager.updateSortedItems();
        ascending = !ascending;
    }
    state.counters["tracks"] = double(manager.sortedItems()->size());
}
BENCHMARK(BM_SortByArtist50000Tracks)->Unit(benchmark::kMillisecond);

// --- the analysis cache ---------------------------------------------------------------

constexpr int kCacheEntries = 10000;

// A temporary folder with kCacheEntries small track files and a cache folder.
class CacheFolder {
public:
    static CacheFolder& shared() {
        static CacheFolder folder;
        return folder;
    }
    ~CacheFolder() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    const std::vector<std::string>& trackPaths() const { return trackPaths_; }
    fs::path cacheFolder() const { return root_ / "Cache"; }

private:
    CacheFolder() {
        std::string pattern = (fs::temp_directory_path() / "tarnwave-cache-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) {
            throw std::runtime_error("cannot make a temporary folder");
        }
        root_ = pattern;
        for (int i = 1; i <= kCacheEntries; ++i) {
            const fs::path folder = root_ / "Music" / ("Artist " + std::to_string(i % 300));
            fs::create_directories(folder);
            const fs::path file = folder / (std::to_string(i) + " Track.mp3");
            std::ofstream(file) << "audio";
            trackPaths_.push_back(file.string());
        }
    }

    fs::path root_;
    std::vector<std::string> trackPaths_;
};

// Fills a cache with an entry of beats, cues, length and BPM for every track and saves it.
void writeFullCache(const CacheFolder& data) {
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
    CacheFolder& data = CacheFolder::shared();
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
    CacheFolder& data = CacheFolder::shared();
    writeFullCache(data);
    tw::TrackInfoCache cache(data.cacheFolder());
    for (auto _ : state) {
        cache.saveCacheNowForce(true);
    }
    state.counters["entries"] = double(cache.entryCount());
}
BENCHMARK(BM_TrackInfoCacheSave10000Entries)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], kFirstLoadArgument) == 0) {
        return firstLoad(argv[2]);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
