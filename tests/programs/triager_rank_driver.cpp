// Ranks a fixed list of rows in a process of its own, so that tests can run
// several rankings against one decision file and one Kestrel stand-in at once.
//
//   triager_rank_driver STORE KESTREL_URL COUNT OUT
//       ranks COUNT rows of the account "acct-1" (ids 1 to COUNT, subjects
//       "Subject 1" ...) with Kestrel consented for that account and no local
//       model, and writes "<rows with a verdict> <rows>" to OUT.

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "Triager.hpp"

using namespace corvane;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: triager_rank_driver STORE KESTREL_URL COUNT OUT\n");
        return 2;
    }
    const std::string account = "acct-1";
    std::vector<WaitingRow> rows;
    int count = std::stoi(argv[3]);
    for (int id = 1; id <= count; ++id) {
        WaitingRow row;
        row.item.messageID = id;
        row.item.accountID = account;
        row.item.subject = "Subject " + std::to_string(id);
        row.item.date = Timestamp(std::chrono::seconds(1'700'000'000 + id));
        row.subject.from = "sender" + std::to_string(id) + "@example.com";
        row.subject.subject = row.item.subject;
        rows.push_back(row);
    }
    auto session = std::make_shared<Kestrel::Session>();
    session->url = argv[2];
    Triager triager(
        Kestrel::Consent("key", {account}), Kestrel::Questions::defaults(), std::make_shared<TriageStore>(argv[1]),
        session, nullptr, [](const std::string&, int64_t) { return std::optional<std::string>(); },
        [] { return std::optional<Ollama::Model>(); }, nullptr, std::chrono::seconds(12));
    auto items = triager.rank(rows);
    size_t decided = 0;
    for (const auto& item : items)
        if (item.triage) ++decided;
    std::ofstream(argv[4]) << decided << " " << items.size() << "\n";
    return 0;
}
