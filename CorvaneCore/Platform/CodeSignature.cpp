/*
 * Signs an application bundle and checks it later against a publisher key pinned in memory. sign
 * lists the bundle's contents with manifest, signs that text with a private key and stores both in
 * the signature folder. checkValidity looks up the key pinned for the team, verifies the signature
 * of the stored text, then builds the manifest again and compares. Both sides use the same
 * manifest function, so a change to its layout makes bundles signed before it fail the check. The
 * table of pins is shared by the process and guarded by pinsMutex; without a pin for the team the
 * check answers false.
 */
#include "Platform/CodeSignature.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>

#include "AtomicFile.hpp"
#include "Mutex.hpp"

namespace corvane::platform::codesign {

namespace {

namespace fs = std::filesystem;

namespace CodeSignature_cpp {

const char* const signatureFolder = "Contents/_CodeSignature";
const char* const manifestName = "CodeResources";
const char* const signatureName = "CodeSignature";
// The largest manifest or signature read: a line for each file of a bundle.
constexpr size_t maxManifestBytes = size_t{16} << 20;
constexpr std::string_view requirementPrefix = "anchor apple generic and certificate leaf[subject.OU] = \"";

Mutex pinsMutex;
// The reference outlives the call, so the caller must hold pinsMutex for as long as it uses the
// table.
std::map<std::string, std::string>& pins() REQUIRES(pinsMutex) {
    static std::map<std::string, std::string> table;
    return table;
}

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Gives a null key when the PEM text does not read, which both callers test for. The BIO reads
// pem's own memory without copying it, so pem must live until the parse ends, as it does here.
Key readKey(const std::string& pem, bool isPrivate) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    if (!bio) return Key(nullptr, EVP_PKEY_free);
    EVP_PKEY* key = isPrivate ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                              : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
    return Key(key, EVP_PKEY_free);
}

// Returns the digest as lower-case hex, 64 characters for SHA-256, and throws rather than return
// the digest of a partly read file.
std::string sha256File(const fs::path& path) {
    // Only a regular file, never waited on: a pipe in the bundle would hold
    // the check, and a device would feed it without end.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw std::runtime_error("cannot read " + path.string());
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw std::runtime_error("cannot read " + path.string());
    }
    DigestContext ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        ok = ok && EVP_DigestUpdate(ctx.get(), buffer, static_cast<size_t>(n)) == 1;
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(ctx.get(), digest, &length) == 1;
    if (!ok) throw std::runtime_error("cannot read " + path.string());
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High four bits first: the byte 0xAF becomes "af".
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Every mode bit, as four octal digits.
std::string modeText(mode_t mode) {
    // The mask drops the file type and keeps the set-id and sticky bits: 0100644 gives "0644" and
    // 0104755 gives "4755".
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The signature folder holds the manifest and its signature, both plain files,
// and nothing else: what it holds cannot be in the manifest it carries.
bool signatureFolderIsSealed(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    std::error_code ec;
    size_t entries = 0;
    for (fs::directory_iterator it(folder, ec), end; it != end; it.increment(ec)) {
        if (ec) return false;
        const std::string name = it->path().filename().string();
        if (name != manifestName && name != signatureName) return false;
        // 07111 covers the execute bits with set-user-id, set-group-id and sticky, so mode 0644
        // passes and 0755 does not. lstat looks at a link itself, so a link to a plain file is
        // refused.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07111) != 0) return false;
        ++entries;
    }
    // A failed increment ends the loop, so ec is looked at again here. Names in a folder are
    // unique, so two accepted entries mean one manifest and one signature.
    return !ec && entries == 2;
}

}  // namespace CodeSignature_cpp

}  // namespace

std::optional<Requirement> Requirement::create(std::string_view text) {
    if (text.substr(0, CodeSignature_cpp::requirementPrefix.size()) != CodeSignature_cpp::requirementPrefix)
        return std::nullopt;
    auto rest = text.substr(CodeSignature_cpp::requirementPrefix.size());
    // Ten team characters and the closing quote make eleven: ABCDE12345" gives the team
    // ABCDE12345, while anything after the quote makes the length wrong.
    if (rest.size() != 11 || rest.back() != '"') return std::nullopt;
    auto team = rest.substr(0, 10);
    for (char c : team) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return std::nullopt;
    }
    return Requirement{std::string(team)};
}

std::optional<StaticCode> StaticCode::create(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    return StaticCode{path};
}

void pinPublisherKey(const std::string& teamIdentifier, const std::string& publicKeyPEM) {
    MutexLock lock(CodeSignature_cpp::pinsMutex);
    CodeSignature_cpp::pins()[teamIdentifier] = publicKeyPEM;
}

void unpinPublisherKey(const std::string& teamIdentifier) {
    MutexLock lock(CodeSignature_cpp::pinsMutex);
    CodeSignature_cpp::pins().erase(teamIdentifier);
}

