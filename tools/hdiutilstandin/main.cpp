// hdiutil for systems without disk images: an image is a tar archive.
//
//   hdiutil attach IMAGE [-nobrowse] [-readonly] -mountpoint FOLDER
//       unpacks the archive into FOLDER, which must exist; a file that is not
//       such an archive fails with exit status 1 and leaves FOLDER empty.
//   hdiutil detach FOLDER [-quiet]
//       empties FOLDER again (the folder itself stays).
//
// The archive is read by "tar", started directly; members are unpacked without
// their recorded owners, FOLDER keeps its own permissions, and tar itself
// refuses names that lead out of FOLDER.

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "Process.hpp"

namespace fs = std::filesystem;

namespace {
namespace main_cpp {

int usage() {
    std::fputs("usage: hdiutil attach IMAGE -mountpoint FOLDER | hdiutil detach FOLDER\n", stderr);
    return 2;
}

void emptyFolder(const fs::path& folder) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

const char* tarPath() {
    for (const char* candidate : {"/usr/bin/tar", "/bin/tar"}) {
        if (fs::exists(candidate)) return candidate;
    }
    return "/usr/bin/tar";
}

int attach(const std::vector<std::string>& args) {
    std::string image;
    std::string mountPoint;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-mountpoint" && i + 1 < args.size()) {
            mountPoint = args[++i];
        } else if (args[i] == "-nobrowse" || args[i] == "-readonly") {
        } else if (image.empty() && !args[i].empty() && args[i][0] != '-') {
            image = args[i];
        } else {
            return usage();
        }
    }
    if (image.empty() || mountPoint.empty()) return usage();
    std::error_code ec;
    if (!fs::is_regular_file(image, ec) || !fs::is_directory(mountPoint, ec)) {
        std::fprintf(stderr, "hdiutil: attach failed - No such file or directory\n");
        return 1;
    }
    corvane::Process::Options options;
    options.outputMode = corvane::Process::OutputMode::discarded;
    try {
        auto result = corvane::Process::run(
            tarPath(), {"-x", "-f", image, "-C", mountPoint, "--no-same-owner", "--no-overwrite-dir"}, options);
        if (result.succeeded()) return 0;
    } catch (const std::exception&) {
    }
    emptyFolder(mountPoint);
    std::fprintf(stderr, "hdiutil: attach failed - image not recognized\n");
    return 1;
}

int detach(const std::vector<std::string>& args) {
    std::string mountPoint;
    for (const auto& a : args) {
        if (a == "-quiet" || a == "-force") continue;
        if (!mountPoint.empty()) return usage();
        mountPoint = a;
    }
    if (mountPoint.empty()) return usage();
    std::error_code ec;
    if (!fs::is_directory(mountPoint, ec)) {
        std::fprintf(stderr, "hdiutil: detach failed - No such file or directory\n");
        return 1;
    }
    emptyFolder(mountPoint);
    return 0;
}

}  // namespace main_cpp
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return main_cpp::usage();
    std::string verb = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (verb == "attach") return main_cpp::attach(args);
    if (verb == "detach") return main_cpp::detach(args);
    return main_cpp::usage();
}
