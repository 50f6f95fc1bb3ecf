#pragma once

// BeatGridSearch: the searches the track handle runs over a track's beat list
// (beat times in seconds, ascending) to place a position on the beat grid.
// Pure functions of the list and their arguments; DJAudioRef calls them with
// its cached list, tests call them directly.
//
// Outside the list the grid is extended by one virtual beat: one interval
// before the first beat (measured with the first interval) and one after the
// last (with the last interval). A time that is not a finite number gets the
// answer of an empty list.

#include <cstdint>
#include <optional>
#include <span>

namespace tw {

using BeatSpan = std::span<const float>;

// Index of the last beat at or before `t`; -1 when the list is empty or `t`
// lies before the first beat.
std::int64_t BeatIndexAtOrBefore(BeatSpan beats, float t);

// The first beat strictly after `t`; -1 when there is none.
float NextBeatAfter(BeatSpan beats, float t);

// The beat (or virtual beat) nearest `t` among the two that bracket it; a
// tie goes to the later one. A bracketing beat farther than `trackSeconds`
// from `t` loses to the other. With fewer than two beats: `t` itself.
float NearestBeatTime(BeatSpan beats, float t, float trackSeconds);

// `t` in beat periods from the start of the interval that holds it: in
// [0, 1) inside the list, below 0 before the virtual beat ahead of the first,
// 1 and more past the last interval. 0 with fewer than two beats.
float BeatFractionalPos(BeatSpan beats, float t);

// The grid point of phase `fraction` nearest `t`: among the beats from one
// before the beat at or before `t` to three after it, each moved by
// `fraction` of the interval that starts at the first of them, the nearest
// wins (the earlier on a tie; none farther than 1000 s). `t` itself with
// fewer than two beats or when no candidate is nearer than 1000 s.
float NearestRelativeBeatTime(BeatSpan beats, float t, float fraction);

// Where a jump by `beatCount` beats from `current` lands: on the beat that
// many beats on (clamped to the list), or, with `keepRelative`, on the grid
// point nearest that beat plus `current`'s offset into its own interval,
// with the same phase. Nothing with fewer than two beats.
std::optional<float> BeatJumpTarget(BeatSpan beats, float current, int beatCount, bool keepRelative);

// The beat nearest `t` within the interval that ends at the first beat at or
// after `t` (time 0 counts as the beat before the first); the later beat at
// the midpoint. `intervalMinutes` is that interval in minutes.
struct ClosestBeat {
    float time = -1.0f;
    float intervalMinutes = 0.0f;
};
// Nothing when no beat lies at or after `t`, the list is empty, or `t` is
// below 0.
std::optional<ClosestBeat> BeatClosestToTime(BeatSpan beats, float t);

// Whether `beats` is a grid the engine's beat analysis lays now (evenly
// spaced within each of a few sections): a stored grid from an earlier
// detector, whose beat lengths wander, or an empty list, is not.
bool isSteadyBeatGrid(BeatSpan beats);

} // namespace tw
