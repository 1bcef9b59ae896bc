#include "MCPTransport.hpp"

#include <fcntl.h>
#include <poll.h>
#ifdef __linux__
#include <sys/epoll.h>
#endif
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "Diagnostics.hpp"

namespace corvane::mcp {

Logger::Logger(std::string label, Level minimum) : label_(std::move(label)), minimum_(minimum) {}

void Logger::log(Level level, std::string_view message) const {
    if (level < minimum_) return;
    std::string out;
    out.reserve(label_.size() + message.size() + 3);
    out += label_;
    out += ": ";
    for (char c : message) {
        unsigned char u = static_cast<unsigned char>(c);
        out += (u < 0x20 || u == 0x7f) ? ' ' : c;
    }
    out += '\n';
    diagnostics::raw(out);
}

namespace {
namespace MCPTransport_cpp {

std::string errnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace MCPTransport_cpp
}  // namespace

int claimStandardOutput() {
    int channel = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (channel < 0) throw std::system_error(errno, std::generic_category(), "standard output");
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (devNull >= 0) {
            ::dup2(devNull, STDOUT_FILENO);
            ::close(devNull);
        }
    }
    return channel;
}

StdioTransport::StdioTransport(Logger logger, int inputFD, int outputFD, size_t maxLineBytes, Waiting waiting)
    : logger_(std::move(logger)), inputFD_(inputFD), outputFD_(outputFD), maxLineBytes_(maxLineBytes) {
    if (::fcntl(inputFD_, F_GETFD) < 0) throw std::system_error(errno, std::generic_category(), "input descriptor");
    if (::fcntl(outputFD_, F_GETFD) < 0) throw std::system_error(errno, std::generic_category(), "output descriptor");
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
#ifdef __linux__
    // One epoll set that every waiting thread waits on. epoll_wait wakes one of
    // the threads for each event, and the input, armed for one event at a time,
    // goes to one thread until its turn ends. The wake-up pipe stays ready once
    // written, so it reaches every thread.
    if (waiting == Waiting::exclusive) {
        epollFD_ = ::epoll_create1(EPOLL_CLOEXEC);
        epoll_event input{};
        input.events = EPOLLIN | EPOLLONESHOT;
        input.data.fd = inputFD_;
        epoll_event wakeUp{};
        wakeUp.events = EPOLLIN;
        wakeUp.data.fd = wakeRead_;
        if (epollFD_ >= 0 && (::epoll_ctl(epollFD_, EPOLL_CTL_ADD, inputFD_, &input) != 0 ||
                              ::epoll_ctl(epollFD_, EPOLL_CTL_ADD, wakeRead_, &wakeUp) != 0)) {
            // A regular file, for one, cannot be watched: take turns.
            ::close(epollFD_);
            epollFD_ = -1;
        }
    }
#else
    (void)waiting;
#endif
#ifdef F_SETPIPE_SZ
    // An answer of a few hundred kilobytes then goes into the pipe at once,
    // instead of in 64 KB turns each waiting for the client to read. Where the
    // system refuses, the pipe keeps its size.
    struct stat output {};
    if (::fstat(outputFD_, &output) == 0 && S_ISFIFO(output.st_mode)) ::fcntl(outputFD_, F_SETPIPE_SZ, 1 << 20);
#endif

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
}

StdioTransport::~StdioTransport() {
    if (epollFD_ >= 0) ::close(epollFD_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
}

void StdioTransport::interrupt() {
    interrupted_ = true;
    { MutexLock lock(turnMutex_); }
    turnFree_.notify_all();
    writeWakeUp();
}

void StdioTransport::writeWakeUp() {
    char byte = 1;
    while (::write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
    }
}

bool StdioTransport::awaitTurn() { return epollFD_ >= 0 ? awaitTurnTogether() : awaitTurnInLine(); }

bool StdioTransport::awaitTurnTogether() {
#ifdef __linux__
    for (;;) {
        if (interrupted_) return false;
        epoll_event event{};
        int ready = ::epoll_wait(epollFD_, &event, 1, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            logger_.error("mcp: waiting for input failed: " + MCPTransport_cpp::errnoText(errno));
            inputArrived(true);
            return true;
        }
        if (ready == 0) continue;
        if (event.data.fd == wakeRead_) {
            // Pass the wake-up on, in case the system woke only this thread.
            writeWakeUp();
            return false;
        }
        inputArrived();
        return true;
    }
#else
    return false;
#endif
}

bool StdioTransport::awaitTurnInLine() {
    {
        MutexLock lock(turnMutex_);
        turnFree_.wait(lock, [this]() REQUIRES(turnMutex_) { return !turnTaken_ || interrupted_; });
        if (interrupted_) return false;
        turnTaken_ = true;
    }
    for (;;) {
        pollfd fds[2] = {{inputFD_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            logger_.error("mcp: waiting for input failed: " + MCPTransport_cpp::errnoText(errno));
            inputArrived(true);
            return true;
        }
        if (fds[1].revents != 0) {
            endTurn();
            return false;
        }
        if (fds[0].revents == 0) continue;
        inputArrived();
        return true;
    }
}

void StdioTransport::inputArrived(bool failed) {
    MutexLock lock(inputMutex_);
    if (failed) {
        inputEnded_ = true;
    } else {
        readable_ = true;
    }
}

void StdioTransport::endTurn() {
    if (epollFD_ < 0) {
        {
            MutexLock lock(turnMutex_);
            turnTaken_ = false;
        }
        turnFree_.notify_one();
        return;
    }
#ifdef __linux__
    {
        MutexLock lock(inputMutex_);
        if (inputEnded_) return;  // nothing more will come
    }
    // Armed again, the input wakes one waiting thread as soon as more comes (at
    // once when some already has).
    epoll_event input{};
    input.events = EPOLLIN | EPOLLONESHOT;
    input.data.fd = inputFD_;
    if (::epoll_ctl(epollFD_, EPOLL_CTL_MOD, inputFD_, &input) != 0) {
        // Nothing more could be read: the waiting threads stop.
        logger_.error("mcp: waiting for input failed: " + MCPTransport_cpp::errnoText(errno));
        interrupt();
    }
#endif
}

void StdioTransport::readInput() {
    if (head_ > 0) {
        buffer_.erase(0, head_);
        scanned_ -= head_;
        head_ = 0;
    }
    readable_ = false;
    char chunk[65536];
    // The input was reported ready and only the holder of the turn reads, so
    // this read does not wait.
    ssize_t n = ::read(inputFD_, chunk, sizeof chunk);
    if (n > 0) {
        // Whatever more is waiting makes a turn of its own, so that a turn's
        // calls never wait behind a long stream of input.
        buffer_.append(chunk, static_cast<size_t>(n));
        return;
    }
    if (n == 0) {
        inputEnded_ = true;
        return;
    }
    if (errno == EINTR) {
        readable_ = true;
        return;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    logger_.error("mcp: reading input failed: " + MCPTransport_cpp::errnoText(errno));
    inputEnded_ = true;
}

Transport::Received StdioTransport::next(std::string& line) {
    MutexLock lock(inputMutex_);
    auto take = [&](size_t end, size_t next) REQUIRES(inputMutex_) {
        line.assign(buffer_, head_, end - head_);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        head_ = next;
        scanned_ = next;
    };
    for (;;) {
        if (interrupted_) return Received::end;
        size_t pos = buffer_.find('\n', scanned_);
        if (pos != std::string::npos) {
            if (skipping_) {
                skipping_ = false;
                head_ = scanned_ = pos + 1;
                return Received::tooLong;
            }
            take(pos, pos + 1);
            return Received::line;
        }
        scanned_ = buffer_.size();
        if (buffer_.size() - head_ > maxLineBytes_) {
            // Too long to be a message: drop what came so far and the rest of
            // the line as it arrives.
            skipping_ = true;
            buffer_.clear();
            head_ = scanned_ = 0;
        }
        if (inputEnded_) {
            if (skipping_) {
                skipping_ = false;
                return Received::tooLong;
            }
            if (head_ < buffer_.size()) {
                // The last line had no line feed; it still counts.
                take(buffer_.size(), buffer_.size());
                return Received::line;
            }
            return Received::end;
        }
        if (!readable_) return Received::none;
        readInput();
    }
}

bool StdioTransport::writeLine(std::span<const std::string_view> parts) {
    // The parts and the line end go out together, without copying them into
    // a buffer of their own first.
    static const char lineEnd = '\n';
    constexpr size_t maxParts = 8;
    iovec vector[maxParts + 1];
    if (parts.size() > maxParts) {
        std::string line;
        for (auto part : parts) line += part;
        std::string_view whole = line;
        return writeLine(std::span(&whole, 1));
    }
    int count = 0;
    for (auto part : parts) vector[count++] = {const_cast<char*>(part.data()), part.size()};
    vector[count++] = {const_cast<char*>(&lineEnd), 1};
    iovec* part = vector;
    while (count > 0) {
        if (part->iov_len == 0) {
            ++part;
            --count;
            continue;
        }
        ssize_t n = ::writev(outputFD_, part, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd out{outputFD_, POLLOUT, 0};
                ::poll(&out, 1, -1);
                continue;
            }
            logger_.error("mcp: writing output failed: " + MCPTransport_cpp::errnoText(errno) +
                          "; further output is dropped");
            return false;
        }
        auto written = static_cast<size_t>(n);
        while (count > 0 && written >= part->iov_len) {
            written -= part->iov_len;
            ++part;
            --count;
        }
        if (count > 0) {
            part->iov_base = static_cast<char*>(part->iov_base) + written;
            part->iov_len -= written;
        }
    }
    return true;
}

bool StdioTransport::send(std::span<const std::string_view> parts) {
    MutexLock lock(writeMutex_);
    if (outputGone_) return false;
    if (!writeLine(parts)) outputGone_ = true;
    return !outputGone_;
}

}  // namespace corvane::mcp
