#include "LoopbackProbe.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>

#include "Mutex.hpp"

namespace corvane::http {

namespace {
namespace LoopbackProbe_cpp {

using SteadyClock = std::chrono::steady_clock;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number of 1 to digits digits, at most max.
std::optional<unsigned> number(std::string_view text, size_t digits, unsigned max) {
    if (text.empty() || text.size() > digits || !std::all_of(text.begin(), text.end(), isDigit)) return std::nullopt;
    unsigned value = 0;
    for (char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > max) return std::nullopt;
    return value;
}

// 127.0.0.0/8 written as four decimal numbers.
bool isLoopbackQuad(std::string_view host) {
    unsigned parts = 0;
    while (true) {
        const size_t dot = host.find('.');
        const auto part = number(host.substr(0, dot), 3, 255);
        if (!part || (parts == 0 && *part != 127)) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
    }
    return parts == 4;
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Lets a cancellation end the probe's wait at once. The token's callback may
// run after the probe has returned, so it reaches the pipe only through this.
struct Waker {
    Mutex mutex;
    int fd GUARDED_BY(mutex) = -1;
};

// One probe: a socket, the time it may take and what wakes it early.
class Probe {
public:
    Probe(const ProbeLimits& limits, CancelToken* cancel)
        : deadline_(SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(limits.time)),
          cancel_(cancel) {}

    ~Probe() {
        if (cancel_ && callbackID_ != 0) cancel_->removeCallback(callbackID_);
        if (waker_) {
            MutexLock lock(waker_->mutex);
            waker_->fd = -1;
        }
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // Makes the token's cancellation wake the waits; false when it cannot.
    bool watchCancel() {
        if (!cancel_) return true;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        wakeRead_ = std::make_unique<Descriptor>(ends[0]);
        wakeWrite_ = std::make_unique<Descriptor>(ends[1]);
        waker_ = std::make_shared<Waker>();
        {
            MutexLock lock(waker_->mutex);
            waker_->fd = ends[1];
        }
        callbackID_ = cancel_->onCancel([waker = waker_] {
            MutexLock lock(waker->mutex);
            if (waker->fd < 0) return;
            const char byte = 1;
            while (::write(waker->fd, &byte, 1) < 0 && errno == EINTR) {
            }
        });
        return true;
    }

    // Waits until fd is ready for events; false when the time runs out, the
    // token is cancelled or the wait fails.
    bool wait(int fd, short events) {
        for (;;) {
            if (cancel_ && cancel_->isCancelled()) return false;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - SteadyClock::now()).count();
            if (left <= 0) return false;
            pollfd fds[2] = {{fd, events, 0}, {wakeRead_ ? wakeRead_->get() : -1, POLLIN, 0}};
            const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, INT_MAX)));
            if (ready < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            if (fds[1].revents != 0) return false;
            if (fds[0].revents != 0) return true;
        }
    }

private:
    SteadyClock::time_point deadline_;
    CancelToken* cancel_;
    std::unique_ptr<Descriptor> wakeRead_, wakeWrite_;
    std::shared_ptr<Waker> waker_;
    size_t callbackID_ = 0;
};

// How far the head at the start of data goes: its length with the empty line
// that ends it, 0 while that line has not come. Lines end in a line feed,
// with or without a carriage return before it.
size_t headLength(std::string_view data) {
    size_t lineStart = 0;
    for (size_t at = data.find('\n'); at != std::string_view::npos; at = data.find('\n', lineStart)) {
        const std::string_view line = data.substr(lineStart, at - lineStart);
        lineStart = at + 1;
        if (line.empty() || line == "\r") return lineStart;
    }
    return 0;
}

enum class StatusLine { partial, valid, invalid };

// Whether data begins as an HTTP status line does ("HTTP/1.1 200 OK",
// "HTTP/2 404"), and its code.
StatusLine statusLine(std::string_view data, unsigned& code) {
    constexpr std::string_view version = "HTTP/";
    const std::string_view start = data.substr(0, version.size());
    if (start != version.substr(0, start.size())) return StatusLine::invalid;
    const size_t end = data.find('\n');
    if (end == std::string_view::npos) return StatusLine::partial;
    std::string_view line = data.substr(version.size(), end - version.size());
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The version: a digit, and a dot and a digit after it at most.
    if (line.empty() || !isDigit(line[0])) return StatusLine::invalid;
    size_t at = 1;
    if (at + 1 < line.size() && line[at] == '.' && isDigit(line[at + 1])) at += 2;
    if (at >= line.size() || line[at] != ' ') return StatusLine::invalid;
    const std::string_view rest = line.substr(at + 1);
    const auto status = number(rest.substr(0, 3), 3, 999);
    if (!status || *status < 100 || (rest.size() > 3 && rest[3] != ' ')) return StatusLine::invalid;
    code = *status;
    return StatusLine::valid;
}

}  // namespace LoopbackProbe_cpp
}  // namespace

