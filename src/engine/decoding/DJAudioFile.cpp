/*
 * Decodes a track on demand into a table of equal chunks and copies spans of it out by float
 * position. Set-up opens the decoder, and the length it reports sizes the chunk table; until then
 * CopyData has nothing to give but zeros. Reads, cue changes and loop changes all feed
 * FigureOutRequiredChunks, which rebuilds an ordered list of wanted chunks. LoadChunks later works
 * through that list from the front and frees what is not on it. The decoder has a single position
 * shared by every load, so each load seeks first and then reads.
 */
#include "engine/decoding/DJAudioFile.h"

#include "engine/util/EngineLog.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace tw {
namespace {

// A function-local static is built on first use, so a factory can be installed even during static
// initialisation.
std::mutex& factoryMutex() {
    static std::mutex m;
    return m;
}

DJAudioFile::DecoderFactory& decoderFactory() {
    static DJAudioFile::DecoderFactory factory;
    return factory;
}

// Engine floats per second of audio.
constexpr double kFloatsPerSecond = 88200.0;

// Negative, zero and NaN times all give 0, which is why the test is written as a negated
// comparison. With a grid of 8, 0.5 s is 44100 floats and rounds down to 44096.
std::uint64_t floatsForSeconds(float seconds, std::uint64_t grid) {
    if (!(seconds > 0.0f)) {
        return 0;
    }
    return std::uint64_t(double(seconds) * kFloatsPerSecond) / grid * grid;
}

} // namespace

std::unique_ptr<DJAudioFile> DJAudioFile::CreateNew() {
    // The factory is copied under the lock and called after it is released, so a slow factory, or
    // one that calls SetDecoderFactory, cannot block on this mutex.
    DecoderFactory factory;
    {
        std::lock_guard lock(factoryMutex());
        factory = decoderFactory();
    }
    return std::make_unique<DJAudioFile>(factory ? factory() : AudioDecoder::create());
}

void DJAudioFile::SetDecoderFactory(DecoderFactory factory) {
    std::lock_guard lock(factoryMutex());
    decoderFactory() = std::move(factory);
}

DJAudioFile::DJAudioFile(std::unique_ptr<AudioDecoder> decoder) : decoder_(std::move(decoder)) {
    // The cue array has no initialiser of its own, so it must be filled before
    // FigureOutRequiredChunks reads it below.
    cues_.fill(kPositionNotSet);
    required_.reserve(kRequiredListStartCapacity);
    FigureOutRequiredChunks();
}

DJAudioFile::~DJAudioFile() = default;

int DJAudioFile::SetupFromFile(const char* path) {
    // The path is kept even when the open fails, because LoadChunks retries with it.
    path_ = path ? path : "";
    wholeFile_ = false;
    return PlatformSetup();
}

void DJAudioFile::PreloadEntireFile(const char* path) {
    path_ = path ? path : "";
    wholeFile_ = true;
    // The result is dropped here; a failure stays readable through GetLastError, and LoadChunks
    // tries the open again.
    PlatformSetup();
}

int DJAudioFile::CheckIfFileIsPlayable(const char* path) {
    const int result = SetupFromFile(path);
    if (result != 0) {
        return result;
    }
    SeekFile(0, true);
    float frame[AudioDecoder::kOutputChannels];
    if (decoder_->read(frame, 1) == 1) {
        return 0;
    }
    // A decoder that delivers no frame yet reports Ok has simply reached the end, so that case is
    // turned into NoAudioData rather than returned as 0, which would mean playable.
    const AudioDecodeStatus status = decoder_->status();
    return int(status != AudioDecodeStatus::Ok ? status : AudioDecodeStatus::NoAudioData);
}

