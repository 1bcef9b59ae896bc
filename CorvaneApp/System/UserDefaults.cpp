#include "UserDefaults.hpp"

#include <nlohmann/json.hpp>

#include <chrono>

#include "AtomicFile.hpp"
#include "Diagnostics.hpp"
#include "Json.hpp"
#include "Platform/Paths.hpp"

namespace corvane::app {

FileUserDefaults::FileUserDefaults(std::filesystem::path file)
    : file_(std::move(file)), values_(std::make_unique<nlohmann::json>(nlohmann::json::object())) {
    nlohmann::json value;
    const json::FileKind found = json::readFile(file_, maxFileBytes, value);
    if (found == json::FileKind::missing) return;  // no file yet: every key is absent
    if (found == json::FileKind::loaded && value.is_object()) {
        *values_ = std::move(value);
        return;
    }
    // The person's keys are kept in the copy, never overwritten; one that
    // could not be set aside stays as it is, and this run keeps its changes
    // to itself.
    kept_ = !files::setAsideUnreadable(file_, std::chrono::system_clock::now()).has_value();
}

FileUserDefaults::~FileUserDefaults() = default;

std::filesystem::path FileUserDefaults::standardFile() {
    return platform::homeDirectory() / "Library" / "Preferences" / "io.ondrelworks.corvane.json";
}

std::optional<bool> FileUserDefaults::boolValue(const std::string& key) const {
    auto it = values_->find(key);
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
    if (values_->erase(key) > 0) store();
}

void FileUserDefaults::store() {
    if (kept_) {
        diagnostics::line("app: could not save preferences: " + file_.string() +
                          " could not be read and is still in place");
        return;
    }
    try {
        files::createPrivateDirectory(file_.parent_path());
        // A link stays a link: the file it leads to is replaced.
        files::writeAtomically(files::followLinks(file_), json::write(*values_, /*pretty=*/true) + "\n", 0600);
    } catch (const std::exception& e) {
        diagnostics::line(std::string("app: could not save preferences: ") + e.what());
    }
}

}  // namespace corvane::app
