#pragma once
// The person's settings, kept in config.json in the Application Support folder.

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Json.hpp"
#include "KestrelSettings.hpp"
#include "Mutex.hpp"

namespace corvane {

struct Config {
    std::vector<std::string> hiddenAddresses;
    std::optional<std::string> assistantModel;
    std::optional<bool> speakAnswers;
    std::optional<bool> triageEnabled;
    std::optional<std::string> triageKey;
    std::optional<std::vector<std::string>> triageAccountIDs;
    std::optional<Kestrel::Questions> triageQuestions;

    bool operator==(const Config&) const = default;

    // What the person allowed for remote triage: the key only while the switch is
    // on, and the ticked accounts whatever the switch says.
    Kestrel::Consent triageConsent() const;
    // Whether remote triage can run: the switch on, a key saved (not empty;
    // not trimmed) and at least one account ticked.
    bool triageActive() const;

    // The result of reading the file.
    struct Stored;

    // ~/Library/Application Support/Corvane and the file in it, below the HOME
    // the process has when asked.
    static std::filesystem::path directory();
    static std::filesystem::path path();

    // The largest config.json read; a larger file is unreadable.
    static constexpr size_t maxFileBytes = 1 << 20;

    // The current settings; never fails. A missing file gives the defaults; an
    // unreadable one is moved aside with one line on standard error.
    static Config load();
    static Config load(const std::filesystem::path& at, std::chrono::system_clock::time_point now);

    // Reads the file as every file from outside is read (json::readFile): a
    // pipe, a device, a folder, a link that leads nowhere, a file larger than
    // maxFileBytes or nested deeper than json::maxDepth is unreadable, and
    // nothing ever waits on it.
    static Stored read(const std::filesystem::path& at);

    // Moves the file aside as <name>.corrupt-<seconds>, or copies it there when it
    // cannot be moved; never replaces an existing file. Returns the new location.
    static std::optional<std::filesystem::path> quarantine(const std::filesystem::path& at,
                                                           std::chrono::system_clock::time_point now);

    // Removes the copies of config.json that a write killed midway left
    // behind (each may hold the Kestrel key); a program calls it as it
    // starts. Never fails.
    static void removeStaleCopies();

    // Writes the settings atomically with permissions 0600. Throws the file
    // system's error.
    void save() const;
    void save(const std::filesystem::path& to) const;

    // Changes the settings on disk: reads the file as load() does, applies
    // change to what it read and writes the result as save() does; returns
    // what was written. Fields the change leaves alone keep what the file
    // holds, whoever wrote them. One update at a time in this process, so two
    // never lose each other's change. Throws the file system's error, with the
    // file as it was; when change throws, nothing is written.
    static Config update(const std::function<void(Config&)>& change);
    static Config update(const std::filesystem::path& at, std::chrono::system_clock::time_point now,
                         const std::function<void(Config&)>& change);

    json::Json toJson() const;
    // Throws json::DecodeError when the value is not a valid settings object.
    static Config fromJson(const json::Json& value);
    std::string encoded() const;
};

struct Config::Stored {
    enum class Kind { loaded, missing, unreadable };
    Kind kind;
    std::optional<Config> config;  // present for loaded

    static Stored loaded(Config c) { return {Kind::loaded, std::move(c)}; }
    static Stored missing() { return {Kind::missing, std::nullopt}; }
    static Stored unreadable() { return {Kind::unreadable, std::nullopt}; }
    bool operator==(const Stored&) const = default;
};

// Config::load for a program that asks at every call (the server's mailbox):
// the file is read again only once it may have changed, that is once its
// identity, type, size or times differ from when it was last read, so while
// nothing changes a call costs one stat. A file changed within the last two
// seconds is read at every call, as its times may not yet tell a later change
// apart. Never fails; safe from any thread.
class ConfigReader {
public:
    explicit ConfigReader(std::filesystem::path at) : at_(std::move(at)) {}
    ConfigReader(const ConfigReader&) = delete;
    ConfigReader& operator=(const ConfigReader&) = delete;

    const std::filesystem::path& path() const { return at_; }
    // What Config::load(path(), now) gives.
    Config load(std::chrono::system_clock::time_point now) EXCLUDES(mutex_);

private:
    // Device, inode, type, size and the modification and change times; all
    // zero when nothing lies at the path.
    using Stamp = std::array<int64_t, 8>;

    const std::filesystem::path at_;
    Mutex mutex_;
    std::optional<std::pair<Stamp, Config>> last_ GUARDED_BY(mutex_);
};

}  // namespace corvane
