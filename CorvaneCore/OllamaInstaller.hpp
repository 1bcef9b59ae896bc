#pragma once
// Gets the local model server (Ollama) running on this Mac when the person asks:
// a server that already answers; else an installed Ollama application that
// carries the server executable; else an installed command-line tool; else the
// disk image is downloaded, the code signature of the application inside it is
// checked, the application is copied into Applications and started.
//
// Where the system installs programs by its own means (see
// Platform/SystemServices.hpp) nothing is downloaded: a server that is not
// installed fails the set-up with notInstalled, whose sentence says so.
//
// The installer is confined to the main executor: its state is read and written
// and its operations are called only there. A set-up runs as a task whose
// waiting steps (the probe, the download, mounting, copying, waiting for the
// server) run on a thread of its own and whose steps that touch the installer
// come back to the main executor. Everything that touches the network, the
// disk, other processes or the signature check goes through Hooks, so that
// tests can put other operations in their place.
//
// A cancelled task no longer changes anything the installer shares: only the
// current task assigns phases, launches the server or clears the task handle.
// Each task downloads into a file of its own, so an ending task never deletes
// or overwrites the image of a newer one.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "BackgroundProcess.hpp"
#include "CancelToken.hpp"
#include "Clock.hpp"
#include "Error.hpp"
#include "MainExecutor.hpp"
#include "Ollama.hpp"
#include "Platform/FileManager.hpp"
#include "Platform/SystemServices.hpp"

namespace corvane {

class OllamaInstaller : public std::enable_shared_from_this<OllamaInstaller> {
public:
    using Path = std::filesystem::path;
    using Environment = std::map<std::string, std::string>;
    // Bytes received and bytes expected; callable from any thread.
    using Progress = std::function<void(int64_t received, int64_t total)>;

    // The installer's error family.
    class Failure : public Error {
    public:
        enum class Kind {
            downloadFailed,
            copyFailed,
            noAppInImage,
            notSignedByOllama,
            commandLineToolMissing,
            serverDidNotAnswer,
            notInstalled
        };

        static Failure downloadFailed(std::string text) { return Failure(Kind::downloadFailed, std::move(text)); }
        static Failure copyFailed(std::string text) { return Failure(Kind::copyFailed, std::move(text)); }
        static Failure noAppInImage() { return Failure(Kind::noAppInImage, {}); }
        static Failure notSignedByOllama() { return Failure(Kind::notSignedByOllama, {}); }
        static Failure commandLineToolMissing() { return Failure(Kind::commandLineToolMissing, {}); }
        static Failure serverDidNotAnswer() { return Failure(Kind::serverDidNotAnswer, {}); }
        static Failure notInstalled() { return Failure(Kind::notInstalled, {}); }

        Kind kind() const { return kind_; }
        const std::string& text() const { return text_; }
        std::string description() const override;
        // serverDidNotAnswer names this machine as the desktop does.
        std::string description(platform::Desktop desktop) const;
        bool operator==(const Failure& other) const { return kind_ == other.kind_ && text_ == other.text_; }

    private:
        Failure(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
        Kind kind_;
        std::string text_;
    };

    // The set-up task was cancelled.
    class Cancellation : public Error {
    public:
        std::string description() const override;
    };

    // The state shown to the person.
    class Phase {
    public:
        enum class Kind { downloading, failed, notInstalled, verifying, installing, starting, running };

        static Phase downloading(int64_t received, int64_t total) {
            return Phase(Kind::downloading, received, total, {});
        }
        static Phase failed(std::string text) { return Phase(Kind::failed, 0, 0, std::move(text)); }
        static Phase notInstalled() { return Phase(Kind::notInstalled); }
        static Phase verifying() { return Phase(Kind::verifying); }
        static Phase installing() { return Phase(Kind::installing); }
        static Phase starting() { return Phase(Kind::starting); }
        static Phase running() { return Phase(Kind::running); }

        Kind kind() const { return kind_; }
        // The values of downloading (0 for every other case).
        int64_t received() const { return received_; }
        int64_t total() const { return total_; }

        bool isBusy() const;
        // The text of failed; none for every other case.
        std::optional<std::string> failureReason() const;

        bool operator==(const Phase& other) const = default;

    private:
        explicit Phase(Kind kind, int64_t received = 0, int64_t total = 0, std::string text = {})
            : kind_(kind), received_(received), total_(total), text_(std::move(text)) {}
        Kind kind_;
        int64_t received_;
        int64_t total_;
        std::string text_;
    };

