#pragma once
// Stand-ins the gallery's models are made over, which reach nothing.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "Clock.hpp"
#include "System/AppWorkspace.hpp"

namespace corvane::app::gallery {

// Opens, finds and launches nothing.
class NoWorkspace final : public Workspace {
public:
    bool openURL(const std::string&) override { return false; }
    std::optional<std::string> applicationForURL(const std::string&) override { return std::nullopt; }
    std::optional<std::string> applicationForIdentifier(const std::string&) override { return std::nullopt; }
    bool launchApplication(const std::string&) override { return false; }
    bool revealInFileManager(const std::filesystem::path&) override { return false; }
};

// Always the one moment; a wait ends at once, as if cancelled.
class FixedClock final : public Clock {
public:
    explicit FixedClock(std::chrono::system_clock::time_point now) : now_(now) {}
    std::chrono::system_clock::time_point now() const override { return now_; }
    std::chrono::nanoseconds uptime() const override { return {}; }
    bool sleepFor(std::chrono::nanoseconds, CancelToken*) override { return false; }

private:
    std::chrono::system_clock::time_point now_;
};

}  // namespace corvane::app::gallery
