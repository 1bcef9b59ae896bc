#pragma once
// The file operations of the move to Applications, behind one seam so that the
// procedure runs the same over the person's folders and a test's: copy a
// bundle, ask whether something is at a path, move an item without ever
// replacing what is there, remove an item, and read a bundle's identifier.
//
// copyItem, moveItem and removeItem throw std::filesystem::filesystem_error
// (a std::system_error) with the system's reason; the others never throw.

#include <filesystem>
#include <optional>
#include <string>

namespace corvane::app {

class FileOperations {
public:
    virtual ~FileOperations() = default;
    // Copies a file or a folder with everything in it to a path where nothing
    // is; links are copied as links.
    virtual void copyItem(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Whether anything is at the path (a link counts, wherever it leads).
    virtual bool itemExists(const std::filesystem::path& path) = 0;
    // Renames; fails when something is at to.
    virtual void moveItem(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Removes the item and everything in it; nothing there is no failure.
    virtual void removeItem(const std::filesystem::path& path) = 0;
    // The CFBundleIdentifier of a bundle's Contents/Info.plist (an XML
    // property list of at most 1 MB), or none.
    virtual std::optional<std::string> bundleIdentifier(const std::filesystem::path& bundle) = 0;
};

class LocalFileOperations final : public FileOperations {
public:
    void copyItem(const std::filesystem::path& from, const std::filesystem::path& to) override;
    bool itemExists(const std::filesystem::path& path) override;
    void moveItem(const std::filesystem::path& from, const std::filesystem::path& to) override;
    void removeItem(const std::filesystem::path& path) override;
    std::optional<std::string> bundleIdentifier(const std::filesystem::path& bundle) override;
};

}  // namespace corvane::app
