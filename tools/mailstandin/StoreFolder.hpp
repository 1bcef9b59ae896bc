#pragma once
// A folder of one account in the mail store, held open, reached and made as
// Mail keeps them: from the account's folder down, each folder is opened, or
// made, inside the one before it, and a symbolic link is never followed. A
// link (or a file, or anything else) where one of these folders belongs is
// refused with the stand-in's sentence for something else lying there, so
// that nothing outside the store is read, changed or written, and no
// mailbox's messages are written into another mailbox's folder through a
// second name. The folders above the account's are the person's own and are
// reached however their home is laid out: a mail folder kept on another disk
// and linked into place works as before.
//
//   StoreFolder box = StoreFolder::make(mailRoot, "ACC1", {"Archive.mbox", "2024.mbox"});
//   StoreFolder messages = box.make({store, "Data", "Messages"});
//   ::linkat(from.fd(), "12.emlx", messages.fd(), "12.emlx", 0);
//
// Failures are the stand-in's errors (FileErrors.hpp), naming the folder or
// file they concern by its path.

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FileErrors.hpp"

namespace standin {

class StoreFolder {
public:
    // The folder at pieces below the account's folder (no pieces: the account's
    // folder itself), made along with those missing on its way. When one
    // cannot be made, or something else lies in its place, those it made go
    // again and it fails naming that one.
    static StoreFolder make(const std::filesystem::path& mailRoot, const std::string& accountID,
                            const std::vector<std::string>& pieces);
    // The folder at pieces, or none when one of them is missing. Something
    // else in the place of one fails, as the access of the caller (reading or
    // writing) words it.
    static std::optional<StoreFolder> find(const std::filesystem::path& mailRoot, const std::string& accountID,
                                           const std::vector<std::string>& pieces, FileAccess access);

    // The same below this folder.
    StoreFolder make(const std::vector<std::string>& pieces) const;
    std::optional<StoreFolder> find(const std::vector<std::string>& pieces, FileAccess access) const;

    // The names of the folders in this one, in the order the folder lists
    // them; links and files are left out.
    std::vector<std::string> folders() const;
    // Whether something other than a folder lies at name (a link is not followed).
    bool holdsFile(const std::string& name) const;
    // Removes what lies at name, if anything does; a folder there fails.
    void removeFile(const std::string& name) const;
    // Writes the file at name atomically with its permissions, in this very
    // folder whatever happens to the names on its way meanwhile.
    void writeFile(const std::string& name, std::string_view bytes, mode_t mode) const;

    int fd() const { return descriptor_->fd; }
    const std::filesystem::path& path() const { return path_; }

private:
    struct Descriptor {
        explicit Descriptor(int fd) : fd(fd) {}
        ~Descriptor();
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        int fd;
    };
    StoreFolder(std::shared_ptr<const Descriptor> descriptor, std::filesystem::path path)
        : descriptor_(std::move(descriptor)), path_(std::move(path)) {}
    // The folder that holds the account's folders: the mail folder, followed
    // wherever it leads; made when missing and asked to.
    static std::optional<StoreFolder> mailFolder(const std::filesystem::path& mailRoot, FileAccess access);

    std::shared_ptr<const Descriptor> descriptor_;
    std::filesystem::path path_;
};

}  // namespace standin
