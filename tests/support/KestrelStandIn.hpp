#pragma once
// A stand-in of the remote decision service on a loopback port: it records each
// request byte for byte and answers from a script. Each connection carries one
// request and is served on a thread of its own.
//
//     KestrelStandIn kestrel;
//     kestrel.setDefault({200, KestrelStandIn::answer("person", 0.9, 0.8, 0.2, 1), 30s, {}});  // slow
//     auto session = std::make_shared<Kestrel::Session>();
//     session->url = kestrel.url();
//     ... rank with that session ...
//     ASSERT_TRUE(kestrel.waitForRequests(8, 30s));
//
// It also serves as an HTTP proxy that a client reaches through the usual
// proxy variables: a proxied https request arrives as a CONNECT request whose
// path is the target's host and port, and any reply but 200 refuses the tunnel.

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::testing {

class KestrelStandIn {
public:
    struct Recorded {
        std::string method;
        std::string path;
        std::multimap<std::string, std::string> headers;  // names as sent
        std::string body;
        std::string header(const std::string& name) const;  // first value, case-insensitive name
    };

    struct Reply {
        int status = 200;
        std::string body;
        std::chrono::milliseconds delay{0};  // before anything is sent
        // Send the body a byte at a time with this pause between bytes.
        std::chrono::milliseconds trickle{0};
    };

    KestrelStandIn();
    ~KestrelStandIn();

    // Where the client should send its requests.
    std::string url() const;
    // "http://127.0.0.1:" and the port: the address to name it by as a proxy.
    std::string origin() const;
    // Queues replies; when the queue is empty the default reply is used.
    void enqueue(Reply reply);
    void setDefault(Reply reply);
    std::vector<Recorded> requests() const;
    size_t requestCount() const;
    // Waits until count requests have arrived; false after limit.
    bool waitForRequests(size_t count, std::chrono::milliseconds limit) const;

    // A well-formed answer body.
    static std::string answer(const std::string& kind, double kindConfidence, double needsReply, double action,
                              double urgency);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvane::testing
