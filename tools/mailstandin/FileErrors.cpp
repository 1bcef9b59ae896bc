/*
 * Turns failed file and SQLite operations into ScriptErrors that say what could not be done, to
 * which path and why. Errors with an errno go through fileError() to reason(), which looks at the
 * file system again after the failure to find the folder that explains it; the other cases bring
 * their own wording. Both ways end in sentence(), so the messages share one form and one error
 * number. readFileAt() throws such errors itself, while databaseError() sorts SQLite's codes and
 * borrows fileError() where an errno fits. No state is kept between calls.
 */
#include "FileErrors.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <optional>
#include <vector>

#include "AtomicFile.hpp"

namespace fs = std::filesystem;

namespace standin {

namespace {
namespace FileErrors_cpp {

std::string quoted(const fs::path& path) { return "\u201C" + path.string() + "\u201D"; }

// With verb "read", path /a/b and reason "it does not exist" the text ends: Can’t read “/a/b”
// because it does not exist. The reason is therefore a clause without a capital or a full stop.
ScriptError sentence(const std::string& application, const std::string& verb, const fs::path& path,
                     const std::string& reason) {
    return ScriptError(
        application + " got an error: Can\u2019t " + verb + " " + quoted(path) + " because " + reason + ".",
        generalErrorNumber);
}

// The folders on the way to path, from the first one down, path itself left
// out.
std::vector<fs::path> foldersOnTheWay(const fs::path& path) {
    // /a/b/c gives /, /a and /a/b. A bare file name gives an empty list, so the functions that
    // walk it then find no folder to name.
    std::vector<fs::path> out;
    fs::path at;
    for (auto piece = path.begin(); piece != path.end(); ++piece) {
        if (std::next(piece) == path.end()) break;
        at /= *piece;
        out.push_back(at);
    }
    return out;
}

// The first folder on the way to path that this user may not pass, that is
// not a folder, or that is missing, as error says which of them to look for.
std::optional<fs::path> blockingFolder(const fs::path& path, int error) {
    for (const auto& folder : foldersOnTheWay(path)) {
        struct stat st {};
        const bool found = ::stat(folder.c_str(), &st) == 0;
        // Kept at once, because the access() call below may overwrite errno.
        const int why = found ? 0 : errno;
        switch (error) {
            case EACCES:
            case EPERM:
                // Passing through a folder takes search permission (X_OK), not read permission. A
                // failure for another reason, such as a missing folder, does not count as a
                // refusal.
                if (::access(folder.c_str(), X_OK) != 0 && (errno == EACCES || errno == EPERM)) return folder;
                break;
            case ENOTDIR:
                if (found && !S_ISDIR(st.st_mode)) return folder;
                break;
            case ENOENT:
                if (!found && why == ENOENT) return folder;
                break;
            default:
                return std::nullopt;
        }
        // Nothing below a folder that cannot be looked at can be looked at either, so the walk
        // ends without a culprit.
        if (!found) return std::nullopt;
    }
    return std::nullopt;
}

// The last folder on the way to path that exists: where a new file or folder
// of path's would be made.
std::optional<fs::path> lastExistingFolder(const fs::path& path) {
    std::optional<fs::path> last;
    for (const auto& folder : foldersOnTheWay(path)) {
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) break;
        last = folder;
    }
    return last;
}

// A folder on the way is looked for before path itself is blamed, since the same errno can come
// from either. If none is found, perhaps because things changed since the failure, the words fall
// back to path.
std::string reason(FileAccess access, const fs::path& path, int error) {
    const bool reading = access == FileAccess::read;
    switch (error) {
        case EACCES:
        case EPERM: {
            if (auto folder = blockingFolder(path, error)) return "this user cannot open the folder " + quoted(*folder);
            if (reading) return "this user cannot read it";
            // The way is passable here, so either the folder refuses new entries or the file
            // itself refuses writing. The folder is the nearest existing one: for /a/b/c with /a/b
            // missing, that is /a.
            auto folder = lastExistingFolder(path);
            if (folder && ::access(folder->c_str(), W_OK) != 0)
                return "this user cannot write in the folder " + quoted(*folder);
            return "this user cannot write it";
        }
        case ENOTDIR:
            if (auto folder = blockingFolder(path, error)) return quoted(*folder) + " is not a folder";
            return "it is not a folder";
        case ENOENT:
            if (auto folder = blockingFolder(path, error)) return "the folder " + quoted(*folder) + " does not exist";
            return "it does not exist";
        case EISDIR:
            return "it is a folder";
        case ELOOP:
            return "the symbolic links on its way lead round in a loop";
        case ENAMETOOLONG:
            return "its name is too long";
        case ENOSPC:
            return "the disk is full";
        case EDQUOT:
            return "this user\u2019s disk quota is used up";
        case EROFS:
            return "its disk can only be read";
        case EEXIST:
            return "something else already lies there";
        case EMFILE:
        case ENFILE:
            return "too many files are open";
        case ENOMEM:
            return "memory ran out";
        case EIO:
            return "the disk reported an error";
        case EBUSY:
        case ETXTBSY:
            return "it is in use";
        default:
            return "the system reported \u201C" + std::generic_category().message(error) + "\u201D";
    }
}

}  // namespace FileErrors_cpp
}  // namespace

