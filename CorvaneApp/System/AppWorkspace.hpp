#pragma once
// The desktop's side of the app: opening web pages and custom-scheme links,
// finding and launching other applications, showing a file in the file
// manager. On a Mac these are the workspace's; here the freedesktop.org ones.
//
// A URL or path is always handed to the program that opens it as one
// argument, never through a shell.
//
// Every call may block for seconds: a desktop program runs (the URL opener
// is waited for up to platform::openerWait, the others up to 5 s), or the
// file manager answers on the bus (up to 3 s). So the app never makes them on
// its main thread: runOffMain and openOffMain below run them on a worker and
// bring the outcome back to the main thread.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::app {

class Scheduler;

class Workspace {
public:
    virtual ~Workspace() = default;
    // Opens the URL with the application the desktop keeps for it; false when
    // nothing could open it.
    virtual bool openURL(const std::string& url) = 0;
    // The application that would open the URL (a web page, "cursor://"), or
    // none.
    virtual std::optional<std::string> applicationForURL(const std::string& url) = 0;
    // The installed application with this identifier, or none.
    virtual std::optional<std::string> applicationForIdentifier(const std::string& identifier) = 0;
    // Launches an application found by the two calls above.
    virtual bool launchApplication(const std::string& application) = 0;
    // Shows the file manager with the item selected (or, where it cannot
    // select, its folder open).
    virtual bool revealInFileManager(const std::filesystem::path& item) = 0;
};

// The freedesktop.org workspace: xdg-open (or the opener the core was told to
// use) for URLs, xdg-mime for scheme handlers, .desktop files in the XDG data
// folders for identifiers, gio or gtk-launch to launch them, and the file
// manager's D-Bus ShowItems call to reveal an item.
class DesktopWorkspace final : public Workspace {
public:
    bool openURL(const std::string& url) override;
    std::optional<std::string> applicationForURL(const std::string& url) override;
    std::optional<std::string> applicationForIdentifier(const std::string& identifier) override;
    bool launchApplication(const std::string& application) override;
    bool revealInFileManager(const std::filesystem::path& item) override;
};

// Runs call on a worker; when it gives false (or throws), failed runs on the
// main thread. Returns at once. The workspace is kept alive until the call
// returns.
void runOffMain(std::shared_ptr<Workspace> workspace, std::shared_ptr<Scheduler> scheduler,
                std::function<bool(Workspace&)> call, std::function<void()> failed = {});

// Where the desktop keeps things, as freedesktop.org says; none of these
// fails.
//
// The XDG data folders, the person's first: $XDG_DATA_HOME (else
// ~/.local/share), then each of $XDG_DATA_DIRS (else /usr/local/share and
// /usr/share).
std::vector<std::filesystem::path> xdgDataFolders();
// The desktop entry of the application with this identifier,
// applications/IDENTIFIER.desktop in the first of folders that holds one as
// a regular file; none when none does or the identifier is not a plain name
// (empty, holding a "/" or beginning with ".").
std::optional<std::filesystem::path> desktopEntryOf(const std::string& identifier,
                                                    const std::vector<std::filesystem::path>& folders);
// The executable program of that name in the first folder of $PATH (else
// /usr/local/bin, /usr/bin and /bin) that holds one.
std::optional<std::filesystem::path> findOnPath(const std::string& name);

// The sentence a window's message line shows for a link that did not open.
std::string openFailedText(const std::string& url);
// The sentence for an item the file manager did not show.
std::string revealFailedText(const std::filesystem::path& item);

// Opens the URL so; when it did not open, failed runs on the main thread with
// openFailedText(url).
void openOffMain(std::shared_ptr<Workspace> workspace, std::shared_ptr<Scheduler> scheduler, std::string url,
                 std::function<void(const std::string& sentence)> failed);

// Shows the item so; when it did not show, failed runs on the main thread
// with revealFailedText(item).
void revealOffMain(std::shared_ptr<Workspace> workspace, std::shared_ptr<Scheduler> scheduler,
                   std::filesystem::path item, std::function<void(const std::string& sentence)> failed);

}  // namespace corvane::app
