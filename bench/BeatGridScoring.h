#pragma once

// How BeatGridScoreTool scores a found beat grid against a track's true beats:
// the truth file it reads and the measures, as pure functions. Times are
// seconds, tempos beats per minute.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tw::beatscore {

// A found beat this close to a true beat counts as a hit for the F-measure.
inline constexpr double kHitToleranceSeconds = 0.070;
// The beats of a good grid lie this close to the true beats (and 95 % of them must).
inline constexpr double kPreciseBeatSeconds = 0.010;
inline constexpr double kPreciseBeatShare = 0.95;
// A good tempo is this close to the truth.
inline constexpr double kTempoToleranceBpm = 0.05;
// A grid with this F-measure or more is a good grid, and this share of the
// steady tracks must have one.
inline constexpr double kGoodFMeasure = 0.9;
inline constexpr double kGoodGridShare = 0.95;
// The analysis may take this many times the time of decoding the file alone.
inline constexpr double kAnalysisOverDecodeLimit = 1.2;
// Tempos within this ratio of twice or half the truth count as an octave off.
inline constexpr double kOctaveRatioTolerance = 0.01;

// One track's truth, as scripts/make-beat-set.py writes it.
struct Truth {
    std::string file;
    std::string category;
    bool steady = false;
    std::vector<double> tempos; // one per section; two for a tempo change
    double lengthSeconds = 0.0;
    std::vector<double> beats; // ascending
};

// Reads a truth file; false when it is missing or malformed.
inline bool ReadTruth(const std::string& path, Truth& truth) {
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "file") {
            fields >> truth.file;
        } else if (key == "category") {
            fields >> truth.category;
        } else if (key == "steady") {
            int steady = 0;
            fields >> steady;
            truth.steady = steady != 0;
        } else if (key == "tempo") {
            double tempo = 0.0;
            fields >> tempo;
            truth.tempos.push_back(tempo);
        } else if (key == "length") {
            fields >> truth.lengthSeconds;
        } else if (key == "beats") {
            std::size_t count = 0;
            fields >> count;
            truth.beats.reserve(count);
            double t = 0.0;
            while (truth.beats.size() < count && in >> t) {
                truth.beats.push_back(t);
            }
            return !truth.file.empty() && truth.beats.size() == count &&
                   std::is_sorted(truth.beats.begin(), truth.beats.end());
        }
    }
    return false;
}

// The whole number of octaves k with folded = tempo * 2^k (0 for no tempo).
inline int OctavesBetween(double tempo, double folded) {
    if (!(tempo > 0.0) || !(folded > 0.0)) {
        return 0;
    }
    return int(std::lround(std::log2(folded / tempo)));
}

// The true beats at the metrical level `octaves` above them: subdivided into
// 2^k for k > 0; for k < 0 every 2^-k-th beat, one list per phase (a grid at
// half the written tempo may sit on either set of beats).
inline std::vector<std::vector<double>> BeatsAtLevel(const std::vector<double>& beats, int octaves) {
    std::vector<std::vector<double>> out;
    if (octaves >= 0) {
        const int parts = 1 << octaves;
        std::vector<double> level;
        for (std::size_t i = 0; i < beats.size(); ++i) {
            level.push_back(beats[i]);
            if (i + 1 < beats.size()) {
                for (int p = 1; p < parts; ++p) {
                    level.push_back(beats[i] + (beats[i + 1] - beats[i]) * p / parts);
                }
            }
        }
        out.push_back(std::move(level));
        return out;
    }
    const std::size_t step = std::size_t(1) << -octaves;
    for (std::size_t phase = 0; phase < step; ++phase) {
        std::vector<double> level;
        for (std::size_t i = phase; i < beats.size(); i += step) {
            level.push_back(beats[i]);
        }
        out.push_back(std::move(level));
    }
    return out;
}

// Distance from `t` to the nearest of the ascending `reference` (infinity when empty).
inline double DistanceToNearest(const std::vector<double>& reference, double t) {
    if (reference.empty()) {
        return INFINITY;
    }
    const auto at = std::lower_bound(reference.begin(), reference.end(), t);
    double best = INFINITY;
    if (at != reference.end()) {
        best = *at - t;
    }
    if (at != reference.begin()) {
        best = std::min(best, t - *(at - 1));
    }
    return best;
}

