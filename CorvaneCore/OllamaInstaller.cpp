/*
 * Brings a local Ollama server up: uses one that already answers, starts an installed copy, or
 * downloads the disk image, checks its signature, copies the app in and launches it. setUp makes a
 * Task whose run goes through these steps on a thread of its own, using the hooks for the slow
 * work. The task reads and changes the installer's state through jobs posted to the main executor,
 * and onMain refuses a job once the task is no longer current, which is how a cancelled task
 * stops. Whatever way run ends, finish posts the last job, which applies the outcome, frees the
 * work slot and calls the waiters. The live functions at the end are the real hooks.
 */
#include "OllamaInstaller.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>

#include "HttpClient.hpp"
#include "Ollama.hpp"
#include "Platform/CodeSignature.hpp"
#include "Platform/DiskImage.hpp"
#include "Platform/FileDownload.hpp"
#include "Platform/Paths.hpp"
#include "Platform/Rename.hpp"
#include "Platform/Workspace.hpp"
#include "Process.hpp"
#include "Text.hpp"

namespace corvane {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- errors and phases

std::string OllamaInstaller::Failure::description() const { return description(platform::desktop()); }

std::string OllamaInstaller::Failure::description(platform::Desktop desktop) const {
    switch (kind_) {
        case Kind::downloadFailed:
            return "The download did not finish: " + text_;
        case Kind::copyFailed:
            return "Ollama could not be copied into Applications: " + text_;
        case Kind::noAppInImage:
            return "The download did not contain Ollama.";
        // The claim about the deleted file rests on downloadAndInstall, which removes the image in
        // cleanUp before this failure leaves it.
        case Kind::notSignedByOllama:
            return "The download was not signed by Ollama, so nothing was run. The file has been deleted.";
        case Kind::commandLineToolMissing:
            return "This version of Ollama does not have the server Corvane starts.";
        case Kind::serverDidNotAnswer:
            // The ten seconds are the 20 tries half a second apart in waitForServer.
            return std::string("Ollama started but did not answer on ") + platform::thisMachine(desktop) +
                   " within 10 seconds.";
        case Kind::notInstalled:
            return "Ollama is not installed on this computer. Install it from " + Ollama::downloadHost() +
                   ", then try again.";
    }
    return "";
}

std::string OllamaInstaller::Cancellation::description() const { return "The set-up was cancelled."; }

// Busy are the phases a task passes through on its way; the other three are where a set-up can end
// or has not begun.
bool OllamaInstaller::Phase::isBusy() const {
    switch (kind_) {
        case Kind::downloading:
        case Kind::verifying:
        case Kind::installing:
        case Kind::starting:
            return true;
        case Kind::failed:
        case Kind::notInstalled:
        case Kind::running:
            return false;
    }
    return false;
}

std::optional<std::string> OllamaInstaller::Phase::failureReason() const {
    if (kind_ == Kind::failed) return text_;
    return std::nullopt;
}

// ---------------------------------------------------------------- helpers

namespace {
namespace OllamaInstaller_cpp {

// Runs a tool with its output discarded and gives its exit status (non-zero
// when a signal ended it). Throws when it cannot be started.
int runTool(const std::string& executable, const std::vector<std::string>& arguments) {
    Process::Options options;
    options.outputMode = Process::OutputMode::discarded;
    auto result = Process::run(executable, arguments, options);
    if (result.succeeded()) return 0;
    // A tool ended by a signal may carry status 0 without having succeeded, so -1 stands in and
    // callers can test for zero alone.
    return result.status != 0 ? result.status : -1;
}

// The host of an http(s) address, without user or port.
std::string hostOf(const std::string& url) {
    auto scheme = url.find("://");
    std::string rest = scheme == std::string::npos ? url : url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
    // An IPv6 host is given without its brackets: in "[::1]:80" the closing bracket is at 4, so
    // three characters from 1 give "::1".
    if (!rest.empty() && rest.front() == '[') return rest.substr(1, rest.find(']') - 1);
    return rest.substr(0, rest.find(':'));
}

// The port of an http(s) address, if it names one.
std::optional<int> portOf(const std::string& url) {
    auto scheme = url.find("://");
    std::string rest = scheme == std::string::npos ? url : url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // Everything up to the closing bracket goes first, because the colons inside an IPv6 host are
    // not port separators: "[::1]:80" leaves ":80", and "[::1]" leaves nothing and so no port.
    if (auto close = rest.rfind(']'); close != std::string::npos) rest = rest.substr(close + 1);
    auto colon = rest.rfind(':');
    if (colon == std::string::npos || colon + 1 == rest.size()) return std::nullopt;
    try {
        // Text that does not start with a number, or a number too large for int, makes stoi throw,
        // and the address then counts as having no port.
        return std::stoi(rest.substr(colon + 1));
    } catch (...) {
        return std::nullopt;
    }
}

// Moves a file, copying it when source and destination lie on different file systems.
void moveFile(const fs::path& from, const fs::path& to, std::error_code& ec) {
    ec.clear();
    fs::rename(from, to, ec);
    // Success and every error other than a move across file systems end here, with ec telling the
    // caller which it was.
    if (ec != std::errc::cross_device_link) return;
    ec.clear();
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        std::error_code ignored;
        // Half a copy must not stay at the destination. The source is kept, and ec still holds the
        // copy's error because the removal reports into a variable of its own.
        fs::remove(to, ignored);
        return;
    }
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, ec);
    std::error_code ignored;
    fs::remove(from, ignored);
}

// The destination of one task's image: beside the configured location, under
// a name of its own.
fs::path ownDownloadLocation(const fs::path& configured) {
    // "Ollama.dmg" becomes "Ollama-<uuid>.dmg" in the same folder. A cancelled task may still be
    // writing when the next one starts, and separate names keep either from touching the other's
    // file.
    fs::path name = configured.stem();
    name += "-" + text::randomUUID();
    name += configured.extension();
    return configured.parent_path() / name;
}

// Why a task's thread learns that the installer has gone.
struct InstallerGone {};

}  // namespace OllamaInstaller_cpp
}  // namespace

