// The library track table's view model on a 10 000-track list: one stable
// sort by artist then name, and one search (which sorts, then asks every
// item whether it matches, ignoring case and accents).

#include "model/QYFilteredItemManager.h"
#include "model/TWLibraryOutlineItem.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tw::QYFilteredItemManager;
using tw::SortKey;
using tw::TWITunesTrack;
using tw::TWLibraryOutlineItem;

constexpr int kTrackCount = 10000;
constexpr int kArtistCount = 300;
constexpr int kAlbumCount = 900;

// The analysis cache the items consult lives in a temporary data folder,
// never the user's; the folder goes when the program ends.
struct TemporaryDataHome {
    fs::path dir = fs::temp_directory_path() / ("tarnwave-bench-table-" + std::to_string(::getpid()));
    TemporaryDataHome() {
        fs::create_directories(dir);
        ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    }
    ~TemporaryDataHome() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// kTrackCount library items, made once.
const std::shared_ptr<std::vector<TWLibraryOutlineItem::Ptr>>& items() {
    static TemporaryDataHome dataHome;
    static const auto list = [] {
        auto out = std::make_shared<std::vector<TWLibraryOutlineItem::Ptr>>();
        for (int i = 0; i < kTrackCount; ++i) {
            auto r = std::make_shared<TWITunesTrack>();
            r->locationOnMac = "/music/track" + std::to_string(i) + ".mp3";
            r->name = "Track Title Number " + std::to_string(kTrackCount - i);
            r->artist = "Artíst Nämé " + std::to_string(i % kArtistCount);
            r->album = "Album Of Things " + std::to_string(i % kAlbumCount);
            out->push_back(TWLibraryOutlineItem::initWithITunesTrack(r));
        }
        return out;
    }();
    return list;
}

void BM_SortTenThousandTracksByArtistThenName(benchmark::State& state) {
    QYFilteredItemManager<TWLibraryOutlineItem::Ptr> manager(items());
    manager.updateSortDescriptors(std::vector<SortKey>{{"artist", true}, {"name", true}});
    for (auto _ : state) {
        manager.updateSortedItems();
        benchmark::DoNotOptimize(manager.sortedItems());
    }
}
BENCHMARK(BM_SortTenThousandTracksByArtistThenName)->Unit(benchmark::kMillisecond);

void BM_SearchTenThousandTracksIgnoringCaseAndAccents(benchmark::State& state) {
    QYFilteredItemManager<TWLibraryOutlineItem::Ptr> manager(items());
    manager.updateSortDescriptors(std::vector<SortKey>{{"artist", true}});
    const char* searches[] = {"artist name 12", "ARTÍST NAME 12"};
    int turn = 0;
    for (auto _ : state) {
        manager.updateToSearchString(searches[turn]);
        turn = 1 - turn;
        benchmark::DoNotOptimize(manager.sortedItems());
    }
}
BENCHMARK(BM_SearchTenThousandTracksIgnoringCaseAndAccents)->Unit(benchmark::kMillisecond);

} // namespace
