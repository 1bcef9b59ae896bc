#pragma once
// The AI assistants the server can be registered with: which of them are on
// this Mac, where the server program lies, and the registration itself.
//
// Claude Desktop and Gemini CLI are registered by merging an entry into their
// JSON settings files, Claude Code and Codex by running their command-line
// programs, and Cursor through its install deep link, which the app opens and
// the person confirms in Cursor. Whether a registration is in place is always
// read back from the assistant's own file. Every registration uses the name
// "corvane" and the server program's absolute path as the command, with no
// arguments.
//
// The command-line programs are looked for in a few well-known folders and, as
// a last resort, asked of the person's login shell once per process.

#include <array>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Clock.hpp"
#include "Error.hpp"
#include "Platform/SystemServices.hpp"

namespace corvane {

class CancelToken;

class Connectors {
public:
    Connectors() = delete;

    // ----- The catalogue -----

    // In the order every list of assistants shows them.
    enum class Assistant { claudeDesktop, claudeCode, cursor, codex, gemini };
    static constexpr std::array<Assistant, 5> allAssistants{Assistant::claudeDesktop, Assistant::claudeCode,
                                                            Assistant::cursor, Assistant::codex, Assistant::gemini};

    // The display name, which is also the assistant's raw value and id.
    static std::string_view displayName(Assistant assistant);
    static std::string_view id(Assistant assistant) { return displayName(assistant); }
    // The assistant with exactly this display name, or none.
    static std::optional<Assistant> assistant(std::string_view rawValue);
    // The web page opened when the person asks to get the assistant.
    static std::string_view getURL(Assistant assistant);

    // How to install the codex command-line program.
    static constexpr std::string_view codexCLIInstallURL = "https://github.com/openai/codex#quickstart";
    // The name the server is registered under with every assistant.
    static constexpr std::string_view serverName = "corvane";
    // The largest assistant's settings file read, by a connect or a check.
    // The files merged hold a few settings and server entries, kilobytes;
    // the largest read, a program's own state file, reaches a few megabytes.
    // Sixteen megabytes leaves those room several times over, and bounds a
    // merge (read, parsed and written back, on a worker) at a couple of
    // seconds and a few hundred megabytes, even for a file of nothing but
    // tiny values.
    static constexpr size_t maxSettingsBytes = size_t{16} << 20;
    // How often a merge reads the settings file again because another program
    // changed it between the merge's reading and its writing, before it gives
    // up. The assistants write their settings now and then, not all the time.
    static constexpr int mergeTries = 5;

    // The programs asked of the login shell, in this order.
    static constexpr std::array<std::string_view, 3> loginShellNames{"claude", "codex", "gemini"};
    // Login shells we start; any other SHELL gets the default shell.
    static constexpr std::array<std::string_view, 4> acceptedShells{"zsh", "bash", "sh", "ksh"};
    // Begins each answer line of the login-shell script.
    static constexpr std::string_view markerPrefix = "__CORVANE__";
    // The script the login shell runs: one marker line per program name, with
    // an empty path for a program it cannot find.
    static constexpr std::string_view loginShellScript =
        "for n in claude codex gemini; do printf '__CORVANE__%s=%s\\n' \"$n\" \"$(command -v $n 2>/dev/null)\"; done";
    // How long the login shell may take.
    static constexpr Seconds loginShellWait{3.0};

    // The fixed places looked at. Tests point them at folders of their own.
    struct Locations {
        // The person's home folder.
        std::filesystem::path home;
        // The system-wide Applications folder.
        std::filesystem::path applications = "/Applications";
        // The package managers' program folders, looked at in this order
        // (Homebrew on Apple silicon, then on Intel).
        std::vector<std::filesystem::path> programFolders = {"/opt/homebrew/bin", "/usr/local/bin"};
        // The login shell started when SHELL names none we accept.
        std::filesystem::path defaultShell = "/bin/zsh";
        // The running program; the server program is expected beside it when
        // the bundle does not hold one.
        std::filesystem::path runningProgram;
        // The clock the login shell's wait runs on.
        std::shared_ptr<Clock> clock;
        // Called on the merging thread with the settings path once its merged
        // successor is written beside it, just before the file is checked for
        // changes and replaced: a test changes the file, or ends the work, at
        // that very moment.
        std::function<void(const std::filesystem::path& settings)> beforeReplacing;
    };
    // The places in use: the defaults above, the current user's home folder and
    // the running program's own path unless set otherwise.
    static Locations locations();
    static void setLocations(Locations locations);