// ---------------------------------------------------------------- the set-up task

struct OllamaInstaller::Task : std::enable_shared_from_this<OllamaInstaller::Task> {
    // Weak, so a long download does not keep the installer alive; each job locks it afresh.
    std::weak_ptr<OllamaInstaller> installer;
    std::shared_ptr<MainExecutor> executor;
    // A copy of the installer's hooks, so the task's thread can call them without reaching into
    // the installer.
    Hooks hooks;
    std::shared_ptr<CancelToken> cancel = std::make_shared<CancelToken>();
    // The image this task downloads (main executor only).
    std::optional<fs::path> ownDownload;
    // Called on the main executor when the task has ended (main executor only).
    std::vector<std::function<void()>> waiters;

    // Runs fn(installer) on the main executor and gives its result. Throws
    // InstallerGone when the installer has gone, Cancellation when this task is
    // no longer the current one (unless anyTask), and whatever fn throws.
    template <class F>
    auto onMain(F fn, bool anyTask = false) -> std::invoke_result_t<F, OllamaInstaller&> {
        using R = std::invoke_result_t<F, OllamaInstaller&>;
        auto promise = std::make_shared<std::promise<R>>();
        auto future = promise->get_future();
        auto self = shared_from_this();
        executor->post([self, promise, fn = std::move(fn), anyTask]() mutable {
            try {
                auto strong = self->installer.lock();
                if (!strong) throw OllamaInstaller_cpp::InstallerGone{};
                // Tested when the job runs, not when it is posted. A cancel that ran on the main
                // executor in between therefore stops the task here, even if the hook it was in
                // ignored the token.
                if (!anyTask && !strong->isCurrent(*self)) throw Cancellation();
                if constexpr (std::is_void_v<R>) {
                    fn(*strong);
                    promise->set_value();
                } else {
                    promise->set_value(fn(*strong));
                }
            } catch (...) {
                // Carries the two exceptions above and those of fn over to the task's thread,
                // where future.get throws them again into run's handlers.
                promise->set_exception(std::current_exception());
            }
        });
        try {
            return future.get();
        } catch (const std::future_error&) {
            // The executor dropped the job without running it.
            throw OllamaInstaller_cpp::InstallerGone{};
        }
    }

