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
// are reached from the mail folder one piece at a time, and a symbolic link on
// the way is followed only to a place inside the mail folder: no link in the
// store can have a file of the person's elsewhere read as a message. Fails
// with the index's MailIndexError, or with MessageTooLarge for a file over
// the bound.
std::optional<std::string> read(const std::string& accountID, int64_t id, MailIndex& index);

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
