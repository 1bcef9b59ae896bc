#pragma once
// A desktop for a test to run on (an X server with its window manager and a
// tray, as driving::VirtualDesktop makes one), and the one rule every such
// test keeps: it skips only where a program the desktop needs is not
// installed. A desktop that does not come up within its bound throws
// DriveError, which fails the test saying why: a machine that could not start
// one has shown nothing of what the test checks.
//
//   std::string missing;
//   const auto desktop = test::desktopUnlessMissing(missing);
//   if (!desktop) GTEST_SKIP() << missing;

#include <memory>
#include <string>

#include "VirtualDesktop.hpp"

namespace corvane::app::test {

// None, and missing set, when a program the desktop needs is not installed.
inline std::unique_ptr<driving::VirtualDesktop> desktopUnlessMissing(std::string& missing,
                                                                     const std::string& screen = "1280x800") {
    if (const auto program = driving::VirtualDesktop::missingProgram(true)) {
        missing = *program + " is not installed (scripts/install-deps.sh)";
        return nullptr;
    }
    return std::make_unique<driving::VirtualDesktop>(true, screen);
}

}  // namespace corvane::app::test
