// corvane-app: the menu-bar app.

#include <QApplication>

#include "Models/AppModel.hpp"
#include "Platform/AppLog.hpp"
#include "Platform/QtMainExecutor.hpp"
#include "Platform/QuitSignals.hpp"

int main(int argc, char** argv) {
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
