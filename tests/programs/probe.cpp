// Reports what it was started with, as one JSON object on standard output:
// its arguments, its open descriptors, where its standard input leads, whether
// it leads its own process group, whether the termination signal is at its
// default, and the environment variables named in PROBE_ENV (comma-separated).
// With "--stderr TEXT" it also writes TEXT to standard error, and with
// "--exit N" it exits with status N.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
    nlohmann::json out = nlohmann::json::object();
    out["args"] = nlohmann::json::array();
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        out["args"].push_back(argv[i]);
        if (std::strcmp(argv[i], "--stderr") == 0 && i + 1 < argc) {
            std::cerr << argv[i + 1];
        } else if (std::strcmp(argv[i], "--exit") == 0 && i + 1 < argc) {
            status = std::atoi(argv[i + 1]);
        }
    }
    out["fds"] = nlohmann::json::array();
    if (DIR* d = ::opendir("/proc/self/fd")) {
        int own = ::dirfd(d);
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.') continue;
            int fd = std::atoi(e->d_name);
            if (fd != own) out["fds"].push_back(fd);
        }
        ::closedir(d);
    }
    char target[4096] = {};
    ssize_t n = ::readlink("/proc/self/fd/0", target, sizeof target - 1);
    out["stdin"] = n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
    out["ownGroup"] = ::getpgrp() == ::getpid();
    struct sigaction sa {};
    ::sigaction(SIGTERM, nullptr, &sa);
    out["termDefault"] = sa.sa_handler == SIG_DFL;
    out["env"] = nlohmann::json::object();
    if (const char* names = std::getenv("PROBE_ENV")) {
        std::string list(names);
        size_t start = 0;
        while (start <= list.size()) {
            size_t comma = list.find(',', start);
            std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!name.empty()) {
                const char* value = std::getenv(name.c_str());
                out["env"][name] = value ? nlohmann::json(value) : nlohmann::json();
            }
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    std::cout << out.dump() << "\n";
    return status;
}
