/*
 * Runs each HTTP exchange on a fresh libcurl easy handle and turns the outcome into a Response or
 * a thrown TransportError. Both send and stream end in perform, which applies the transfer policy,
 * adds method, body and headers, and gives the callbacks a Transfer on its own stack as their
 * shared state. A transfer cut short by the size limit or by the reader returns normally; other
 * libcurl failures throw. An HTTP error status is no failure here, so callers must look at status
 * themselves.
 */
#include "HttpClient.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace corvane::http {

// Threads that arrive during the first call wait in call_once until the setup is done, so none
// starts a transfer on a half-initialized library.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// TransportError tests for -1001 and -999, so the time-out and cancel rows must keep these values,
// which perform also throws directly. A code without a row becomes -1.
int platformCode(int curlCode) {
    switch (static_cast<CURLcode>(curlCode)) {
        case CURLE_OPERATION_TIMEDOUT:
            return -1001;
        case CURLE_ABORTED_BY_CALLBACK:
            return -999;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return -1002;
        case CURLE_URL_MALFORMAT:
            return -1000;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return -1003;
        case CURLE_COULDNT_CONNECT:
            return -1004;
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
            return -1005;
        case CURLE_SSL_CONNECT_ERROR:
            return -1200;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            return -1202;
        case CURLE_TOO_MANY_REDIRECTS:
            return -1007;
        default:
            return -1;
    }
}

namespace {
namespace HttpClient_cpp {

// Borrows the request and the reader, and lives only as long as perform's call. A null onData
// means that the body is collected in response.
struct Transfer {
    const Request* request;
    const std::function<bool(std::string_view)>* onData = nullptr;
    Response response;
    bool stoppedByReader = false;
    bool idle = false;
};

// libcurl takes any count other than n as a failed write and ends with CURLE_WRITE_ERROR. The flag
// set before each return of 0 tells perform that the stop was deliberate.
size_t onWrite(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->onData) {
        if (!(*t->onData)(std::string_view(data, n))) {
            t->stoppedByReader = true;
            return 0;
        }
        return n;
    }
    // Checked before appending, so the body never passes the limit: with a limit of 10 and 8 bytes
    // held, a piece of 3 is dropped whole, while a piece of 2 still fits.
    if (t->response.body.size() + n > t->request->maxResponseBytes) {
        t->response.tooLarge = true;
        return 0;
    }
    t->response.body.append(data, n);
    return n;
}

// A nonzero result aborts the transfer. libcurl also calls this while no data moves, so a silent
// server does not hold up a cancellation.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->request->cancel && t->request->cancel->isCancelled()) return 1;
    return 0;
}

Response perform(const Request& request, const std::function<bool(std::string_view)>* onData) {
    globalInit();
    if (request.cancel && request.cancel->isCancelled()) throw TransportError(-999, "cancelled");
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw TransportError(-1, "the HTTP client could not start");
    CURL* h = curl.get();
    Transfer transfer{&request, onData, {}, false, false};

    TransferLimits limits;
    limits.totalTimeout = request.totalTimeout;
    limits.connectTimeout = request.connectTimeout;
    limits.idleTimeout = request.idleTimeout;
    applyTransferPolicy(h, request.url, limits);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // An empty POST comes here too, so that it is sent with a length of zero. libcurl does not
    // copy the body, which must stay unchanged until the transfer ends; the explicit size lets it
    // contain zero bytes.
    if (request.method == "POST" || !request.body.empty()) {
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    // CURLOPT_CUSTOMREQUEST changes only the method's name; without this, libcurl would wait for a
    // body that a HEAD answer never has.
    if (request.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);

    struct curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
    // curl adds "Expect: 100-continue" to larger bodies; the services do not expect it.
    headers = curl_slist_append(headers, "Expect:");
    // The handle keeps only a pointer to the list, so this owner must outlive curl_easy_perform.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, curl_slist_free_all);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);

    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    // Progress calls are off by default; without this line onProgress would never run and
    // cancelling would have no effect.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

    CURLcode rc = curl_easy_perform(h);
    // Read before the result is judged, so that a response stopped on purpose still carries its
    // status.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    // Must come before the general failure check, which would throw for these deliberate stops.
    if (rc == CURLE_WRITE_ERROR && (transfer.response.tooLarge || transfer.stoppedByReader)) return transfer.response;
    if (rc == CURLE_OPERATION_TIMEDOUT && request.idleTimeout && !request.totalTimeout)
        throw TransportError(-1001, "the server stopped answering");
    if (rc != CURLE_OK) {
        if (rc == CURLE_ABORTED_BY_CALLBACK) throw TransportError(-999, "cancelled");
        throw TransportError(platformCode(rc), curl_easy_strerror(rc));
    }
    return transfer.response;
}

}  // namespace HttpClient_cpp
}  // namespace

Response send(const Request& request) { return HttpClient_cpp::perform(request, nullptr); }

// The call blocks until the transfer ends, so onData runs on the caller's thread and its address
// stays valid throughout.
Response stream(const Request& request, const std::function<bool(std::string_view)>& onData) {
    return HttpClient_cpp::perform(request, &onData);
}

void applyConnectionPolicy(void* handle, std::string_view url) {
    // Left alone, libcurl takes the proxy from the environment; a proxy must
    // never stand between this machine and itself.
    if (isLoopbackURL(url)) curl_easy_setopt(static_cast<CURL*>(handle), CURLOPT_NOPROXY, "*");
}

void applyTransferPolicy(void* handle, std::string_view url, const TransferLimits& limits) {
    CURL* h = static_cast<CURL*>(handle);
    // A string_view need not end in a zero byte, which libcurl requires. libcurl copies the
    // address, so this local may go afterwards.
    const std::string address(url);
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, limits.protocols);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, limits.maxRedirects > 0 ? 1L : 0L);
    if (limits.maxRedirects > 0) {
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, limits.maxRedirects);
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    }
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 is the level that requires the certificate to match the host name.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    applyConnectionPolicy(h, url);
    // libcurl reads 0 as no limit of the caller's own, so tiny values are raised to 1: 0.0004 s
    // gives 1 ms, 2.5 s gives 2500 ms.
    auto milliseconds = [](double seconds) { return static_cast<long>(std::max(1.0, seconds * 1000)); };
    if (limits.totalTimeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, milliseconds(*limits.totalTimeout));
    if (limits.connectTimeout) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(*limits.connectTimeout));
    if (limits.idleTimeout) {
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        // Whole seconds only: 2.9 becomes 2, and 0.5 becomes 1, since 0 would turn the check off.
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(1.0, *limits.idleTimeout)));
    }
}

// Judges the text alone, without a name lookup. Whatever it does not recognize is false, which
// leaves the usual proxy rules in force.
bool isLoopbackURL(std::string_view url) {
    auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return false;
    auto s = url.substr(0, scheme);
    if (s != "http" && s != "https") return false;
    auto rest = url.substr(scheme + 3);
    auto end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, end);
    if (authority.find('@') != std::string_view::npos) return false;
    std::string_view host;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        // For "[::1]:8080" close is 4, so the three characters from index 1 give "::1".
        host = authority.substr(1, close - 1);
        return host == "::1";
    }
    host = authority.substr(0, authority.find(':'));
    if (host == "localhost") return true;
    // 127.0.0.0/8 written as a dotted quad.
    if (host.substr(0, 4) != "127.") return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    // "127.1" has too few dots, and "127.0.0.1.example.com" already failed at its first letter.
    return dots == 3;
}

}  // namespace corvane::http
