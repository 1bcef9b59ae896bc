/*
 * Turns each app event into one plain line and passes it to whichever log the process shares,
 * making the standard-error one on first use.
 */
#include "AppLog.hpp"

#include <mutex>

#include "Diagnostics.hpp"

namespace corvane::app {

namespace {
namespace AppLog_cpp {

class StandardErrorLog final : public AppLog {
public:
    void write(Level level, std::string_view text) override { diagnostics::raw(line(level, text) + "\n"); }
};

std::mutex sharedMutex;
std::shared_ptr<AppLog>& sharedSlot() {
    static std::shared_ptr<AppLog> slot = std::make_shared<StandardErrorLog>();
    return slot;
}

}  // namespace AppLog_cpp
}  // namespace

std::shared_ptr<AppLog> AppLog::shared() {
    std::lock_guard lock(AppLog_cpp::sharedMutex);
    // The caller gets its own share of the log, so one replaced meanwhile lives until its last
    // user is done.
    return AppLog_cpp::sharedSlot();
}

void AppLog::setShared(std::shared_ptr<AppLog> log) {
    std::lock_guard lock(AppLog_cpp::sharedMutex);
    AppLog_cpp::sharedSlot() = log ? std::move(log) : std::make_shared<AppLog_cpp::StandardErrorLog>();
}

std::string AppLog::line(Level level, std::string_view text) {
    std::string out = "corvane: ";
    out += subsystem;
    out += '/';
    out += category;
    out += ": ";
    if (level == Level::error) out += "error: ";
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative without this cast and become
        // spaces, spoiling UTF-8 text.
        auto byte = static_cast<unsigned char>(c);
        out += (byte < 0x20 || byte == 0x7f) ? ' ' : c;
    }
    return out;
}

}  // namespace corvane::app
