/*
 * Carries SIGTERM and SIGINT out of signal context into the Qt event loop through a pipe kept in
 * two globals. catchQuitSignals has to come first, as routeQuitSignals does nothing when there is
 * no pipe.
 */
#include "QuitSignals.hpp"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace corvane::app {

namespace {
namespace QuitSignals_cpp {

int pipeReadEnd = -1;
int pipeWriteEnd = -1;

void onSignal(int) {
    // write may change errno, which the code that the signal interrupted may be about to read.
    int saved = errno;
    char byte = 1;
    [[maybe_unused]] auto n = ::write(pipeWriteEnd, &byte, 1);
    errno = saved;
}

}  // namespace QuitSignals_cpp
}  // namespace

void catchQuitSignals() {
    int fds[2];
    // With both ends non-blocking, a full pipe cannot stall the handler, and the reading loop in
    // routeQuitSignals stops once the pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    QuitSignals_cpp::pipeReadEnd = fds[0];
    QuitSignals_cpp::pipeWriteEnd = fds[1];
    struct sigaction action {};
    action.sa_handler = QuitSignals_cpp::onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    // A closed pipe to a child (the self-test's server) is an error to handle,
    // not a reason for the app to die.
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGTERM);
    sigaddset(&quit, SIGINT);
    ::pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
}

void routeQuitSignals(std::function<void()> onQuit) {
    const int fd = QuitSignals_cpp::pipeReadEnd;
    if (fd < 0) return;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [fd, onQuit = std::move(onQuit)] {
        char buffer[16];
        // Reads all that is waiting, so three signals caught before the loop started give one
        // onQuit call.
        while (::read(fd, buffer, sizeof buffer) > 0) {
        }
        onQuit();
    });
}

}  // namespace corvane::app
