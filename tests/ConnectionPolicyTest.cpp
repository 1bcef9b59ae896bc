// Every request of the system follows one connection policy: the proxy the
// usual variables name, except for this machine's own addresses. A network
// that needs a proxy must carry remote triage as it carries the download.

#include <stdlib.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "HttpClient.hpp"
#include "Kestrel.hpp"
#include "KestrelStandIn.hpp"
#include "Ollama.hpp"
#include "OllamaStandIn.hpp"
#include "Platform/FileDownload.hpp"

namespace corvane {
namespace {

using testing::KestrelStandIn;

namespace ConnectionPolicyTest_cpp {

// Clears the proxy variables for the test and puts back what was there.
class ProxyVariables {
public:
    ProxyVariables() {
        for (const char* name : names) {
            if (const char* value = std::getenv(name)) saved_[name] = value;
            ::unsetenv(name);
        }
    }
    ~ProxyVariables() {
        for (const char* name : names) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

private:
    static constexpr const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                            "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    std::map<std::string, std::string> saved_;
};

TEST(ConnectionPolicy, RemoteRequestsGoThroughTheProxyTheEnvironmentNames) {
    struct Fetch {
        const char* name;
        const char* host;  // what the proxy is asked to connect to
        std::function<void()> run;
    };
    const Fetch fetches[] = {
        {"a Kestrel request", "kestrel.invalid:443",
         [] {
             Kestrel::Client client(Kestrel::Consent("key", {"ACC1"}), Kestrel::Questions::defaults());
             client.url = "https://kestrel.invalid/v1/verdictor";
             client.triage(TriageSubject{}, "ACC1");
         }},
        {"a download", "downloads.invalid:443",
         [] { platform::downloadFile("https://downloads.invalid/Ollama.dmg", 5, {}, nullptr); }},
    };
    for (const char* variable : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        for (const auto& fetch : fetches) {
            SCOPED_TRACE(std::string(fetch.name) + " with " + variable);
            ProxyVariables environment;
            KestrelStandIn proxy;
            proxy.setDefault({403, "", {}, {}});  // refuses every tunnel
            environment.set(variable, proxy.origin());
            EXPECT_THROW(fetch.run(), http::TransportError);
            const auto asked = proxy.requests();
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0].method, "CONNECT");
            EXPECT_EQ(asked[0].path, fetch.host);
        }
    }
}

TEST(ConnectionPolicy, ThisMachineIsReachedWithoutTheProxy) {
    ProxyVariables environment;
    KestrelStandIn proxy;
    proxy.setDefault({403, "", {}, {}});
    for (const char* variable : {"http_proxy", "https_proxy", "all_proxy"}) environment.set(variable, proxy.origin());

    KestrelStandIn kestrel;
    Kestrel::Client client(Kestrel::Consent("key", {"ACC1"}), Kestrel::Questions::defaults());
    client.url = kestrel.url();
    EXPECT_EQ(client.triage(TriageSubject{}, "ACC1").source, Triage::Source::kestrel);
    EXPECT_EQ(kestrel.requestCount(), 1u);

    testing::OllamaStandIn ollama;
    EXPECT_TRUE(Ollama::Client(ollama.baseURL()).isRunning());
    EXPECT_EQ(proxy.requestCount(), 0u);
}

// User information that names this machine does not make a host of it:
// http://localhost:1@example.invalid/ is example.invalid. The local model's
// client reaches it through the proxy, as every remote host, and the Kestrel
// client refuses to send the key there as plain http.
TEST(ConnectionPolicy, UserInformationNamingThisMachineIsNotThisMachine) {
    const std::string address = "http://localhost:1@example.invalid";
    ProxyVariables environment;
    KestrelStandIn proxy;
    proxy.setDefault({403, "", {}, {}});
    environment.set("http_proxy", proxy.origin());

    Ollama::Client(address).isRunning();
    auto asked = proxy.requests();
    ASSERT_EQ(asked.size(), 1u) << "the request went around the proxy";
    EXPECT_NE(asked[0].path.find("example.invalid"), std::string::npos) << asked[0].path;

    Kestrel::Client client(Kestrel::Consent("key", {"ACC1"}), Kestrel::Questions::defaults());
    client.url = address + "/v1/verdictor";
    try {
        client.triage(TriageSubject{}, "ACC1");
        ADD_FAILURE() << "the key went out as plain http";
    } catch (const Kestrel::Failure& e) {
        EXPECT_EQ(e, Kestrel::Failure::notConsented());
    }
    EXPECT_EQ(proxy.requestCount(), 1u) << "nothing more left this machine";
}

}  // namespace ConnectionPolicyTest_cpp

}  // namespace
}  // namespace corvane