    // ----- Discovery -----

    // The server program "corvane-mcp" of an app bundle: the one inside the
    // bundle when that is executable, or else the one beside the running
    // program (not checked).
    static std::filesystem::path helperURL(const std::filesystem::path& bundle);

    static bool isInstalled(Assistant assistant);
    // The Codex application is present but no codex program was found.
    static bool codexNeedsCLIButOnlyAppFound();
    // Whether "<name>.app" exists in the Applications folder or in the one of
    // the home folder.
    static bool appExists(std::string_view name);
    // The first executable file of that name in the well-known folders, or else,
    // for the three login-shell names, what the login shell found (when it has
    // been asked).
    static std::optional<std::filesystem::path> findExecutable(std::string_view name);

    // Asks the login shell once per process. Returns at once; the future is
    // ready when the answers are in the cache. Callers that want them to count
    // wait for it before findExecutable.
    static std::shared_future<void> resolveLoginShellPaths();
    // Forgets the login shell's answers, as if the process had just started.
    static void forgetLoginShellAnswers();

    // Steps of the lookup.
    static std::filesystem::path personShell(const std::map<std::string, std::string>& environment);
    static std::map<std::string, std::string> runLoginShellLookup();
    static std::map<std::string, std::string> parseLoginShellOutput(std::string_view text);
    static size_t parseMarkerCount(std::string_view text);

    // ----- Registration -----

    class ConnectorError : public Error {
    public:
        // notAFile to tooLarge refuse a settings file that merging would
        // damage or that is never read: one that is no regular file (a pipe, a
        // device), one the person made read-only, one whose "mcpServers" is
        // not an object (replacing it would lose the other servers), one
        // nested deeper than json::maxDepth and one larger than
        // maxSettingsBytes. wouldBeTooLarge: one that the entry would take
        // past maxSettingsBytes, laid out as it is and written compactly
        // alike. keptChanging: another program changed the file between each
        // of mergeTries readings and the writing that followed (the file is
        // left as that program wrote it). stopped: the merge was cancelled.
        // None of them changes the file.
        enum class Kind {
            unreadableConfig,
            cliMissing,
            failed,
            notAFile,
            readOnly,
            unexpectedServers,
            tooDeep,
            tooLarge,
            wouldBeTooLarge,
            keptChanging,
            stopped
        };

        // About the settings file at path.
        static ConnectorError unreadableConfig(const std::filesystem::path& path) {
            return {Kind::unreadableConfig, path};
        }
        static ConnectorError notAFile(const std::filesystem::path& path) { return {Kind::notAFile, path}; }
        static ConnectorError readOnly(const std::filesystem::path& path) { return {Kind::readOnly, path}; }
        static ConnectorError unexpectedServers(const std::filesystem::path& path) {
            return {Kind::unexpectedServers, path};
        }
        static ConnectorError tooDeep(const std::filesystem::path& path) { return {Kind::tooDeep, path}; }
        static ConnectorError tooLarge(const std::filesystem::path& path) { return {Kind::tooLarge, path}; }
        static ConnectorError wouldBeTooLarge(const std::filesystem::path& path) {
            return {Kind::wouldBeTooLarge, path};
        }
        static ConnectorError keptChanging(const std::filesystem::path& path) { return {Kind::keptChanging, path}; }
        static ConnectorError stopped(const std::filesystem::path& path) { return {Kind::stopped, path}; }
        static ConnectorError cliMissing(std::string name);
        static ConnectorError failed(std::string output);

        Kind kind() const { return kind_; }
        // The file's path, the program's name or the program's output.
        const std::string& payload() const { return payload_; }
        std::string description() const override;
        // cliMissing names this machine as the desktop does.
        std::string description(platform::Desktop desktop) const;

    private:
        ConnectorError(Kind kind, std::string payload) : kind_(kind), payload_(std::move(payload)) {}
        ConnectorError(Kind kind, const std::filesystem::path& path) : ConnectorError(kind, path.string()) {}
        Kind kind_;
        std::string payload_;
    };

