// Times each index operation beside the bare SQL it runs, executed by the
// sqlite3 shell on the same file, on a generated sample store (warm cache).
//
//   bench_mail_index [--messages N] [--home DIR] [--keep]
//
// With --home and an existing store there, that store is used; otherwise one of
// N messages (default 100000) is generated first (only a few message files,
// which the queries never read). Without --home the store goes in a folder of
// the run's own, removed when the run ends unless --keep is given. The bare figure is the shell's time for a
// script that repeats the operation's statements, with bound values written
// in, minus the time of the same shell opening the file and running nothing.

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "BenchStore.hpp"
#include "Generator.hpp"
#include "MailIndex.hpp"

using namespace corvane;
namespace fs = std::filesystem;
using Clock_ = std::chrono::steady_clock;

namespace {
namespace mail_index_cpp {

// Statements run while capturing, with their parameters written in.
bool capturing = false;
std::vector<std::string> captured;

int onTrace(unsigned type, void*, void* p, void*) {
    if (type != SQLITE_TRACE_STMT || !capturing) return 0;
    auto* stmt = static_cast<sqlite3_stmt*>(p);
    if (char* sql = sqlite3_expanded_sql(stmt)) {
        captured.emplace_back(sql);
        sqlite3_free(sql);
    }
    return 0;
}

int traceEveryConnection(sqlite3* db, const char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, onTrace, nullptr);
    return SQLITE_OK;
}

double seconds(Clock_::duration d) { return std::chrono::duration<double>(d).count(); }

// Seconds for one sqlite3 shell run of a script.
double shellRun(const fs::path& db, const fs::path& script) {
    const std::string command = "sqlite3 -readonly '" + db.string() + "' < '" + script.string() + "' > /dev/null 2>&1";
    auto start = Clock_::now();
    int rc = std::system(command.c_str());
    auto elapsed = seconds(Clock_::now() - start);
    if (rc != 0) std::cerr << "corvane: bench: sqlite3 failed on " << script << "\n";
    return elapsed;
}

double bestOf(int runs, const std::function<double()>& fn) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) best = std::min(best, fn());
    return best;
}

struct Operation {
    std::string name;
    std::function<void(MailIndex&)> run;
};

}  // namespace mail_index_cpp
}  // namespace

int main(int argc, char** argv) {
    int64_t messages = 100000;
    fs::path home;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--messages" && i + 1 < argc) {
            messages = std::atoll(argv[++i]);
        } else if (arg == "--home" && i + 1 < argc) {
            home = argv[++i];
        } else if (arg == "--keep") {
            keep = true;
        } else {
            std::cerr << "usage: bench_mail_index [--messages N] [--home DIR] [--keep]\n";
            return 2;
        }
    }
    const bool ownHome = home.empty();
    home = bench::storeHome(home, keep);
    const auto location = MailIndex::Location::forHome(home);

    bench::ensureSampleStore(home, messages);

    // The timed index opens its connection before statements are traced.
    MailIndex index(location);
    index.check();
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(mail_index_cpp::traceEveryConnection));

    const auto accounts = samplestore::sampleAccounts();
    int64_t someMessage = 0;
    {
        auto rows = index.listRecentInbox(accounts[1].id, 1);
        if (!rows.empty()) someMessage = rows[0].id;
    }

    const std::vector<mail_index_cpp::Operation> operations = {
        {"inbox 3 days, 30 rows, 4 accounts",
         [&](MailIndex& ix) {
             for (const auto& a : accounts) ix.listInbox(a.id, 3, 30);
         }},
        {"waiting on you, 30 days", [](MailIndex& ix) { ix.waitingOnYouRows(30, 30); }},
        {"waiting on them, 90 days", [](MailIndex& ix) { ix.waitingOnThem(90, 3, 30); }},
        {"bulk senders, 90 days", [](MailIndex& ix) { ix.bulkSenders(90, 500); }},
        {"bulk senders per account, 90 days", [](MailIndex& ix) { ix.bulkSenderCounts(90); }},
        {"attachments, 365 days", [](MailIndex& ix) { ix.findAttachments("pdf", std::nullopt, 365, 50); }},
        {"storage lookup of one message", [&](MailIndex& ix) { ix.storageMailboxURL(someMessage); }},
    };

    const fs::path scripts = fs::temp_directory_path() / ("corvane-bench-sql-" + std::to_string(::getpid()));
    fs::create_directories(scripts);
    const fs::path empty = scripts / "empty.sql";
    std::ofstream(empty) << "select 1;\n";
    mail_index_cpp::shellRun(location.indexPath, empty);  // warm the cache and the shell
    const double baseline =
        mail_index_cpp::bestOf(5, [&] { return mail_index_cpp::shellRun(location.indexPath, empty); });

    std::printf("\n%-36s %12s %12s %8s\n", "operation", "ours (ms)", "bare (ms)", "ratio");
    for (const auto& op : operations) {
        // Ours: the best average of five batches, after a warm-up.
        op.run(index);
        auto probeStart = Clock_::now();
        op.run(index);
        const double once = std::max(mail_index_cpp::seconds(Clock_::now() - probeStart), 1e-7);
        const int batch = static_cast<int>(std::clamp(0.15 / once, 3.0, 50000.0));
        const double ours = mail_index_cpp::bestOf(5, [&] {
            auto start = Clock_::now();
            for (int i = 0; i < batch; ++i) op.run(index);
            return mail_index_cpp::seconds(Clock_::now() - start) / batch;
        });

        // The same statements, captured from a fresh index and run by the shell.
        mail_index_cpp::captured.clear();
        {
            MailIndex capture(location);
            mail_index_cpp::capturing = true;
            op.run(capture);
            mail_index_cpp::capturing = false;
        }
        // A walk by the index's own SQL function only notes what it keeps for
        // later changes; the shell has no such function.
        std::erase_if(mail_index_cpp::captured,
                      [](const std::string& sql) { return sql.find("corvane_") != std::string::npos; });
        const fs::path script = scripts / "op.sql";
        auto writeScript = [&](int reps) {
            std::ofstream out(script);
            out << "select 1;\n";
            for (int i = 0; i < reps; ++i) {
                for (const auto& sql : mail_index_cpp::captured) out << sql << ";\n";
            }
        };
        // As many repetitions as half a second of the shell's own work: ours
        // may be far quicker than the statements, when it keeps what they read.
        writeScript(1);
        mail_index_cpp::shellRun(location.indexPath, script);
        const double single = std::max(mail_index_cpp::shellRun(location.indexPath, script) - baseline, 1e-5);
        const int shellReps = static_cast<int>(std::clamp(0.5 / single, 1.0, 5000.0));
        writeScript(shellReps);
        mail_index_cpp::shellRun(location.indexPath, script);
        const double bare = std::max(0.0, mail_index_cpp::bestOf(
                                              3, [&] { return mail_index_cpp::shellRun(location.indexPath, script); }) -
                                              baseline) /
                            shellReps;
        std::printf("%-36s %12.3f %12.3f %8.2f   (%zu statements)\n", op.name.c_str(), ours * 1e3, bare * 1e3,
                    bare > 0 ? ours / bare : 0.0, mail_index_cpp::captured.size());
    }
    std::printf("\nshell start-up and open, subtracted: %.3f ms\n", baseline * 1e3);

    fs::remove_all(scripts);
    if (ownHome && keep) std::printf("store kept at %s\n", home.c_str());
    return 0;
}
