/*
 * Runs a scripted HTTP responder on sockets. An acceptor thread hands each connection to a worker,
 * which reads one request, records it, takes the next queued reply or else the fallback, and sends
 * it. One mutex guards the queue, the fallback, the records, the worker list and the stop flag,
 * while condition variables wake delayed replies at shutdown and tests waiting for arrivals. The
 * destructor must stop and join all threads before Impl goes away, since they hold a raw pointer
 * to it.
 */
#include "KestrelStandIn.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <stdexcept>

// A plain socket server rather than an HTTP library: the stand-in must see each
// request exactly as sent, header values included (libraries trim them).

namespace corvane::testing {

struct KestrelStandIn::Impl {
    int listener = -1;
    int port = 0;
    std::thread acceptor;
    std::vector<std::thread> workers;
    mutable std::mutex mutex;
    std::condition_variable stopping;
    mutable std::condition_variable arrived;
    bool stopped = false;
    std::deque<Reply> queue;
    Reply fallback{200, answer("person", 0.9, 0.5, 0.5, 1), {}, {}};
    std::vector<Recorded> recorded;

    bool pause(std::chrono::milliseconds d) {
        std::unique_lock lock(mutex);
        return !stopping.wait_for(lock, d, [&] { return stopped; });
    }

    bool isStopped() {
        std::lock_guard lock(mutex);
        return stopped;
    }

    static bool sendAll(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client
            // that hung up into an error return instead of a SIGPIPE that could end the test
            // process.
            ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    }

    // Reads one request; false when the connection ended first.
    bool readRequest(int fd, Recorded& out) {
        std::string data;
        char buf[4096];
        size_t headerEnd = std::string::npos;
        size_t contentLength = 0;
        while (true) {
            if (headerEnd == std::string::npos) {
                // Searches everything received so far, because the blank line may be split across
                // two reads.
                headerEnd = data.find("\r\n\r\n");
                if (headerEnd != std::string::npos) {
                    auto head = data.substr(0, headerEnd);
                    size_t lineEnd = head.find("\r\n");
                    auto requestLine = head.substr(0, lineEnd);
                    auto sp1 = requestLine.find(' ');
                    auto sp2 = requestLine.find(' ', sp1 + 1);
                    out.method = requestLine.substr(0, sp1);
                    // For "POST /v1/verdictor HTTP/1.1" the spaces are at 4 and 18, so the path is
                    // the 13 characters from 5.
                    out.path = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
                    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
                    while (pos < head.size()) {
                        size_t end = head.find("\r\n", pos);
                        if (end == std::string::npos) end = head.size();
                        auto line = head.substr(pos, end - pos);
                        auto colon = line.find(':');
                        if (colon != std::string::npos) {
                            auto name = line.substr(0, colon);
                            auto value = line.substr(colon + 1);
                            if (!value.empty() && value[0] == ' ') value.erase(0, 1);  // the one separator space
                            out.headers.emplace(name, value);
                        }
                        pos = end + 2;
                    }
                    auto length = out.header("Content-Length");
                    // Without a Content-Length the body counts as empty and the request is
                    // complete at the blank line.
                    contentLength = length.empty() ? 0 : std::stoul(length);
                }
            }
            // The 4 is the blank line's "\r\n\r\n": with headerEnd 100 and a length of 20, 124
            // bytes must have arrived.
            if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength) {
                out.body = data.substr(headerEnd + 4, contentLength);
                return true;
            }
            pollfd p{fd, POLLIN, 0};
            // The 100 ms timeout lets a worker on a silent connection notice a stop; a blocking
            // recv would keep the destructor waiting.
            if (::poll(&p, 1, 100) == 0) {
                if (isStopped()) return false;
                continue;
            }
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            data.append(buf, static_cast<size_t>(n));
        }
    }

