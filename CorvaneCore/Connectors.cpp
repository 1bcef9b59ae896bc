#include "Connectors.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>

#include "AtomicFile.hpp"
#include "CancelToken.hpp"
#include "Json.hpp"
#include "JsonSplice.hpp"
#include "Mutex.hpp"
#include "Platform/Bundle.hpp"
#include "Platform/Paths.hpp"
#include "Process.hpp"
#include "Text.hpp"

extern char** environ;

namespace corvane {

namespace fs = std::filesystem;
using json::Json;

namespace {

// ----- Places -----

namespace Connectors_cpp {

Mutex& locationsMutex() {
    static auto* mutex = new Mutex;
    return *mutex;
}

// Set by setLocations; none means the defaults.
std::optional<Connectors::Locations>& locationsOverride() REQUIRES(locationsMutex()) {
    static auto* stored = new std::optional<Connectors::Locations>;
    return *stored;
}

bool isExecutableFile(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

// A file or folder (a link counts by what it leads to).
bool somethingAt(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// ----- The login-shell cache -----

struct LoginShellCache {
    Mutex lock;
    std::map<std::string, std::string> paths GUARDED_BY(lock);
    bool resolved GUARDED_BY(lock) = false;

    std::optional<std::string> get(const std::string& name) {
        MutexLock guard(lock);
        auto it = paths.find(name);
        if (it == paths.end()) return std::nullopt;
        return it->second;
    }
};

// Lives for the whole process (never destroyed, so a lookup still running at
// exit finds it in place).
LoginShellCache& loginShellCache() {
    static auto* cache = new LoginShellCache;
    return *cache;
}

bool isLoginShellName(std::string_view name) {
    for (auto known : Connectors::loginShellNames)
        if (known == name) return true;
    return false;
}

std::map<std::string, std::string> currentEnvironment() {
    std::map<std::string, std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        out.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    return out;
}

// Spaces and tabs only; line breaks stay.
std::string_view trimSpacesAndTabs(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// ----- Settings files -----

// What tells one version of a file from the next: any write changes the
// change time, a replacement the inode.
struct Stamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long changedNs = 0;
    bool operator==(const Stamp&) const = default;
};

Stamp stampOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size,
            static_cast<long long>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec};
}

// The stamp of what is at the path now; none when nothing is, or when it
// cannot be looked at.
std::optional<Stamp> stampAt(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return stampOf(st);
}

// What a settings file holds now, and where and how to write its successor.
struct SettingsFile {
    // The file that is replaced: the settings path, or the file it links to,
    // so that a settings file kept elsewhere and linked in stays linked.
    fs::path target;
    // None when there is no file.
    std::optional<std::string> bytes;
    // The permissions the file has now.
    std::optional<mode_t> mode;
    // The version read; none when there is no file.
    std::optional<Stamp> stamp;
};

bool isCancelled(const CancelToken* cancel) { return cancel && cancel->isCancelled(); }

}  // namespace Connectors_cpp

using files::Found;

namespace Connectors_cpp {

SettingsFile readSettingsFile(const fs::path& path) {
    SettingsFile file;
    file.target = files::followLinks(path);
    int fd = -1;
    struct stat seen {};
    // A file that is there but cannot be read is not taken for an empty one:
    // replacing it would lose whatever it holds.
    Found found = files::openRegular(file.target, Connectors::maxSettingsBytes, fd, seen);
    std::string bytes;
    if (found == Found::file) {
        try {
            found = files::readOpened(fd, file.target, Connectors::maxSettingsBytes, bytes);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
    }
    switch (found) {
        case Found::missing:
            return file;
        case Found::notAFile:
            throw Connectors::ConnectorError::notAFile(path);
        case Found::tooLarge:
            throw Connectors::ConnectorError::tooLarge(path);
        case Found::file:
            break;
    }
    const mode_t mode = seen.st_mode & 07777;
    // The rename would replace a read-only file as readily as any other; the
    // person made it read-only to keep it as it is.
    if ((mode & S_IWUSR) == 0 || ::access(file.target.c_str(), W_OK) != 0) {
        throw Connectors::ConnectorError::readOnly(path);
    }
    file.mode = mode;
    file.bytes = std::move(bytes);
    // Taken before the bytes were read: a change while they were read shows.
    file.stamp = stampOf(seen);
    return file;
}

// The permissions a new file gets when the program asks for none: 0666 less
// the process's file-creation mask.
mode_t defaultNewFileMode() {
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            try {
                mask = static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
            } catch (...) {
            }
            break;
        }
    }
    return 0666 & ~mask;
}

Json serverEntryValue(const fs::path& helper) {
    Json entry = Json::object();
    entry["command"] = helper.string();
    entry["args"] = Json::array();
    return entry;
}

enum class ReaderErrors { reader, unreadableConfig };

std::string mergedConfig(const std::optional<std::string>& existing, const fs::path& helper,
                         const fs::path& settingsPath, ReaderErrors readerErrors, const CancelToken* cancel) {
    using Error = Connectors::ConnectorError;
    const std::string name(Connectors::serverName);
    const Json entry = serverEntryValue(helper);
    if (!existing || existing->empty()) return json::write(Json{{"mcpServers", {{name, entry}}}}, /*pretty=*/true);
    const std::string_view text = *existing;
    switch (json::accepts(text, cancel)) {
        case json::Acceptance::valid:
            break;
        case json::Acceptance::tooDeep:
            throw Error::tooDeep(settingsPath);
        case json::Acceptance::cancelled:
            throw Error::stopped(settingsPath);
        case json::Acceptance::invalid:
            if (readerErrors == ReaderErrors::reader) {
                [[maybe_unused]] const Json parsed = Json::parse(text);  // throws the reader's own error
            }
            throw Error::unreadableConfig(settingsPath);
    }
    const auto top = json::topObject(text);
    if (!top) throw Error::unreadableConfig(settingsPath);
    // Only the entry changes; the rest of the file is kept byte for byte.
    std::string merged;
    const json::MemberSpan* servers = top->find("mcpServers");
    if (servers && text[servers->valueBegin] == '{') {
        merged = json::withMember(text, json::objectAt(text, servers->valueBegin), name, entry, &*top);
    } else if (!servers || text[servers->valueBegin] == 'n') {
        merged = json::withMember(text, *top, "mcpServers", Json{{name, entry}});
    } else {
        // Anything but an object cannot take our entry without losing what it holds.
        throw Error::unexpectedServers(settingsPath);
    }
    if (merged.size() <= Connectors::maxSettingsBytes) return merged;
    // Laid out as it is, the file would pass the bound that it is read by, here
    // and by every check: without its layout, it may still fit.
    std::string compact = json::compacted(merged);
    if (compact.size() > Connectors::maxSettingsBytes) throw Error::wouldBeTooLarge(settingsPath);
    return compact;
}

// Reads, merges and replaces the settings file, again from the start while
// another program changes it in between; see connectClaudeDesktop.
void mergeSettings(const fs::path& path, const fs::path& helper, ReaderErrors readerErrors,
                   const std::optional<fs::path>& backup, const CancelToken* cancel) {
    using Error = Connectors::ConnectorError;
    const auto beforeReplacing = Connectors::locations().beforeReplacing;
    files::createDirectories(path.parent_path());
    // Thrown from the last moment before the replacement: the file changed.
    struct Changed {};
    for (int attempt = 0; attempt < Connectors::mergeTries; ++attempt) {
        if (isCancelled(cancel)) throw Error::stopped(path);
        const auto file = readSettingsFile(path);
        if (backup && file.bytes && !file.bytes->empty()) {
            // Only the first content we ever replaced is kept.
            if (!somethingAt(*backup)) files::writeAtomically(*backup, *file.bytes, file.mode ? *file.mode : 0600);
        }
        const std::string merged = mergedConfig(file.bytes, helper, path, readerErrors, cancel);
        // Writing and flushing a large copy takes a while of its own.
        if (isCancelled(cancel)) throw Error::stopped(path);
        try {
            files::writeAtomically(file.target, merged, file.mode ? *file.mode : defaultNewFileMode(),
                                   [&](const fs::path&) {
                                       if (beforeReplacing) beforeReplacing(path);
                                       if (isCancelled(cancel)) throw Error::stopped(path);
                                       if (stampAt(file.target) != file.stamp) throw Changed{};
                                   });
            return;
        } catch (const Changed&) {
            // What the other program wrote is read and merged again.
        }
    }
    throw Error::keptChanging(path);
}

// Follows "mcpServers"."corvane"."command" and compares it with the server path.
bool jsonPointsAt(std::string_view bytes, const fs::path& points) {
    auto parsed = json::parse(bytes);
    if (!parsed || !parsed->is_object()) return false;
    auto servers = parsed->find("mcpServers");
    if (servers == parsed->end() || !servers->is_object()) return false;
    auto entry = servers->find(std::string(Connectors::serverName));
    if (entry == servers->end() || !entry->is_object()) return false;
    auto command = entry->find("command");
    if (command == entry->end() || !command->is_string()) return false;
    return command->get_ref<const std::string&>() == points.string();
}

std::optional<std::string> readQuietly(const fs::path& path) {
    try {
        std::string bytes;
        if (files::readRegular(path, Connectors::maxSettingsBytes, bytes) != Found::file) return std::nullopt;
        return bytes;
    } catch (...) {
        return std::nullopt;
    }
}

std::filesystem::path findCommandLineTool(const char* name) {
    Connectors::resolveLoginShellPaths().wait();
    auto program = Connectors::findExecutable(name);
    if (!program) throw Connectors::ConnectorError::cliMissing(name);
    return *program;
}

}  // namespace Connectors_cpp

}  // namespace

