#pragma once
// For the benchmarks that measure how long Mail's own writes wait behind the
// system's reads: a copy of a sample store's index to write to (the store
// named is never changed), in either journal mode, and Mail writing it on a
// connection of its own at a steady pace, each write's wait for the store's
// lock noted apart from its whole time.
//
//   const fs::path copy = bench::copyOfIndex(home, wal);
//   bench::MailWrites mail(MailIndex::Location::forHome(copy).indexPath, std::chrono::milliseconds(50));
//   ... the reads measured ...
//   mail.stop();
//   const auto waits = bench::figuresOf(mail.writesBetween(start, end));

#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../BenchStore.hpp"
#include "Arguments.hpp"
#include "MailIndex.hpp"
#include "Mutex.hpp"

namespace corvane::bench {

using Steady = std::chrono::steady_clock;

inline double cpuSeconds(clockid_t which) {
    timespec t{};
    ::clock_gettime(which, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

inline double millisBetween(Steady::time_point a, Steady::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The machine's load average over the last minute.
inline double load() {
    double averages[1] = {0};
    return ::getloadavg(averages, 1) == 1 ? averages[0] : -1;
}

// A copy of the store's index (and what the server reads beside it) in a
// folder of the run's own, in write-ahead-log mode when asked, else with the
// rollback journal the sample store lays.
inline std::filesystem::path copyOfIndex(const std::filesystem::path& home, bool wal) {
    namespace fs = std::filesystem;
    const fs::path copy = storeHome({});
    const auto from = MailIndex::Location::forHome(home);
    const auto to = MailIndex::Location::forHome(copy);
    std::error_code ec;
    fs::create_directories(to.indexPath.parent_path(), ec);
    for (const auto& entry : fs::directory_iterator(from.indexPath.parent_path(), ec)) {
        if (entry.is_regular_file())
            fs::copy_file(entry.path(), to.indexPath.parent_path() / entry.path().filename(), ec);
        if (ec) fail("cannot copy " + entry.path().string() + ": " + ec.message());
    }
    const fs::path settings = home / "Library" / "Application Support" / "Corvane";
    if (fs::exists(settings)) {
        fs::create_directories(copy / "Library" / "Application Support", ec);
        fs::copy(settings, copy / "Library" / "Application Support" / "Corvane", fs::copy_options::recursive, ec);
    }
    sqlite3* db = nullptr;
    if (sqlite3_open(to.indexPath.c_str(), &db) != SQLITE_OK) fail("cannot open the copy of the index");
    sqlite3_exec(db, wal ? "pragma journal_mode = wal" : "pragma journal_mode = delete", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return copy;
}

// Mail writing the store on a connection of its own every `every`: a flag
// changed on one of the newest messages, by one statement that waits for the
// store's lock up to 3 s, with SQLite's own pauses, as the Mail stand-in
// changes it. Each write's wait for the lock is noted apart from its whole
// time (which takes in writing and syncing the files, however busy the disk
// is).
class MailWrites {
public:
    struct Write {
        Steady::time_point start;
        double millis = 0;      // the whole write
        double lockMillis = 0;  // waiting for the lock
        bool passed = false;
        std::string holders;  // when asked: who held the store as it began to wait
    };

    MailWrites(const std::filesystem::path& indexPath, std::chrono::milliseconds every, bool noteHolders = false)
        : indexPath_(indexPath), every_(every), noteHolders_(noteHolders) {
        if (sqlite3_open_v2(indexPath.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            fail("cannot open the index to write it");
        sqlite3_busy_handler(db_, &MailWrites::onBusy, this);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db_, "select ROWID from messages order by ROWID desc limit 2000", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) ids_.push_back(sqlite3_column_int64(st, 0));
        sqlite3_finalize(st);
        if (ids_.empty()) fail("the store has no message to change");
        sqlite3_prepare_v2(db_, "update messages set flagged = 1 - flagged where ROWID = ?1", -1, &update_, nullptr);
        thread_ = std::thread([this] { run(); });
    }
    ~MailWrites() {
        stop();
        sqlite3_finalize(update_);
        sqlite3_close(db_);
    }
    MailWrites(const MailWrites&) = delete;
    MailWrites& operator=(const MailWrites&) = delete;

    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    double cpu() const { return cpu_.load(); }
    std::vector<Write> writes() {
        MutexLock lock(mutex_);
        return writes_;
    }
    // The writes begun from `from` to `to`.
    std::vector<Write> writesBetween(Steady::time_point from, Steady::time_point to) {
        std::vector<Write> out;
        for (const auto& w : writes()) {
            if (w.start >= from && w.start <= to) out.push_back(w);
        }
        return out;
    }

private:
    // SQLite's own busy wait: these pauses, then 100 ms at a time, for 3 s.
    static int onBusy(void* context, int attempt) {
        static constexpr int pausesMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
        auto* self = static_cast<MailWrites*>(context);
        if (attempt == 0 && self->noteHolders_) self->current_.holders = self->lockHolders();
        if (self->current_.lockMillis >= 3000) return 0;
        const int pause = pausesMs[std::min<size_t>(static_cast<size_t>(attempt), std::size(pausesMs) - 1)];
        const auto start = Steady::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        self->current_.lockMillis += millisBetween(start, Steady::now());
        return 1;
    }

    // The processes holding locks on the index file, from /proc/locks.
    std::string lockHolders() const {
        struct stat st {};
        if (::stat(indexPath_.c_str(), &st) != 0) return {};
        char inode[64];
        std::snprintf(inode, sizeof inode, ":%lu ", static_cast<unsigned long>(st.st_ino));
        std::ifstream locks("/proc/locks");
        std::string line, out;
        while (std::getline(locks, line)) {
            if (line.find(inode) == std::string::npos) continue;
            std::istringstream fields(line);
            std::string number, kind, mode, access, pid, file, from, to;
            fields >> number >> kind >> mode >> access >> pid >> file >> from >> to;
            out += " " + pid + ":" + access + "@" + from;
        }
        return out;
    }

    void run() {
        std::mt19937_64 random(7);
        auto next = Steady::now();
        while (!stopping_) {
            const double cpuBefore = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            current_ = Write{};
            current_.start = Steady::now();
            sqlite3_bind_int64(update_, 1, ids_[random() % ids_.size()]);
            current_.passed = sqlite3_step(update_) == SQLITE_DONE;
            sqlite3_reset(update_);
            current_.millis = millisBetween(current_.start, Steady::now());
            {
                MutexLock lock(mutex_);
                writes_.push_back(current_);
            }
            cpu_ = cpu_.load() + cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpuBefore;
            // The pace a person's Mail keeps: a write that waited long is
            // not made up for by others at once.
            next = std::max(next + every_, Steady::now());
            while (!stopping_ && Steady::now() < next)
                std::this_thread::sleep_for(
                    std::min<Steady::duration>(std::chrono::milliseconds(20), next - Steady::now()));
        }
    }

    std::filesystem::path indexPath_;
    std::chrono::milliseconds every_;
    bool noteHolders_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* update_ = nullptr;
    std::vector<int64_t> ids_;
    Write current_;  // the write under way, on the writing thread
    Mutex mutex_;
    std::vector<Write> writes_ GUARDED_BY(mutex_);
    std::atomic<double> cpu_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The waits of a set of writes: for the lock, and whole.
struct WaitFigures {
    size_t count = 0;
    size_t refused = 0;
    double longestLock = 0, medianLock = 0, longest = 0;
};

inline WaitFigures figuresOf(const std::vector<MailWrites::Write>& writes) {
    WaitFigures f;
    std::vector<double> locks;
    for (const auto& w : writes) {
        ++f.count;
        if (!w.passed) ++f.refused;
        locks.push_back(w.lockMillis);
        f.longest = std::max(f.longest, w.millis);
    }
    if (locks.empty()) return f;
    std::sort(locks.begin(), locks.end());
    f.longestLock = locks.back();
    f.medianLock = locks[locks.size() / 2];
    return f;
}

}  // namespace corvane::bench