int DJAudioFile::PlatformSetup() {
    if (!decoder_) {
        NoteError(AudioDecodeStatus::NotOpen, "no decoder");
        return int(AudioDecodeStatus::NotOpen);
    }
    // An open decoder is left alone, so a repeated set-up neither reopens the file nor empties the
    // chunk table.
    if (decoder_->isOpen()) {
        return 0;
    }
    const AudioDecodeStatus status = decoder_->open(path_);
    if (status != AudioDecodeStatus::Ok) {
        NoteError(status, decoder_->message().c_str());
        // A store that keeps failing retries from the producer; say so once per cause.
        if (status != lastLoggedOpenError_) {
            lastLoggedOpenError_ = status;
            engineLog("DJAudioFile::PlatformSetup() call to AudioDecoder::open returned error code %i: %s",
                      int(status), decoder_->message().c_str());
        }
        return int(status);
    }
    lastLoggedOpenError_ = AudioDecodeStatus::Ok;

    const AudioSourceInfo info = decoder_->sourceInfo();
    trackLengthEstimated_ = decoder_->lengthIsEstimated();
    // Without a known length the chunk table is not built, and set-up still returns 0.
    if (info.lengthSourceFrames > 0 && info.sampleRateHz > 0) {
        const auto frames = std::uint64_t(info.lengthSourceFrames);
        // For example, 480001 frames at 48000 Hz give 882001 floats after the division, then
        // 882000 on the grid of 8. Multiplying before dividing keeps the precision.
        const std::uint64_t length =
            info.sampleRateHz == AudioDecoder::kOutputRateHz
                ? frames * 2
                // Another rate: the length at 44100 Hz, rounded down to whole groups of 8 floats.
                : frames * std::uint64_t(kFloatsPerSecond) / std::uint64_t(info.sampleRateHz) / 8 * 8;
        UpdateFinalTrackLength(length);
    }
    return 0;
}

void DJAudioFile::UpdateFinalTrackLength(std::uint64_t lengthFloats) {
    trackLengthFloats_ = lengthFloats;
    // Rounds up so that a partial last chunk gets a slot: 100000 floats need 2 chunks.
    numChunks_ = std::uint32_t((lengthFloats + chunkFloats_ - 1) / chunkFloats_);
    // Clearing before resizing drops every decoded chunk, so all slots start empty. The required
    // list is rebuilt afterwards because its windows are clipped to the track length.
    chunks_.clear();
    chunks_.resize(numChunks_);
    FigureOutRequiredChunks();
}

void DJAudioFile::CopyData(float* dst, std::uint64_t pos, std::uint32_t count) {
    std::uint64_t available = 0;
    // Checking pos first also keeps the subtraction below from wrapping for a read that starts
    // past the end.
    if (numChunks_ > 0 && pos < trackLengthFloats_) {
        available = std::min<std::uint64_t>(count, trackLengthFloats_ - pos);
    }
    std::uint64_t done = 0;
    while (done < available) {
        const std::uint64_t at = pos + done;
        const std::uint32_t chunk = ChunkForTrackPos(at);
        const std::uint64_t offset = at % chunkFloats_;
        // Each step stops at a chunk border. A read of 400 floats at 88000 takes 200 from the end
        // of chunk 0, then 200 from the start of chunk 1.
        const std::uint64_t n = std::min<std::uint64_t>(chunkFloats_ - offset, available - done);
        if (!chunks_[chunk]) {
            PlatformLoadChunkNow(chunk);
        }
        // The slot is still empty after the load when the decoder is not open.
        if (chunks_[chunk]) {
            std::memcpy(dst + done, chunks_[chunk].get() + offset, n * sizeof(float));
        } else {
            std::memset(dst + done, 0, n * sizeof(float));
        }
        done += n;
    }
    if (done < count) {
        std::memset(dst + done, 0, (count - done) * sizeof(float));
    }
    // The position moves on even when the read gave zeros, so the play window follows the reader
    // wherever it goes.
    readPosition_ = pos + count;
    FigureOutRequiredChunks();
}

void DJAudioFile::LoadChunks(std::uint64_t position) {
    // The counter starts at 0, so the first call tries at once, the next four return here, and the
    // sixth tries again.
    if (!decoder_ || !decoder_->isOpen()) {
        // Retrying an open costs a probe of the file; do it now and then, not every cycle.
        if (failedLoadCalls_++ % kOpenRetryCalls != 0) {
            return;
        }
        if (PlatformSetup() != 0) {
            return;
        }
    }
    failedLoadCalls_ = 0;
    PlatformLoadChunks(position);
}

bool DJAudioFile::HasLoadWorkLeft() const {
    if (!decoder_ || !decoder_->isOpen()) {
        return !path_.empty();
    }
    if (wholeFile_) {
        return false;
    }
    // A chunk whose decoding failed holds zeros and counts as decoded, so a damaged file does not
    // keep this true forever.
    return std::any_of(required_.begin(), required_.end(),
                       [this](std::uint32_t chunk) { return chunk < numChunks_ && !chunks_[chunk]; });
}

