#pragma once
// Code-signature checks of an application bundle against a designated
// requirement (on a Mac: the Security framework's static code validity).
//
// Elsewhere a bundle is signed with a manifest of every file, folder and link
// inside it, Contents/_CodeSignature/CodeResources, and an Ed25519 signature of
// that manifest, Contents/_CodeSignature/CodeSignature. A requirement names a
// publisher by its team identifier; the public key pinned for that team stands
// for the publisher's certificate. The check fails closed: a missing, unreadable
// or foreign signature, a publisher with no pinned key, or any file added,
// removed or changed after signing makes the code invalid, and so does any
// change of a file's or folder's mode bits (setuid and setgid included). The
// signature folder itself is sealed as well: it must be a folder holding the
// two signature files and nothing else, neither of them a link or executable.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::platform::codesign {

// A designated requirement. Only the form the system uses is understood:
// anchor apple generic and certificate leaf[subject.OU] = "TEAMID"
struct Requirement {
    std::string teamIdentifier;
    static std::optional<Requirement> create(std::string_view text);
};

// The code at a path: a bundle folder (not a link).
struct StaticCode {
    std::filesystem::path bundle;
    static std::optional<StaticCode> create(const std::filesystem::path& path);
};

// Whether the code carries a valid signature that meets the requirement.
bool checkValidity(const StaticCode& code, const Requirement& requirement);

// The public key (PEM) that stands for a publisher's certificate. Nothing is
// pinned at first, so nothing is valid until the app pins its publishers.
void pinPublisherKey(const std::string& teamIdentifier, const std::string& publicKeyPEM);
void unpinPublisherKey(const std::string& teamIdentifier);

// The manifest of a bundle as signed: every entry but the signature folder's
// contents, sorted, with each file's SHA-256 and mode bits, each folder's mode
// bits and each link's target.
// Throws std::runtime_error when an entry cannot be read or is not a file,
// folder or link.
std::string manifest(const std::filesystem::path& bundle, const std::string& teamIdentifier);

// The publisher's side: writes the manifest and its signature into the bundle
// with the private key (PEM). Throws std::runtime_error on failure.
void sign(const std::filesystem::path& bundle, const std::string& teamIdentifier, const std::string& privateKeyPEM);

}  // namespace corvane::platform::codesign
