/*
 * Keeps preferences as one JSON object in memory, read from its file once at construction. Lookups
 * are answered from memory, and a set or remove that really changes something rewrites the whole
 * file through store(). Failures to read or save are not thrown to the caller.
 */
#include "UserDefaults.hpp"

#include <nlohmann/json.hpp>

#include "AtomicFile.hpp"
#include "Diagnostics.hpp"
#include "Platform/Paths.hpp"

namespace corvane::app {

// The values start as an empty object, so lookups work even when loading returns early or the
// content is rejected.
FileUserDefaults::FileUserDefaults(std::filesystem::path file)
    : file_(std::move(file)), values_(std::make_unique<nlohmann::json>(nlohmann::json::object())) {
    std::string bytes;
    try {
        bytes = files::readAll(file_);
    } catch (const std::exception&) {
        return;  // no file yet: every key is absent
    }
    // With exceptions off, malformed text gives a discarded value, for which is_object() is false.
    // Valid JSON of another kind, such as [1], is turned down by the same test.
    auto parsed = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_object()) {
        *values_ = std::move(parsed);
    } else {
        diagnostics::line("app: preferences at " + file_.string() + " are unreadable; starting from none");
    }
}

FileUserDefaults::~FileUserDefaults() = default;

std::filesystem::path FileUserDefaults::standardFile() {
    return platform::homeDirectory() / "Library" / "Preferences" / "io.ondrelworks.corvane.json";
}

std::optional<bool> FileUserDefaults::boolValue(const std::string& key) const {
    auto it = values_->find(key);
    // A value of another type counts as absent: the string "true" gives nullopt here, not true.
    if (it == values_->end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<std::string> FileUserDefaults::stringValue(const std::string& key) const {
    auto it = values_->find(key);
    if (it == values_->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

void FileUserDefaults::setBool(const std::string& key, bool value) {
    auto it = values_->find(key);
    // Only the same value of the same type skips the write; an entry of another type is replaced.
    if (it != values_->end() && it->is_boolean() && it->get<bool>() == value) return;
    (*values_)[key] = value;
    store();
}

void FileUserDefaults::setString(const std::string& key, const std::string& value) {
    auto it = values_->find(key);
    if (it != values_->end() && it->is_string() && it->get<std::string>() == value) return;
    (*values_)[key] = value;
    store();
}

void FileUserDefaults::remove(const std::string& key) {
    // erase() returns how many entries went, so removing an absent key does not touch the disk.
    if (values_->erase(key) > 0) store();
}

// After a failed save the change stays in memory and reaches the file with the next save that
// succeeds.
void FileUserDefaults::store() {
    try {
        files::createDirectories(file_.parent_path());
        // nlohmann's objects keep their keys sorted; invalid UTF-8 is replaced.
        files::writeAtomically(file_, values_->dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
    } catch (const std::exception& e) {
        diagnostics::line(std::string("app: could not save preferences: ") + e.what());
    }
}

}  // namespace corvane::app
