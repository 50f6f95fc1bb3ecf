// The track analysis cache on arbitrary file contents, both as the cache
// file found at start and as a file the user imports: entries that are not
// what they should be are dropped, never trusted.

#include "FuzzSupport.h"

#include "model/TrackInfoCache.h"
#include "platform/PropertyList.h"

namespace {

constexpr const char* kTrack = "/tmp/Music/first.mp3";

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto folder = tw::fuzz::scratchDir() / "seed-cache";
    {
        tw::TrackInfoCache cache(folder);
        const float beats[] = {0.5f, 1.0f, 1.5f};
        const float cues[] = {2.0f, -1.0f};
        cache.setBeatTimes(beats, kTrack);
        cache.setCueTimes(cues, kTrack);
        cache.setTimeLength(215.0f, kTrack);
        cache.setBPM(128.0f, kTrack);
        cache.saveCacheNowForce(true);
    }
    tw::fuzz::writeSeeds({
        {"cache.plist", tw::fuzz::readBytes(folder / tw::TrackInfoCache::kCacheFileName)},
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto folder = tw::fuzz::scratchDir() / "cache";
    std::filesystem::create_directories(folder);
    const auto file = tw::fuzz::inputAsFile(data, size, "cache/" + std::string(tw::TrackInfoCache::kCacheFileName));
    {
        tw::TrackInfoCache cache(folder);
        (void)cache.beatTimesForPath(kTrack);
        (void)cache.cueTimesForPath(kTrack);
        (void)cache.timeLengthForPath(kTrack);
        (void)cache.bpmForPath(kTrack);
    }
    {
        tw::TrackInfoCache other(tw::fuzz::scratchDir() / "import");
        (void)other.importCacheFrom(file);
        (void)other.beatTimesForPath(kTrack);
    }
    return 0;
}