// ----- The catalogue -----

std::string_view Connectors::displayName(Assistant assistant) {
    switch (assistant) {
        case Assistant::claudeDesktop:
            return "Claude Desktop";
        case Assistant::claudeCode:
            return "Claude Code";
        case Assistant::cursor:
            return "Cursor";
        case Assistant::codex:
            return "Codex";
        case Assistant::gemini:
            return "Gemini CLI";
    }
    return "";
}

std::optional<Connectors::Assistant> Connectors::assistant(std::string_view rawValue) {
    for (auto a : allAssistants)
        if (displayName(a) == rawValue) return a;
    return std::nullopt;
}

std::string_view Connectors::getURL(Assistant assistant) {
    switch (assistant) {
        case Assistant::claudeDesktop:
            return "https://claude.ai/download";
        case Assistant::claudeCode:
            return "https://www.anthropic.com/claude-code";
        case Assistant::cursor:
            return "https://cursor.com/downloads";
        case Assistant::codex:
            return "https://openai.com/codex/";
        case Assistant::gemini:
            return "https://github.com/google-gemini/gemini-cli";
    }
    return "";
}

Connectors::Locations Connectors::locations() {
    Locations out;
    {
        MutexLock lock(Connectors_cpp::locationsMutex());
        if (Connectors_cpp::locationsOverride()) out = *Connectors_cpp::locationsOverride();
    }
    if (out.home.empty()) out.home = platform::homeDirectory();
    if (out.runningProgram.empty()) out.runningProgram = platform::runningProgramPath();
    if (!out.clock) out.clock = Clock::system();
    return out;
}

