#pragma once
// The app's log of short events ("launched", "move to Applications declined"),
// one line each. On a Mac it is the unified system log with subsystem
// "io.ondrelworks.corvane" and category "app"; here each event is a line on
// standard error: "corvane: io.ondrelworks.corvane/app: launched", with
// "error: " before the text of an error-level event. Line breaks and other
// control characters in a text become spaces, so one event is one line.

#include <memory>
#include <string>
#include <string_view>

namespace corvane::app {

class AppLog {
public:
    enum class Level { notice, error };
    virtual ~AppLog() = default;
    virtual void write(Level level, std::string_view text) = 0;

    void notice(std::string_view text) { write(Level::notice, text); }
    void error(std::string_view text) { write(Level::error, text); }

    static constexpr std::string_view subsystem = "io.ondrelworks.corvane";
    static constexpr std::string_view category = "app";

    // The process-wide log (standard error unless replaced).
    static std::shared_ptr<AppLog> shared();
    static void setShared(std::shared_ptr<AppLog> log);

    // The line written for an event, without its line end.
    static std::string line(Level level, std::string_view text);
};

}  // namespace corvane::app