// Walks the bundle and writes its files, folders and links as JSON. nlohmann's objects keep their
// keys sorted, so the order in which the file system lists entries does not affect the text, which
// checkValidity compares byte for byte.
std::string manifest(const fs::path& bundle, const std::string& teamIdentifier) {
    nlohmann::json files = nlohmann::json::object();
    nlohmann::json links = nlohmann::json::object();
    nlohmann::json folders = nlohmann::json::object();
    std::error_code ec;
    fs::recursive_directory_iterator it(bundle, fs::directory_options::none, ec);
    if (ec) throw std::runtime_error("cannot read " + bundle.string());
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) throw std::runtime_error("cannot read " + bundle.string());
        const fs::path& path = it->path();
        std::string relative = path.lexically_relative(bundle).generic_string();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot read " + path.string());
        if (relative == CodeSignature_cpp::signatureFolder) {
            // Its own mode is sealed; what it holds is checked apart.
            it.disable_recursion_pending();
            // A link or file in this place is not skipped but falls through and is listed like
            // another entry.
            if (S_ISDIR(st.st_mode)) {
                folders[relative] = CodeSignature_cpp::modeText(st.st_mode);
                continue;
            }
        }
        if (S_ISDIR(st.st_mode)) {
            folders[relative] = CodeSignature_cpp::modeText(st.st_mode);
        } else if (S_ISLNK(st.st_mode)) {
            // A link is recorded by its target text and not followed; the walk does not enter
            // linked folders either.
            links[relative] = fs::read_symlink(path).string();
        } else if (S_ISREG(st.st_mode)) {
            files[relative] = {{"sha256", CodeSignature_cpp::sha256File(path)},
                               {"mode", CodeSignature_cpp::modeText(st.st_mode)}};
        } else {
            throw std::runtime_error("not a file, folder or link: " + path.string());
        }
    }
    // An increment that fails leaves the iterator at its end, so the error is seen here and a
    // partial listing is not returned.
    if (ec) throw std::runtime_error("cannot read " + bundle.string());
    nlohmann::json out = {{"files", files}, {"folders", folders}, {"links", links}, {"teamIdentifier", teamIdentifier}};
    try {
        return out.dump(1, '\t');
    } catch (const nlohmann::json::exception&) {
        // A name that is not UTF-8 cannot be listed faithfully.
        throw std::runtime_error("a name in " + bundle.string() + " is not UTF-8");
    }
}

bool checkValidity(const StaticCode& code, const Requirement& requirement) {
    std::string publicKey;
    {
        MutexLock lock(CodeSignature_cpp::pinsMutex);
        auto found = CodeSignature_cpp::pins().find(requirement.teamIdentifier);
        if (found == CodeSignature_cpp::pins().end()) return false;
        // The key is copied out so that the lock is released before the slow file reading and
        // hashing below.
        publicKey = found->second;
    }
    try {
        fs::path folder = code.bundle / CodeSignature_cpp::signatureFolder;
        if (!CodeSignature_cpp::signatureFolderIsSealed(folder)) return false;
        std::string stored;
        std::string signature;
        if (files::readRegular(folder / CodeSignature_cpp::manifestName, CodeSignature_cpp::maxManifestBytes, stored) !=
                files::Found::file ||
            files::readRegular(folder / CodeSignature_cpp::signatureName, CodeSignature_cpp::maxManifestBytes,
                               signature) != files::Found::file)
            return false;
        auto storedJSON = nlohmann::json::parse(stored);
        if (!storedJSON.is_object() ||
            storedJSON.value("teamIdentifier", nlohmann::json()) != requirement.teamIdentifier)
            return false;

        CodeSignature_cpp::Key key = CodeSignature_cpp::readKey(publicKey, false);
        if (!key) return false;
        CodeSignature_cpp::DigestContext ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // No digest is named: Ed25519 keys require that, and EVP_DigestVerify takes the whole text
        // in one call, as they also need.
        if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
        if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                             reinterpret_cast<const unsigned char*>(stored.data()), stored.size()) != 1)
            return false;

        // The signature covers only the stored text, so the bundle itself is compared last: a file
        // whose mode went from 0644 to 0755, or one added since signing, gives a different text.
        return manifest(code.bundle, requirement.teamIdentifier) == stored;
    } catch (...) {
        return false;
    }
}

void sign(const fs::path& bundle, const std::string& teamIdentifier, const std::string& privateKeyPEM) {
    CodeSignature_cpp::Key key = CodeSignature_cpp::readKey(privateKeyPEM, true);
    if (!key) throw std::runtime_error("the signing key does not read");
    // The folder's own mode is in the manifest: it is made first.
    fs::path folder = bundle / CodeSignature_cpp::signatureFolder;
    files::createDirectories(folder);
    std::string text = manifest(bundle, teamIdentifier);
    CodeSignature_cpp::DigestContext ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t length = 0;
    // The first EVP_DigestSign has no output buffer and only sets length to the size needed; the
    // second writes the signature and sets length to what it used, to which the string is then
    // cut.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(text.data()), text.size()) !=
            1)
        throw std::runtime_error("the manifest could not be signed");
    std::string signature(length, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) != 1)
        throw std::runtime_error("the manifest could not be signed");
    signature.resize(length);
    // Both files are written without execute bits, as signatureFolderIsSealed demands.
    files::writeAtomically(folder / CodeSignature_cpp::manifestName, text, 0644);
    files::writeAtomically(folder / CodeSignature_cpp::signatureName, signature, 0644);
}

}  // namespace corvane::platform::codesign
