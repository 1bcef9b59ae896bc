#pragma once
// When an assistant last used the server program: the server stamps a small
// file on tool calls (at most once a minute), the app reads it.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Mutex.hpp"
#include "Timestamp.hpp"

namespace corvane {

class HelperUsage {
public:
    // The client name of the app's own self-test, which never counts as use.
    static constexpr std::string_view selfTestClientName = "Corvane-selftest";

    // ~/Library/Application Support/Corvane/helper-last-used.
    static std::filesystem::path fileURL();

    // The process-wide stamp.
    static void noteClient(std::string_view name);
    static void recordUse(std::chrono::system_clock::time_point now);
    static std::optional<Timestamp> lastUsed();

    // One stamp's state; the static members use one for the whole process.
    class Stamp {
    public:
        explicit Stamp(std::filesystem::path file);
        void noteClient(std::string_view name);
        void recordUse(std::chrono::system_clock::time_point now);
        std::optional<Timestamp> lastUsed() const;

    private:
        std::filesystem::path file_;
        Mutex mutex_;
        bool selfTest_ GUARDED_BY(mutex_) = false;
        std::optional<std::chrono::system_clock::time_point> lastWrite_ GUARDED_BY(mutex_);
    };

private:
    static Stamp& shared();
};

}  // namespace corvane