    void run();
    void start(const fs::path& executable);
    fs::path downloadAndInstall();
    void finish(std::function<void(OllamaInstaller&)> outcome);
};

// Looks for the cheapest way first: a server that answers, then the app, then a command-line tool,
// and a download only when none is there and the set-up kind allows it. Each handler below ends in
// finish, since without it work_ would stay set and setUp would do nothing from then on.
void OllamaInstaller::Task::run() {
    try {
        if (hooks.isServerRunning(*cancel)) {
            // This server was not launched here, so server_ is not filled and stopServer will not
            // end it.
            onMain([](OllamaInstaller& in) { in.assignPhase(Phase::running()); });
            finish({});
            return;
        }
        if (auto app = onMain([](OllamaInstaller& in) { return in.hooks_.existingApp(); })) {
            start(*app / cliPathInBundle);
        } else if (auto tool = onMain([](OllamaInstaller& in) { return in.hooks_.existingCommandLineTool(); })) {
            start(*tool);
        } else if (hooks.setup == platform::ServerSetup::startsInstalled) {
            // Caught by the Failure handler below, which turns it into the failed phase with its
            // text.
            throw Failure::notInstalled();
        } else {
            start(downloadAndInstall() / cliPathInBundle);
        }
        // start returns only after the server has answered, so the running phase is never shown
        // too early.
        onMain([](OllamaInstaller& in) { in.assignPhase(Phase::running()); });
        finish({});
    } catch (const OllamaInstaller_cpp::InstallerGone&) {
        // With the installer gone, finish would skip any outcome, so the image is deleted right
        // here. The empty finish still calls the waiters.
        if (ownDownload) {
            std::error_code ignored;
            fs::remove(*ownDownload, ignored);
        }
        finish({});
    } catch (const Cancellation&) {
        finish([self = shared_from_this()](OllamaInstaller& in) {
            if (self->ownDownload) {
                std::error_code ignored;
                fs::remove(*self->ownDownload, ignored);
                // The task's own file goes even if a newer set-up is under way, but
                // partialDownload_ may by then name the newer one's file and is cleared only if it
                // still names this one.
                if (in.partialDownload_ == self->ownDownload) in.partialDownload_.reset();
            }
            // After cancel() this is false, as work_ was already reset, and the phase of a newer
            // set-up is left alone. It holds when a hook threw Cancellation while the task was
            // still current.
            if (in.isCurrent(*self)) {
                in.cleanUpPartialDownload();
                in.assignPhase(Phase::notInstalled());
            }
        });
    } catch (const Failure& failure) {
        finish([self = shared_from_this(), failure](OllamaInstaller& in) {
            // A failure of a task that was cancelled or replaced is dropped; showing it would
            // overwrite the phase of whatever came after.
            if (!in.isCurrent(*self)) return;
            if (failure.kind() == Failure::Kind::commandLineToolMissing) in.hooks_.openDownloadPage();
            in.assignPhase(Phase::failed(failure.description()));
        });
    } catch (const std::exception& error) {
        finish([self = shared_from_this(), text = describe(error)](OllamaInstaller& in) {
            if (in.isCurrent(*self)) in.assignPhase(Phase::failed(text));
        });
    } catch (...) {
        finish([self = shared_from_this()](OllamaInstaller& in) {
            if (in.isCurrent(*self)) in.assignPhase(Phase::failed("An unknown error occurred."));
        });
    }
}

