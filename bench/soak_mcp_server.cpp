// A long mixed session against the built corvane-mcp, watching its memory and
// threads: every reading tool, the actions through the Mail stand-in, send
// requests the stand-in's dialog cancels, protocol faults (garbage, messages
// nested far past the limit, over-long lines), cancelled calls, and bursts of
// calls sent while no answer is read. When nothing else listens on the local
// model server's port, a hostile stand-in answers there, by turns well, without
// end, nested 50,000 deep, with hundreds of models and with verdicts that never
// end, and waiting_on_you and digest meet it.
//
//   bench_soak_mcp_server [--minutes M] [--messages N] [--home DIR] [--server PATH] [--seed S]
//
// The server's resident memory and thread count are sampled every 5 s. The run
// passes (exit status 0) when every request got its answer and the memory of
// the last third of the run stays within 10% (at least 8 MB) of the most the
// middle third used: flat, once allocator and caches have settled. A server
// built with AddressSanitizer keeps freed memory in quarantine for a while;
// the run starts it with a small quarantine (ASAN_OPTIONS) so that the figure
// is the server's own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchStore.hpp"
#include "Json.hpp"
#include "support/ServerSession.hpp"

using namespace corvane;
namespace fs = std::filesystem;
using json::Json;
using Steady = std::chrono::steady_clock;
using namespace corvane::bench;

namespace {
namespace soak_mcp_server_cpp {

// How long the session waits for an answer before it gives up.
constexpr std::chrono::minutes answerWait{5};

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// ---------------------------------------------------------------- hostile model server

// Answers HTTP on 127.0.0.1:11434, one thread per connection, each /api/tags
// and /api/chat by the next of its ways.
class HostileModelServer {
public:
    bool start() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int yes = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(11434);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_, 64) != 0) {
            ::close(listen_);
            return false;
        }
        std::thread([this] { acceptLoop(); }).detach();
        return true;
    }

private:
    void acceptLoop() {
        for (;;) {
            int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::thread([this, fd] { serve(fd); }).detach();
        }
    }

    static constexpr std::string_view head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
    static bool whole(int fd, const std::string& body) {
        return sendAll(fd, std::string(head) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    static void endless(int fd, const std::string& start, const std::string& piece) {
        if (!sendAll(fd, std::string(head) + "Transfer-Encoding: chunked\r\n\r\n")) return;
        auto chunk = [&](const std::string& bytes) {
            char size[32];
            std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
            return sendAll(fd, std::string(size) + bytes + "\r\n");
        };
        if (!chunk(start)) return;
        while (chunk(piece)) {
        }
    }

    void serve(int fd) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return (void)::close(fd);
            request.append(buffer, static_cast<size_t>(n));
        }
        const std::string line = request.substr(0, request.find("\r\n"));
        std::string piece;
        if (line.rfind("GET /api/version", 0) == 0) {
            whole(fd, R"({"version":"0.12.6"})");
        } else if (line.rfind("GET /api/tags", 0) == 0) {
            switch (tags_++ % 4) {
                case 0:
                    whole(fd, R"({"models":[{"name":"soak:8b","size":1000}]})");
                    break;
                case 1:
                    while (piece.size() < 65536) piece += R"({"name":"m","size":1},)";
                    endless(fd, R"({"models":[)", piece);
                    break;
                case 2:
                    whole(fd, R"({"models":[],"x":)" + std::string(50'000, '[') + std::string(50'000, ']') + "}");
                    break;
                default: {
                    std::string rows = R"({"name":"soak:8b","size":2000})";
                    for (int i = 0; i < 300; ++i) rows += R"(,{"name":"other)" + std::to_string(i) + R"(","size":1})";
                    whole(fd, R"({"models":[)" + rows + "]}");
                }
            }
        } else if (line.rfind("POST /api/show", 0) == 0) {
            whole(fd, request.find("soak:8b") != std::string::npos ? R"({"capabilities":["completion","tools"]})"
                                                                   : R"({"capabilities":["completion"]})");
        } else if (line.rfind("POST /api/chat", 0) == 0) {
            switch (chats_++ % 3) {
                case 0:
                    whole(fd, R"({"message":{"role":"assistant","content":"{\"kind\":\"person\",\"needs_reply\":0.8,)"
                              R"(\"urgency\":1,\"action_required\":0.5}"},"done":true})");
                    break;
                case 1:
                    whole(fd, R"({"message":{"role":"assistant","content":"{}"},"x":)" + std::string(10'000, '[') +
                                  std::string(10'000, ']') + "}");
                    break;
                default:
                    endless(fd, R"({"message":{"role":"assistant","content":")", std::string(65536, 'w'));
            }
        } else {
            whole(fd, R"({"error":"not found"})");
        }
        ::shutdown(fd, SHUT_WR);
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        ::close(fd);
    }

    int listen_ = -1;
    std::atomic<unsigned> tags_{0};
    std::atomic<unsigned> chats_{0};
};

struct Sample {
    double minutes;
    long rssKB;
    long threads;
    long requests;
};

Sample sampleOf(pid_t pid, double minutes, long requests) {
    const auto status = statusOf(pid);
    return {minutes, status.rssKB, status.threads, requests};
}

}  // namespace soak_mcp_server_cpp
}  // namespace

