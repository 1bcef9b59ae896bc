// corvane-app: the menu-bar app.

#include <QApplication>

#include <cstring>

#include "Gallery/Preview.hpp"
#include "Models/AppModel.hpp"
#include "Platform/AppLog.hpp"
#include "Platform/QtMainExecutor.hpp"
#include "Platform/QuitSignals.hpp"

int main(int argc, char** argv) {
    // The gallery shows one view from a fixture, offscreen, and ends; it
    // touches nothing of the person's.
    if (argc > 1 && std::strcmp(argv[1], "--preview") == 0) return corvane::app::gallery::runPreview(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Corvane");
    QApplication::setOrganizationDomain("ondrelworks.io");
    // The app lives in the menu bar; closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    corvane::app::routeQuitSignals([] { QCoreApplication::quit(); });
    corvane::MainExecutor::setMain(corvane::app::makeQtMainExecutor());

    corvane::app::AppModel::shared();
    corvane::app::AppLog::shared()->notice("launched");
    return QApplication::exec();
}
