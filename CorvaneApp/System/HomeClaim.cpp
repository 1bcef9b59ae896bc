#include "HomeClaim.hpp"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "AppLog.hpp"

namespace corvane::app {

namespace {
namespace HomeClaim_cpp {

// The home this process holds, for a relaunch to let go of.
HomeClaim* held = nullptr;

// The most a request or an answer holds; a peer that sends more is no start
// of this app.
constexpr size_t longestLine = 64;
// How long a peer may keep a connection without its request.
constexpr int requestWait = 10'000;

int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return int(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// A descriptor closed when it goes.
struct Descriptor {
    int fd;
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

}  // namespace HomeClaim_cpp
}  // namespace

HomeClaim::HomeClaim(std::filesystem::path folder, QObject* parent) : QObject(parent), folder_(std::move(folder)) {
    std::error_code ignored;
    std::filesystem::create_directories(folder_, ignored);
    name_ = socketName(folder_);
}

HomeClaim::~HomeClaim() {
    letGo();
    if (HomeClaim_cpp::held == this) HomeClaim_cpp::held = nullptr;
}

QString HomeClaim::socketName(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, error);
    if (error) canonical = std::filesystem::absolute(folder, error).lexically_normal();
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(canonical.string()), QCryptographicHash::Sha256)
            .toHex()
            .left(32);
    // The user's own runtime folder where the session has one; else the
    // temporary folder, where the socket is the user's alone.
    QString sockets = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (sockets.isEmpty() || !QFileInfo(sockets).isDir()) sockets = QDir::tempPath();
    return sockets + QStringLiteral("/corvane-") + QString::fromLatin1(digest);
}

bool HomeClaim::lock() {
    if (lock_ >= 0) return true;
    const std::filesystem::path file = folder_ / "app.lock";
    const auto fault = [&](const std::string& reason) {
        lockFault_ = true;
        AppLog::shared()->error("this home cannot be held for one app: " + file.string() + ": " + reason);
        return false;
    };
    // Only a file of its own: a link lying there is not followed (a dangling
    // one would make its target), and a pipe or a device is not waited on.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) return fault(errno == ELOOP ? "it is a link" : std::strerror(errno));
    struct stat st {};
    const bool told = ::fstat(fd, &st) == 0;
    if (!told || !S_ISREG(st.st_mode)) {
        const std::string reason = told ? "it is not a regular file" : std::strerror(errno);
        ::close(fd);
        return fault(reason);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        lock_ = fd;
        return true;
    }
    const int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK) return fault(std::strerror(error));
    return false;
}

HomeClaim::Outcome HomeClaim::claim(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (lock()) {
            // The process's own claim is its first.
            if (!HomeClaim_cpp::held) HomeClaim_cpp::held = this;
            return Outcome::holds;
        }
        // No lock at all: this app runs as it would alone, and leaves the
        // socket's name to whoever listens on it.
        if (lockFault_) return Outcome::holds;
        if (askToShow(deadline)) return Outcome::handedOver;
        if (std::chrono::steady_clock::now() >= deadline) return Outcome::unanswered;
        // The app that holds the home is starting and not listening yet, or
        // ending: ask again in a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool HomeClaim::askToShow(std::chrono::steady_clock::time_point deadline) const {
    const QByteArray path = QFile::encodeName(name_);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const HomeClaim_cpp::Descriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.fd < 0) return false;
    // Refused or missing while the app is not listening yet.
    if (::connect(socket.fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return false;
    // Only the user's own app is asked: a socket another user put under the
    // name in a shared temporary folder answers nothing this start trusts.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(socket.fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) return false;
    const std::string_view request = showRequest;
    if (::send(socket.fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return false;
    std::string answer;
    while (answer.find('\n') == std::string::npos && answer.size() <= HomeClaim_cpp::longestLine) {
        pollfd readable{socket.fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, HomeClaim_cpp::millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[HomeClaim_cpp::longestLine];
        const ssize_t got = ::read(socket.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        answer.append(buffer, size_t(got));
    }
    return answer == shownAnswer;
}

void HomeClaim::serve(std::function<void()> onShow) {
    onShow_ = std::move(onShow);
    serving_ = true;
    if (lock_ >= 0) listen();
}

void HomeClaim::listen() {
    if (server_) return;
    // Held here, a socket under the name is a crashed app's.
    QLocalServer::removeServer(name_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name_)) {
        AppLog::shared()->error("a later start on this home cannot hand over to this app: " +
                                server_->errorString().toStdString());
        server_.reset();
        return;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, &HomeClaim::answer);
}

void HomeClaim::answer() {
    while (QLocalSocket* socket = server_ ? server_->nextPendingConnection() : nullptr) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(HomeClaim_cpp::requestWait, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (size_t(socket->bytesAvailable()) > HomeClaim_cpp::longestLine) socket->abort();
                return;
            }
            if (socket->readLine(qint64(HomeClaim_cpp::longestLine) + 1) != showRequest) {
                socket->abort();
                return;
            }
            AppLog::shared()->notice("a later start on this home handed over to this app");
            if (onShow_) onShow_();
            socket->write(shownAnswer);
            socket->disconnectFromServer();
        });
    }
}

void HomeClaim::letGo() {
    if (server_) {
        server_->close();
        server_.reset();
    }
    if (lock_ >= 0) {
        ::close(lock_);
        lock_ = -1;
    }
}

void HomeClaim::letGoForNewInstance() {
    if (HomeClaim_cpp::held) HomeClaim_cpp::held->letGo();
}

void HomeClaim::takeBackAfterFailedStart() {
    HomeClaim* home = HomeClaim_cpp::held;
    if (home && home->lock() && home->serving_) home->listen();
}

}  // namespace corvane::app
