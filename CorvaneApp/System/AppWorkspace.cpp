/*
 * Carries out desktop requests by running small helper programs, calling the file manager over
 * D-Bus or passing a URL to the platform layer. The lookups turn a URL scheme or an identifier
 * into a desktop entry, which launchApplication then takes. The calls block, so the off-main
 * functions wrap them in a background job and post a failure sentence back through the scheduler.
 * A missing helper, a failed run or a timeout ends as false or no value, which callers treat
 * alike.
 */
#include "AppWorkspace.hpp"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdlib>
#include <sstream>

#include <unistd.h>

#include "BoundedText.hpp"
#include "Platform/Workspace.hpp"
#include "Process.hpp"
#include "Scheduler.hpp"
#include "Text.hpp"

namespace corvane::app {

namespace {

namespace fs = std::filesystem;

namespace AppWorkspace_cpp {

Process::Result runQuietly(const std::string& program, const std::vector<std::string>& arguments) {
    Process::Options options;
    options.timeout = Seconds(5);
    return Process::run(program, arguments, options);
}

}  // namespace AppWorkspace_cpp

}  // namespace

std::vector<fs::path> xdgDataFolders() {
    std::vector<fs::path> out;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // An empty variable counts as unset. With neither variable set there is no personal folder,
    // and the list starts with the shared ones.
    if (dataHome && *dataHome) {
        out.emplace_back(dataHome);
    } else if (home && *home) {
        out.push_back(fs::path(home) / ".local" / "share");
    }
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::stringstream list((dirs && *dirs) ? dirs : "/usr/local/share:/usr/share");
    std::string dir;
    while (std::getline(list, dir, ':')) {
        // Doubled or trailing colons leave empty pieces, which are dropped: "/a::/b" gives /a and
        // /b.
        if (!dir.empty()) out.emplace_back(dir);
    }
    return out;
}

std::optional<fs::path> desktopEntryOf(const std::string& identifier, const std::vector<fs::path>& folders) {
    // An identifier is a plain name, never a path.
    if (identifier.empty() || identifier.find('/') != std::string::npos || identifier.front() == '.')
        return std::nullopt;
    for (const auto& folder : folders) {
        // The suffix is appended as text because identifiers hold dots: replacing an extension
        // would turn "org.example.App" into "org.example.desktop".
        fs::path entry = folder / "applications" / (identifier + ".desktop");
        std::error_code ec;
        // With the error code passed in, a folder that is missing or can't be read counts as
        // holding no entry instead of throwing.
        if (fs::is_regular_file(entry, ec)) return entry;
    }
    return std::nullopt;
}

std::optional<fs::path> findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    // The fallback serves only an unset PATH; one that is set but empty yields no folders, so
    // nothing is found.
    std::stringstream list(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(list, dir, ':')) {
        // By convention an empty PATH entry means the current folder; skipping it keeps the result
        // independent of where the app was started.
        if (dir.empty()) continue;
        fs::path candidate = fs::path(dir) / name;
        std::error_code ec;
        // Folders usually carry the execute bit too, so access alone would accept a folder of that
        // name.
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

bool DesktopWorkspace::openURL(const std::string& url) { return platform::openURL(url); }

std::optional<std::string> DesktopWorkspace::applicationForURL(const std::string& url) {
    QUrl parsed(QString::fromStdString(url));
    if (!parsed.isValid() || parsed.scheme().isEmpty()) return std::nullopt;
    auto xdgMime = findOnPath("xdg-mime");
    if (!xdgMime) return std::nullopt;
    try {
        auto result = AppWorkspace_cpp::runQuietly(
            xdgMime->string(), {"query", "default", "x-scheme-handler/" + parsed.scheme().toStdString()});
        std::string name = text::trimWhiteSpace(result.output);
        // Empty output means no default handler is registered, even when the program itself
        // succeeded.
        if (!result.succeeded() || name.empty()) return std::nullopt;
        return name;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> DesktopWorkspace::applicationForIdentifier(const std::string& identifier) {
    if (auto entry = desktopEntryOf(identifier, xdgDataFolders())) return entry->string();
    return std::nullopt;
}

bool DesktopWorkspace::launchApplication(const std::string& application) {
    try {
        // The first launcher found settles the result: gtk-launch is tried only when gio is not on
        // PATH, not when gio fails.
        if (auto gio = findOnPath("gio")) {
            return AppWorkspace_cpp::runQuietly(gio->string(), {"launch", application}).succeeded();
        }
        if (auto gtkLaunch = findOnPath("gtk-launch")) {
            // gtk-launch takes the entry's name rather than its path:
            // "/usr/share/applications/org.example.App.desktop" becomes "org.example.App".
            return AppWorkspace_cpp::runQuietly(gtkLaunch->string(), {fs::path(application).stem().string()})
                .succeeded();
        }
    } catch (const std::exception&) {
    }
    return false;
}

bool DesktopWorkspace::revealInFileManager(const fs::path& item) {
    QString uri = QUrl::fromLocalFile(QString::fromStdString(item.string())).toString(QUrl::FullyEncoded);
    auto bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        auto call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                   "org.freedesktop.FileManager1", "ShowItems");
        call << QStringList{uri} << QString();
        auto reply = bus.call(call, QDBus::Block, 3000);
        // An error reply or no answer within 3000 ms is another message type, and falls through to
        // opening the folder.
        if (reply.type() == QDBusMessage::ReplyMessage) return true;
    }
    // No file manager answers on the bus: open the folder that holds the item.
    QString folder =
        QUrl::fromLocalFile(QString::fromStdString(item.parent_path().string())).toString(QUrl::FullyEncoded);
    return platform::openURL(folder.toStdString());
}

void runOffMain(std::shared_ptr<Workspace> workspace, std::shared_ptr<Scheduler> scheduler,
                std::function<bool(Workspace&)> call, std::function<void()> failed) {
    // Held weakly by the job it runs, which it may keep queued.
    std::weak_ptr<Scheduler> main = scheduler;
    scheduler->runInBackground(
        [workspace = std::move(workspace), main, call = std::move(call), failed = std::move(failed)]() mutable {
            bool done = false;
            try {
                // An exception leaves done false, so it is reported just as a plain refusal is.
                done = call(*workspace);
            } catch (const std::exception&) {
            }
            if (done || !failed) return;
            // Once the scheduler is gone the failure is dropped, as there is no main thread queue
            // left to take it.
            if (auto scheduler = main.lock()) scheduler->post(std::move(failed));
        });
}

std::string openFailedText(const std::string& url) { return "Couldn't open " + boundedText(url) + "."; }

std::string revealFailedText(const fs::path& item) {
    return "Couldn't show " + boundedText(item.string()) + " in the file manager.";
}

void openOffMain(std::shared_ptr<Workspace> workspace, std::shared_ptr<Scheduler> scheduler, std::string url,
                 std::function<void(const std::string& sentence)> failed) {
    std::function<void()> report;
    // An empty callback must leave report empty too: wrapped in a lambda it would look callable to
    // runOffMain, and calling it would throw. The URL is copied because both the job and the
    // report outlive this call.
    if (failed) report = [url, failed = std::move(failed)] { failed(openFailedText(url)); };
    runOffMain(
        std::move(workspace), std::move(scheduler), [url](Workspace& w) { return w.openURL(url); }, std::move(report));
}

void revealOffMain(std::shared_ptr<Workspace> workspace, std::shared_ptr<Scheduler> scheduler, fs::path item,
                   std::function<void(const std::string& sentence)> failed) {
    std::function<void()> report;
    if (failed) report = [item, failed = std::move(failed)] { failed(revealFailedText(item)); };
    runOffMain(
        std::move(workspace), std::move(scheduler), [item](Workspace& w) { return w.revealInFileManager(item); },
        std::move(report));
}

}  // namespace corvane::app
