#include "Config.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <nlohmann/json.hpp>

#include "AtomicFile.hpp"
#include "Mutex.hpp"
#include "Platform/Paths.hpp"

namespace corvane {

namespace config_file {

// Held from the read to the write of one update.
Mutex& updating() {
    static Mutex mutex;
    return mutex;
}

}  // namespace config_file

Kestrel::Consent Config::triageConsent() const {
    std::string key;
    if (triageEnabled.value_or(false) && triageKey) key = *triageKey;
    std::set<std::string> accounts;
    if (triageAccountIDs) accounts.insert(triageAccountIDs->begin(), triageAccountIDs->end());
    return Kestrel::Consent(std::move(key), std::move(accounts));
}

bool Config::triageActive() const {
    return triageEnabled.value_or(false) && triageKey && !triageKey->empty() && triageAccountIDs &&
           !triageAccountIDs->empty();
}

std::filesystem::path Config::directory() { return platform::applicationSupportDirectory() / "Corvane"; }

std::filesystem::path Config::path() { return directory() / "config.json"; }

json::Json Config::toJson() const {
    json::Json o = json::Json::object();
    o["hiddenAddresses"] = hiddenAddresses;
    if (assistantModel) o["assistantModel"] = *assistantModel;
    if (speakAnswers) o["speakAnswers"] = *speakAnswers;
    if (triageEnabled) o["triageEnabled"] = *triageEnabled;
    if (triageKey) o["triageKey"] = *triageKey;
    if (triageAccountIDs) o["triageAccountIDs"] = *triageAccountIDs;
    if (triageQuestions) o["triageQuestions"] = triageQuestions->toJson();
    return o;
}

Config Config::fromJson(const json::Json& value) {
    json::requireObject(value, "settings");
    Config c;
    c.hiddenAddresses = json::requireStringArray(value, "hiddenAddresses");
    c.assistantModel = json::optionalString(value, "assistantModel");
    c.speakAnswers = json::optionalBool(value, "speakAnswers");
    c.triageEnabled = json::optionalBool(value, "triageEnabled");
    c.triageKey = json::optionalString(value, "triageKey");
    c.triageAccountIDs = json::optionalStringArray(value, "triageAccountIDs");
    if (const auto* q = json::member(value, "triageQuestions")) c.triageQuestions = Kestrel::Questions::fromJson(*q);
    return c;
}

std::string Config::encoded() const { return json::write(toJson(), /*pretty=*/true) + "\n"; }

Config::Stored Config::read(const std::filesystem::path& at) {
    json::Json value;
    switch (json::readFile(at, maxFileBytes, value)) {
        case json::FileKind::missing:
            return Stored::missing();
        case json::FileKind::unreadable:
            return Stored::unreadable();
        case json::FileKind::loaded:
            break;
    }
    try {
        return Stored::loaded(fromJson(value));
    } catch (const json::DecodeError&) {
        return Stored::unreadable();
    }
}

std::optional<std::filesystem::path> Config::quarantine(const std::filesystem::path& at,
                                                        std::chrono::system_clock::time_point now) {
    return files::moveAside(at, now);
}

Config Config::load() { return load(path(), std::chrono::system_clock::now()); }

Config Config::load(const std::filesystem::path& at, std::chrono::system_clock::time_point now) {
    auto stored = read(at);
    switch (stored.kind) {
        case Stored::Kind::loaded:
            return *stored.config;
        case Stored::Kind::missing:
            return Config();
        case Stored::Kind::unreadable:
            break;
    }
    files::setAsideUnreadable(at, now);
    return Config();
}

Config ConfigReader::load(std::chrono::system_clock::time_point now) {
    // Taken before the file is read: a change made meanwhile shows at the next call.
    struct stat st {};
    std::optional<Stamp> stamp;
    bool settled = true;
    if (::stat(at_.c_str(), &st) == 0) {
        stamp = Stamp{static_cast<int64_t>(st.st_dev),         static_cast<int64_t>(st.st_ino),
                      static_cast<int64_t>(st.st_mode),        static_cast<int64_t>(st.st_size),
                      static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int64_t>(st.st_mtim.tv_nsec),
                      static_cast<int64_t>(st.st_ctim.tv_sec), static_cast<int64_t>(st.st_ctim.tv_nsec)};
        // The file system's own clock, whatever clock the caller keeps.
        const auto changed = std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec);
        settled = ::time(nullptr) - changed >= 2;
    } else if (errno == ENOENT) {
        stamp = Stamp{};
    }
    {
        MutexLock lock(mutex_);
        if (stamp && last_ && last_->first == *stamp) return last_->second;
    }
    Config config = Config::load(at_, now);
    MutexLock lock(mutex_);
    if (stamp && settled) {
        last_.emplace(*stamp, config);
    } else {
        last_.reset();
    }
    return config;
}

void Config::removeStaleCopies() { files::removeStaleCopies(path()); }

void Config::save() const { save(path()); }

void Config::save(const std::filesystem::path& to) const {
    files::createPrivateDirectory(to.parent_path());
    files::writeAtomically(to, encoded(), 0600);
}

Config Config::update(const std::function<void(Config&)>& change) {
    return update(path(), std::chrono::system_clock::now(), change);
}

Config Config::update(const std::filesystem::path& at, std::chrono::system_clock::time_point now,
                      const std::function<void(Config&)>& change) {
    MutexLock lock(config_file::updating());
    Config updated = load(at, now);
    change(updated);
    updated.save(at);
    return updated;
}

}  // namespace corvane