void DJAudioFile::PlatformLoadChunks(std::uint64_t position) {
    if (!decoder_ || !decoder_->isOpen() || numChunks_ == 0) {
        return;
    }
    if (wholeFile_) {
        for (std::uint32_t chunk = 0; chunk < numChunks_; ++chunk) {
            if (!chunks_[chunk]) {
                SeekFile(std::uint64_t(chunk) * chunkFloats_, true);
                LoadNextDataToChunk(chunk, true, true);
            }
        }
        return;
    }
    // This branch ignores the budget and frees nothing; chunks it decodes outside the required
    // windows go at the next kLoadRequiredChunks call.
    if (position != kLoadRequiredChunks) {
        const std::uint32_t at = ChunkForTrackPos(position);
        // With 10 chunks, a position in chunk 1 loads 0 to 5 and one in chunk 8 loads 6 to 9. A
        // position far past the end makes first exceed last, and nothing is loaded.
        const std::uint32_t first = at >= 2 ? at - 2 : 0;
        const std::uint32_t last = std::min<std::uint64_t>(std::uint64_t(at) + 4, numChunks_ - 1);
        for (std::uint32_t chunk = first; chunk <= last; ++chunk) {
            if (!chunks_[chunk]) {
                SeekFile(std::uint64_t(chunk) * chunkFloats_, true);
                LoadNextDataToChunk(chunk, false, true);
            }
        }
        return;
    }

    // The first quarter of the loop and play windows, and the cue windows, cost
    // double, so they come first and a call never decodes much more than
    // kLoadBudget seconds.
    int budget = kLoadBudget;
    const std::uint32_t windowCount = windowCount_;
    for (std::size_t i = 0; i < required_.size() && budget > 0; ++i) {
        const std::uint32_t chunk = required_[i];
        // Chunks already decoded cost nothing, so a steadily moving window spends its budget only
        // on new ones.
        if (chunk >= numChunks_ || chunks_[chunk]) {
            continue;
        }
        SeekFile(std::uint64_t(chunk) * chunkFloats_, true);
        LoadNextDataToChunk(chunk, false, true);
        // The cost depends on the place in the list, not on how many were decoded. At the start of
        // a long track with no loop the window is 8 chunks: two cost 2 and six cost 1, which uses
        // exactly 10.
        budget -= i < windowCount / 4 ? 2 : (i < windowCount ? 1 : 2);
    }
    // Freeing runs even when the budget ran out, since it depends only on the list and not on what
    // was decoded.
    for (std::uint32_t chunk = 0; chunk < numChunks_; ++chunk) {
        if (chunks_[chunk] && !IsRequired(chunk)) {
            chunks_[chunk].reset();
        }
    }
}

void DJAudioFile::PlatformLoadChunkNow(std::uint32_t chunk) {
    SeekFile(std::uint64_t(chunk) * chunkFloats_, false);
    LoadNextDataToChunk(chunk, true, false);
}

void DJAudioFile::SeekFile(std::uint64_t pos, bool mayLog) {
    if (!decoder_ || !decoder_->isOpen()) {
        return;
    }
    // The decoder converts to 44100 Hz itself and seeks to the exact frame.
    const auto frame = std::int64_t(pos / 2);
    // After one chunk is decoded the decoder stands at the start of the next, so loading in track
    // order avoids the cost of a seek.
    if (decoder_->tell() == frame) {
        return;
    }
    const AudioDecodeStatus status = decoder_->seek(frame);
    if (status != AudioDecodeStatus::Ok) {
        NoteError(status, decoder_->message().c_str());
        if (mayLog) {
            engineLog("Error %i seeking to %llu", int(status), static_cast<unsigned long long>(pos));
        }
    }
}

// Reads from wherever the decoder stands, so the caller must first have called SeekFile with the
// start of this chunk.
void DJAudioFile::LoadNextDataToChunk(std::uint32_t chunk, bool seekAfter, bool mayLog) {
    if (!decoder_ || !decoder_->isOpen() || chunk >= numChunks_) {
        return;
    }
    if (chunks_[chunk]) {
        // Steps the decoder over a chunk that needs no decoding, so that it stands ready for the
        // one after it.
        if (seekAfter) {
            SeekFile(std::uint64_t(chunk + 1) * chunkFloats_, mayLog);
        }
        return;
    }
    auto data = std::make_unique_for_overwrite<float[]>(chunkFloats_);
    const std::int64_t frames = chunkFloats_ / AudioDecoder::kOutputChannels;
    // The clamp keeps the fill below inside the buffer even if the decoder returns a negative or
    // oversized count.
    const std::int64_t got = std::clamp<std::int64_t>(decoder_->read(data.get(), frames), 0, frames);
    // Whatever the decoder cannot deliver (end of file, damage) is silence.
    std::fill(data.get() + got * AudioDecoder::kOutputChannels, data.get() + chunkFloats_, 0.0f);
    // A short read with status Ok is the ordinary end of the track and is not noted as an error.
    if (got < frames && decoder_->status() != AudioDecodeStatus::Ok) {
        NoteError(decoder_->status(), decoder_->message().c_str());
    }
    // A chunk is never retried: one that failed keeps its zeros.
    chunks_[chunk] = std::move(data);
}