void Connectors::setLocations(Locations locations) {
    MutexLock lock(Connectors_cpp::locationsMutex());
    Connectors_cpp::locationsOverride() = std::move(locations);
}

// ----- Discovery -----

fs::path Connectors::helperURL(const fs::path& bundle) {
    auto inBundle = platform::bundledProgramPath(bundle, "corvane-mcp");
    if (Connectors_cpp::isExecutableFile(inBundle)) return inBundle;
    return locations().runningProgram.parent_path() / "corvane-mcp";
}

bool Connectors::appExists(std::string_view name) {
    auto places = locations();
    std::string bundle = std::string(name) + ".app";
    return Connectors_cpp::somethingAt(places.applications / bundle) ||
           Connectors_cpp::somethingAt(places.home / "Applications" / bundle);
}

std::optional<fs::path> Connectors::findExecutable(std::string_view name) {
    auto places = locations();
    std::string program(name);
    std::vector<fs::path> candidates;
    if (name == "claude") candidates.push_back(places.home / ".claude" / "local" / "claude");
    candidates.push_back(places.home / ".local" / "bin" / program);
    for (const auto& folder : places.programFolders) candidates.push_back(folder / program);
    candidates.push_back(places.home / "Library" / "pnpm" / program);
    candidates.push_back(places.home / ".npm-global" / "bin" / program);
    for (const auto& candidate : candidates)
        if (Connectors_cpp::isExecutableFile(candidate)) return candidate;
    if (Connectors_cpp::isLoginShellName(name)) {
        if (auto cached = Connectors_cpp::loginShellCache().get(program)) return fs::path(*cached);
    }
    return std::nullopt;
}