// Applies the outcome, clears the task handle while it is still this task's,
// and tells the waiters.
void OllamaInstaller::Task::finish(std::function<void(OllamaInstaller&)> outcome) {
    auto self = shared_from_this();
    // Posted without waiting, so the thread can end at once; the job's hold on self keeps the task
    // alive until it has run.
    executor->post([self, outcome = std::move(outcome)] {
        if (auto in = self->installer.lock()) {
            // The outcome comes before the reset below, because the outcomes ask isCurrent, which
            // must still see this task in work_.
            if (outcome) outcome(*in);
            if (in->isCurrent(*self)) in->work_.reset();
        }
        // Runs even when the installer has gone or the outcome was skipped, so a waiter is told
        // after cancellation too. By now work_ is free, and a waiter that calls setUp begins a new
        // task.
        auto waiters = std::move(self->waiters);
        for (auto& done : waiters) done();
    });
}

void OllamaInstaller::Task::start(const fs::path& executable) {
    // A server we started earlier that still runs is ended before another one
    // is launched, so there is never more than one.
    auto previous = onMain([executable](OllamaInstaller& in) -> std::shared_ptr<RunningProcess> {
        // Checked before the old server is touched, so a bundle without the command-line tool
        // fails without ending a server that works.
        if (!platform::FileManager::defaultManager().isExecutableFile(executable))
            throw Failure::commandLineToolMissing();
        in.assignPhase(Phase::starting());
        if (in.server_ && in.server_->isRunning()) {
            in.server_->terminate();
            return in.server_;
        }
        return nullptr;
    });
    // The waiting, up to 5 seconds after the polite request and 2 more after the kill, happens on
    // the task's thread and does not hold up the main executor.
    if (previous && !previous->waitForExit(std::chrono::seconds(5))) {
        previous->kill();
        previous->waitForExit(std::chrono::seconds(2));
    }
    // Launching and storing the handle are one job, so a cancelled task launches nothing, and a
    // process that was launched is known to stopServer.
    onMain([executable](OllamaInstaller& in) {
        in.server_ = in.hooks_.launch(executable, serverEnvironment(in.hooks_.serverURL));
    });
    // On failure the process stays in server_, and the next start ends it first if it still runs.
    if (!hooks.waitForServer(*cancel)) throw Failure::serverDidNotAnswer();
}

fs::path OllamaInstaller::Task::downloadAndInstall() {
    auto self = shared_from_this();
    // Naming the file, recording it in both places and showing the phase are one job, so a cancel
    // on the main executor sees all of it or none.
    fs::path destination = onMain([self](OllamaInstaller& in) {
        // What an earlier, ended set-up left behind goes first.
        in.cleanUpPartialDownload();
        fs::path own = OllamaInstaller_cpp::ownDownloadLocation(in.hooks_.downloadDestination);
        self->ownDownload = own;
        // Recorded in the installer as well, so that cancel() can delete the file without asking
        // the task.
        in.partialDownload_ = own;
        in.assignPhase(Phase::downloading(0, 0));
        return own;
    });

    // Each report becomes a separate job on the main executor, applied only
    // while this task is current and the phase still shows the download.
    std::weak_ptr<Task> weakTask = self;
    // Holds the installer and task weakly, so a report that arrives late keeps neither alive and
    // is simply dropped.
    Progress progress = [weakInstaller = installer, executor = executor, weakTask](int64_t received, int64_t total) {
        executor->post([weakInstaller, weakTask, received, total] {
            auto in = weakInstaller.lock();
            auto task = weakTask.lock();
            if (!in || !task || !in->isCurrent(*task)) return;
            if (in->phase_.kind() == Phase::Kind::downloading) in->assignPhase(Phase::downloading(received, total));
        });
    };
    hooks.download(imageURL(), destination, progress, *cancel);
    // A download hook may return normally although the token was cancelled during its last bytes;
    // the image is then not mounted.
    if (cancel->isCancelled()) throw Cancellation();

    onMain([](OllamaInstaller& in) { in.assignPhase(Phase::verifying()); });
    fs::path mountPoint = hooks.mountImage(destination);

    // Must run on success and on failure once the image is mounted. The volume is detached before
    // its file is deleted, since the mount reads from that file.
    auto cleanUp = [&] {
        hooks.detach(mountPoint);
        std::error_code ignored;
        fs::remove(destination, ignored);
        // The final true lets this job run for a task that is no longer current. Otherwise a
        // cancelled task would get a Cancellation here, and the record of its deleted file would
        // stay.
        onMain(
            [destination](OllamaInstaller& in) {
                if (in.partialDownload_ == destination) in.partialDownload_.reset();
            },
            true);
    };
    fs::path installed;
    try {
        fs::path application = onMain([mountPoint](OllamaInstaller& in) {
            // Finding and verifying come before the installing phase and before copyIn, so nothing
            // is copied or started from an image that failed the check.
            auto app = appInImage(mountPoint);
            if (!app) throw Failure::noAppInImage();
            try {
                in.hooks_.verify(*app);
            } catch (...) {
                // The check's own reason is not shown: what counts is that nothing was run.
                throw Failure::notSignedByOllama();
            }
            in.assignPhase(Phase::installing());
            return *app;
        });
        // The application path lies inside the mounted image, so the copy has to be complete
        // before cleanUp detaches it. What start launches later is the installed copy.
        installed = hooks.copyIn(application);
    } catch (...) {
        cleanUp();
        throw;
    }
    cleanUp();
    return installed;
}

