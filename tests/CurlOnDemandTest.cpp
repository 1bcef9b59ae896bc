// When libcurl cannot be loaded, the curl functions fail as libcurl does when it
// cannot start, and every caller reports an ordinary error. The first load
// decides for the whole process, so these tests are a program of their own
// (CurlOnDemandTest): the suite points the loader at a library that is not there
// before anything uses curl, once, whether its tests run together or each in a
// process of its own.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>

#include "CurlOnDemand.hpp"
#include "HttpClient.hpp"
#include "Ollama.hpp"
#include "OllamaStandIn.hpp"
#include "Platform/FileDownload.hpp"
#include "TestSupport.hpp"

using namespace corvane;

namespace {
namespace CurlOnDemandTest_cpp {

constexpr const char* missingLibrary = "libcorvane-test-no-such-curl.so.4";

class CurlMissing : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        diagnostic_ = corvane::testing::captureStderr([] { EXPECT_FALSE(curlOnDemand::load(missingLibrary)); });
    }
    // What the first load wrote.
    inline static std::string diagnostic_;
};

TEST_F(CurlMissing, FunctionsFailAsCurlDoesAndTheReasonIsToldOnce) {
    EXPECT_EQ(diagnostic_.rfind("corvane: the HTTP library could not be loaded: ", 0), 0u) << diagnostic_;
    EXPECT_NE(diagnostic_.find(missingLibrary), std::string::npos) << diagnostic_;
    EXPECT_EQ(diagnostic_.find('\n'), diagnostic_.size() - 1) << diagnostic_;

    std::string later = corvane::testing::captureStderr([] {
        // The first outcome stands, whatever a later call names.
        EXPECT_FALSE(curlOnDemand::load());
        EXPECT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_FAILED_INIT);
        EXPECT_EQ(curl_easy_init(), nullptr);
        EXPECT_EQ(curl_multi_init(), nullptr);
        EXPECT_EQ(curl_url(), nullptr);
        EXPECT_EQ(curl_slist_append(nullptr, "Accept: */*"), nullptr);
        EXPECT_EQ(curl_easy_setopt(static_cast<CURL*>(nullptr), CURLOPT_URL, "http://127.0.0.1/"), CURLE_FAILED_INIT);
        EXPECT_EQ(curl_easy_perform(nullptr), CURLE_FAILED_INIT);
        EXPECT_EQ(curl_multi_perform(nullptr, nullptr), CURLM_BAD_HANDLE);
        EXPECT_EQ(curl_multi_info_read(nullptr, nullptr), nullptr);
        curl_easy_cleanup(nullptr);
        curl_slist_free_all(nullptr);
        curl_url_cleanup(nullptr);
        EXPECT_STREQ(curl_easy_strerror(CURLE_OK), "No error");
        EXPECT_NE(std::string(curl_easy_strerror(CURLE_FAILED_INIT)).find(missingLibrary), std::string::npos);
        EXPECT_NE(std::string(curl_multi_strerror(CURLM_BAD_HANDLE)).find(missingLibrary), std::string::npos);
    });
    EXPECT_EQ(later, "");
}

TEST_F(CurlMissing, CallersReportAnOrdinaryError) {
    // Nothing listens here; no transfer is ever started anyway.
    corvane::testing::ClosedPort nobody;
    const std::string url = nobody.url() + "/";

    http::Request request;
    request.url = url;
    EXPECT_THROW(http::send(request), http::TransportError);
    EXPECT_THROW(http::stream(request, [](std::string_view) { return true; }), http::TransportError);
    EXPECT_THROW(platform::downloadFile(
                     url, 1, [](int64_t, int64_t) {}, nullptr),
                 http::TransportError);

    Ollama::Client client(url);
    EXPECT_FALSE(client.isRunning());
    try {
        client.get("/api/tags");
        ADD_FAILURE() << "no error";
    } catch (const Ollama::Failure& failure) {
        EXPECT_EQ(failure.kind(), Ollama::Failure::Kind::notRunning);
    }
}

// Whether the local model server is up is asked without the HTTP library, so
// a program that only asks (the server's digest, with no model server running)
// never loads it: here, where it cannot be loaded, the answer is still right.
TEST_F(CurlMissing, TheLocalModelServerIsFoundWithoutTheHTTPLibrary) {
    corvane::testing::OllamaStandIn server;
    EXPECT_TRUE(Ollama::Client(server.baseURL()).isRunning());
    EXPECT_EQ(server.requests("/api/version").size(), 1u);

    corvane::testing::ClosedPort nobody;
    EXPECT_FALSE(Ollama::Client(nobody.url()).isRunning());
}

}  // namespace CurlOnDemandTest_cpp
}  // namespace