bool Connectors::isInstalled(Assistant assistant) {
    switch (assistant) {
        case Assistant::claudeDesktop:
            return appExists("Claude");
        case Assistant::claudeCode:
            return findExecutable("claude").has_value();
        case Assistant::cursor:
            return appExists("Cursor");
        case Assistant::codex:
            return appExists("Codex") || findExecutable("codex").has_value();
        case Assistant::gemini:
            return findExecutable("gemini").has_value();
    }
    return false;
}

bool Connectors::codexNeedsCLIButOnlyAppFound() { return appExists("Codex") && !findExecutable("codex"); }

std::shared_future<void> Connectors::resolveLoginShellPaths() {
    auto& cache = Connectors_cpp::loginShellCache();
    {
        MutexLock guard(cache.lock);
        if (cache.resolved) {
            std::promise<void> done;
            done.set_value();
            return done.get_future().share();
        }
    }
    auto promise = std::make_shared<std::promise<void>>();
    std::shared_future<void> future = promise->get_future().share();
    auto work = [promise] {
        auto& cache = Connectors_cpp::loginShellCache();
        bool resolved;
        {
            MutexLock guard(cache.lock);
            resolved = cache.resolved;
        }
        if (!resolved) {
            std::map<std::string, std::string> found;
            try {
                for (auto& [name, path] : runLoginShellLookup())
                    if (Connectors_cpp::isExecutableFile(path)) found.emplace(name, path);
            } catch (...) {
                // Nothing found counts as an answer too.
            }
            MutexLock guard(cache.lock);
            cache.paths = std::move(found);
            cache.resolved = true;
        }
        promise->set_value();
    };
    try {
        std::thread(work).detach();
    } catch (const std::system_error&) {
        work();  // no thread to be had: ask the shell on this one
    }
    return future;
}

void Connectors::forgetLoginShellAnswers() {
    auto& cache = Connectors_cpp::loginShellCache();
    MutexLock guard(cache.lock);
    cache.paths.clear();
    cache.resolved = false;
}

fs::path Connectors::personShell(const std::map<std::string, std::string>& environment) {
    auto fallback = locations().defaultShell;
    auto it = environment.find("SHELL");
    if (it == environment.end()) return fallback;
    const std::string& shell = it->second;
    if (shell.empty() || shell.front() != '/') return fallback;
    std::string name = fs::path(shell).filename().string();
    bool accepted = false;
    for (auto known : acceptedShells)
        if (known == name) accepted = true;
    if (!accepted || !Connectors_cpp::isExecutableFile(shell)) return fallback;
    return shell;
}

std::map<std::string, std::string> Connectors::runLoginShellLookup() {
    auto places = locations();
    auto shell = personShell(Connectors_cpp::currentEnvironment());
    Process::Options options;
    // Standard error is read apart and dropped: what the start-up files print
    // there is not ours. The shell ends when the script has run; one that
    // lingers is ended with its process group when the wait is over, and reaped.
    options.outputMode = Process::OutputMode::separate;
    options.timeout = loginShellWait;
    options.clock = places.clock;
    Process::Result result;
    try {
        result = Process::run(shell.string(), {"-ilc", std::string(loginShellScript)}, options);
    } catch (...) {
        return {};
    }
    return parseLoginShellOutput(text::repairUTF8(result.output));
}

size_t Connectors::parseMarkerCount(std::string_view text) {
    size_t count = 0;
    for (const auto& piece : text::split(text, "\n", /*dropEmpty=*/true))
        if (text::startsWith(piece, markerPrefix)) ++count;
    return count;
}

std::map<std::string, std::string> Connectors::parseLoginShellOutput(std::string_view text) {
    std::map<std::string, std::string> out;
    for (const auto& piece : text::split(text, "\n", /*dropEmpty=*/true)) {
        auto line = Connectors_cpp::trimSpacesAndTabs(piece);
        if (!text::startsWith(line, markerPrefix)) continue;
        line.remove_prefix(markerPrefix.size());
        auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        auto name = line.substr(0, eq);
        auto path = line.substr(eq + 1);
        if (!Connectors_cpp::isLoginShellName(name) || !text::startsWith(path, "/")) continue;
        out[std::string(name)] = std::string(path);
    }
    return out;
}

