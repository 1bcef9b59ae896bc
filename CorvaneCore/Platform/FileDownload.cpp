/*
 * Streams the body of one GET request through libcurl into a freshly made temporary file.
 * downloadFile checks the address, opens the file and lends libcurl a Transfer from its own stack,
 * which onWrite and onProgress use while curl_easy_perform runs. Afterwards the curl result, the
 * write flag and the result of closing the file decide between handing over the file and deleting
 * it with a TransportError.
 */
#include "Platform/FileDownload.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <mutex>

namespace corvane::platform {

namespace {
namespace FileDownload_cpp {

struct Transfer {
    int fd = -1;
    bool writeFailed = false;
    const DownloadProgress* progress = nullptr;
    CancelToken* cancel = nullptr;
    curl_off_t lastNow = -1;
    curl_off_t lastTotal = -1;
};

// A single write may take fewer bytes than it was given, so the loop goes on from done until the
// whole chunk is stored. Returning 0 for a chunk that holds bytes is not the count libcurl
// expects, which makes it stop with CURLE_WRITE_ERROR.
size_t onWrite(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(t->fd, data + done, n - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            t->writeFailed = true;
            return 0;
        }
        done += static_cast<size_t>(w);
    }
    return n;
}

int onProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    // A non-zero result makes libcurl give up with CURLE_ABORTED_BY_CALLBACK, which downloadFile
    // turns into code -999.
    if (t->cancel && t->cancel->isCancelled()) return 1;
    // libcurl also calls this when nothing has moved, so only a changed pair of numbers is passed
    // on, and none before the first byte.
    if (now > 0 && (now != t->lastNow || total != t->lastTotal)) {
        t->lastNow = now;
        t->lastTotal = total;
        if (t->progress && *t->progress) (*t->progress)(static_cast<int64_t>(now), static_cast<int64_t>(total));
    }
    return 0;
}

}  // namespace FileDownload_cpp
}  // namespace

DownloadedFile downloadFile(const std::string& url, double idleTimeout, const DownloadProgress& progress,
                            CancelToken* cancel) {
    http::globalInit();
    if (cancel && cancel->isCancelled()) throw http::TransportError(-999, "cancelled");
    bool https = url.rfind("https://", 0) == 0;
    if (!https && !http::isLoopbackURL(url))
        throw http::TransportError(-1022,
                                   "The resource could not be loaded because it does not use a secure connection.");

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw http::TransportError(-1, "the HTTP client could not start");

    std::string temp = (std::filesystem::temp_directory_path() / "Corvane-download-XXXXXX").string();
    // mkostemp replaces the six X characters in place, so temp holds the real file name from here
    // on.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) throw http::TransportError(-3000, "the download could not be stored");
    FileDownload_cpp::Transfer transfer{fd, false, &progress, cancel};

    CURL* h = curl.get();
    http::TransferLimits limits;
    limits.protocols = https ? "https" : "http";
    limits.maxRedirects = 10;
    limits.connectTimeout = idleTimeout;
    limits.idleTimeout = idleTimeout;
    http::applyTransferPolicy(h, url, limits);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, FileDownload_cpp::onWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, FileDownload_cpp::onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);

    CURLcode rc = curl_easy_perform(h);
    // The result of closing counts too, because some file systems report a failed write only at
    // this point.
    bool closed = ::close(fd) == 0;
    if (rc != CURLE_OK || transfer.writeFailed || !closed) {
        ::unlink(temp.c_str());
        if (rc == CURLE_ABORTED_BY_CALLBACK) throw http::TransportError(-999, "cancelled");
        if (transfer.writeFailed || !closed || rc == CURLE_WRITE_ERROR)
            throw http::TransportError(-3000, "the download could not be stored");
        throw http::TransportError(http::platformCode(rc), curl_easy_strerror(rc));
    }
    DownloadedFile out{temp, std::nullopt};
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // libcurl leaves 0 here when it received no response code.
    if (status > 0) out.status = status;
    return out;
}

}  // namespace corvane::platform
