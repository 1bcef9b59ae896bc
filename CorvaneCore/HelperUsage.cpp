#include "HelperUsage.hpp"

#include "AtomicFile.hpp"
#include "Config.hpp"
#include "Text.hpp"

namespace corvane {

std::filesystem::path HelperUsage::fileURL() { return Config::directory() / "helper-last-used"; }

HelperUsage::Stamp& HelperUsage::shared() {
    static Stamp stamp(fileURL());
    return stamp;
}

void HelperUsage::noteClient(std::string_view name) { shared().noteClient(name); }
void HelperUsage::recordUse(std::chrono::system_clock::time_point now) { shared().recordUse(now); }
std::optional<Timestamp> HelperUsage::lastUsed() { return shared().lastUsed(); }

HelperUsage::Stamp::Stamp(std::filesystem::path file) : file_(std::move(file)) {}

void HelperUsage::Stamp::noteClient(std::string_view name) {
    MutexLock lock(mutex_);
    selfTest_ = name == selfTestClientName;
}

void HelperUsage::Stamp::recordUse(std::chrono::system_clock::time_point now) {
    {
        // The test and the update are one step: two calls in the same minute write once.
        MutexLock lock(mutex_);
        if (selfTest_) return;
        if (lastWrite_ && now - *lastWrite_ < std::chrono::seconds(60)) return;
        lastWrite_ = now;
    }
    try {
        files::createPrivateDirectory(file_.parent_path());
        // Created 0600 from its first instant.
        files::writeAtomically(file_, text::iso8601(std::chrono::floor<std::chrono::seconds>(now)), 0600);
    } catch (...) {
        // A tool call never fails because of the stamp.
    }
}

std::optional<Timestamp> HelperUsage::Stamp::lastUsed() const {
    // One time in a line: anything larger, and anything but a regular file
    // (never waited on), is no time at all.
    constexpr size_t largest = 4096;
    std::string bytes;
    try {
        if (files::readRegular(file_, largest, bytes) != files::Found::file) return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    if (!text::isValidUTF8(bytes)) return std::nullopt;
    return text::parseISO8601(text::trimBlanksAndLineEnds(bytes));
}

}  // namespace corvane