// ----- Registration -----

Connectors::ConnectorError Connectors::ConnectorError::cliMissing(std::string name) {
    return ConnectorError(Kind::cliMissing, std::move(name));
}

Connectors::ConnectorError Connectors::ConnectorError::failed(std::string output) {
    return ConnectorError(Kind::failed, std::move(output));
}

std::string Connectors::ConnectorError::description() const { return description(platform::desktop()); }

std::string Connectors::ConnectorError::description(platform::Desktop desktop) const {
    switch (kind_) {
        case Kind::unreadableConfig:
            return payload_ + " is not valid JSON. Fix or delete it, then try again.";
        case Kind::cliMissing:
            return "The " + payload_ + " command is not installed on " + platform::thisMachine(desktop) + ".";
        case Kind::failed:
            return payload_;
        case Kind::notAFile:
            return payload_ +
                   " is not a regular file, so Corvane leaves it alone. Put the settings file there, then "
                   "try again.";
        case Kind::readOnly:
            return payload_ + " is read-only, so Corvane leaves it as it is. Make it writable, then try again.";
        case Kind::unexpectedServers:
            return payload_ +
                   " has an \"mcpServers\" entry that is not an object, and Corvane will not replace it. "
                   "Fix or delete that entry, then try again.";
        case Kind::tooDeep:
            return payload_ + " nests its values more than " + std::to_string(json::maxDepth) +
                   " levels deep, which no settings file needs. Fix or delete it, then try again.";
        case Kind::tooLarge:
            return payload_ + " is larger than " + std::to_string(maxSettingsBytes >> 20) +
                   " MB, which no settings file needs, so Corvane leaves it alone. Fix or delete it, then try again.";
        case Kind::wouldBeTooLarge:
            return payload_ + " would be larger than " + std::to_string(maxSettingsBytes >> 20) +
                   " MB with Corvane's entry, which no settings file needs, so Corvane leaves it alone. Fix or "
                   "delete it, then try again.";
        case Kind::keptChanging:
            return payload_ +
                   " kept changing while Corvane added its entry, so Corvane left it as it is. Try again in a "
                   "moment.";
        case Kind::stopped:
            return payload_ + " was left as it was: Corvane stopped before adding its entry.";
    }
    return payload_;
}

fs::path Connectors::claudeDesktopConfig() {
    return locations().home / "Library" / "Application Support" / "Claude" / "claude_desktop_config.json";
}
fs::path Connectors::claudeCodeConfig() { return locations().home / ".claude.json"; }
fs::path Connectors::cursorConfig() { return locations().home / ".cursor" / "mcp.json"; }
fs::path Connectors::codexConfig() { return locations().home / ".codex" / "config.toml"; }
fs::path Connectors::geminiConfig() { return locations().home / ".gemini" / "settings.json"; }
fs::path Connectors::geminiBackup() {
    auto path = geminiConfig();
    path += ".corvane-backup";
    return path;
}

std::string Connectors::serverEntry(const fs::path& helper, bool pretty) {
    return json::write(Connectors_cpp::serverEntryValue(helper), pretty);
}

std::string Connectors::mergedClaudeDesktopConfig(const std::optional<std::string>& existing, const fs::path& helper,
                                                  const CancelToken* cancel) {
    return Connectors_cpp::mergedConfig(existing, helper, claudeDesktopConfig(), Connectors_cpp::ReaderErrors::reader,
                                        cancel);
}

std::string Connectors::mergedGeminiConfig(const std::optional<std::string>& existing, const fs::path& helper,
                                           const CancelToken* cancel) {
    return Connectors_cpp::mergedConfig(existing, helper, geminiConfig(),
                                        Connectors_cpp::ReaderErrors::unreadableConfig, cancel);
}

void Connectors::connectClaudeDesktop(const fs::path& helper, const CancelToken* cancel) {
    Connectors_cpp::mergeSettings(claudeDesktopConfig(), helper, Connectors_cpp::ReaderErrors::reader, std::nullopt,
                                  cancel);
}

