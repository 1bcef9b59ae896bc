#pragma once
// The file system as the installer of the local model server sees it: where
// the system-wide folders (/Applications, /usr/local/bin, /opt/homebrew) and the
// person's home folder are, and what kind of file a path holds.
//
// The default manager uses the real root and the person's home folder. Its
// roots can be moved (tests, and systems where the Mac's folders do not
// exist), so that nothing outside them is looked at or written.

#include <filesystem>
#include <string_view>

namespace corvane::platform {

class FileManager {
public:
    FileManager(std::filesystem::path root, std::filesystem::path home);

    // The manager the system uses; see setDefaultRoots.
    static FileManager defaultManager();
    // Moves the default manager's system root and home folder; empty paths
    // restore the real root and the person's home folder.
    static void setDefaultRoots(std::filesystem::path root, std::filesystem::path home);

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& homeDirectoryForCurrentUser() const { return home_; }

    // A system-wide absolute path ("/Applications/Ollama.app") under this root.
    std::filesystem::path systemPath(std::string_view absolute) const;

    // Whether anything exists at the path (a link counts by what it leads to).
    bool fileExists(const std::filesystem::path& path) const;
    // Whether the path leads to a regular file that this process may execute.
    bool isExecutableFile(const std::filesystem::path& path) const;

private:
    std::filesystem::path root_;
    std::filesystem::path home_;
};

}  // namespace corvane::platform
