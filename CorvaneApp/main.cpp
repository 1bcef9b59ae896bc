// corvane-app: the menu-bar app.
//
//   corvane-app [--panel-window] [--drive]
//
// --panel-window shows the panel as an ordinary window even where the
// desktop has a tray (without a tray it always is one); --drive lets a test
// or a benchmark drive the app through standard input (Views/AppDriver.hpp).

#include <QApplication>
#include <QIcon>
#include <QPixmap>

#include <cstring>
#include <memory>

#include "Gallery/Preview.hpp"
#include "Models/AppModel.hpp"
#include "Platform/QtMainExecutor.hpp"
#include "Platform/QuitSignals.hpp"
#include "Platform/Scheduler.hpp"
#include "Views/AppAssembly.hpp"
#include "Views/AppDriver.hpp"
#include "Views/PanelSymbols.hpp"

int main(int argc, char** argv) {
    // The gallery shows one view from a fixture, offscreen, and ends; it
    // touches nothing of the person's.
    if (argc > 1 && std::strcmp(argv[1], "--preview") == 0) return corvane::app::gallery::runPreview(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Corvane");
    QApplication::setOrganizationDomain("ondrelworks.io");
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(corvane::app::panelsymbols::appIconImage(256))));
    // The app lives in the menu bar; closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    corvane::app::routeQuitSignals([] { QCoreApplication::quit(); });
    corvane::MainExecutor::setMain(corvane::app::makeQtMainExecutor());

    const QStringList arguments = QApplication::arguments();
    corvane::app::AppAssembly::Options options;
    options.panelAsWindow = arguments.contains(QStringLiteral("--panel-window"));

    corvane::app::AppAssembly assembly(corvane::app::AppModel::shared(), options);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &assembly, [&assembly] { assembly.willTerminate(); });
    std::unique_ptr<corvane::app::AppDriver> driver;
    if (arguments.contains(QStringLiteral("--drive"))) driver = std::make_unique<corvane::app::AppDriver>(assembly);
    assembly.start();
    const int code = QApplication::exec();
    corvane::app::finishBackgroundSteps(std::chrono::seconds(5));
    return code;
}
