#pragma once
// Opening a URL with the application the system keeps for it (a web page in
// the browser, a custom scheme such as "cursor://" in the app that claims it).
//
// On a Mac that is "/usr/bin/open" with the URL. Elsewhere the opener is the
// desktop's "xdg-open" when present, or whatever program was set in its place;
// it receives the URL as its one argument.
//
// An opener usually hands the URL on and ends at once, but one that shows the
// page with a browser in the foreground runs as long as the browser does. So
// openURL waits for the opener's verdict only for openerWait: an opener still
// running then is taken to be showing the page, and is left to run (its
// browser is the person's); it is reaped whenever it ends.

#include <chrono>
#include <memory>
#include <string>

namespace corvane {
class Clock;
}

namespace corvane::platform {

inline constexpr std::chrono::seconds openerWait{10};

// Starts the opener with the URL and waits for it, at most openerWait on the
// clock (the system's when null). True when the opener accepted the URL (exit
// status 0) or still runs after the wait. False when there is no opener, it
// could not be started, or it failed. Blocks the calling thread up to the
// wait: never call it on a thread that must stay responsive.
bool openURL(const std::string& url, const std::shared_ptr<Clock>& clock = nullptr);

// The program openURL starts; empty when there is none.
std::string urlOpenerPath();

// Lets tests (and systems without a desktop) use another program; an empty
// path restores the default.
void setURLOpenerPath(std::string path);

}  // namespace corvane::platform
