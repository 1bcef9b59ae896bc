/*
 * Does the disk work of the move on the real file system, mostly through std::filesystem.
 * Existence is judged with symlink_status, so a link whose target is gone still counts as
 * something there. The bundle identifier is found by streaming through the property list and
 * tracking element depth, without building a tree.
 */
#include "FileOperations.hpp"

#include <QByteArray>
#include <QXmlStreamReader>

#include <system_error>

#include "AtomicFile.hpp"

namespace corvane::app {

namespace fs = std::filesystem;

void LocalFileOperations::copyItem(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    // A recursive copy onto an existing folder would merge into it rather than fail, so an
    // occupied path is refused first.
    if (fs::exists(fs::symlink_status(to, ec))) {
        throw fs::filesystem_error("cannot copy", from, to, std::make_error_code(std::errc::file_exists));
    }
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

bool LocalFileOperations::itemExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

void LocalFileOperations::moveItem(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (!files::moveNoReplace(from, to, ec)) throw fs::filesystem_error("cannot move", from, to, ec);
}

void LocalFileOperations::removeItem(const fs::path& path) { fs::remove_all(path); }

std::optional<std::string> LocalFileOperations::bundleIdentifier(const fs::path& bundle) {
    // Read as every file from outside is: a pipe or a device there is never
    // waited on or read.
    constexpr size_t largest = 1 << 20;
    std::string bytes;
    try {
        if (files::readRegular(bundle / "Contents" / "Info.plist", largest, bytes) != files::Found::file)
            return std::nullopt;
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    QXmlStreamReader xml(QByteArray::fromStdString(bytes));
    // The top-level dictionary's keys and values alternate; the identifier is
    // the string after its key.
    int depth = 0;
    bool next = false;
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            // Depth 1 is plist, 2 its dict and 3 that dict's own keys and values, so a
            // CFBundleIdentifier nested inside some value is passed over.
            if (depth != 3) continue;
            const QString name = xml.name().toString();
            if (name == QLatin1String("key")) {
                next = xml.readElementText() == QLatin1String("CFBundleIdentifier");
                // readElementText has already consumed the key's end tag, so the EndElement branch
                // won't see it and the depth is lowered by hand.
                --depth;
            } else if (next) {
                if (name != QLatin1String("string")) return std::nullopt;
                const QString identifier = xml.readElementText();
                if (identifier.isEmpty()) return std::nullopt;
                return identifier.toStdString();
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    // Malformed XML ends up here too, because atEnd turns true on a parse error.
    return std::nullopt;
}

}  // namespace corvane::app
