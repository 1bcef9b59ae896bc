// A stand-in for "ollama serve": answers GET /api/version, and GET /api/tags
// with no models, on the address in OLLAMA_HOST ("host:port") until it is
// terminated.
//
// When FAKE_OLLAMA_REPORT names a file, the program first writes its process
// id ("pid="), its arguments (one "arg=" line each) and its environment (one
// "env=" line each) there, whole, so that tests can check how it was started.

#include <httplib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
    if (argc != 2 || std::string(argv[1]) != "serve") return 2;
    const char* hostPort = std::getenv("OLLAMA_HOST");
    if (!hostPort) return 3;
    std::string address = hostPort;
    auto colon = address.rfind(':');
    if (colon == std::string::npos) return 3;
    std::string host = address.substr(0, colon);
    int port = std::atoi(address.c_str() + colon + 1);

    if (const char* report = std::getenv("FAKE_OLLAMA_REPORT")) {
        std::string temp = std::string(report) + ".tmp";
        {
            std::ofstream out(temp);
            out << "pid=" << ::getpid() << "\n";
            for (int i = 0; i < argc; ++i) out << "arg=" << argv[i] << "\n";
            for (char** e = environ; e && *e; ++e) out << "env=" << *e << "\n";
        }
        std::rename(temp.c_str(), report);
    }

    httplib::Server server;
    server.Get("/api/version", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{\"version\":\"0.0.0-standin\"}", "application/json");
    });
    server.Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{\"models\":[]}", "application/json");
    });
    // The termination signal's default action ends the program.
    return server.listen(host, port) ? 0 : 4;
}