    // The operations through which the installer touches the world. Operations
    // marked "waits" run on the set-up task's own thread and may block; the
    // others run on the main executor and should return promptly.
    struct Hooks {
        // Waits. True when the server answers.
        std::function<bool(CancelToken& cancel)> isServerRunning;
        // The location of an installed application, or none.
        std::function<std::optional<Path>()> existingApp = [] {
            return installedApp(platform::FileManager::defaultManager());
        };
        // The location of an installed command-line tool, or none.
        std::function<std::optional<Path>()> existingCommandLineTool = [] {
            return commandLineTool(platform::FileManager::defaultManager());
        };
        // Where the disk image is stored; each set-up task stores its image
        // beside it under a name of its own.
        Path downloadDestination;
        // Waits. Stores the body of source at destination, reporting progress.
        std::function<void(const std::string& source, const Path& destination, const Progress& progress,
                           CancelToken& cancel)>
            download;
        // Waits. Gives the mount point of the image.
        std::function<Path(const Path& image)> mountImage;
        // Waits. Never fails.
        std::function<void(const Path& mountPoint)> detach;
        // Throws when the application's signature does not meet the requirement.
        std::function<void(const Path& application)> verify;
        // Waits. Gives the location of the installed copy.
        std::function<Path(const Path& application)> copyIn;
        // Starts the executable with this exact environment; gives its handle.
        std::function<std::shared_ptr<RunningProcess>(const Path& executable, const Environment& environment)> launch;
        // Waits. True when the server has come to answer.
        std::function<bool(CancelToken& cancel)> waitForServer;
        // Never fails, and returns at once.
        std::function<void()> openDownloadPage;
        // Whether a missing server is downloaded and installed, or only an
        // installed one is started.
        platform::ServerSetup setup = platform::ServerSetup::downloadsApp;
        // The address the started server is told to answer on (OLLAMA_HOST).
        std::string serverURL = Ollama::defaultBaseURL;

        // The real operations, for the server at serverURL, the way this
        // system sets the server up.
        static Hooks live(std::string serverURL = Ollama::defaultBaseURL);
    };

    // An installer over the given operations, confined to the executor.
    static std::shared_ptr<OllamaInstaller> create(Hooks hooks,
                                                   std::shared_ptr<MainExecutor> executor = MainExecutor::main());
    // The app's installer, over the real operations and the app's main executor.
    static std::shared_ptr<OllamaInstaller> shared();

    OllamaInstaller(const OllamaInstaller&) = delete;
    OllamaInstaller& operator=(const OllamaInstaller&) = delete;
    ~OllamaInstaller();

    const Phase& phase() const { return phase_; }
    // One slot: the last assignment replaces the earlier callback.
    void setOnPhase(std::function<void(const Phase&)> onPhase) { onPhase_ = std::move(onPhase); }

    // Starts the set-up task unless one is running; returns at once.
    void setUp();
    // setUp, then calls done on the main executor when the running task has
    // ended; the outcome is in phase.
    void setUpAndWait(std::function<void()> done);
    // Stops the set-up, deletes the partial download and sets notInstalled.
    void cancel();
    // Terminates the server process this installer launched, if it still runs.
    void stopServer();
    bool isRunningOurServer() const;
    void openDownloadPage();

    // The finders of an installed copy. The command-line tool is looked for
    // in Homebrew's and the system's folders, then along PATH (each under the
    // file manager's root).
    static std::optional<Path> installedApp(const platform::FileManager& fileManager);
    static std::optional<Path> commandLineTool(const platform::FileManager& fileManager);
    // Whether the server counts as installed where the person is told it is
    // installed but not running: on a Mac its application (a command-line
    // tool alone does not count there); elsewhere its command-line program.
    static bool serverInstalled(const platform::FileManager& fileManager, platform::ServerSetup setup);
    // "Ollama.app" inside a mount point, if it exists.
    static std::optional<Path> appInImage(const Path& mountPoint);

    // "About 200 MB for Ollama plus 2.5 GB for the model", for this Mac or the given one.
    static std::string diskNeeded();
    static std::string diskNeeded(uint64_t memoryBytes, bool appleSilicon);

    static constexpr const char* cliPathInBundle = "Contents/Resources/ollama";
    static constexpr const char* approximateImageSize = "About 200 MB";
    // The team identifier of Ollama's publisher, named in signingRequirement.
    // It must be the identifier on Ollama's signing certificate; with any other
    // value every download is refused (the check fails closed).
    static constexpr const char* publisherTeamIdentifier = "OLLAMA0APP";
    static const std::string& imageURL();
    static const std::string& signingRequirement();
    // ~/Library/Application Support/Corvane/Ollama.dmg
    static Path downloadLocation();
    // "127.0.0.1:11434", or the host and port of the given address.
    static std::string hostPort(const std::string& serverURL = Ollama::defaultBaseURL);
    // This process's environment with OLLAMA_HOST set to hostPort and OLLAMA_ORIGINS removed.
    static Environment serverEnvironment(const std::string& serverURL = Ollama::defaultBaseURL);

    // The real operations.
    static void liveDownload(const std::string& source, const Path& destination, const Progress& progress,
                             CancelToken& cancel);
    static Path liveMount(const Path& image);
    static void liveDetach(const Path& mountPoint);
    static void liveVerify(const Path& application);
    static Path liveCopyIn(const Path& application);
    static std::shared_ptr<RunningProcess> liveLaunch(const Path& executable, const Environment& environment);
    static bool liveWaitForServer(CancelToken& cancel);
    // liveWaitForServer against a base address, sleeping on the given clock.
    static bool waitForServer(const std::string& baseURL, Clock& clock, CancelToken& cancel);

private:
    struct Task;
    struct Token {};

public:
    OllamaInstaller(Token, Hooks hooks, std::shared_ptr<MainExecutor> executor);

private:
    void assignPhase(Phase phase);
    void cleanUpPartialDownload();
    bool isCurrent(const Task& task) const { return work_.get() == &task; }

    std::shared_ptr<MainExecutor> executor_;
    Phase phase_ = Phase::notInstalled();
    std::function<void(const Phase&)> onPhase_;
    const Hooks hooks_;
    std::shared_ptr<Task> work_;
    std::shared_ptr<RunningProcess> server_;
    std::optional<Path> partialDownload_;
};

}  // namespace corvane
