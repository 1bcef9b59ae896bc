#pragma once
// The running program and the application bundle it belongs to.
//
// On a Mac the app is a bundle folder ("Corvane.app") whose programs live in
// Contents/MacOS. Elsewhere the bundle is simply the folder of the app's
// program, and the programs the build makes lie side by side in it.

#include <filesystem>
#include <string>

namespace corvane::platform {

// The absolute path of the running program's own file.
std::filesystem::path runningProgramPath();

// The bundle of the running program.
std::filesystem::path mainBundlePath();

// Where a bundle keeps one of its programs: Contents/MacOS/<name> on a Mac,
// <name> directly inside the bundle folder elsewhere.
std::filesystem::path bundledProgramPath(const std::filesystem::path& bundle, const std::string& name);

}  // namespace corvane::platform
