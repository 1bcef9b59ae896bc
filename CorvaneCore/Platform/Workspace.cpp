/*
 * Hands a URL to an opener program and judges whether that worked. openURL starts the child, and a
 * detached thread collects its exit status and then signals the end through a token. The caller
 * waits on that token for at most openerWait, so an opener that keeps running does not hold it up
 * longer.
 */
#include "Platform/Workspace.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <system_error>
#include <thread>

#include "CancelToken.hpp"
#include "Clock.hpp"
#include "Diagnostics.hpp"
#include "Mutex.hpp"
#include "Platform/Spawn.hpp"

extern char** environ;

namespace corvane::platform {

namespace {
namespace Workspace_cpp {

// The mutex is allocated once and never destroyed, like the path below, so both stay usable while
// other static objects are torn down at exit.
Mutex& openerMutex() {
    static auto* mutex = new Mutex;
    return *mutex;
}

std::string& openerOverride() REQUIRES(openerMutex()) {
    static auto* path = new std::string;
    return *path;
}

std::string defaultOpener() {
#ifdef __APPLE__
    return "/usr/bin/open";
#else
    const char* xdgOpen = "/usr/bin/xdg-open";
    // The empty string means that there is no opener; openURL then logs a line and returns false.
    return ::access(xdgOpen, X_OK) == 0 ? xdgOpen : "";
#endif
}

}  // namespace Workspace_cpp
}  // namespace

std::string urlOpenerPath() {
    MutexLock lock(Workspace_cpp::openerMutex());
    if (!Workspace_cpp::openerOverride().empty()) return Workspace_cpp::openerOverride();
    return Workspace_cpp::defaultOpener();
}

void setURLOpenerPath(std::string path) {
    MutexLock lock(Workspace_cpp::openerMutex());
    Workspace_cpp::openerOverride() = std::move(path);
}

bool openURL(const std::string& url, const std::shared_ptr<Clock>& clock) {
    auto opener = urlOpenerPath();
    if (opener.empty()) {
        diagnostics::line("no program to open URLs with");
        return false;
    }
    // The opener's end, as its reaper sees it; shared with the reaper, which
    // may outlive this call.
    struct Exit {
        Mutex mutex;
        int status GUARDED_BY(mutex) = 0;
        CancelToken ended;
    };
    auto exit = std::make_shared<Exit>();
    pid_t pid = -1;
    try {
        pid = spawnProgram(opener, {url}, environ);
    } catch (const std::exception& e) {
        diagnostics::line("cannot open a URL: " + std::string(e.what()));
        return false;
    }
    auto reap = [pid, exit] {
        int status = 0;
        // A wait interrupted by a signal is taken up again, since the child would otherwise remain
        // unreaped.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        {
            MutexLock lock(exit->mutex);
            exit->status = status;
        }
        // The status is stored before the token is set, so a caller woken by the token reads the
        // final value.
        exit->ended.cancel();
    };
    try {
        std::thread(reap).detach();
    } catch (const std::system_error&) {
        reap();  // no thread to spare: wait here, as long as it takes
    }
    // A null clock stands for the system clock.
    const auto& waitOn = clock ? clock : Clock::system();
    if (waitOn->sleepFor(openerWait, &exit->ended)) return true;  // still showing the page
    MutexLock lock(exit->mutex);
    // An opener ended by a signal counts as a failure, just like a non-zero exit code.
    return WIFEXITED(exit->status) && WEXITSTATUS(exit->status) == 0;
}

}  // namespace corvane::platform
