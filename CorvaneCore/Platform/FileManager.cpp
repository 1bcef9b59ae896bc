/*
 * Answers questions about files and places system-wide paths under a movable root. The default
 * roots are shared behind one mutex; defaultManager copies them into a new object, so a later
 * setDefaultRoots changes only the managers made after it.
 */
#include "Platform/FileManager.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "Mutex.hpp"
#include "Platform/Paths.hpp"

namespace corvane::platform {

namespace {
namespace FileManager_cpp {

Mutex defaultsMutex;
std::filesystem::path defaultRoot GUARDED_BY(defaultsMutex);
std::filesystem::path defaultHome GUARDED_BY(defaultsMutex);

}  // namespace FileManager_cpp
}  // namespace

FileManager::FileManager(std::filesystem::path root, std::filesystem::path home)
    : root_(std::move(root)), home_(std::move(home)) {}

FileManager FileManager::defaultManager() {
    MutexLock lock(FileManager_cpp::defaultsMutex);
    return FileManager(FileManager_cpp::defaultRoot.empty() ? std::filesystem::path("/") : FileManager_cpp::defaultRoot,
                       FileManager_cpp::defaultHome.empty() ? homeDirectory() : FileManager_cpp::defaultHome);
}

void FileManager::setDefaultRoots(std::filesystem::path root, std::filesystem::path home) {
    MutexLock lock(FileManager_cpp::defaultsMutex);
    FileManager_cpp::defaultRoot = std::move(root);
    FileManager_cpp::defaultHome = std::move(home);
}

// Leading slashes are removed because joining an absolute path with the / operator would discard
// root_. With the root /tmp/r, "/usr/local/bin" becomes /tmp/r/usr/local/bin.
std::filesystem::path FileManager::systemPath(std::string_view absolute) const {
    while (!absolute.empty() && absolute.front() == '/') absolute.remove_prefix(1);
    return root_ / std::filesystem::path(absolute);
}

bool FileManager::fileExists(const std::filesystem::path& path) const {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool FileManager::isExecutableFile(const std::filesystem::path& path) const {
    struct stat st {};
    // The file type is tested as well, since access with X_OK also succeeds for a folder that may
    // be searched.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

}  // namespace corvane::platform
