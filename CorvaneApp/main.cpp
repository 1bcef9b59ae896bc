// corvane-app: the menu-bar app.
//
//   corvane-app [--panel-window] [--drive]
//   corvane-app --help
//
// --panel-window shows the panel as an ordinary window even where the
// desktop has a tray (without a tray it always is one); --drive lets a test
// or a benchmark drive the app through standard input (Shell/AppDriver.hpp);
// --help prints the usage and ends.

#include <QApplication>
#include <QIcon>
#include <QPixmap>

#include <cstdio>
#include <cstring>
#include <memory>

#include "AtomicFile.hpp"
#include "Config.hpp"
#include "Gallery/Preview.hpp"
#include "Kit/ViewKit.hpp"
#include "MailScripting.hpp"
#include "Panel/PanelSymbols.hpp"
#include "Shell/AppAssembly.hpp"
#include "Shell/AppDriver.hpp"
#include "State/AppModel.hpp"
#include "System/AppLog.hpp"
#include "System/HomeClaim.hpp"
#include "System/QtMainExecutor.hpp"
#include "System/QuitSignals.hpp"
#include "System/Scheduler.hpp"
#include "System/UserDefaults.hpp"

namespace {
namespace main_cpp {

constexpr const char* usage =
    "usage: corvane-app [--panel-window]\n"
    "       corvane-app --preview FIXTURE.json --show VIEW [--grab OUT.png]\n"
    "\n"
    "The menu-bar app: its icon goes in the desktop's tray, and a click on it opens the status panel.\n"
    "It reads the mail store under the HOME it is started with ($HOME/Library/Mail/V10) and keeps its\n"
    "settings and preferences there too; scripts/run-app.sh starts it on the sample store. One app runs\n"
    "per HOME: a later start there shows the running app's panel and ends.\n"
    "\n"
    "  --panel-window  show the status panel as an ordinary window, even where the desktop has a tray\n"
    "                  (without a tray host it always is one, and closing it ends the app)\n"
    "  --preview       show one view of the gallery from a fixture, offscreen, and print its texts\n"
    "  --help          print this and end\n";

}  // namespace main_cpp
}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(main_cpp::usage, stdout);
            return 0;
        }
    }
    // The gallery shows one view from a fixture, offscreen, and ends; it
    // touches nothing of the person's.
    if (argc > 1 && std::strcmp(argv[1], "--preview") == 0) return corvane::app::gallery::runPreview(argc, argv);
    // From here on SIGTERM and SIGINT end the app in order, however early.
    corvane::app::catchQuitSignals();
    // One app per home: a later start shows the running app's panel and
    // ends, before it touches any other file of the home or the display.
    corvane::app::HomeClaim home(corvane::Config::directory());
    switch (home.claim()) {
        case corvane::app::HomeClaim::Outcome::holds:
            break;
        case corvane::app::HomeClaim::Outcome::handedOver:
            corvane::app::AppLog::shared()->notice("Corvane already runs on this home: its panel shows there");
            return 0;
        case corvane::app::HomeClaim::Outcome::unanswered:
            corvane::app::AppLog::shared()->error(
                "Corvane already runs on this home but did not answer; quit it, or end it, and start Corvane again");
            return 1;
    }
    QApplication app(argc, argv);
    // Drawn in software unless the person names a renderer (Kit/ViewKit.hpp).
    corvane::app::chooseAppGraphicsApi();
    QApplication::setApplicationName("Corvane");
    QApplication::setOrganizationDomain("ondrelworks.io");
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(corvane::app::panelsymbols::appIconImage(256))));
    // The app lives in the menu bar; closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    corvane::app::routeQuitSignals([] { QCoreApplication::quit(); });
    corvane::MainExecutor::setMain(corvane::app::makeQtMainExecutor());
    // What a write killed midway left of the settings and the preferences
    // goes before either is read.
    corvane::Config::removeStaleCopies();
    corvane::files::removeStaleCopies(corvane::app::FileUserDefaults::standardFile());

    const QStringList arguments = QApplication::arguments();
    corvane::app::AppAssembly::Options options;
    options.panelAsWindow = arguments.contains(QStringLiteral("--panel-window"));

    corvane::app::AppAssembly assembly(corvane::app::AppModel::shared(), options);
    home.serve([&assembly] { assembly.showPanel(); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &assembly, [&assembly] { assembly.willTerminate(); });
    std::unique_ptr<corvane::app::AppDriver> driver;
    if (arguments.contains(QStringLiteral("--drive"))) driver = std::make_unique<corvane::app::AppDriver>(assembly);
    assembly.start();
    const int code = QApplication::exec();
    // Whatever moment the end came at, the work under way is told to stop:
    // Mail's scripts end as a cancelled request ends them and no later one
    // starts, the checks, the digest, a scan, the send dialog and the
    // self-test are withdrawn. Then it runs out, every task to its end, while
    // the objects it reports to are still there: no task is left suspended
    // and no child process running.
    assembly.endWork();
    corvane::MailScripting::endAll();
    if (!corvane::app::finishScheduledWork(*corvane::app::AppModel::shared().environment().scheduler,
                                           std::chrono::seconds(10)))
        corvane::app::AppLog::shared()->error("work still running at the end was left to the exit");
    return code;
}
