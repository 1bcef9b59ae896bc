/*
 * Starts a child process through posix_spawn. spawnProgram checks the texts, builds the argument
 * array and collects descriptor changes and attributes in two small owners, which release them on
 * return and on an exception alike. The posix_spawn functions return their error number instead of
 * setting errno, so check and fail build the std::system_error from that returned value.
 */
#include "Platform/Spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <stdexcept>
#include <system_error>

namespace corvane::platform {

namespace {
namespace Spawn_cpp {

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

void check(int rc, const char* what) {
    if (rc != 0) fail(rc, what);
}

// Copying is ruled out because two owners would destroy the same actions twice.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

}  // namespace Spawn_cpp
}  // namespace

void requireNoNul(const std::string& text, const char* what) {
    if (text.find('\0') != std::string::npos) throw std::invalid_argument(std::string(what) + " holds a NUL character");
}

void checkCommand(const std::string& executable, const std::vector<std::string>& arguments) {
    requireNoNul(executable, "the program path");
    for (const auto& a : arguments) requireNoNul(a, "an argument");
}

// The descriptors passed in stay open in this process; closing them remains the caller's task.
pid_t spawnProgram(const std::string& executable, const std::vector<std::string>& arguments, char* const* environment,
                   int outputFD, int errorFD, int inputFD) {
    checkCommand(executable, arguments);
    std::vector<std::string> argvStrings{executable};
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(argvStrings.size() + 1);
    // The pointers lead into argvStrings, so that vector must be complete before this loop and
    // must stay alive and unchanged until posix_spawn returns.
    for (auto& s : argvStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    Spawn_cpp::SpawnActions fa;
    if (inputFD >= 0) {
        Spawn_cpp::check(posix_spawn_file_actions_adddup2(&fa.actions, inputFD, STDIN_FILENO), "spawn actions");
    } else {
        Spawn_cpp::check(posix_spawn_file_actions_addopen(&fa.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0),
                         "spawn actions");
    }
    if (outputFD >= 0) {
        Spawn_cpp::check(posix_spawn_file_actions_adddup2(&fa.actions, outputFD, STDOUT_FILENO), "spawn actions");
    } else {
        Spawn_cpp::check(posix_spawn_file_actions_addopen(&fa.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0),
                         "spawn actions");
    }
    // File actions run in the order they were added, so standard output must be set up before this
    // copy. With outputFD 5 and errorFD -1, descriptor 5 is copied to 1 and then 1 to 2, and both
    // streams end up in the same place.
    Spawn_cpp::check(
        posix_spawn_file_actions_adddup2(&fa.actions, errorFD >= 0 ? errorFD : STDOUT_FILENO, STDERR_FILENO),
        "spawn actions");

    Spawn_cpp::SpawnAttributes sa;
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    // posix_spawn ignores the group, signal mask and default signals set below unless their flags
    // are given.
    short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef __APPLE__
    // Only the three standard descriptors set up above reach the child.
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#else
    // Whatever else is open here stays with us.
    Spawn_cpp::check(posix_spawn_file_actions_addclosefrom_np(&fa.actions, STDERR_FILENO + 1), "spawn actions");
#endif
    // Group 0 means that the child's own process id becomes its group id.
    Spawn_cpp::check(posix_spawnattr_setpgroup(&sa.attributes, 0), "spawn attributes");
    // Blocked and ignored signals would otherwise carry over from this process into the new
    // program.
    Spawn_cpp::check(posix_spawnattr_setsigmask(&sa.attributes, &none), "spawn attributes");
    Spawn_cpp::check(posix_spawnattr_setsigdefault(&sa.attributes, &all), "spawn attributes");
    Spawn_cpp::check(posix_spawnattr_setflags(&sa.attributes, flags), "spawn attributes");

    pid_t pid = -1;
    // The path is used as it stands; unlike posix_spawnp, this call does not search PATH.
    int rc = ::posix_spawn(&pid, executable.c_str(), &fa.actions, &sa.attributes, argv.data(), environment);
    if (rc != 0) Spawn_cpp::fail(rc, executable);
    return pid;
}

}  // namespace corvane::platform