// ---------------------------------------------------------------- the installer

OllamaInstaller::OllamaInstaller(Token, Hooks hooks, std::shared_ptr<MainExecutor> executor)
    : executor_(std::move(executor)), hooks_(std::move(hooks)) {}

OllamaInstaller::~OllamaInstaller() = default;

std::shared_ptr<OllamaInstaller> OllamaInstaller::create(Hooks hooks, std::shared_ptr<MainExecutor> executor) {
    // The installer must be owned by a shared_ptr, because setUp takes weak_from_this for its
    // task.
    return std::make_shared<OllamaInstaller>(Token{}, std::move(hooks), std::move(executor));
}

std::shared_ptr<OllamaInstaller> OllamaInstaller::shared() {
    static const std::shared_ptr<OllamaInstaller> installer = create(Hooks::live(), MainExecutor::main());
    return installer;
}

void OllamaInstaller::assignPhase(Phase phase) {
    // Setting an equal phase again is silent, so the callback hears of changes only.
    if (phase == phase_) return;
    // Stored before the callback runs, so a callback that asks for the phase already gets the new
    // one.
    phase_ = std::move(phase);
    if (onPhase_) {
        // A callback that replaces itself must not end its own life while it runs.
        auto callback = onPhase_;
        callback(phase_);
    }
}

// Deletes the recorded image, if there is one, and forgets it even when the deletion fails. A
// second call does nothing.
void OllamaInstaller::cleanUpPartialDownload() {
    if (!partialDownload_) return;
    std::error_code ignored;
    fs::remove(*partialDownload_, ignored);
    partialDownload_.reset();
}

void OllamaInstaller::setUp() {
    // One set-up at a time: a call while a task is current changes nothing and joins no second
    // one.
    if (work_) return;
    auto task = std::make_shared<Task>();
    task->installer = weak_from_this();
    task->executor = executor_;
    task->hooks = hooks_;
    // Set before the thread starts, or the task's first onMain could find itself not current and
    // end as cancelled.
    work_ = task;
    // Detached, so nobody joins it; the captured pointer keeps the task alive for as long as run
    // needs it.
    std::thread([task] { task->run(); }).detach();
}

void OllamaInstaller::setUpAndWait(std::function<void()> done) {
    setUp();
    // After setUp, work_ is either the task that was already running or the new one, so done is
    // called when that one ends. The list belongs to the main executor, so this must be called
    // there.
    if (done) work_->waiters.push_back(std::move(done));
}

// Takes effect at once for the caller, while the task's thread may go on until its hook notices
// the token or its next onMain throws. Its waiters are called only then. A server that was already
// launched is not ended here.
void OllamaInstaller::cancel() {
    if (work_) {
        work_->cancel->cancel();
        work_.reset();
    }
    cleanUpPartialDownload();
    assignPhase(Phase::notInstalled());
}

void OllamaInstaller::stopServer() {
    if (server_ && server_->isRunning()) {
        // Only asks the process to end and does not wait. With the handle dropped,
        // isRunningOurServer is false from here on.
        server_->terminate();
        server_.reset();
    }
}