void DJAudioFile::SetCue(std::uint32_t index, std::uint64_t pos, bool on) {
    if (index >= kCueCount) {
        return;
    }
    const std::uint64_t value = on ? pos : kPositionNotSet;
    // Rebuilding the list only on a change keeps repeated calls with the same cue cheap.
    if (cues_[index] != value) {
        cues_[index] = value;
        FigureOutRequiredChunks();
    }
}

void DJAudioFile::SetCueTime(std::uint32_t index, float seconds, bool on) {
    SetCue(index, floatsForSeconds(seconds, kTimeGridFloats), on);
}

// There is one loop, whichever valid index is passed. Off is stored as start 0 and length 0, and a
// length of 0 means no loop window.
void DJAudioFile::SetLoop(std::uint32_t index, std::uint64_t start, std::uint64_t length, bool on) {
    if (index >= kCueCount) {
        return;
    }
    bool changed = false;
    if (!on) {
        if (loopLength_ != 0 || loopStart_ != 0) {
            loopStart_ = 0;
            loopLength_ = 0;
            changed = true;
        }
    } else if (start != loopStart_ || length != loopLength_) {
        loopStart_ = start;
        loopLength_ = length;
        changed = true;
    }
    if (changed) {
        FigureOutRequiredChunks();
    }
}

void DJAudioFile::SetLoopTime(std::uint32_t index, float startSeconds, float lengthSeconds, bool on) {
    SetLoop(index, floatsForSeconds(startSeconds, kTimeGridFloats),
            floatsForSeconds(lengthSeconds, kTimeGridFloats), on);
}

void DJAudioFile::ClearChunk(std::uint32_t chunk) {
    // The emptied slot is decoded again by the next read or load that wants it.
    if (chunk < numChunks_) {
        chunks_[chunk].reset();
    }
}

std::uint32_t DJAudioFile::GetDecodedChunkCount() const {
    return std::uint32_t(
        std::count_if(chunks_.begin(), chunks_.end(), [](const auto& c) { return c != nullptr; }));
}

AudioSourceInfo DJAudioFile::GetSourceInfo() const {
    return decoder_ ? decoder_->sourceInfo() : AudioSourceInfo{};
}

bool DJAudioFile::WindowChunks(std::uint64_t start, std::uint64_t end, std::uint32_t& first,
                               std::uint32_t& last) const {
    // A window shorter than one stereo frame counts as empty.
    if (numChunks_ == 0 || end < start + 2) {
        return false;
    }
    first = ChunkForTrackPos(start);
    // The end is exclusive, so the last frame begins at end - 2. The window from 0 to 88200
    // therefore covers chunk 0 only, not chunk 1.
    last = std::min(ChunkForTrackPos(end - 2), numChunks_ - 1);
    return first <= last;
}

