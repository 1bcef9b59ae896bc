#pragma once
// Which of the Mac's own services this system has, where Corvane must do
// something else without them.
//
// Reading the mail store: a Mac lets a program read it once the person turns
// the program on in the Full Disk Access list of System Settings. Other
// systems have no such list: the folders' own permissions decide, and the
// person (or the folders' owner) changes them.
//
// The local model server: on a Mac Corvane downloads the server's app as a
// disk image, checks who signed it and puts it in Applications. Other systems
// install programs by their own means, so there Corvane downloads nothing: it
// finds the server the person installed and starts it.
//
// The texts: a Mac's own names ("this Mac", System Settings) mean nothing
// elsewhere, where the texts say "this computer" and the system's settings.

#include <filesystem>

namespace corvane::platform {

enum class MailAccess {
    fullDiskAccess,     // the Mac's privacy list in System Settings
    folderPermissions,  // the folders' own permissions
};
MailAccess mailAccess();

enum class ServerSetup {
    downloadsApp,     // the disk image is downloaded, checked and installed
    startsInstalled,  // only a server the person installed is started
};
ServerSetup serverSetup();

enum class Desktop {
    mac,    // the texts name the Mac's own places
    other,  // plain words for any other system
};
Desktop desktop();
// "this Mac", or "this computer".
const char* thisMachine(Desktop desktop);
// "This Mac", or "This computer": the same at the start of a sentence.
const char* thisMachineAtStart(Desktop desktop);

// The path itself when something is there, else its nearest parent that
// exists (the root at worst).
std::filesystem::path nearestExisting(const std::filesystem::path& path);

}  // namespace corvane::platform
