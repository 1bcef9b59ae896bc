#pragma once
// Starting another program that outlives the app (a new instance of the app
// itself when it relaunches). The program is started directly with its
// arguments, detached from the app; nothing is waited for.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::app {

class Launcher {
public:
    virtual ~Launcher() = default;
    // Starts the program; none on success, else the reason it could not start.
    virtual std::optional<std::string> startDetached(const std::filesystem::path& program,
                                                     const std::vector<std::string>& arguments) = 0;
    // A new instance of the app in the bundle, started beside this one as
    // this one ends (on a Mac "/usr/bin/open -n" with the bundle; here the
    // bundle's own program). This one lets go of the home first, so that the
    // new one takes it rather than hand over to this one (HomeClaim.hpp),
    // and takes it back when the new one could not be started.
    std::optional<std::string> openNewInstance(const std::filesystem::path& bundle);
};

class DetachedLauncher final : public Launcher {
public:
    std::optional<std::string> startDetached(const std::filesystem::path& program,
                                             const std::vector<std::string>& arguments) override;
};

}  // namespace corvane::app
