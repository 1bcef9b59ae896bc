#include "Platform/Workspace.hpp"

#include <unistd.h>

#include <exception>
#include <mutex>

#include "Diagnostics.hpp"
#include "Process.hpp"

namespace corvane::platform {

namespace {

std::mutex& openerMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::string& openerOverride() {
    static auto* path = new std::string;
    return *path;
}

std::string defaultOpener() {
#ifdef __APPLE__
    return "/usr/bin/open";
#else
    const char* xdgOpen = "/usr/bin/xdg-open";
    return ::access(xdgOpen, X_OK) == 0 ? xdgOpen : "";
#endif
}

}  // namespace

std::string urlOpenerPath() {
    std::lock_guard lock(openerMutex());
    if (!openerOverride().empty()) return openerOverride();
    return defaultOpener();
}

void setURLOpenerPath(std::string path) {
    std::lock_guard lock(openerMutex());
    openerOverride() = std::move(path);
}

bool openURL(const std::string& url) {
    auto opener = urlOpenerPath();
    if (opener.empty()) {
        diagnostics::line("no program to open URLs with");
        return false;
    }
    Process::Options options;
    options.outputMode = Process::OutputMode::discarded;
    try {
        return Process::run(opener, {url}, options).succeeded();
    } catch (const std::exception& e) {
        diagnostics::line("cannot open a URL: " + std::string(e.what()));
        return false;
    }
}

}  // namespace corvane::platform
