#pragma once
// Mail's message files: from a message id to the RFC 5322 bytes it stores.
//
// Layout under the Mail folder: <account>/<piece>.mbox/.../<store folder>/Data/
// <shard folders>/Messages/<id>.emlx (or <id>.partial.emlx). A file begins with
// one line holding the byte count of the message that follows; whatever comes
// after the message is never read.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Error.hpp"

namespace corvane {

class MailIndex;

namespace Emlx {

// The largest message file read whole. No real message comes near it; a
// hostile one (or a link to an endless device) must not make the process hold
// what it pleases.
inline constexpr uint64_t maxFileBytes = 256ull * 1024 * 1024;

// A message whose file is larger than maxFileBytes.
class MessageTooLarge : public Error {
public:
    explicit MessageTooLarge(uint64_t bytes) : bytes_(bytes) {}
    uint64_t bytes() const { return bytes_; }
    std::string description() const override;

private:
    uint64_t bytes_;
};

// The bytes of the message stored for id in that account, or none when it
// cannot be found. Only a regular file is read (a folder, device, pipe or
// socket in a candidate's place is passed over without being opened for
// reading, so nothing can block or stream without end). Folders and files
// are reached from the mail folder as openInside reaches them, so a symbolic
// link on the way is followed only to a place inside the mail folder: no link
// in the store can have a file of the person's elsewhere read as a message. Fails
// with the index's MailIndexError, or with MessageTooLarge for a file over
// the bound.
std::optional<std::string> read(const std::string& accountID, int64_t id, MailIndex& index);

// Opens what lies at `relative` below the mail folder `root` with flags
// (O_NOFOLLOW and O_CLOEXEC added), as every reader and writer of the store
// reaches it: the path is walked from the root one piece at a time, each
// folder opened in the one before without the kernel following a link; a link
// met on the way is read and the walk goes where it leads (from the root when
// it is absolute), anywhere inside the root and nowhere else. The root itself
// is the person's own and is reached however their home is laid out; an empty
// `relative` opens it as a folder. Gives the descriptor, or -1 with errno saying why:
// ENOENT when a piece, or what a link names, is missing; EXDEV when a link (or
// a "..") leads out of the root; ELOOP when more than 40 links are met;
// otherwise the system's error for the piece that could not be opened
// (ENOTDIR for something other than a folder on the way).
int openInside(const std::filesystem::path& root, const std::filesystem::path& relative, int flags);

// A folder a walk below the mail folder has reached: held open by the caller,
// with the pieces of the place it lies at below the root as the walk found
// them (no link among them; none for the root itself).
struct InsideFolder {
    int fd = -1;
    std::vector<std::string> pieces;
};
// The same from a folder already reached: relative is walked from `from`
// itself, so that names changed on the way to it meanwhile do not change
// where the walk goes; a ".." above it goes on from where it lies, an
// absolute link from the root. When reached is given, it gets the pieces of
// the place below the root of what was opened.
int openInside(const std::filesystem::path& root, const InsideFolder& from, const std::filesystem::path& relative,
               int flags, std::vector<std::string>* reached = nullptr);

// The folder of the mailbox with that url below root, or none for a url that is
// not IMAP or whose pieces could leave root.
std::optional<std::filesystem::path> mailboxDirectory(std::string_view url, const std::filesystem::path& root);
// The url of a mailbox path as Mail writes it: "imap://", the account, then
// each piece of the path percent-encoded, the pieces kept apart by "/".
std::string mailboxURL(std::string_view accountID, std::string_view path);

// The two files to try inside a store folder: the whole message, then a partial one.
std::vector<std::filesystem::path> candidates(const std::filesystem::path& storeFolder, int64_t id);

// The message inside a file's bytes. Never fails: without a usable length line
// the rest of the file is the message.
std::string message(std::string_view bytes);

// The shard folders of an id: the digits of id / 1000, last digit first.
std::vector<std::string> shard(int64_t id);

// A decoded path piece that stays inside its folder.
bool safeSegment(std::string_view piece);

}  // namespace Emlx
}  // namespace corvane