std::optional<LoopbackTarget> loopbackTarget(std::string_view url) {
    using LoopbackProbe_cpp::number;
    constexpr std::string_view scheme = "http://";
    if (url.substr(0, scheme.size()) != scheme) return std::nullopt;
    // Only what a request line carries as it is: printable ASCII, no fragment.
    if (!std::all_of(url.begin(), url.end(), [](char c) { return c > ' ' && c < 0x7f && c != '#'; }))
        return std::nullopt;
    std::string_view rest = url.substr(scheme.size());
    const size_t authorityEnd = rest.find_first_of("/?");
    LoopbackTarget target;
    target.authority = std::string(rest.substr(0, authorityEnd));
    std::string_view authority = target.authority;
    std::string_view port;
    if (authority.substr(0, 1) == "[") {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos || authority.substr(1, close - 1) != "::1") return std::nullopt;
        target.ipv6 = true;
        target.host = "::1";
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else {
        const size_t colon = authority.find(':');
        const std::string_view host = authority.substr(0, colon);
        if (!LoopbackProbe_cpp::isLoopbackQuad(host)) return std::nullopt;
        target.host = std::string(host);
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (!port.data()) {
        target.port = 80;
    } else if (const auto value = number(port, 5, 65535); value && *value > 0) {
        target.port = static_cast<uint16_t>(*value);
    } else {
        return std::nullopt;
    }
    const std::string_view path = authorityEnd == std::string_view::npos ? "" : rest.substr(authorityEnd);
    target.path = path.substr(0, 1) == "/" ? std::string(path) : "/" + std::string(path);
    return target;
}

bool answersHTTP(const LoopbackTarget& target, const ProbeLimits& limits, CancelToken* cancel) {
    using namespace LoopbackProbe_cpp;
    if (cancel && cancel->isCancelled()) return false;
    Probe probe(limits, cancel);
    if (!probe.watchCancel()) return false;

    sockaddr_storage address{};
    socklen_t addressLength = 0;
    if (target.ipv6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(target.port);
        if (::inet_pton(AF_INET6, target.host.c_str(), &in6->sin6_addr) != 1) return false;
        addressLength = sizeof(sockaddr_in6);
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(target.port);
        if (::inet_pton(AF_INET, target.host.c_str(), &in4->sin_addr) != 1) return false;
        addressLength = sizeof(sockaddr_in);
    }
    const Descriptor connection(::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (connection.get() < 0) return false;
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), addressLength) != 0) {
        if (errno != EINPROGRESS && errno != EINTR) return false;
        if (!probe.wait(connection.get(), POLLOUT)) return false;
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(connection.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return false;
    }

    const std::string request = "GET " + target.path + " HTTP/1.1\r\nHost: " + target.authority +
                                "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
    for (size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(connection.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!probe.wait(connection.get(), POLLOUT)) return false;
        } else {
            return false;
        }
    }

    // The heads as they come, up to the bound; what follows the last is never read.
    std::string heads;
    size_t received = 0;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::recv(connection.get(), chunk, std::min(sizeof chunk, limits.headBytes + 1 - received), 0);
        if (n == 0) {
            // Ended early: a whole status line of an answer still is one.
            unsigned code = 0;
            return statusLine(heads, code) == StatusLine::valid && (code >= 200 || code == 101);
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            if (!probe.wait(connection.get(), POLLIN)) return false;
            continue;
        }
        received += static_cast<size_t>(n);
        heads.append(chunk, static_cast<size_t>(n));
        for (;;) {
            unsigned code = 0;
            const StatusLine line = statusLine(heads, code);
            if (line == StatusLine::invalid) return false;
            const size_t length = line == StatusLine::valid ? headLength(heads) : 0;
            if (length == 0) break;
            // An informational head comes before the answer's own.
            if (code >= 200 || code == 101) return true;
            heads.erase(0, length);
            if (heads.empty()) break;
        }
        if (received > limits.headBytes) return false;
    }
}

}  // namespace corvane::http