// stat() follows symbolic links, so a link whose target is gone reports ENOENT. An empty code
// means that something is there, of whatever kind.
std::error_code lookAt(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return {};
    return std::error_code(errno, std::generic_category());
}

// Only the number in code is used, and it is read as an errno; a code from a category with other
// numbers would get the wrong reason.
ScriptError fileError(const std::string& application, FileAccess access, const fs::path& path, std::error_code code) {
    const std::string verb = access == FileAccess::read ? "read" : "write";
    return FileErrors_cpp::sentence(application, verb, path, FileErrors_cpp::reason(access, path, code.value()));
}

ScriptError cannot(const std::string& application, FileAccess access, const fs::path& path, const std::string& reason) {
    return FileErrors_cpp::sentence(application, access == FileAccess::read ? "read" : "write", path, reason);
}

// Only a missing file gives nullopt; an empty one gives an empty string, so callers can tell the
// two apart.
std::optional<std::string> readFileAt(const std::string& application, const fs::path& path, size_t maxBytes) {
    std::string bytes;
    switch (onFile(application, FileAccess::read, path,
                   [&] { return corvane::files::readRegular(path, maxBytes, bytes); })) {
        case corvane::files::Found::missing:
            return std::nullopt;
        case corvane::files::Found::notAFile: {
            // This second look only chooses the wording. If it fails, the message says "not a
            // regular file".
            struct stat st {};
            const bool folder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            throw cannot(application, FileAccess::read, path, folder ? "it is a folder" : "it is not a regular file");
        }
        case corvane::files::Found::tooLarge:
            throw cannot(application, FileAccess::read, path,
                         "it is larger than " + std::to_string(maxBytes >> 10) + " KB");
        case corvane::files::Found::file:
            break;
    }
    return bytes;
}

ScriptError databaseError(const std::string& application, sqlite3* db, const fs::path& path) {
    // A null handle counts as out of memory, which is how SQLite reports that it could not
    // allocate one. This also keeps the null handle from the default case, which asks it for its
    // message.
    const int code = db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
    const int error = db ? sqlite3_system_errno(db) : 0;
    auto file = [&](FileAccess access, int fallback) {
        // The errno SQLite kept from the system call is more exact than the fallback, which stands
        // in when that is 0.
        return fileError(application, access, path, std::error_code(error ? error : fallback, std::generic_category()));
    };
    // The low byte of an extended code is its primary code: SQLITE_IOERR_SHORT_READ is 522, and
    // 522 & 0xFF is 10, SQLITE_IOERR.
    switch (code & 0xFF) {
        case SQLITE_CANTOPEN:
            if (error) return file(FileAccess::read, error);
            return FileErrors_cpp::sentence(application, "open", path, "SQLite cannot open it");
        case SQLITE_PERM:
            return file(FileAccess::read, EACCES);
        case SQLITE_READONLY:
            return file(FileAccess::write, EACCES);
        case SQLITE_FULL:
            return file(FileAccess::write, ENOSPC);
        case SQLITE_IOERR:
            // The full code is needed here to tell reading from writing; I/O errors other than
            // these two, such as a failed sync, are worded as writing.
            return file(
                code == SQLITE_IOERR_READ || code == SQLITE_IOERR_SHORT_READ ? FileAccess::read : FileAccess::write,
                EIO);
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return FileErrors_cpp::sentence(application, "write", path, "another program holds it locked");
        case SQLITE_CORRUPT:
            return FileErrors_cpp::sentence(application, "read", path, "it is damaged");
        case SQLITE_NOTADB:
            return FileErrors_cpp::sentence(application, "read", path, "it is not a database");
        case SQLITE_NOMEM:
            return FileErrors_cpp::sentence(application, "use", path, "memory ran out");
        default:
            return FileErrors_cpp::sentence(application, "use", path,
                                            "SQLite reported \u201C" + std::string(sqlite3_errmsg(db)) + "\u201D");
    }
}

}  // namespace standin
