/*
 * Collects timestamps per task name and turns them into a text report. beginTask opens an event
 * and stepTask extends the newest one, so overlapping events of one name are not told apart. The
 * print calls build their text under the lock through reportLocked, then log it.
 */
#include "model/TimeTracker.h"

#include "platform/Clock.h"
#include "platform/Log.h"

#include <algorithm>
#include <cstdio>

namespace tw {
namespace {

// A format with a single placeholder ignores b; text beyond 159 characters is cut off.
std::string format(const char* fmt, double a, double b = 0.0) {
    char line[160];
    std::snprintf(line, sizeof line, fmt, a, b);
    return line;
}

// Only the first and last stamps count: 10, 12 and 15 give 5. An event that was begun but never
// stepped has length 0.
double lengthOf(const std::vector<double>& event) {
    return event.empty() ? 0.0 : event.back() - event.front();
}

} // namespace

void TimeTracker::beginTask(std::string_view name) {
    // The clock is read before locking, so waiting for the mutex does not shift the timestamp.
    const double now = Clock::current().secondsSinceReferenceDate();
    std::lock_guard lock(mutex_);
    auto it = tasks_.find(name);
    if (it == tasks_.end()) {
        it = tasks_.emplace(std::string(name), std::vector<Event>{}).first;
    }
    it->second.push_back(Event{now});
}

void TimeTracker::stepTask(std::string_view name) {
    const double now = Clock::current().secondsSinceReferenceDate();
    std::lock_guard lock(mutex_);
    // A step for a task that was never begun is dropped.
    if (auto it = tasks_.find(name); it != tasks_.end() && !it->second.empty()) {
        it->second.back().push_back(now);
    }
}

// The caller holds mutex_. Every stored event has at least its start stamp, which the front()
// calls below rely on.
std::string TimeTracker::reportLocked(std::string_view name) const {
    const auto it = tasks_.find(name);
    if (it == tasks_.end() || it->second.empty()) {
        return "(no task named " + std::string(name) + ")\n";
    }
    const std::vector<Event>& events = it->second;
    std::vector<double> lengths;
    for (const Event& e : events) {
        lengths.push_back(lengthOf(e));
    }
    double total = 0.0;
    for (double l : lengths) {
        total += l;
    }
    const auto shortest = std::min_element(lengths.begin(), lengths.end());
    const auto longest = std::max_element(lengths.begin(), lengths.end());
    // Starts at 0, 4 and 10 give (10 - 0) / 2 = 5; a single event has no gap and reports 0.
    const double gap = events.size() > 1
                           ? (events.back().front() - events.front().front()) / double(events.size() - 1)
                           : 0.0;

    std::string report = "Task " + std::string(name) + ": " + std::to_string(events.size()) + " events\n";
    report += format("  total tracked time %.6f s\n", total);
    report += format("  average gap between starts %.6f s\n", gap);
    report += format("  average length %.6f s\n", total / double(lengths.size()));
    // Event numbers start at 1, and among equal lengths the earliest event is named.
    report += format("  shortest %.6f s (event %.0f)\n", *shortest, double(shortest - lengths.begin() + 1));
    report += format("  longest %.6f s (event %.0f)\n", *longest, double(longest - lengths.begin() + 1));

    const double span = *longest - *shortest;
    std::vector<int> buckets(kHistogramBuckets, 0);
    for (double l : lengths) {
        // For lengths 2, 3 and 4 the span is 2: 3 falls in bucket 5, while 4 computes to 10 and is
        // clamped into the last bucket, 9. When all lengths are equal, bucket 0 takes them and the
        // division by zero is avoided.
        int b = span > 0.0 ? int((l - *shortest) / span * kHistogramBuckets) : 0;
        buckets[std::size_t(std::clamp(b, 0, kHistogramBuckets - 1))] += 1;
    }
    for (int b = 0; b < kHistogramBuckets; ++b) {
        const double from = *shortest + span * b / kHistogramBuckets;
        report += format("  %10.6f s ", from) + std::string(std::size_t(buckets[std::size_t(b)]), '*') + "\n";
    }
    return report;
}

std::string TimeTracker::printTask(std::string_view name) {
    std::string report;
    {
        std::lock_guard lock(mutex_);
        report = reportLocked(name);
    }
    platformLog(LogLevel::Console, report);
    return report;
}

std::string TimeTracker::printAllTasks() {
    std::string reports;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [name, events] : tasks_) {
            reports += reportLocked(name);
        }
    }
    platformLog(LogLevel::Console, reports);
    return reports;
}

} // namespace tw