    // The assistants' own files, under the home folder.
    static std::filesystem::path claudeDesktopConfig();
    static std::filesystem::path claudeCodeConfig();
    static std::filesystem::path cursorConfig();
    static std::filesystem::path codexConfig();
    static std::filesystem::path geminiConfig();
    // Gemini CLI's settings as they were before we first changed them.
    static std::filesystem::path geminiBackup();

    // The entry written for the server: {"args": [], "command": <helper>}.
    static std::string serverEntry(const std::filesystem::path& helper, bool pretty = false);

    // Merge the server entry into the settings file; every other member keeps
    // its value, and every byte of the file outside the entry stays as it was
    // (its layout, key order and the way each value is written): the entry is
    // laid out as its neighbours are. A file that the entry would take past
    // maxSettingsBytes is written without the white space between its tokens
    // instead, when that fits; a new or empty file is written pretty-printed.
    //
    // The file is replaced atomically with its permissions kept; a settings
    // path that is a link (even one whose file does not exist yet) stays a
    // link, and the file it leads to is written. Nothing is written to a path
    // that holds no regular file or a read-only one, or to a file whose
    // "mcpServers" is there but not an object; the settings are read without
    // ever waiting on what lies at the path. When another program changed the
    // file after it was read (its device, inode, size or change time differ
    // just before the replacement), the merge starts again from the new file,
    // up to mergeTries times. Once cancel is set the merge stops soon, at the
    // latest just before the replacement, leaving the file as it was and no
    // copy of its own behind.
    // Throw ConnectorError (unreadableConfig, notAFile, readOnly,
    // unexpectedServers, tooDeep, tooLarge, wouldBeTooLarge, keptChanging,
    // stopped), std::system_error for the file system and, for Claude
    // Desktop, the JSON reader's error.
    static void connectClaudeDesktop(const std::filesystem::path& helper, const CancelToken* cancel = nullptr);
    static void connectGemini(const std::filesystem::path& helper, const CancelToken* cancel = nullptr);
    // The new content of the settings files given their current bytes; throw
    // as the connects do, stopped only when cancel is set.
    static std::string mergedClaudeDesktopConfig(const std::optional<std::string>& existing,
                                                 const std::filesystem::path& helper,
                                                 const CancelToken* cancel = nullptr);
    static std::string mergedGeminiConfig(const std::optional<std::string>& existing,
                                          const std::filesystem::path& helper, const CancelToken* cancel = nullptr);

    // Register through the command-line programs and return their output. They
    // wait for the login shell's answers and for the program, so they run off
    // the main thread. Throw ConnectorError (cliMissing, failed) and
    // std::system_error when the program cannot be started.
    static std::string connectClaudeCode(const std::filesystem::path& helper);
    static std::string connectCodex(const std::filesystem::path& helper);

    // Cursor's install deep link for the server entry.
    static std::string cursorDeepLink(const std::filesystem::path& helper);

    // Whether each assistant's own file names the server; any problem is false,
    // and anything at the path but a regular file is not read.
    static bool isClaudeDesktopConnected(const std::filesystem::path& helper);
    static bool isClaudeCodeConnected(const std::filesystem::path& helper);
    static bool isCursorConnected(const std::filesystem::path& helper);
    static bool isCodexConnected(const std::filesystem::path& helper);
    static bool isGeminiConnected(const std::filesystem::path& helper);
    // The check above that belongs to assistant.
    static bool isConnected(Assistant assistant, const std::filesystem::path& helper);
    // The checks on a file's content.
    static bool claudeCodeConfig(std::string_view bytes, const std::filesystem::path& points);
    static bool cursorConfig(std::string_view bytes, const std::filesystem::path& points);
    static bool geminiConfig(std::string_view bytes, const std::filesystem::path& points);
    static bool codexConfig(std::string_view text, const std::filesystem::path& points);

    // Runs a program directly with the arguments, standard input from the null
    // device, and returns its output and errors together, trimmed. Fails with
    // ConnectorError::failed of that text (or "exit N" when it is empty) when
    // the program ends with another status than 0.
    static std::string run(const std::filesystem::path& program, const std::vector<std::string>& arguments);
};

}  // namespace corvane
