#include "Sha256.hpp"

#include <nettle/sha2.h>

#include <stdexcept>

#include "OnDemand.hpp"

namespace corvane::sha256 {

namespace {
namespace Sha256_cpp {

onDemand::Library& library() {
    static onDemand::Library shared(libraryName, "the hashing library");
    return shared;
}

// Nettle's own functions, looked up by the names its header gives them; no
// function of Nettle's is defined here, so a process that loads Nettle for
// another library meets no second definition.
struct Functions {
    decltype(&nettle_sha256_init) init = nullptr;
    decltype(&nettle_sha256_update) update = nullptr;
    decltype(&nettle_sha256_digest) digest = nullptr;
};

const Functions& functions() {
    static const Functions found{
        reinterpret_cast<decltype(&nettle_sha256_init)>(library().find("nettle_sha256_init")),
        reinterpret_cast<decltype(&nettle_sha256_update)>(library().find("nettle_sha256_update")),
        reinterpret_cast<decltype(&nettle_sha256_digest)>(library().find("nettle_sha256_digest"))};
    return found;
}

}  // namespace Sha256_cpp
}  // namespace

bool load(const char* file) { return Sha256_cpp::library().load(file); }

std::string hex(std::string_view bytes) {
    const Sha256_cpp::Functions& f = Sha256_cpp::functions();
    if (!f.init || !f.update || !f.digest) {
        const std::string& why = Sha256_cpp::library().failure();
        throw std::runtime_error(why.empty() ? "the hashing library has no SHA-256" : why);
    }
    sha256_ctx ctx;
    f.init(&ctx);
    f.update(&ctx, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
    uint8_t digest[SHA256_DIGEST_SIZE];
    f.digest(&ctx, sizeof digest, digest);
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(2 * sizeof digest);
    for (uint8_t byte : digest) {
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
    return out;
}

}  // namespace corvane::sha256
