#pragma once

// TimeTracker: a debugging aid that times named tasks. Each beginTask starts
// a new event of the task at the current time, each stepTask adds a time to
// the task's latest event; printTask reports the task's events (total time,
// the average gap between event starts, the average, shortest and longest
// event with its number, and a histogram of event lengths). Nothing in the
// program uses it; it is kept for measuring by hand.
//
// Times come from Clock::current() (seconds since the reference date).
// Threads: any; `mutex_` guards the tasks. Reports are written to the log
// outside the lock.

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

class TimeTracker {
public:
    static constexpr int kHistogramBuckets = 10;

    void beginTask(std::string_view name);
    void stepTask(std::string_view name);
    // Logs the task's report and answers it; "(no task named NAME)\n" for an unknown task.
    std::string printTask(std::string_view name);
    // Logs and answers the reports of every task, by name.
    std::string printAllTasks();

private:
    using Event = std::vector<double>; // timestamps, seconds
    std::string reportLocked(std::string_view name) const;

    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Event>, std::less<>> tasks_; // mutex_
};

} // namespace tw
