#include "Config.hpp"

#include <nlohmann/json.hpp>
#include <system_error>

#include "AtomicFile.hpp"
#include "Diagnostics.hpp"
#include "Platform/Paths.hpp"

namespace corvane {

Kestrel::Consent Config::triageConsent() const {
    std::string key;
    if (triageEnabled.value_or(false) && triageKey) key = *triageKey;
    std::set<std::string> accounts;
    if (triageAccountIDs) accounts.insert(triageAccountIDs->begin(), triageAccountIDs->end());
    return Kestrel::Consent(std::move(key), std::move(accounts));
}

const std::filesystem::path& Config::directory() {
    static const std::filesystem::path dir = platform::applicationSupportDirectory() / "Corvane";
    return dir;
}

const std::filesystem::path& Config::path() {
    static const std::filesystem::path file = directory() / "config.json";
    return file;
}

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
    std::string bytes;
    try {
        bytes = files::readAll(at);
    } catch (const std::system_error&) {
        std::error_code ec;
        bool exists = std::filesystem::symlink_status(at, ec).type() != std::filesystem::file_type::not_found && !ec;
        return exists ? Stored::unreadable() : Stored::missing();
    }
    auto value = json::parse(bytes);
    if (!value) return Stored::unreadable();
    try {
        return Stored::loaded(fromJson(*value));
    } catch (const json::DecodeError&) {
        return Stored::unreadable();
    }
}

std::optional<std::filesystem::path> Config::quarantine(const std::filesystem::path& at,
                                                        std::chrono::system_clock::time_point now) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    auto target = at.parent_path() / (at.filename().string() + ".corrupt-" + std::to_string(seconds));
    std::error_code ec;
    if (files::moveNoReplace(at, target, ec)) return target;
    if (files::copyExclusive(at, target, ec)) return target;
    return std::nullopt;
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
    auto moved = quarantine(at, now);
    std::string where = moved ? moved->filename().string() : std::string("nowhere; it is still in place");
    diagnostics::raw("corvane: config.json could not be read and was moved to " + where + ".\n");
    return Config();
}

void Config::save() const { save(path()); }

void Config::save(const std::filesystem::path& to) const {
    files::createPrivateDirectory(to.parent_path());
    files::writeAtomically(to, encoded(), 0600);
}

}  // namespace corvane
