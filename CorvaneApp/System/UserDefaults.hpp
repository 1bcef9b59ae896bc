#pragma once
// The app's own small preferences (welcome and move flags, talk mode, look
// settings), kept under their keys exactly as written.
//
// On a Mac they are the app's user defaults. Here they are one JSON object in
// ~/Library/Preferences/io.ondrelworks.corvane.json, read once when the store is
// made, as every file from outside is read (json::readFile: no pipe or device
// is ever waited on, at most maxFileBytes, nested at most json::maxDepth), and
// written whole, atomically and with permissions 0600, after every change; the
// Preferences folder is made 0700 when it is made here, and a link to the file
// stays a link (the file it leads to is written). A file that is there but
// gives no object is moved aside as <name>.corrupt-<seconds> with one line on
// standard error, as config.json is, and the store starts empty; should it not
// move, it is left alone and this run's changes stay in memory. A value of
// another type than asked for reads as absent; keys this version does not know
// are kept. Main thread only.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace corvane::app {

class UserDefaults {
public:
    virtual ~UserDefaults() = default;
    virtual std::optional<bool> boolValue(const std::string& key) const = 0;
    virtual std::optional<std::string> stringValue(const std::string& key) const = 0;
    // Throw nothing: a store that cannot be written keeps the value in memory
    // for this run and says so on standard error.
    virtual void setBool(const std::string& key, bool value) = 0;
    virtual void setString(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;

    // A missing key and a key of another type read as false.
    bool boolForKey(const std::string& key) const { return boolValue(key).value_or(false); }
};

class FileUserDefaults final : public UserDefaults {
public:
    explicit FileUserDefaults(std::filesystem::path file);
    ~FileUserDefaults() override;
    // ~/Library/Preferences/io.ondrelworks.corvane.json under the home folder.
    static std::filesystem::path standardFile();

    std::optional<bool> boolValue(const std::string& key) const override;
    std::optional<std::string> stringValue(const std::string& key) const override;
    void setBool(const std::string& key, bool value) override;
    void setString(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;

    // The largest preferences file read; a larger one is unreadable.
    static constexpr size_t maxFileBytes = 1 << 20;

private:
    void store();
    std::filesystem::path file_;
    std::unique_ptr<nlohmann::json> values_;  // always an object
    bool kept_ = false;                       // an unreadable file stayed in place: never written
};

// The keys the app writes.
namespace defaultsKeys {
inline constexpr const char* welcomeSeenComplete = "io.ondrelworks.corvane.welcomeSeenComplete";
inline constexpr const char* welcomeDismissed = "io.ondrelworks.corvane.welcomeDismissed";
inline constexpr const char* moveToApplicationsDeclined = "io.ondrelworks.corvane.moveToApplicationsDeclined";
inline constexpr const char* talkModeOn = "Corvane.talkModeOn";
}  // namespace defaultsKeys

}  // namespace corvane::app
