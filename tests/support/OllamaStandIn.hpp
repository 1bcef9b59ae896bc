#pragma once
// A stand-in for the local model server: an HTTP server on a loopback port of
// its own, scripted per test. It answers "api/version", "api/tags" and
// "api/show" from a list of models by default, and every route can be given
// scripted replies: status codes, delays, line streams sent piece by piece
// with pauses, error lines, malformed bodies, a reply that is not HTTP, and a
// connection that stays open and silent.
//
// Each connection carries one request and is served on a thread of its own;
// a wait inside a reply ends as soon as the client goes away or the stand-in
// stops, so a test can check that a client left no connection behind.
//
//     OllamaStandIn server;
//     server.setModels({{"qwen3:8b", 5'200'000'000, "8.2B", {{"completion", "tools"}}}});
//     server.once("POST", "/api/chat", Reply::lines({
//         OllamaStandIn::toolCallLine("list_inbox", {{"limit", 5}}),
//         OllamaStandIn::chatLine("", true)}));
//     server.on("POST", "/api/chat", Reply::lines({OllamaStandIn::chatLine("Two new messages.", true)}));
//     Ollama::Client client(server.baseURL());
//     server.on("GET", "/api/tags", Reply::endless(R"({"models":[)", R"({"name":"m"},)"));  // never ends

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace corvane::testing {

class OllamaStandIn {
public:
    using Json = nlohmann::json;
    using Milliseconds = std::chrono::milliseconds;

    // One scripted reply.
    struct Reply {
        struct Piece {
            Milliseconds pause{0};  // before the piece is sent
            std::string bytes;
        };

        int status = 200;
        std::string contentType = "application/json; charset=utf-8";
        Milliseconds delay{0};    // before anything is sent
        std::vector<Piece> body;  // sent in order
        bool streamed = false;    // chunked transfer encoding, as the server streams lines
        bool hang = false;        // after the body, stay open and silent (no end of stream)
        // After the body, this piece again and again for as long as the client
        // reads (the stream never ends by itself).
        std::optional<std::string> endlessPiece;
        std::optional<std::string> raw;  // sent as they are in place of an HTTP reply, before the body's pieces

        // A whole JSON body.
        static Reply json(const Json& body, int status = 200);
        // A whole body of any text.
        static Reply text(std::string body, int status, std::string contentType = "text/plain; charset=utf-8");
        // A line stream: each value on a line of its own, each after the pause.
        static Reply lines(const std::vector<Json>& values, Milliseconds pause = Milliseconds(0));
        // A line stream of texts sent as they are, each followed by a line break.
        static Reply rawLines(const std::vector<std::string>& lines, Milliseconds pause = Milliseconds(0));
        // Bytes that are not an HTTP reply, then the connection closes.
        static Reply notHTTP(std::string bytes);
        // Bytes sent as they are in place of the reply the stand-in writes
        // (a hand-made head, say), then the pieces added with then, each
        // after its pause; then the connection closes.
        static Reply rawBytes(std::string bytes);
        // A stream that begins with head and then repeats piece without end.
        static Reply endless(std::string head, std::string piece);

        // Waits this long before answering (a wait that outlasts the client is a hang).
        Reply& after(Milliseconds d);
        // Adds bytes to the body, sent after the pause.
        Reply& then(std::string bytes, Milliseconds pause = Milliseconds(0));
        // Keeps the connection open and silent after the body.
        Reply& thenHang();
    };

    // Lines and replies of the chat endpoint, as the server writes them.
    // One streamed chat line with a text piece.
    static Json chatLine(const std::string& content, bool done = false);
    // One streamed chat line that asks for one tool call.
    static Json toolCallLine(const std::string& tool, const Json& arguments, const std::string& content = "");
    // The unstreamed reply of a chat in JSON format whose answer is this content.
    static Reply jsonAnswer(const std::string& content);

    // One installed model as the tag list and the model description show it.
    struct Model {
        std::string name;
        std::optional<int64_t> size;
        std::optional<std::string> parameterSize;
        // None: the description has no "capabilities" key.
        std::optional<std::vector<std::string>> capabilities;
        std::optional<std::string> remoteModel;

        Model(std::string name, std::optional<int64_t> size = std::nullopt,
              std::optional<std::string> parameterSize = std::nullopt,
              std::optional<std::vector<std::string>> capabilities = std::vector<std::string>{"completion"},
              std::optional<std::string> remoteModel = std::nullopt)
            : name(std::move(name)),
              size(size),
              parameterSize(std::move(parameterSize)),
              capabilities(std::move(capabilities)),
              remoteModel(std::move(remoteModel)) {}
    };

    // One request as it arrived.
    struct Request {
        std::string method;
        std::string path;                            // with a leading "/"
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;

        // The body as JSON (discarded when it is not JSON).
        Json json() const;
    };

    // On a port the system picks. A given port (the local model server's own)
    // only inside a network of the test's own (inPrivateNetwork), where no
    // other program can hold it.
    explicit OllamaStandIn(uint16_t port = 0);
    ~OllamaStandIn();
    OllamaStandIn(const OllamaStandIn&) = delete;
    OllamaStandIn& operator=(const OllamaStandIn&) = delete;

    // "http://127.0.0.1:" and the port.
    std::string baseURL() const;
    uint16_t port() const { return port_; }

    // Every request for method and path gets this reply from now on.
    void on(const std::string& method, const std::string& path, Reply reply);
    // The next request for method and path gets this reply; queued replies go
    // first, in order, before the standing one.
    void once(const std::string& method, const std::string& path, Reply reply);
    // The installed models: "GET /api/tags" lists them, "POST /api/show"
    // describes them (404 for a name not listed). The list's reply is made
    // here, on the test's thread: made at each request, a long one took the
    // stand-in seconds in an instrumented build on a busy machine, which the
    // client under test counted against its own time-out.
    void setModels(std::vector<Model> models);
    // The description of one model, in place of the one built from its entry.
    void onShow(const std::string& model, Reply reply);

    std::vector<Request> requests() const;
    std::vector<Request> requests(std::string_view path) const;
    // Waits until count requests for path have arrived; false after limit.
    bool waitForRequests(std::string_view path, size_t count, Milliseconds limit) const;

    // Client connections not yet closed.
    size_t openConnections() const;
    // The most requests for path served at once so far.
    size_t peakServing(std::string_view path) const;
    // The body bytes sent so far, all replies together.
    size_t bodyBytesSent() const;
    // Waits until no client connection is open; false after limit.
    bool waitUntilNoConnections(Milliseconds limit) const;

    // Ends every wait, closes every connection and stops listening. The
    // destructor does it too.
    void stop();

private:
    void acceptLoop();
    void serve(int fd);
    Reply replyFor(const Request& request);
    static Reply tagsOf(const std::vector<Model>& models);
    // Waits d while the client stays and the stand-in runs; false when either ends.
    bool waitWhileOpen(int fd, Milliseconds d) const;
    bool readRequest(int fd, Request& request) const;
    // Plays the reply; finishing runs once, just before its last bytes go out
    // (so that a client that has the whole reply never sees it still served).
    bool play(int fd, const Reply& reply, const std::function<void()>& finishing) const;

    int listenFD_ = -1;
    int stopPipe_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<std::thread> connections_;
    size_t open_ = 0;
    std::map<std::string, size_t> serving_;
    std::map<std::string, size_t> peakServing_;
    mutable std::atomic<size_t> bodyBytesSent_{0};
    std::vector<Request> requests_;
    std::map<std::string, Reply> standing_;
    std::map<std::string, std::deque<Reply>> queued_;
    std::vector<Model> models_;
    Reply tags_ = tagsOf({});
    std::map<std::string, Reply> shows_;
};

}  // namespace corvane::testing
