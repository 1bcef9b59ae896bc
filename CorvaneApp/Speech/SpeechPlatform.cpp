/*
 * Asks Qt for the system's locale name, replacing names that carry no language with a usable one,
 * and picks between launching an installed app and opening a web page through the workspace.
 */
#include "SpeechPlatform.hpp"

#include <QLocale>

#include "Dictation.hpp"
#include "System/AppWorkspace.hpp"

namespace corvane::app {

std::string personLocale() {
    const QString name = QLocale::system().name();
    if (name == QLatin1String("C") || name == QLatin1String("POSIX") || name.isEmpty()) return "en_US";
    return name.toStdString();
}

void VoskerHandoff::open(Workspace& workspace) {
    if (auto app = workspace.applicationForIdentifier(std::string(Dictation::voskerBundleID))) {
        workspace.launchApplication(*app);
        return;
    }
    workspace.openURL(std::string(Dictation::voskerSite));
}

}  // namespace corvane::app
