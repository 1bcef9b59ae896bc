#pragma once
// A folder of one account in the mail store, held open, reached and made as
// the store's readers reach it (Emlx::openInside): from the mail folder down,
// each folder is opened, or made, one piece at a time, and a symbolic link on
// the way is followed only while it leads to a place inside the mail folder.
// So a mailbox's files are written where readers look for them, and a link
// out of the mail folder (or a file, or anything else that is no folder)
// where one of these folders belongs is refused with the stand-in's sentence
// for something else lying there: nothing outside the store is read, changed
// or written. The mail folder itself is the person's own and is reached
// however their home is laid out: one kept on another disk and linked into
// place works as before.
//
//   StoreFolder box = StoreFolder::make(mailRoot, "ACC1", {"Archive.mbox", "2024.mbox"});
//   StoreFolder messages = box.make({store, "Data", "Messages"});
//   if (!messages.sameAs(from)) ::linkat(from.fd(), "12.emlx", messages.fd(), "12.emlx", 0);
//
// Failures are the stand-in's errors (FileErrors.hpp), naming the folder or
// file they concern by its path as the store names it.

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FileErrors.hpp"

namespace standin {

class StoreFolder {
    struct Descriptor {
        explicit Descriptor(int fd) : fd(fd) {}
        ~Descriptor();
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        int fd;
    };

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

    // The names in this folder that lead to a folder as readers go, in the
    // order the folder lists them; files, and links that lead to no folder
    // inside the mail folder, are left out.
    std::vector<std::string> folders() const;
    // What this folder holds, listed once, and whether that has changed since:
    // a name added, taken away or put in another's place, however briefly.
    // The system tells of each such change from just before the listing on
    // (inotify), where it can; the folder is listed again as well.
    class Listing {
    public:
        Listing(Listing&& other) noexcept;
        Listing& operator=(Listing&&) = delete;
        ~Listing();
        // Each name with the file serial number of what lies there (a link
        // itself, not where it leads).
        const std::map<std::string, ino_t>& names() const { return names_; }
        bool changed() const;

    private:
        friend class StoreFolder;
        Listing(std::shared_ptr<const Descriptor> folder, std::filesystem::path path, int watch,
                std::map<std::string, ino_t> names)
            : folder_(std::move(folder)), path_(std::move(path)), watch_(watch), names_(std::move(names)) {}
        std::shared_ptr<const Descriptor> folder_;
        std::filesystem::path path_;
        int watch_;  // the inotify descriptor, or -1
        std::map<std::string, ino_t> names_;
    };
    Listing list() const;
    // The folder the name in this folder leads to as readers go; none for a
    // file or a link out of the mail folder. A name that cannot be followed
    // (gone, a link that names nothing or goes round, a folder this user may
    // not open) fails with the sentence that says so.
    std::optional<StoreFolder> follow(const std::string& name, FileAccess access) const;
    // Whether other is this very folder, whatever names led to each.
    bool sameAs(const StoreFolder& other) const;
    // Whether something other than a folder lies at name (a link is not followed).
    bool holdsFile(const std::string& name) const;
    // Removes what lies at name, if anything does; a folder there fails.
    void removeFile(const std::string& name) const;
    // Writes the file at name atomically with its permissions, in this very
    // folder whatever happens to the names on its way meanwhile.
    void writeFile(const std::string& name, std::string_view bytes, mode_t mode) const;

    int fd() const { return descriptor_->fd; }
    std::filesystem::path path() const;

private:
    StoreFolder(std::filesystem::path root, std::filesystem::path below, std::vector<std::string> lies, int fd)
        : root_(std::move(root)),
          below_(std::move(below)),
          lies_(std::move(lies)),
          descriptor_(std::make_shared<const Descriptor>(fd)) {}
    // The folder that holds the account's folders: the mail folder, followed
    // wherever it leads; made when missing and asked to.
    static std::optional<StoreFolder> mailFolder(const std::filesystem::path& mailRoot, FileAccess access);
    // The folder at piece in this one, as readers reach it, walked from this
    // very folder; -1 with errno saying why (Emlx::openInside).
    int openFolder(const std::string& piece, std::vector<std::string>& lies) const;
    // The folder at piece in this one; none when nothing lies there (or a
    // link there names nothing). Anything else fails.
    std::optional<StoreFolder> open(const std::string& piece, FileAccess access) const;

    std::filesystem::path root_;     // the mail folder
    std::filesystem::path below_;    // this folder's names below it, as the store names it
    std::vector<std::string> lies_;  // and where it lies below it, with no link on the way
    std::shared_ptr<const Descriptor> descriptor_;
};

}  // namespace standin