int main(int argc, char** argv) {
    double minutes = 10;
    bench::SessionOptions session(2000);
    unsigned seed = 1;
    for (bench::Arguments args(argc, argv); args.next();) {
        if (session.take(args)) continue;
        if (args.is("--minutes")) {
            minutes = std::atof(args.value().c_str());
        } else if (args.is("--seed")) {
            seed = static_cast<unsigned>(std::atoi(args.value().c_str()));
        } else {
            fail("unknown argument " + args.current());
        }
    }
    session.prepare();
    const fs::path& home = session.home;
    // The send dialog: the stand-in answers Cancel, so nothing is ever sent.
    const fs::path mailData = MailIndex::Location::forHome(home).mailRoot / "MailData";
    std::ofstream(mailData / "Dialog.standin.json") << R"({"answer": "Cancel"})";

    soak_mcp_server_cpp::HostileModelServer model;
    const bool hostile = model.start();
    std::printf("hostile local model server: %s\n", hostile ? "on 127.0.0.1:11434" : "port taken, not used");

    ServerProcess process(session.server, home, "quarantine_size_mb=8:detect_leaks=0");
    long requests = 0;
    int64_t nextID = 1;
    // Sends a request made for a new id and reads its answer.
    auto exchange = [&](const std::function<std::string(int64_t id)>& make) {
        const int64_t id = nextID++;
        process.send(make(id));
        ++requests;
        return process.answerTo(id, soak_mcp_server_cpp::answerWait);
    };
    exchange([](int64_t id) { return requestLine(id, "initialize", initializeParams("corvane-soak")); });
    process.notify("notifications/initialized");

    auto text = [](const Json& answer) { return answer["result"]["content"][0]["text"].get<std::string>(); };
    const Json accounts =
        *json::parse(text(exchange([](int64_t id) { return toolCallLine(id, "list_accounts", Json::object()); })));
    if (!accounts.is_array() || accounts.empty()) fail("the sample store has no accounts");
    std::vector<std::string> addresses;
    for (const auto& a : accounts) addresses.push_back(a["address"].get<std::string>());
    std::vector<std::pair<std::string, int64_t>> known;  // account and message id, from list_inbox

    std::mt19937 random(seed);
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    const std::string deep = std::string(5'000'000, '[') + std::string(5'000'000, ']');
    const std::string longLine(70u << 20, 'z');  // past the line limit of 64 MB

    std::vector<soak_mcp_server_cpp::Sample> samples;
    const auto start = Steady::now();
    auto elapsed = [&] { return std::chrono::duration<double, std::ratio<60>>(Steady::now() - start).count(); };
    double nextSample = 0;
    long faults = 0, errors = 0;
    while (elapsed() < minutes) {
        if (elapsed() >= nextSample) {
            samples.push_back(soak_mcp_server_cpp::sampleOf(process.pid(), elapsed(), requests));
            const auto& s = samples.back();
            std::printf("%6.2f min  %7.1f MB  %3ld threads  %7ld requests\n", s.minutes, s.rssKB / 1024.0, s.threads,
                        s.requests);
            std::fflush(stdout);
            nextSample += 1.0 / 12;  // every 5 s
        }
        const size_t what = pick(100);
        Json answer;
        const std::string account = addresses[pick(addresses.size())];
        auto tool = [&](std::string name, Json arguments) {
            return exchange([&](int64_t id) { return toolCallLine(id, name, arguments); });
        };
        if (what < 25) {
            answer = tool("list_inbox", {{"limit", 1 + pick(200)}, {"days", 90}});
            if (auto rows = json::parse(text(answer)); rows && rows->is_array()) {
                for (const auto& row : *rows) {
                    if (known.size() < 5000)
                        known.emplace_back(row["account"].get<std::string>(), row["id"].get<int64_t>());
                }
            }
        } else if (what < 40 && !known.empty()) {
            const auto [a, id] = known[pick(known.size())];
            answer = tool(pick(4) == 0 ? "unsubscribe_target" : "read_message", {{"account", a}, {"id", id}});
        } else if (what < 48) {
            answer = tool(pick(2) ? "waiting_on_you" : "digest", Json::object());
        } else if (what < 56) {
            static const char* lists[] = {"waiting_on_them", "list_bulk_senders", "find_attachments", "list_accounts"};
            answer = tool(lists[pick(4)], Json::object());
        } else if (what < 66 && !known.empty()) {
            const auto [a, id] = known[pick(known.size())];
            static const char* actions[] = {"mark_read", "flag_message"};
            answer = tool(actions[pick(2)], {{"account", a}, {"id", id}, {"read", pick(2) == 0}});
        } else if (what < 70) {
            answer =
                tool("request_send",
                     {{"account", account}, {"to", "someone@example.com"}, {"subject", "Soak"}, {"body", "Hello."}});
        } else if (what < 78) {
            // A burst sent while no answer is read, then every answer.
            const size_t burst = 50 + pick(400);
            for (size_t i = 0; i < burst; ++i) process.send(toolCallLine(nextID++, "list_inbox", {{"limit", 50}}));
            for (size_t i = 0; i < burst; ++i) {
                answer = process.nextAnswer(soak_mcp_server_cpp::answerWait);
                if (answer.contains("error")) ++errors;
            }
            requests += static_cast<long>(burst);
            continue;
        } else if (what < 82) {
            // A call withdrawn at once: its answer may or may not come; a ping follows.
            const int64_t withdrawn = nextID++;
            process.send(toolCallLine(withdrawn, "waiting_on_you", Json::object()));
            process.send(json::write(Json{
                {"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", withdrawn}}}}));
            const int64_t ping = nextID++;
            process.send(requestLine(ping, "ping", Json::object()));
            requests += 2;
            answer = process.answerTo(ping, soak_mcp_server_cpp::answerWait);
        } else if (what < 88) {
            static const std::vector<std::string> garbage = {"not json", "{\"jsonrpc\":\"2.0\",\"id\":", "[]", "42"};
            ++faults;
            const std::string& line = pick(2) ? garbage[pick(garbage.size())] : deep;
            process.send(line);
            ++requests;
            answer = process.answerTo(nullptr, soak_mcp_server_cpp::answerWait);
            if (!answer.contains("error")) fail("a fault was answered without an error");
            continue;
        } else if (what < 89) {
            ++faults;
            process.send(longLine);
            ++requests;
            answer = process.answerTo(nullptr, soak_mcp_server_cpp::answerWait);
            if (!answer.contains("error")) fail("an over-long line was answered without an error");
            continue;
        } else {
            const char* method = pick(2) ? "ping" : "tools/list";
            answer = exchange([&](int64_t id) { return requestLine(id, method, Json::object()); });
        }
        if (answer.contains("error")) ++errors;
    }
    samples.push_back(soak_mcp_server_cpp::sampleOf(process.pid(), elapsed(), requests));

    // Flat: the last third no higher than the middle third's most, give or take.
    long middle = 0, last = 0, threadsMost = 0;
    for (const auto& s : samples) {
        threadsMost = std::max(threadsMost, s.threads);
        if (s.minutes >= minutes / 3 && s.minutes < 2 * minutes / 3) middle = std::max(middle, s.rssKB);
        if (s.minutes >= 2 * minutes / 3) last = std::max(last, s.rssKB);
    }
    const long slack = std::max<long>(middle / 10, 8 * 1024);
    std::printf("requests %ld, protocol faults sent %ld, protocol errors to tool calls and pings %ld\n", requests,
                faults, errors);
    std::printf("memory: most in the middle third %.1f MB, in the last third %.1f MB; threads at most %ld\n",
                middle / 1024.0, last / 1024.0, threadsMost);
    const bool flat = last <= middle + slack;
    std::printf("%s\n", flat ? "flat" : "GROWING");
    return flat && errors == 0 ? 0 : 1;
}