bool OllamaInstaller::isRunningOurServer() const { return server_ && server_->isRunning(); }

void OllamaInstaller::openDownloadPage() { hooks_.openDownloadPage(); }

// ---------------------------------------------------------------- finders and values

std::optional<fs::path> OllamaInstaller::installedApp(const platform::FileManager& fileManager) {
    // The shared Applications folder comes before the user's own, the same order in which
    // liveCopyIn tries to install.
    for (const fs::path& candidate : {fileManager.systemPath("/Applications/Ollama.app"),
                                      fileManager.homeDirectoryForCurrentUser() / "Applications" / "Ollama.app"}) {
        // Looks for the tool inside the bundle rather than the bundle itself, so an app that lacks
        // it is passed over and the search goes on.
        if (fileManager.fileExists(candidate / cliPathInBundle)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> OllamaInstaller::commandLineTool(const platform::FileManager& fileManager) {
    std::vector<fs::path> candidates = {fileManager.systemPath("/opt/homebrew/bin/ollama"),
                                        fileManager.systemPath("/usr/local/bin/ollama"),
                                        fileManager.systemPath("/usr/bin/ollama")};
    // The fixed places above are tried first, since an app's PATH may lack folders that a shell
    // would have.
    if (const char* path = std::getenv("PATH")) {
        std::string_view rest = path;
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            // With the last folder colon is npos, and substr then gives all that is left.
            // "/a::b:/c" yields "/a", "", "b" and "/c", of which only "/a/ollama" and "/c/ollama"
            // become candidates.
            const std::string_view folder = rest.substr(0, colon);
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
            // Only absolute folders: a relative one would depend on where the app was started.
            if (!folder.empty() && folder.front() == '/')
                candidates.push_back(fileManager.systemPath((fs::path(folder) / "ollama").string()));
        }
    }
    for (const fs::path& candidate : candidates) {
        if (fileManager.isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

bool OllamaInstaller::serverInstalled(const platform::FileManager& fileManager, platform::ServerSetup setup) {
    if (setup == platform::ServerSetup::downloadsApp) return installedApp(fileManager).has_value();
    return commandLineTool(fileManager).has_value();
}

std::optional<fs::path> OllamaInstaller::appInImage(const fs::path& mountPoint) {
    fs::path app = mountPoint / "Ollama.app";
    if (platform::FileManager::defaultManager().fileExists(app)) return app;
    return std::nullopt;
}

std::string OllamaInstaller::diskNeeded(uint64_t memoryBytes, bool appleSilicon) {
    // Counts the first suggested model only, and relies on the list of suggestions not being
    // empty.
    return std::string(approximateImageSize) + " for Ollama plus " +
           Ollama::approximateSize(Ollama::suggestions(memoryBytes, appleSilicon).front().name) + " for the model";
}

std::string OllamaInstaller::diskNeeded() {
    return std::string(approximateImageSize) + " for Ollama plus " +
           Ollama::approximateSize(Ollama::suggestions().front().name) + " for the model";
}

const std::string& OllamaInstaller::imageURL() {
    // Takes only the host from the download page's address, so the image comes from the same host
    // as the page. Built once, on first use.
    static const std::string url =
        "https://" + OllamaInstaller_cpp::hostOf(Ollama::downloadPage()) + "/download/Ollama.dmg";
    return url;
}

const std::string& OllamaInstaller::signingRequirement() {
    // Asks for a certificate chain that ends at Apple and a signing certificate whose
    // organisational unit is the publisher's team identifier. Another developer's valid signature
    // does not meet it.
    static const std::string requirement =
        std::string("anchor apple generic and certificate leaf[subject.OU] = \"") + publisherTeamIdentifier + "\"";
    return requirement;
}

fs::path OllamaInstaller::downloadLocation() {
    return platform::applicationSupportDirectory() / "Corvane" / "Ollama.dmg";
}

std::string OllamaInstaller::hostPort(const std::string& serverURL) {
    std::string host = OllamaInstaller_cpp::hostOf(serverURL);
    if (host.empty()) host = "127.0.0.1";
    return host + ":" + std::to_string(OllamaInstaller_cpp::portOf(serverURL).value_or(11434));
}

OllamaInstaller::Environment OllamaInstaller::serverEnvironment(const std::string& serverURL) {
    Environment out;
    for (const auto& entry : environmentWith({{"OLLAMA_HOST", hostPort(serverURL)}}, {"OLLAMA_ORIGINS"})) {
        // Splits at the first equals sign, so a value may contain more of them: "A=b=c" gives the
        // name "A" and the value "b=c".
        auto eq = entry.find('=');
        if (eq == std::string::npos) continue;
        out.emplace(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return out;
}

// ---------------------------------------------------------------- live operations

OllamaInstaller::Hooks OllamaInstaller::Hooks::live(std::string serverURL) {
    Hooks hooks;
    hooks.serverURL = serverURL;
    // Captures the address by value, because the hook is called on the task's thread long after
    // live has returned.
    hooks.isServerRunning = [serverURL](CancelToken& cancel) { return Ollama::Client(serverURL).isRunning(&cancel); };
    hooks.downloadDestination = downloadLocation();
    hooks.download = liveDownload;
    hooks.mountImage = liveMount;
    hooks.detach = liveDetach;
    hooks.verify = liveVerify;
    hooks.copyIn = liveCopyIn;
    hooks.launch = liveLaunch;
    hooks.waitForServer = [serverURL](CancelToken& cancel) {
        return OllamaInstaller::waitForServer(serverURL, *Clock::system(), cancel);
    };
    // The opener may take its whole wait; the installer's thread does not.
    hooks.openDownloadPage = [] {
        try {
            // If no thread can be created the page just does not open; the installer's own outcome
            // must not fail over that.
            std::thread([] { platform::openURL(Ollama::downloadPage()); }).detach();
        } catch (const std::system_error&) {
        }
    };
    hooks.setup = platform::serverSetup();
    return hooks;
}

void OllamaInstaller::liveDownload(const std::string& source, const fs::path& destination, const Progress& progress,
                                   CancelToken& cancel) {
    platform::DownloadedFile file;
    try {
        file = platform::downloadFile(source, 120, progress, &cancel);
    } catch (const http::TransportError& error) {
        // Turned into Cancellation so that run takes its cancelled path instead of showing a
        // failed phase. Other transport errors pass on with their own text.
        if (error.isCancelled()) throw Cancellation();
        throw;
    }
    // Removes the temporary file on every way out, including the throws below. After a successful
    // move there is nothing left at that path, and the error is ignored.
    struct RemoveTemporary {
        fs::path path;
        ~RemoveTemporary() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } temporary{file.location};

    // Without this check the body of an error page would be kept as the image. A 404 gives "<host>
    // answered 404"; a transfer that carries no status is let through.
    if (file.status && *file.status != 200)
        throw Failure::downloadFailed(OllamaInstaller_cpp::hostOf(source) + " answered " +
                                      std::to_string(*file.status));
    fs::create_directories(destination.parent_path());
    std::error_code ec;
    fs::remove_all(destination, ec);
    OllamaInstaller_cpp::moveFile(file.location, destination, ec);
    if (ec) throw Failure::downloadFailed(ec.message());
}

fs::path OllamaInstaller::liveMount(const fs::path& image) {
    fs::path mountPoint = fs::temp_directory_path() / ("Corvane-Ollama-" + text::randomUUID());
    // Only the parent is created here. The folder itself must come from mkdir, which fails if the
    // name exists, so a folder made by someone else is never used.
    fs::create_directories(mountPoint.parent_path());
    // Private to this user: the image's contents are unpacked here before they are checked.
    if (::mkdir(mountPoint.c_str(), 0700) != 0)
        throw fs::filesystem_error("cannot create the mount folder", mountPoint,
                                   std::error_code(errno, std::generic_category()));
    int status = OllamaInstaller_cpp::runTool(
        platform::diskImageToolPath(),
        {"attach", image.string(), "-nobrowse", "-readonly", "-mountpoint", mountPoint.string()});
    // An image that cannot be attached, such as a damaged one, is reported like one without the
    // app.
    if (status != 0) throw Failure::noAppInImage();
    return mountPoint;
}

void OllamaInstaller::liveDetach(const fs::path& mountPoint) {
    // Must not throw: it is called from cleanUp while another error may be on its way out, and a
    // failed detach would hide it and leave the image file undeleted.
    try {
        OllamaInstaller_cpp::runTool(platform::diskImageToolPath(), {"detach", mountPoint.string(), "-quiet"});
    } catch (...) {
    }
    std::error_code ignored;
    // Removes an empty folder only, so if the volume is still mounted its contents are not
    // touched.
    fs::remove(mountPoint, ignored);
}

void OllamaInstaller::liveVerify(const fs::path& application) {
    auto code = platform::codesign::StaticCode::create(application);
    // Unreadable code, a requirement that does not parse and a failed check all end the same way,
    // so no doubt lets the app through.
    if (!code) throw Failure::notSignedByOllama();
    auto requirement = platform::codesign::Requirement::create(signingRequirement());
    if (!requirement) throw Failure::notSignedByOllama();
    if (!platform::codesign::checkValidity(*code, *requirement)) throw Failure::notSignedByOllama();
}

fs::path OllamaInstaller::liveCopyIn(const fs::path& application) {
    auto fileManager = platform::FileManager::defaultManager();
    std::string lastError;
    // The user's own folder is the fallback for accounts that may not write to the shared one. Any
    // error in the first round moves on to the second.
    for (const fs::path& destination : {fileManager.systemPath("/Applications/Ollama.app"),
                                        fileManager.homeDirectoryForCurrentUser() / "Applications" / "Ollama.app"}) {
        std::error_code ec;
        fs::create_directories(destination.parent_path(), ec);
        if (ec) {
            lastError = ec.message();
            continue;
        }
        // The copy is made beside the destination and put in place only once it
        // is complete, so a failed copy leaves the installed Ollama working.
        fs::path temp = destination.parent_path() / (".Ollama.app.incoming-" + text::randomUUID());
        // Symbolic links are copied as links; following them would duplicate files and change the
        // layout of the signed bundle.
        fs::copy(application, temp, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (!ec) platform::swapIntoPlace(temp, destination, ec);
        // Covers a failed copy and a failed swap alike: the partial bundle is deleted, and the
        // next location is tried.
        if (ec) {
            lastError = ec.message();
            std::error_code ignored;
            fs::remove_all(temp, ignored);
            continue;
        }
        return destination;
    }
    // Reached when both locations failed; the text is the reason of the last one tried.
    throw Failure::copyFailed(lastError);
}

std::shared_ptr<RunningProcess> OllamaInstaller::liveLaunch(const fs::path& executable,
                                                            const Environment& environment) {
    std::vector<std::string> entries;
    // Turns the map back into the NAME=value form that serverEnvironment had split.
    for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
    return BackgroundProcess::start(executable.string(), {"serve"}, entries);
}

bool OllamaInstaller::liveWaitForServer(CancelToken& cancel) {
    return waitForServer(Ollama::defaultBaseURL, *Clock::system(), cancel);
}

bool OllamaInstaller::waitForServer(const std::string& baseURL, Clock& clock, CancelToken& cancel) {
    std::string url = baseURL;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += "/api/version";
    // While the server is starting, a refused connection fails at once and costs only the pause,
    // so 20 tries of 500 ms take about 10 seconds.
    for (int attempt = 0; attempt < 20; ++attempt) {
        http::Request request;
        request.url = url;
        request.totalTimeout = 2;
        request.cancel = &cancel;
        try {
            // An exception means nothing has answered yet and leads to the next try.
            http::send(request);
            return true;  // any answer, whatever its status
        } catch (const std::exception&) {
        }
        clock.sleepFor(std::chrono::milliseconds(500), &cancel);
    }
    // One last look after the final pause, so a server that came up during it still counts.
    return Ollama::Client(baseURL).isRunning(&cancel);
}

}  // namespace corvane
