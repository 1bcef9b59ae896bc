#pragma once
// A small HTTP client over libcurl, shared by the local model server client and
// the Kestrel client. Each request uses its own transfer, so calls from many
// threads run in parallel.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CancelToken.hpp"
#include "Error.hpp"
#include "Timestamp.hpp"

namespace corvane::http {

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The most the whole exchange may take, in seconds; none for no limit.
    std::optional<double> totalTimeout;
    // A transfer that receives nothing for this long fails; none for no limit.
    std::optional<double> idleTimeout;
    // The most seconds the connection may take to open.
    std::optional<double> connectTimeout;
    // A response body longer than this stops the transfer (Response::tooLarge).
    size_t maxResponseBytes = static_cast<size_t>(-1);
    // Ends the transfer early when cancelled.
    CancelToken* cancel = nullptr;
};

struct Response {
    long status = 0;
    std::string body;
    bool tooLarge = false;
};

// A failure of the transport: no connection, a time-out, a cancelled transfer,
// a TLS failure. code() is the platform's numeric error code (negative, in the
// style of the Mac's URL loading errors: -1001 timed out, -999 cancelled, ...).
class TransportError : public Error {
public:
    TransportError(int code, std::string message) : code_(code), message_(std::move(message)) {}
    int code() const { return code_; }
    bool isTimeout() const { return code_ == -1001; }
    bool isCancelled() const { return code_ == -999; }
    std::string description() const override { return message_; }

private:
    int code_;
    std::string message_;
};

// Sends a request and reads the whole response. Throws TransportError.
Response send(const Request& request);

// Sends a request and hands the body to onData in pieces, in order, as they
// arrive. Returning false from onData ends the transfer quietly. The returned
// response has an empty body. Throws TransportError.
Response stream(const Request& request, const std::function<bool(std::string_view)>& onData);

// The platform-style code of a libcurl result code (CURLcode).
int platformCode(int curlCode);

// Sets up the HTTP library for the whole process, once, whoever comes first;
// every user of the library calls it before its first transfer.
void globalInit();

// True for http(s) URLs whose host is a loopback address (127.0.0.0/8, ::1, localhost).
bool isLoopbackURL(std::string_view url);

// The one connection policy of every request the system makes (Kestrel, the
// local model server, downloads), set on a libcurl easy handle for the URL it
// will fetch: the proxy the environment names, as the system's own tools read
// it (https_proxy, http_proxy, all_proxy and no_proxy), for every host but
// this machine's loopback addresses, which are always reached directly.
void applyConnectionPolicy(void* curlEasyHandle, std::string_view url);

// What a transfer may do beyond the policy every transfer follows.
struct TransferLimits {
    // The schemes the address may use, in libcurl's spelling ("http,https").
    const char* protocols = "http,https";
    // How many redirects are followed, each to an HTTPS address only; 0 follows none.
    long maxRedirects = 0;
    // Seconds, as in Request; none for no limit.
    std::optional<double> totalTimeout;
    std::optional<double> connectTimeout;
    std::optional<double> idleTimeout;
};

// Sets up a libcurl easy handle for a transfer from url: the address, the
// schemes and redirects allowed, TLS with the peer's certificate and host name
// checked, the connection policy above, the time-outs (a millisecond at the
// least; less than a byte a second for the whole idle time counts as stalled)
// and no signals, so that transfers run on any thread. Every transfer of the
// system is set up here.
void applyTransferPolicy(void* curlEasyHandle, std::string_view url, const TransferLimits& limits);

}  // namespace corvane::http