struct GridMatch {
    std::size_t hits = 0; // found beats matched one-to-one to true beats
    double precision = 0.0;
    double recall = 0.0;
    double fMeasure = 0.0;
};

// Matches each found beat (ascending) to the nearest unmatched true beat
// within kHitToleranceSeconds, each true beat at most once, and gives the
// usual precision, recall and F-measure.
inline GridMatch MatchGrid(const std::vector<double>& found, const std::vector<double>& reference) {
    GridMatch match;
    std::vector<bool> used(reference.size(), false);
    for (const double t : found) {
        const auto at = std::lower_bound(reference.begin(), reference.end(), t - kHitToleranceSeconds);
        std::size_t best = reference.size();
        double bestDistance = INFINITY;
        for (auto i = std::size_t(at - reference.begin());
             i < reference.size() && reference[i] <= t + kHitToleranceSeconds; ++i) {
            const double d = std::fabs(reference[i] - t);
            if (!used[i] && d < bestDistance) {
                best = i;
                bestDistance = d;
            }
        }
        if (best < reference.size()) {
            used[best] = true;
            ++match.hits;
        }
    }
    if (!found.empty()) {
        match.precision = double(match.hits) / double(found.size());
    }
    if (!reference.empty()) {
        match.recall = double(match.hits) / double(reference.size());
    }
    if (match.precision + match.recall > 0.0) {
        match.fMeasure = 2.0 * match.precision * match.recall / (match.precision + match.recall);
    }
    return match;
}

// The value at fraction `q` (0 … 1) of the sorted `values`, by nearest rank; 0 when empty.
inline double Quantile(std::vector<double> values, double q) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const auto rank = std::size_t(std::ceil(q * double(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

struct GridScore {
    GridMatch match;
    double medianSeconds = 0.0; // of the found beats' distances to the true beats
    double p95Seconds = 0.0;
    double preciseShare = 0.0; // share of found beats within kPreciseBeatSeconds
};

// Scores the found beats against each candidate reference and keeps the best
// (highest F-measure, then the smaller median distance).
inline GridScore ScoreGrid(const std::vector<double>& found,
                           const std::vector<std::vector<double>>& references) {
    GridScore best;
    bool any = false;
    for (const std::vector<double>& reference : references) {
        GridScore score;
        score.match = MatchGrid(found, reference);
        std::vector<double> distances;
        distances.reserve(found.size());
        std::size_t precise = 0;
        for (const double t : found) {
            const double d = DistanceToNearest(reference, t);
            distances.push_back(d);
            precise += d <= kPreciseBeatSeconds ? 1 : 0;
        }
        score.medianSeconds = Quantile(distances, 0.5);
        score.p95Seconds = Quantile(distances, 0.95);
        score.preciseShare = found.empty() ? 0.0 : double(precise) / double(found.size());
        if (!any || score.match.fMeasure > best.match.fMeasure ||
            (score.match.fMeasure == best.match.fMeasure && score.medianSeconds < best.medianSeconds)) {
            best = score;
            any = true;
        }
    }
    return best;
}

// The smallest |found - t| over the true (folded) tempos; infinity without either.
inline double TempoError(double found, const std::vector<double>& foldedTempos) {
    double best = INFINITY;
    if (found > 0.0) {
        for (const double t : foldedTempos) {
            best = std::min(best, std::fabs(found - t));
        }
    }
    return best;
}

// +1 when `found` is about twice `truth`, -1 when about half, else 0.
inline int OctaveOff(double found, double truth) {
    if (!(found > 0.0) || !(truth > 0.0)) {
        return 0;
    }
    const double ratio = found / truth;
    if (std::fabs(ratio - 2.0) <= 2.0 * kOctaveRatioTolerance) {
        return 1;
    }
    if (std::fabs(ratio - 0.5) <= 0.5 * kOctaveRatioTolerance) {
        return -1;
    }
    return 0;
}

} // namespace tw::beatscore
