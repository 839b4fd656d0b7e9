// PinnedToIdleCores: pins every thread of this process to cores that are idle now, for a
// side-by-side measurement on a machine that others share; undone when it goes.
//
// A core counts as idle when /proc/stat shows it at least 90 % idle over a short look (200 ms);
// the most idle of this process's allowed cores are taken, from the first of up to 15 looks
// that finds enough of them. Threads started later inherit the mask of the thread that starts
// them. Header-only; one at a time, from the bench's thread.
//
//   bench_support::PinnedToIdleCores pin(4);
//   if (!pin.pinned()) { state.SkipWithError("not measured: " + pin.why()); return; }
#pragma once

#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench_support {

class PinnedToIdleCores {
  public:
    explicit PinnedToIdleCores(int count) {
        if (sched_getaffinity(0, sizeof before_, &before_) != 0) {
            why_ = "the process's cores cannot be read";
            return;
        }
        // On a machine that others share, idle cores come and go: look again a few times.
        std::vector<std::pair<double, int>> idle;  // idle share, core
        std::size_t mostFound = 0;
        for (int look = 0; look < kLooks && int(idle.size()) < count; ++look) {
            idle = IdleNow();
            mostFound = std::max(mostFound, idle.size());
        }
        if (int(idle.size()) < count) {
            why_ = std::to_string(mostFound) + " of the " + std::to_string(count) +
                   " idle cores needed, at most, in " + std::to_string(kLooks) + " looks";
            return;
        }
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int i = 0; i < count; ++i) {
            CPU_SET(idle[i].second, &set);
            cores_ += (cores_.empty() ? "" : ",") + std::to_string(idle[i].second);
        }
        pinned_ = SetAll(set);
        if (!pinned_)
            why_ = "the threads could not be pinned";
    }
    ~PinnedToIdleCores() {
        if (pinned_)
            SetAll(before_);
    }
    PinnedToIdleCores(const PinnedToIdleCores&) = delete;
    PinnedToIdleCores& operator=(const PinnedToIdleCores&) = delete;

    bool pinned() const { return pinned_; }
    const std::string& why() const { return why_; }
    const std::string& cores() const { return cores_; }

    // The one-minute load average, to print beside a figure.
    static double LoadAverage() {
        double load[1] = {0};
        return getloadavg(load, 1) == 1 ? load[0] : -1;
    }

  private:
    static constexpr int kLooks = 15;

    // The allowed cores at least 90 % idle over one look, most idle first.
    std::vector<std::pair<double, int>> IdleNow() const {
        const auto first = Sample();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto second = Sample();
        std::vector<std::pair<double, int>> idle;
        for (const auto& [core, now] : second) {
            auto was = std::find_if(first.begin(), first.end(),
                                    [&](const auto& c) { return c.first == core; });
            if (was == first.end() || !CPU_ISSET(core, &before_))
                continue;
            const double total = double(now.total - was->second.total);
            const double share = total > 0 ? double(now.idle - was->second.idle) / total : 0;
            if (share >= 0.9)
                idle.emplace_back(share, core);
        }
        std::sort(idle.rbegin(), idle.rend());
        return idle;
    }

    struct Times {
        unsigned long long idle = 0, total = 0;
    };
    static std::vector<std::pair<int, Times>> Sample() {
        std::vector<std::pair<int, Times>> cores;
        std::ifstream stat("/proc/stat");
        std::string line;
        while (std::getline(stat, line)) {
            if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || line[3] == ' ')
                continue;
            std::istringstream in(line.substr(3));
            int core = 0;
            in >> core;
            unsigned long long value = 0;
            Times t;
            for (int field = 0; in >> value; ++field) {
                t.total += value;
                if (field == 3 || field == 4)  // idle, iowait
                    t.idle += value;
            }
            cores.emplace_back(core, t);
        }
        return cores;
    }
    // Every thread of the process, those started meanwhile included on a second pass.
    static bool SetAll(const cpu_set_t& set) {
        bool all = true;
        for (int pass = 0; pass < 2; ++pass) {
            DIR* tasks = opendir("/proc/self/task");
            if (!tasks)
                return false;
            while (dirent* entry = readdir(tasks)) {
                if (entry->d_name[0] == '.')
                    continue;
                const pid_t tid = pid_t(std::atoi(entry->d_name));
                all = sched_setaffinity(tid, sizeof set, &set) == 0 && all;
            }
            closedir(tasks);
        }
        return all;
    }

    cpu_set_t before_{};
    bool pinned_ = false;
    std::string why_, cores_;
};

}  // namespace bench_support
