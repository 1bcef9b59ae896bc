#pragma once
// Opening a URL with the application the system keeps for it (a web page in
// the browser, a custom scheme such as "cursor://" in the app that claims it).
//
// On a Mac that is "/usr/bin/open" with the URL. Elsewhere the opener is the
// desktop's "xdg-open" when present, or whatever program was set in its place;
// it receives the URL as its one argument.

#include <string>

namespace corvane::platform {

// Starts the opener with the URL and returns whether it accepted it (exit
// status 0). False when there is no opener or it could not be started.
bool openURL(const std::string& url);

// The program openURL starts; empty when there is none.
std::string urlOpenerPath();

// Lets tests (and systems without a desktop) use another program; an empty
// path restores the default.
void setURLOpenerPath(std::string path);

}  // namespace corvane::platform
