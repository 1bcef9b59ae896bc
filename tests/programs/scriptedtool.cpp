// Stands in for an outside command-line program (an assistant's tool, a login
// shell, the URL opener). Started as PATH, it appends one JSON line to
// PATH.log with its arguments and where its standard input leads, then acts as
// PATH.json says. That file holds an object whose members are keyed by the
// program's second argument (a subcommand such as "add"), with "*" for any
// other; each is {"stdout": TEXT, "stderr": TEXT, "exit": N, "hang": BOOL}.
// With "hang" it writes its process id to PATH.pid after its output and waits
// for a signal. Without PATH.json it prints nothing and exits 0.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
    std::string self = argv[0];
    nlohmann::json record = nlohmann::json::object();
    record["args"] = nlohmann::json::array();
    for (int i = 1; i < argc; ++i) record["args"].push_back(argv[i]);
    char target[4096] = {};
    ssize_t n = ::readlink("/proc/self/fd/0", target, sizeof target - 1);
    record["stdin"] = n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
    std::ofstream(self + ".log", std::ios::app) << record.dump() << "\n";

    std::ifstream controlFile(self + ".json");
    if (!controlFile) return 0;
    std::stringstream text;
    text << controlFile.rdbuf();
    auto control = nlohmann::json::parse(text.str());
    nlohmann::json act = nlohmann::json::object();
    if (argc > 2 && control.contains(argv[2])) {
        act = control[argv[2]];
    } else if (control.contains("*")) {
        act = control["*"];
    }
    std::string out = act.value("stdout", "");
    std::string err = act.value("stderr", "");
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    std::fflush(stderr);
    if (act.value("hang", false)) {
        std::ofstream(self + ".pid") << ::getpid() << "\n";
        for (;;) ::pause();
    }
    return act.value("exit", 0);
}
