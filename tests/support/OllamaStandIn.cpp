/*
 * Serves scripted HTTP replies on the loopback address, with control over timing, broken output
 * and endings. The accept thread gives each connection its own thread running serve, which reads
 * one request, records it, picks a reply through replyFor and sends it with play. Scripts,
 * recorded requests and counters share mutex_, and changed_ wakes tests waiting on them. The stop
 * pipe is part of the polls that wait for clients, so stop can end delays and hanging replies
 * early. Scripting may go on while the server runs, since replies are looked up per request.
 */
#include "OllamaStandIn.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace corvane::testing {

namespace {
namespace OllamaStandIn_cpp {

using Clock = std::chrono::steady_clock;

// Forms the lookup key, adding a missing leading slash: "GET" with "api/tags" gives "GET
// /api/tags". With an empty method the result starts with a space, which callers wanting just the
// path cut off with substr(1).
std::string key(const std::string& method, const std::string& path) {
    std::string p = path.empty() || path.front() != '/' ? "/" + path : path;
    return method + " " + p;
}

std::string lowercase(std::string s) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 can be in a plain char.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns writing to a client that has gone into an ordinary error. Otherwise
        // SIGPIPE would end the whole test process.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace OllamaStandIn_cpp
}  // namespace

// ---------------------------------------------------------------- replies

OllamaStandIn::Reply OllamaStandIn::Reply::json(const Json& body, int status) {
    return text(body.dump(), status, "application/json; charset=utf-8");
}

OllamaStandIn::Reply OllamaStandIn::Reply::text(std::string body, int status, std::string contentType) {
    Reply r;
    r.status = status;
    r.contentType = std::move(contentType);
    r.body.push_back({Milliseconds(0), std::move(body)});
    return r;
}

// The pause comes before each line, the first included: three lines with a pause of 50 ms take at
// least 150 ms.
OllamaStandIn::Reply OllamaStandIn::Reply::lines(const std::vector<Json>& values, Milliseconds pause) {
    std::vector<std::string> texts;
    for (const auto& v : values) texts.push_back(v.dump());
    Reply r = rawLines(texts, pause);
    r.contentType = "application/x-ndjson";
    return r;
}

// Lines go out unchecked, so a test can place broken JSON in the middle of an otherwise proper
// stream.
OllamaStandIn::Reply OllamaStandIn::Reply::rawLines(const std::vector<std::string>& lines, Milliseconds pause) {
    Reply r;
    r.streamed = true;
    r.contentType = "application/x-ndjson";
    for (const auto& line : lines) r.body.push_back({pause, line + "\n"});
    return r;
}

OllamaStandIn::Reply OllamaStandIn::Reply::notHTTP(std::string bytes) {
    Reply r;
    r.raw = std::move(bytes);
    return r;
}

OllamaStandIn::Reply OllamaStandIn::Reply::rawBytes(std::string bytes) { return notHTTP(std::move(bytes)); }

// Sends the head once and then the piece over and over, for tests of how much a client accepts
// before it gives up; bodyBytesSent tells how far it got.
OllamaStandIn::Reply OllamaStandIn::Reply::endless(std::string head, std::string piece) {
    Reply r;
    r.streamed = true;
    r.body.push_back({Milliseconds(0), std::move(head)});
    r.endlessPiece = std::move(piece);
    return r;
}

// The delay passes before the first byte, status line included, so the client sees a server that
// has accepted the connection but stays silent.
OllamaStandIn::Reply& OllamaStandIn::Reply::after(Milliseconds d) {
    delay = d;
    return *this;
}

// Works for replies of fixed length too, because play adds up all pieces before it writes
// Content-Length.
OllamaStandIn::Reply& OllamaStandIn::Reply::then(std::string bytes, Milliseconds pause) {
    body.push_back({pause, std::move(bytes)});
    return *this;
}

OllamaStandIn::Reply& OllamaStandIn::Reply::thenHang() {
    hang = true;
    return *this;
}

OllamaStandIn::Json OllamaStandIn::chatLine(const std::string& content, bool done) {
    return {{"model", "qwen3:8b"},
            {"created_at", "2026-12-13T08:00:00Z"},
            {"message", {{"role", "assistant"}, {"content", content}}},
            {"done", done}};
}

OllamaStandIn::Json OllamaStandIn::toolCallLine(const std::string& tool, const Json& arguments,
                                                const std::string& content) {
    Json line = chatLine(content);
    line["message"]["tool_calls"] = Json::array({{{"function", {{"name", tool}, {"arguments", arguments}}}}});
    return line;
}

OllamaStandIn::Reply OllamaStandIn::jsonAnswer(const std::string& content) {
    Json reply = chatLine(content, true);
    reply["done_reason"] = "stop";
    return Reply::json(reply);
}

OllamaStandIn::Json OllamaStandIn::Request::json() const {
    // Broken text gives a discarded value instead of an exception. replyFor relies on this:
    // is_object is false for it, so a bad body is handled like a missing model name.
    return Json::parse(body, nullptr, /*allow_exceptions=*/false);
}

// ---------------------------------------------------------------- life

OllamaStandIn::OllamaStandIn(uint16_t port) {
    // Made first, since both the accept thread and the connection threads poll its read end.
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("stand-in: pipe failed");
    listenFD_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFD_ < 0) throw std::runtime_error("stand-in: socket failed");
    int yes = 1;
    ::setsockopt(listenFD_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With port 0 the system chooses a free port, and getsockname reads back which one it was for
    // baseURL.
    addr.sin_port = htons(port);
    if (::bind(listenFD_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFD_, 64) != 0)
        throw std::runtime_error("stand-in: cannot listen on the loopback address");
    socklen_t len = sizeof addr;
    ::getsockname(listenFD_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket already listens and port_ is set. A client can connect as soon
    // as the constructor returns.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

OllamaStandIn::~OllamaStandIn() {
    stop();
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

// The order matters. The accept thread is joined before the connection threads are collected, so
// none can be added afterwards, and the listening socket is closed when nobody polls it any more.
// The joins happen outside the lock because serve needs mutex_ to finish. A second call, such as
// the destructor's after a test's own, returns at once.
void OllamaStandIn::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
    }
    // The pipe is never read, so it stays readable and wakes every wait.
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(stopPipe_[1], &byte, 1);
    if (acceptThread_.joinable()) acceptThread_.join();
    ::close(listenFD_);
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(connections_);
    }
    for (auto& t : threads) t.join();
    changed_.notify_all();
}

std::string OllamaStandIn::baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void OllamaStandIn::acceptLoop() {
    while (true) {
        pollfd fds[2] = {{listenFD_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before the listening socket, so a connection still waiting when stop is called
        // is not accepted.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listenFD_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        // Counted before the thread exists, so waitUntilNoConnections cannot see zero while an
        // accepted connection is about to be served. Finished threads stay in connections_ until
        // stop joins them.
        ++open_;
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

// ---------------------------------------------------------------- scripting

void OllamaStandIn::on(const std::string& method, const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    // A later call for the same method and path replaces the earlier reply.
    standing_[OllamaStandIn_cpp::key(method, path)] = std::move(reply);
}

void OllamaStandIn::once(const std::string& method, const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    queued_[OllamaStandIn_cpp::key(method, path)].push_back(std::move(reply));
}

void OllamaStandIn::setModels(std::vector<Model> models) {
    // Built before the lock is taken; models_ and tags_ then change together, so the tag list and
    // the show answers describe the same models.
    Reply tags = tagsOf(models);
    std::lock_guard lock(mutex_);
    models_ = std::move(models);
    tags_ = std::move(tags);
}

OllamaStandIn::Reply OllamaStandIn::tagsOf(const std::vector<Model>& models) {
    Json rows = Json::array();
    for (const auto& m : models) {
        Json row = {{"name", m.name}, {"model", m.name}, {"modified_at", "2026-12-01T10:00:00Z"}};
        // Fields without a value are left out of the row instead of being sent as null.
        if (m.size) row["size"] = *m.size;
        if (m.parameterSize) row["details"] = {{"format", "gguf"}, {"parameter_size", *m.parameterSize}};
        if (m.remoteModel) row["remote_model"] = *m.remoteModel;
        rows.push_back(std::move(row));
    }
    return Reply::json({{"models", rows}});
}

void OllamaStandIn::onShow(const std::string& model, Reply reply) {
    std::lock_guard lock(mutex_);
    shows_[model] = std::move(reply);
}

std::vector<OllamaStandIn::Request> OllamaStandIn::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<OllamaStandIn::Request> OllamaStandIn::requests(std::string_view path) const {
    std::string wanted = OllamaStandIn_cpp::key("", std::string(path)).substr(1);
    std::lock_guard lock(mutex_);
    std::vector<Request> out;
    for (const auto& r : requests_)
        if (r.path == wanted) out.push_back(r);
    return out;
}

// Counts the requests recorded since the start, not since this call: after two chats, waiting for
// the next one needs a count of 3. False means the limit passed first.
bool OllamaStandIn::waitForRequests(std::string_view path, size_t count, Milliseconds limit) const {
    std::string wanted = OllamaStandIn_cpp::key("", std::string(path)).substr(1);
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        return static_cast<size_t>(std::count_if(requests_.begin(), requests_.end(),
                                                 [&](const Request& r) { return r.path == wanted; })) >= count;
    });
}

size_t OllamaStandIn::peakServing(std::string_view path) const {
    std::lock_guard lock(mutex_);
    // The path is compared as it stood in the request line, without the slash that requests and
    // waitForRequests would add.
    auto it = peakServing_.find(std::string(path));
    return it == peakServing_.end() ? 0 : it->second;
}

// Counts body content alone, without headers or chunk framing. Replies given as raw bytes are not
// included.
size_t OllamaStandIn::bodyBytesSent() const { return bodyBytesSent_.load(); }

size_t OllamaStandIn::openConnections() const {
    std::lock_guard lock(mutex_);
    return open_;
}

bool OllamaStandIn::waitUntilNoConnections(Milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return open_ == 0; });
}

// Looks in three places in turn: replies queued with once, the standing reply set with on, then
// the built-in answers. With one queued reply and a standing one for the same key, the first
// request gets the queued reply and later ones the standing reply.
OllamaStandIn::Reply OllamaStandIn::replyFor(const Request& request) {
    std::string k = OllamaStandIn_cpp::key(request.method, request.path);
    std::lock_guard lock(mutex_);
    if (auto q = queued_.find(k); q != queued_.end() && !q->second.empty()) {
        Reply r = std::move(q->second.front());
        q->second.pop_front();
        return r;
    }
    if (auto s = standing_.find(k); s != standing_.end()) return s->second;

    if (k == "GET /api/version") return Reply::json({{"version", "0.12.6"}});
    if (k == "GET /api/tags") return tags_;
    if (k == "POST /api/show") {
        Json body = request.json();
        std::string name = body.is_object() && body.contains("model") && body["model"].is_string()
                               ? body["model"].get<std::string>()
                               : "";
        // A reply set with onShow wins over the entry in models_, so a test can make show fail for
        // a model that the tag list still offers.
        if (auto s = shows_.find(name); s != shows_.end()) return s->second;
        for (const auto& m : models_) {
            // Names must match in full, tag included: "qwen3" does not find "qwen3:8b".
            if (m.name != name) continue;
            Json show = {{"details", {{"format", "gguf"}}}};
            if (m.capabilities) show["capabilities"] = *m.capabilities;
            return Reply::json(show);
        }
        return Reply::json({{"error", "model '" + name + "' not found"}}, 404);
    }
    return Reply::text("404 page not found", 404);
}

// ---------------------------------------------------------------- serving

bool OllamaStandIn::waitWhileOpen(int fd, Milliseconds d) const {
    auto deadline = OllamaStandIn_cpp::Clock::now() + d;
    while (true) {
        auto left = std::chrono::duration_cast<Milliseconds>(deadline - OllamaStandIn_cpp::Clock::now()).count();
        // True means the time has passed with the client still there. A pause of zero ends here at
        // once, without a look at the socket.
        if (left <= 0) return true;
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // One poll lasts at most 60 seconds and the loop takes up the rest, so the 24 hours of a
        // hanging reply pass in many short waits.
        int timeout = static_cast<int>(std::min<long long>(left, 60'000));
        int n = ::poll(fds, 2, timeout);
        if (n < 0 && errno != EINTR) return false;
        if (fds[1].revents) return false;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[512];
            // Reading is how a closed client is noticed, as a closed connection makes the socket
            // readable with 0 bytes. It also empties the socket, so leftover input does not wake
            // the next poll again.
            ssize_t got = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (got == 0) return false;  // the client closed its end
            if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
            // Anything else the client sends is ignored.
        }
    }
}

bool OllamaStandIn::readRequest(int fd, Request& request) const {
    std::string data;
    size_t headerEnd;
    char buf[4096];
    auto readMore = [&]() -> bool {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // The 10 seconds apply to each wait for more bytes, not to the whole request. Silence, a
        // closed client and stop all give up the request.
        if (::poll(fds, 2, 10'000) <= 0 || fds[1].revents) return false;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        data.append(buf, static_cast<size_t>(n));
        return true;
    };
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos)
        if (!readMore()) return false;

    std::string head = data.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    size_t sp1 = requestLine.find(' ');
    // If no first space was found, sp1 + 1 wraps round to 0 and the search simply finds nothing
    // again, so testing both afterwards is enough.
    size_t sp2 = requestLine.find(' ', sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
    request.method = requestLine.substr(0, sp1);
    // For "POST /api/chat HTTP/1.1" the spaces are at 4 and 14, so this takes 9 characters from
    // position 5, which is "/api/chat".
    request.path = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(pos, end - pos);
        pos = end + 2;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        // Names are stored in lower case so that the lookup of content-length works however the
        // client spells it. A repeated header keeps its last value.
        request.headers[OllamaStandIn_cpp::lowercase(line.substr(0, colon))] = value;
    }
    // Without a Content-Length the body is taken to be empty. A value that is no number makes
    // stoull throw, and the connection is then closed with no reply and no recorded request.
    size_t length = 0;
    if (auto it = request.headers.find("content-length"); it != request.headers.end()) {
        try {
            length = static_cast<size_t>(std::stoull(it->second));
        } catch (const std::exception&) {
            return false;
        }
    }
    // The last read may have brought part of the body along with the headers; what follows the
    // blank line is kept as its beginning.
    data.erase(0, headerEnd + 4);
    while (data.size() < length)
        if (!readMore()) return false;
    request.body = data.substr(0, length);
    return true;
}

bool OllamaStandIn::play(int fd, const Reply& reply, const std::function<void()>& finishing) const {
    if (!waitWhileOpen(fd, reply.delay)) return false;
    // Raw replies bypass the status line, headers and chunking. Pieces added with then still
    // follow, each after its pause, but hang and endlessPiece have no effect here.
    if (reply.raw) {
        if (!OllamaStandIn_cpp::sendAll(fd, *reply.raw)) return false;
        for (const auto& piece : reply.body) {
            if (!waitWhileOpen(fd, piece.pause) || !OllamaStandIn_cpp::sendAll(fd, piece.bytes)) return false;
        }
        return true;
    }

    std::string head =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + OllamaStandIn_cpp::reason(reply.status) + "\r\n";
    head += "Content-Type: " + reply.contentType + "\r\n";
    head += "Connection: close\r\n";
    if (reply.streamed) {
        head += "Transfer-Encoding: chunked\r\n";
    } else {
        size_t length = 0;
        for (const auto& p : reply.body) length += p.bytes.size();
        head += "Content-Length: " + std::to_string(length) + "\r\n";
    }
    head += "\r\n";
    if (!OllamaStandIn_cpp::sendAll(fd, head)) return false;

    auto sendPiece = [&](const std::string& bytes) {
        bool sent;
        if (reply.streamed) {
            char size[32];
            // A chunk starts with its size in hexadecimal: 26 bytes are announced as "1a".
            std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
            sent = OllamaStandIn_cpp::sendAll(fd, std::string(size) + bytes + "\r\n");
        } else {
            sent = OllamaStandIn_cpp::sendAll(fd, bytes);
        }
        if (sent) bodyBytesSent_ += bytes.size();
        return sent;
    };
    for (size_t i = 0; i < reply.body.size(); ++i) {
        const auto& piece = reply.body[i];
        if (!waitWhileOpen(fd, piece.pause)) return false;
        // The request stops counting as served just before its last piece goes out. A client may
        // send its next request the moment it has that piece, and peakServing would otherwise
        // report two at once for a client that works one by one. Endless and hanging replies go on
        // after their last piece, so they are excluded.
        if (i + 1 == reply.body.size() && !reply.endlessPiece && !reply.hang) finishing();
        // A chunk of size 0 marks the end of a chunked body, so an empty piece must not be sent;
        // it serves as a pause.
        if (piece.bytes.empty()) continue;
        if (!sendPiece(piece.bytes)) return false;
    }
    if (reply.endlessPiece) {
        // Until the client goes away (a send then fails) or the stand-in stops.
        for (;;) {
            pollfd fds[2] = {{fd, POLLOUT, 0}, {stopPipe_[0], POLLIN, 0}};
            // Waiting for room in the socket before sending lets stop interrupt the stream while a
            // client reads slowly. A client that takes nothing for 60 seconds ends it too.
            if (::poll(fds, 2, 60'000) <= 0 || fds[1].revents || !(fds[0].revents & POLLOUT)) return false;
            if (!sendPiece(*reply.endlessPiece)) return false;
        }
    }
    // Returns before the closing chunk below, so a streamed reply that hangs stays visibly
    // unfinished to the client.
    if (reply.hang) return waitWhileOpen(fd, std::chrono::hours(24));
    if (reply.streamed) return OllamaStandIn_cpp::sendAll(fd, "0\r\n\r\n");
    return true;
}

void OllamaStandIn::serve(int fd) {
    Request request;
    if (readRequest(fd, request)) {
        {
            std::lock_guard lock(mutex_);
            // Recorded and announced before a reply is chosen, so waitForRequests can return while
            // the answer is still being delayed. That lets a test cancel or stop in the middle of
            // a request.
            requests_.push_back(request);
        }
        changed_.notify_all();
        Reply reply = replyFor(request);
        {
            std::lock_guard lock(mutex_);
            // Counting starts before play, so a reply's delay belongs to the time it is being
            // served.
            size_t& now = ++serving_[request.path];
            peakServing_[request.path] = std::max(peakServing_[request.path], now);
        }
        bool finished = false;
        auto finishing = [&] {
            // Play may already have called this, and serve calls it again for replies that ended
            // early or have no pieces. The flag keeps the counter from going down twice.
            if (finished) return;
            finished = true;
            std::lock_guard lock(mutex_);
            --serving_[request.path];
        };
        const bool played = play(fd, reply, finishing);
        finishing();
        if (played) {
            // Let the client read to the end and close first, so that it never
            // sees a reset.
            ::shutdown(fd, SHUT_WR);
            waitWhileOpen(fd, Milliseconds(2000));
        }
    }
    ::close(fd);
    {
        // Lowered after the socket is closed, so an openConnections of zero means that the
        // descriptors are released as well.
        std::lock_guard lock(mutex_);
        --open_;
    }
    changed_.notify_all();
}

}  // namespace corvane::testing