    void serve(int fd) {
        Recorded request;
        if (!readRequest(fd, request)) {
            ::close(fd);
            return;
        }
        Reply reply;
        {
            // Recording and choosing the reply share one lock, so the nth recorded request gets
            // the nth reply queued beforehand. This comes before the delay, so waitForRequests can
            // return while the replies are still held back.
            std::lock_guard lock(mutex);
            recorded.push_back(request);
            arrived.notify_all();
            if (!queue.empty()) {
                reply = queue.front();
                queue.pop_front();
            } else {
                reply = fallback;
            }
        }
        if (reply.delay.count() > 0 && !pause(reply.delay)) {
            ::close(fd);
            return;
        }
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Reply\r\n";
        // HTTP allows no body with these statuses, so reply.body is ignored for them.
        bool noBody = reply.status == 204 || reply.status == 304;
        if (!noBody)
            head += "Content-Type: application/json\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        if (sendAll(fd, head) && !noBody) {
            if (reply.trickle.count() == 0) {
                sendAll(fd, reply.body);
            } else {
                // The full Content-Length has already gone out, so the client keeps waiting for
                // the rest. The pause precedes each byte, the first included: 10 bytes at 100 ms
                // take about a second.
                for (char c : reply.body)
                    if (!pause(reply.trickle) || !sendAll(fd, std::string_view(&c, 1))) break;
            }
        }
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }
};

std::string KestrelStandIn::Recorded::header(const std::string& name) const {
    auto lower = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    // An absent header and an empty one both give an empty string.
    for (const auto& [k, v] : headers)
        if (lower(k) == lower(name)) return v;
    return {};
}

KestrelStandIn::KestrelStandIn() : impl_(std::make_unique<Impl>()) {
    auto* impl = impl_.get();
    impl->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (impl->listener < 0 || ::bind(impl->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(impl->listener, 64) != 0)
        throw std::runtime_error("stand-in cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(impl->listener, reinterpret_cast<sockaddr*>(&addr), &len);
    impl->port = ntohs(addr.sin_port);
    impl->acceptor = std::thread([impl] {
        while (!impl->isStopped()) {
            pollfd p{impl->listener, POLLIN, 0};
            // Waking every 50 ms is how this loop sees the stop flag, as nothing else interrupts
            // the poll.
            if (::poll(&p, 1, 50) <= 0) continue;
            int fd = ::accept4(impl->listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(impl->mutex);
            impl->workers.emplace_back([impl, fd] { impl->serve(fd); });
        }
    });
}

KestrelStandIn::~KestrelStandIn() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopped = true;
    }
    impl_->stopping.notify_all();
    // The acceptor is joined first so that no worker can be added after the list is taken.
    if (impl_->acceptor.joinable()) impl_->acceptor.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(impl_->mutex);
        // Workers lock this mutex themselves, so joining them while holding it would deadlock; the
        // list is moved out and joined unlocked.
        workers.swap(impl_->workers);
    }
    for (auto& w : workers) w.join();
    ::close(impl_->listener);
}

std::string KestrelStandIn::url() const { return origin() + "/v1/verdictor"; }

std::string KestrelStandIn::origin() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void KestrelStandIn::enqueue(Reply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->queue.push_back(std::move(reply));
}

void KestrelStandIn::setDefault(Reply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->fallback = std::move(reply);
}

std::vector<KestrelStandIn::Recorded> KestrelStandIn::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded;
}

size_t KestrelStandIn::requestCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->recorded.size();
}

bool KestrelStandIn::waitForRequests(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    // Counts requests since construction, not since this call, so it returns at once if enough
    // have already arrived.
    return impl_->arrived.wait_for(lock, limit, [&] { return impl_->recorded.size() >= count; });
}

std::string KestrelStandIn::answer(const std::string& kind, double kindConfidence, double needsReply, double action,
                                   double urgency) {
    // The double braces matter: {{"noul", x}} becomes an object with one key, whereas {"noul", x}
    // would become a two-element array.
    nlohmann::json a = {{"answers",
                         {{"kind", {{"choice", kind}, {"confidence", kindConfidence}}},
                          {"needs_reply", {{"noul", needsReply}}},
                          {"action_required", {{"noul", action}}},
                          {"urgency", {{"score", urgency}}}}}};
    return a.dump();
}

}  // namespace corvane::testing
