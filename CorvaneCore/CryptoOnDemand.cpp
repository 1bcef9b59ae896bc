// The libcrypto functions the core calls, each loading the library on first
// use (CryptoOnDemand.hpp, OnDemand.hpp).

#include "CryptoOnDemand.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "OnDemand.hpp"

namespace corvane::cryptoOnDemand {

namespace {
namespace CryptoOnDemand_cpp {

// One object serves load and the forwarders below. As a function-local static it is built on the
// first call, and C++ runs that construction once even when several threads arrive together.
onDemand::Library& library() {
    static onDemand::Library shared(libraryName, "the cryptography library");
    return shared;
}

}  // namespace CryptoOnDemand_cpp
}  // namespace

// Works on the same object the forwarders use, so a call made before the first of them settles
// which file they draw from.
bool load(const char* file) { return CryptoOnDemand_cpp::library().load(file); }

}  // namespace corvane::cryptoOnDemand

// Yields the library's own function of that name, or null, which each forwarder tests before
// calling. The namespace is spelled out in full because the macro expands outside it.
#define CORVANE_CRYPTO(name) CORVANE_ON_DEMAND(corvane::cryptoOnDemand::CryptoOnDemand_cpp::library(), name)

extern "C" {

BIO* BIO_new_mem_buf(const void* buf, int len) {
    if (auto* f = CORVANE_CRYPTO(BIO_new_mem_buf)) return f(buf, len);
    return nullptr;
}

int BIO_free(BIO* bio) {
    if (auto* f = CORVANE_CRYPTO(BIO_free)) return f(bio);
    return 0;
}

// On the fallback *key is left as it was, so only the returned pointer tells whether a key was
// read.
EVP_PKEY* PEM_read_bio_PrivateKey(BIO* bio, EVP_PKEY** key, pem_password_cb* callback, void* context) {
    if (auto* f = CORVANE_CRYPTO(PEM_read_bio_PrivateKey)) return f(bio, key, callback, context);
    return nullptr;
}

EVP_PKEY* PEM_read_bio_PUBKEY(BIO* bio, EVP_PKEY** key, pem_password_cb* callback, void* context) {
    if (auto* f = CORVANE_CRYPTO(PEM_read_bio_PUBKEY)) return f(bio, key, callback, context);
    return nullptr;
}

// Without the library the forwarders above hand out no key, so there is nothing to release.
void EVP_PKEY_free(EVP_PKEY* key) {
    if (auto* f = CORVANE_CRYPTO(EVP_PKEY_free)) f(key);
}

EVP_MD_CTX* EVP_MD_CTX_new(void) {
    if (auto* f = CORVANE_CRYPTO(EVP_MD_CTX_new)) return f();
    return nullptr;
}

void EVP_MD_CTX_free(EVP_MD_CTX* ctx) {
    if (auto* f = CORVANE_CRYPTO(EVP_MD_CTX_free)) f(ctx);
}

const EVP_MD* EVP_sha256(void) {
    if (auto* f = CORVANE_CRYPTO(EVP_sha256)) return f();
    return nullptr;
}

int EVP_DigestInit_ex(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* engine) {
    if (auto* f = CORVANE_CRYPTO(EVP_DigestInit_ex)) return f(ctx, type, engine);
    return 0;
}

int EVP_DigestUpdate(EVP_MD_CTX* ctx, const void* data, size_t count) {
    if (auto* f = CORVANE_CRYPTO(EVP_DigestUpdate)) return f(ctx, data, count);
    return 0;
}

// On the fallback md and size stay unwritten, so the result must be checked before either is read.
int EVP_DigestFinal_ex(EVP_MD_CTX* ctx, unsigned char* md, unsigned int* size) {
    if (auto* f = CORVANE_CRYPTO(EVP_DigestFinal_ex)) return f(ctx, md, size);
    return 0;
}

int EVP_DigestSignInit(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* engine, EVP_PKEY* key) {
    if (auto* f = CORVANE_CRYPTO(EVP_DigestSignInit)) return f(ctx, pctx, type, engine, key);
    return 0;
}

int EVP_DigestSign(EVP_MD_CTX* ctx, unsigned char* signature, size_t* length, const unsigned char* data, size_t count) {
    if (auto* f = CORVANE_CRYPTO(EVP_DigestSign)) return f(ctx, signature, length, data, count);
    return 0;
}

int EVP_DigestVerifyInit(EVP_MD_CTX* ctx, EVP_PKEY_CTX** pctx, const EVP_MD* type, ENGINE* engine, EVP_PKEY* key) {
    if (auto* f = CORVANE_CRYPTO(EVP_DigestVerifyInit)) return f(ctx, pctx, type, engine, key);
    return 0;
}

// Only 1 means the signature matches. The fallback's 0 is also libcrypto's answer for a mismatch,
// so an absent library cannot pass for a valid signature.
int EVP_DigestVerify(EVP_MD_CTX* ctx, const unsigned char* signature, size_t length, const unsigned char* data,
                     size_t count) {
    if (auto* f = CORVANE_CRYPTO(EVP_DigestVerify)) return f(ctx, signature, length, data, count);
    return 0;
}

}  // extern "C"