void Connectors::connectGemini(const fs::path& helper, const CancelToken* cancel) {
    Connectors_cpp::mergeSettings(geminiConfig(), helper, Connectors_cpp::ReaderErrors::unreadableConfig,
                                  geminiBackup(), cancel);
}

std::string Connectors::connectClaudeCode(const fs::path& helper) {
    auto claude = Connectors_cpp::findCommandLineTool("claude");
    try {
        run(claude, {"mcp", "remove", "--scope", "user", std::string(serverName)});
    } catch (const std::exception&) {
        // Nothing to remove is the usual case.
    }
    return run(claude, {"mcp", "add", "--transport", "stdio", "--scope", "user", std::string(serverName), "--",
                        helper.string()});
}

std::string Connectors::connectCodex(const fs::path& helper) {
    auto codex = Connectors_cpp::findCommandLineTool("codex");
    return run(codex, {"mcp", "add", std::string(serverName), "--", helper.string()});
}

std::string Connectors::cursorDeepLink(const fs::path& helper) {
    auto config = text::base64Encode(serverEntry(helper));
    return "cursor://anysphere.cursor-deeplink/mcp/install?name=" + std::string(serverName) +
           "&config=" + text::percentEncode(config);
}

bool Connectors::claudeCodeConfig(std::string_view bytes, const fs::path& points) {
    return Connectors_cpp::jsonPointsAt(bytes, points);
}
bool Connectors::cursorConfig(std::string_view bytes, const fs::path& points) {
    return Connectors_cpp::jsonPointsAt(bytes, points);
}
bool Connectors::geminiConfig(std::string_view bytes, const fs::path& points) {
    return Connectors_cpp::jsonPointsAt(bytes, points);
}

bool Connectors::codexConfig(std::string_view text, const fs::path& points) {
    std::string quoted = "\"" + points.string() + "\"";
    bool inside = false;
    for (const auto& piece : text::split(text, "\n")) {
        auto line = Connectors_cpp::trimSpacesAndTabs(piece);
        if (text::startsWith(line, "[")) {
            inside = line == "[mcp_servers.corvane]";
        } else if (inside && text::startsWith(line, "command")) {
            return text::contains(line, quoted);
        }
    }
    return false;
}

bool Connectors::isConnected(Assistant assistant, const fs::path& helper) {
    switch (assistant) {
        case Assistant::claudeDesktop:
            return isClaudeDesktopConnected(helper);
        case Assistant::claudeCode:
            return isClaudeCodeConnected(helper);
        case Assistant::cursor:
            return isCursorConnected(helper);
        case Assistant::codex:
            return isCodexConnected(helper);
        case Assistant::gemini:
            return isGeminiConnected(helper);
    }
    return false;
}

bool Connectors::isClaudeDesktopConnected(const fs::path& helper) {
    auto bytes = Connectors_cpp::readQuietly(claudeDesktopConfig());
    return bytes && Connectors_cpp::jsonPointsAt(*bytes, helper);
}

bool Connectors::isClaudeCodeConnected(const fs::path& helper) {
    auto bytes = Connectors_cpp::readQuietly(claudeCodeConfig());
    return bytes && claudeCodeConfig(*bytes, helper);
}

bool Connectors::isCursorConnected(const fs::path& helper) {
    auto bytes = Connectors_cpp::readQuietly(cursorConfig());
    return bytes && cursorConfig(*bytes, helper);
}

bool Connectors::isCodexConnected(const fs::path& helper) {
    auto bytes = Connectors_cpp::readQuietly(codexConfig());
    return bytes && text::isValidUTF8(*bytes) && codexConfig(*bytes, helper);
}

bool Connectors::isGeminiConnected(const fs::path& helper) {
    auto bytes = Connectors_cpp::readQuietly(geminiConfig());
    return bytes && geminiConfig(*bytes, helper);
}

std::string Connectors::run(const fs::path& program, const std::vector<std::string>& arguments) {
    Process::Options options;
    options.outputMode = Process::OutputMode::merged;
    auto result = Process::run(program.string(), arguments, options);
    auto output = text::trimWhiteSpace(text::repairUTF8(result.output));
    if (result.succeeded()) return output;
    if (output.empty()) output = "exit " + std::to_string(result.status);
    throw ConnectorError::failed(std::move(output));
}

}  // namespace corvane
