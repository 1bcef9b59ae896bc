/*
 * Builds the inputs an installer test needs: a key pair as PEM text, an application bundle on disk
 * and a tar archive standing for a disk image. The functions share no state; a bundle can be
 * packed by passing its parent folder to makeDiskImage. Failures surface as exceptions.
 */
#include "InstallerFixtures.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>

#include "Process.hpp"
#include "TestSupport.hpp"

namespace corvane::testing {

namespace fs = std::filesystem;

SigningKey SigningKey::generate() {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                            EVP_PKEY_free);
    if (!key) throw std::runtime_error("no key");
    // The memory BIO keeps ownership of its bytes, which have no terminator, so they are copied
    // out by length before it is freed. The private key is written without a cipher and needs no
    // passphrase.
    auto pem = [&](bool isPrivate) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        int ok = isPrivate ? PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr)
                           : PEM_write_bio_PUBKEY(bio.get(), key.get());
        if (ok != 1) throw std::runtime_error("no PEM");
        char* data = nullptr;
        long length = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<size_t>(length));
    };
    return SigningKey{pem(true), pem(false)};
}

fs::path makeOllamaApp(const fs::path& app, const fs::path& serverProgram) {
    fs::create_directories(app / "Contents" / "Resources");
    fs::create_directories(app / "Contents" / "Frameworks");
    writeFile(app / "Contents" / "Info.plist", "<plist><dict><key>CFBundleIdentifier</key></dict></plist>\n");
    // The target is relative to the link's own folder, so it still resolves after the bundle is
    // moved or unpacked elsewhere.
    fs::create_symlink("../Resources", app / "Contents" / "Frameworks" / "Resources");
    fs::path executable = app / fs::path(std::string("Contents/Resources/ollama"));
    if (serverProgram.empty()) {
        writeFile(executable, "#!/bin/sh\nexit 0\n");
    } else {
        fs::copy_file(serverProgram, executable);
    }
    fs::permissions(executable, fs::perms(0755));
    return executable;
}

std::string makeDiskImage(const fs::path& folder, const fs::path& image) {
    // With -C the entries are named from "." rather than by this machine's absolute path.
    auto result = Process::run("/usr/bin/tar", {"-c", "-f", image.string(), "-C", folder.string(), "."});
    if (!result.succeeded()) throw std::runtime_error("tar failed: " + result.error);
    return readFile(image);
}

}  // namespace corvane::testing