// The order of the list is the order of loading: loop first, then the play window, then the cues.
// It must be rebuilt whenever the read position, a cue, the loop or the track length changes.
void DJAudioFile::FigureOutRequiredChunks() {
    EnsureRequiredChunkBuffer(kRequiredListStartCapacity);
    required_.clear();
    std::array<TrackRangeI, kMaxRanges> ranges{};
    std::uint32_t rangeCount = 0;
    std::uint32_t first = 0;
    std::uint32_t last = 0;

    if (loopLength_ != 0) {
        // Guards the unsigned subtraction near the start of the track. A loop at 100000 of length
        // 88200 widens to 77950 up to 210250, which is chunks 0 to 2.
        const std::uint64_t start = loopStart_ > kLoopMarginFloats ? loopStart_ - kLoopMarginFloats : 0;
        const std::uint64_t end = std::min(loopStart_ + loopLength_ + kLoopMarginFloats, trackLengthFloats_);
        if (WindowChunks(start, end, first, last)) {
            EnsureRequiredChunkBuffer(std::uint32_t(required_.size()) + (last - first + 1));
            for (std::uint32_t chunk = first; chunk <= last; ++chunk) {
                required_.push_back(chunk);
            }
            ranges[rangeCount++] = TrackRangeI{first, last - first + 1};
        }
    }

    // A read position of 441000 gives a window from 264600 to 1146600, which is chunks 3 to 12.
    const std::uint64_t playStart =
        readPosition_ > kWindowBehindFloats ? readPosition_ - kWindowBehindFloats : 0;
    const std::uint64_t playEnd = std::min(readPosition_ + kWindowAheadFloats, trackLengthFloats_);
    if (WindowChunks(playStart, playEnd, first, last)) {
        AddRequiredChunksIfUnique(first, last, ranges, rangeCount);
    }

    // Summed before any cue is added, because PlatformLoadChunks uses this count to tell loop and
    // play chunks from cue chunks.
    windowCount_ = 0;
    for (std::uint32_t r = 0; r < rangeCount; ++r) {
        windowCount_ += ranges[r].count;
    }

    std::array<std::uint64_t, kCueCount> cues{};
    std::size_t cueCount = 0;
    for (std::uint64_t cue : cues_) {
        if (cue != kPositionNotSet) {
            cues[cueCount++] = cue;
        }
    }
    // Sorts a copy, so that cue windows are loaded in track order while each cue keeps its own
    // index.
    std::sort(cues.begin(), cues.begin() + std::ptrdiff_t(cueCount));
    for (std::size_t i = 0; i < cueCount; ++i) {
        const std::uint64_t cue = cues[i];
        const std::uint64_t start = cue > kWindowBehindFloats ? cue - kWindowBehindFloats : 0;
        const std::uint64_t end = std::min(cue + kWindowAheadFloats, trackLengthFloats_);
        if (WindowChunks(start, end, first, last)) {
            AddRequiredChunksIfUnique(first, last, ranges, rangeCount);
        }
    }
}

// Trims the new run against each recorded range before adding it. With 0 to 7 recorded, a run of 5
// to 12 shrinks to 8 to 12; with 3 to 7 recorded, a run of 0 to 5 shrinks to 0 to 2.
void DJAudioFile::AddRequiredChunksIfUnique(std::uint32_t first, std::uint32_t last,
                                            std::array<TrackRangeI, kMaxRanges>& ranges,
                                            std::uint32_t& rangeCount) {
    EnsureRequiredChunkBuffer(std::uint32_t(required_.size()) + (last - first + 1));
    for (std::uint32_t r = 0; r < rangeCount; ++r) {
        const std::uint32_t a = ranges[r].first;
        const std::uint32_t end = a + ranges[r].count;
        if (a <= last && first < end) {
            if (last < end) {
                // Here a - 1 would wrap round to a huge index.
                if (a == 0) {
                    return; // the whole new run lies inside this range
                }
                last = a - 1;
            }
            if (a <= first) {
                first = end;
            }
            // A run inside a range is trimmed from both ends: with 3 to 7 recorded, 4 to 6 becomes
            // first 8 and last 2, so nothing is left to add.
            if (last < first) {
                return;
            }
        }
    }
    for (std::uint32_t chunk = first; chunk <= last; ++chunk) {
        required_.push_back(chunk);
    }
    if (rangeCount < kMaxRanges) {
        ranges[rangeCount++] = TrackRangeI{first, last - first + 1};
    }
}

void DJAudioFile::EnsureRequiredChunkBuffer(std::uint32_t n) {
    // Clearing the list keeps its capacity, and growth at least doubles it, so rebuilds rarely
    // allocate, including those made by CopyData.
    if (required_.capacity() < n) {
        required_.reserve(std::max<std::size_t>(n, required_.capacity() * 2));
    }
}

bool DJAudioFile::IsRequired(std::uint32_t chunk) const {
    // A linear search, because the list is ordered by priority and not by index.
    return std::find(required_.begin(), required_.end(), chunk) != required_.end();
}

void DJAudioFile::NoteError(AudioDecodeStatus status, const char* message) {
    lastError_ = status;
    // strncpy adds no terminator when the text fills the space, so the last byte is set by hand;
    // longer messages are cut to 255 characters.
    std::strncpy(lastErrorMessage_.data(), message ? message : "", lastErrorMessage_.size() - 1);
    lastErrorMessage_.back() = '\0';
}

} // namespace tw
