#pragma once

// AnalysisWorkArea: the buffers the beat analysis of a track works in (the
// band envelopes, the bands' onset rises, the weighted onsets, the tempo
// levels and the rest), kept by the thread that runs it from one track to the
// next. A track's buffers are as long as the track, a few hundred kilobytes
// to a few megabytes each; freed after every track, the C library hands most
// of them back to the system, and the next track pays for fresh pages again.
// Kept here, the next track writes into pages it already has.
//
// A buffer is taken for a while (Take, or a WorkBuffer for a scope) and given
// back (Give) when done; a taken buffer holds what its taker asked for (so
// many value-initialised elements), never what an earlier track left in it.
// The area keeps at most kMostKeptBytes: a buffer given back beyond that (a
// very long mix) is released, so that one long track does not hold its
// memory for ever.
//
// Threads: each thread has its own area (ThisThread); an area is used by
// its thread alone. Not for the real-time thread (taking may allocate).

#include <cstddef>
#include <utility>
#include <vector>

namespace tw {

class AnalysisWorkArea {
public:
    static constexpr std::size_t kMostKeptBytes = std::size_t(48) << 20;
    // Enough for every buffer one analysis holds at once.
    static constexpr std::size_t kMostKeptBuffers = 64;

    // The calling thread's area.
    static AnalysisWorkArea& ThisThread();

    AnalysisWorkArea() = default;
    AnalysisWorkArea(const AnalysisWorkArea&) = delete;
    AnalysisWorkArea& operator=(const AnalysisWorkArea&) = delete;

    // A buffer of `size` value-initialised elements with room for at least
    // `capacity`: the kept one that fits most closely, else the largest kept
    // (grown), else a new one.
    template <class T>
    std::vector<T> Take(std::size_t size, std::size_t capacity = 0);
    // Keeps `buffer`'s memory for the next Take, within kMostKeptBytes.
    template <class T>
    void Give(std::vector<T>&& buffer);

    // The memory kept and the buffers holding it.
    std::size_t KeptBytes() const { return keptBytes_; }
    std::size_t KeptBuffers() const { return floats_.size() + doubles_.size() + ints_.size(); }
    // Releases everything kept.
    void Release();

private:
    template <class T>
    std::vector<std::vector<T>>& kept();

    std::vector<std::vector<float>> floats_;
    std::vector<std::vector<double>> doubles_;
    std::vector<std::vector<int>> ints_;
    std::size_t keptBytes_ = 0;
};

template <>
inline std::vector<std::vector<float>>& AnalysisWorkArea::kept<float>() {
    return floats_;
}
template <>
inline std::vector<std::vector<double>>& AnalysisWorkArea::kept<double>() {
    return doubles_;
}
template <>
inline std::vector<std::vector<int>>& AnalysisWorkArea::kept<int>() {
    return ints_;
}

template <class T>
std::vector<T> AnalysisWorkArea::Take(std::size_t size, std::size_t capacity) {
    std::vector<std::vector<T>>& list = kept<T>();
    const std::size_t wanted = size > capacity ? size : capacity;
    std::size_t pick = list.size();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::size_t room = list[i].capacity();
        if (pick == list.size()) {
            pick = i;
            continue;
        }
        const std::size_t best = list[pick].capacity();
        const bool fits = room >= wanted;
        const bool bestFits = best >= wanted;
        // The smallest that fits; while none fits, the largest.
        if ((fits && (!bestFits || room < best)) || (!fits && !bestFits && room > best)) {
            pick = i;
        }
    }
    std::vector<T> out;
    if (pick < list.size()) {
        out = std::move(list[pick]);
        if (pick + 1 != list.size()) {
            list[pick] = std::move(list.back());
        }
        list.pop_back();
        keptBytes_ -= out.capacity() * sizeof(T);
    }
    out.reserve(wanted);
    out.assign(size, T{});
    return out;
}

template <class T>
void AnalysisWorkArea::Give(std::vector<T>&& buffer) {
    const std::size_t bytes = buffer.capacity() * sizeof(T);
    if (bytes == 0 || keptBytes_ + bytes > kMostKeptBytes || KeptBuffers() >= kMostKeptBuffers) {
        std::vector<T>().swap(buffer);
        return;
    }
    buffer.clear();
    kept<T>().push_back(std::move(buffer));
    keptBytes_ += bytes;
}

// A buffer taken from the calling thread's area for a scope and given back
// at its end; it can also adopt a buffer taken earlier (a function's result).
template <class T>
class WorkBuffer {
public:
    explicit WorkBuffer(std::size_t size = 0, std::size_t capacity = 0)
        : buffer_(AnalysisWorkArea::ThisThread().Take<T>(size, capacity)) {}
    explicit WorkBuffer(std::vector<T>&& taken) : buffer_(std::move(taken)) {}
    ~WorkBuffer() { AnalysisWorkArea::ThisThread().Give(std::move(buffer_)); }
    WorkBuffer(const WorkBuffer&) = delete;
    WorkBuffer& operator=(const WorkBuffer&) = delete;

    std::vector<T>& operator*() { return buffer_; }
    const std::vector<T>& operator*() const { return buffer_; }
    std::vector<T>* operator->() { return &buffer_; }
    const std::vector<T>* operator->() const { return &buffer_; }

private:
    std::vector<T> buffer_;
};

} // namespace tw
