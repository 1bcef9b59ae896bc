// The libraries loaded on first use (SQLite, ICU, libcrypto, Nettle): when one
// cannot be loaded, its functions fail as the library's own fail, or throw the
// reason in one sentence, and nothing crashes. A process loads a library once
// and for good, so each case runs in a fresh process of its own (a death test
// that starts the program anew), points the loader at a library that is not
// there before anything uses the real one, and exits 0 when every check held;
// what failed is written to standard error, which the failed test shows.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "CryptoOnDemand.hpp"
#include "MailIndex.hpp"
#include "Sha256.hpp"
#include "SqliteOnDemand.hpp"
#include "TestSupport.hpp"
#include "Text.hpp"
#include "UnicodeOnDemand.hpp"

using namespace corvane;

namespace {
namespace OnDemandTest_cpp {

// What a child process found wrong; it exits with status 0 only when nothing was.
class Findings {
public:
    void expect(bool holds, const std::string& what) {
        if (!holds) problems_ += what + "\n";
    }
    // The one-sentence reason a call threw, or a finding when it threw none.
    void expectReason(const std::function<void()>& call, const std::string& what, const std::string& sentence) {
        try {
            call();
            expect(false, what + ": no error");
        } catch (const std::exception& e) {
            expect(describe(e) == sentence, what + ": \"" + describe(e) + "\"");
        }
    }
    // Ends the process at once when something failed already: when the real
    // library was loaded after all, its functions must not meet the checks' nulls.
    void stopUnlessClean() {
        if (!problems_.empty()) exit();
    }
    [[noreturn]] void exit() {
        std::cerr << problems_;
        std::exit(problems_.empty() ? 0 : 1);
    }

private:
    std::string problems_;
};

// Points a loader at a library that is not there, before anything loads the
// real one, and checks that it says so once; the reason, as the loader gives it.
std::string loadMissing(Findings& f, bool (*load)(const char*), const std::string& what, const std::string& file) {
    const std::string said = corvane::testing::captureStderr([&] { f.expect(!load(file.c_str()), "load"); });
    f.stopUnlessClean();
    const std::string reason =
        what + " could not be loaded: " + file + ": cannot open shared object file: No such file or directory";
    f.expect(said == "corvane: " + reason + "\n", "diagnostic: " + said);
    return reason;
}

// Runs check in a fresh process and expects every finding there to hold.
void inFreshProcess(const std::function<void(Findings&)>& check) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Findings findings;
            check(findings);
            findings.exit();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(LibraryMissing, SqliteFailsAsSqliteDoesAndTheIndexSaysWhy) {
    inFreshProcess([](Findings& f) {
        const std::string reason =
            loadMissing(f, &sqliteOnDemand::load, "the SQLite library", "libcorvane-test-no-such-sqlite.so.0");
        f.expect(sqliteOnDemand::failure() == reason, "failure: " + sqliteOnDemand::failure());

        sqlite3* db = reinterpret_cast<sqlite3*>(1);
        f.expect(sqlite3_open_v2("x.db", &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_ERROR && !db, "open");
        f.expect(sqlite3_prepare_v2(nullptr, "select 1", -1, nullptr, nullptr) == SQLITE_ERROR, "prepare");
        f.expect(sqlite3_step(nullptr) == SQLITE_MISUSE, "step");
        f.expect(sqlite3_column_text(nullptr, 0) == nullptr, "column_text");
        f.expect(sqlite3_close_v2(nullptr) == SQLITE_OK, "close");

        // A store whose index is there: the index reports the reason as its read error.
        corvane::testing::TempDir home;
        auto location = MailIndex::Location::forHome(home.path());
        std::filesystem::create_directories(location.indexPath.parent_path());
        corvane::testing::writeFile(location.indexPath, std::string(4096, 'x'));
        MailIndex index(location);
        f.expectReason([&] { index.listRecentInbox("A", 10); }, "listRecentInbox", "Mail index read failed: " + reason);
    });
}

TEST(LibraryMissing, UnicodeFunctionsThrowTheReason) {
    inFreshProcess([](Findings& f) {
        const std::string reason =
            loadMissing(f, &unicodeOnDemand::load, "the Unicode library", "libcorvane-test-no-such-icu.so.72");

        // Plain ASCII needs no ICU; anything else gives the reason.
        f.expect(text::lowercased("ABC") == "abc", "ASCII lower case");
        f.expectReason([] { text::lowercased("ÉTÉ"); }, "lowercased", reason);
        f.expectReason([] { text::prefixCharacters(std::string("e\xCC\x81t\xC3\xA9"), 1); }, "prefixCharacters",
                       reason);
        f.expectReason([] { text::Regex("a+b"); }, "Regex", reason);
        // Nothing was opened, so closing does nothing.
        ubrk_close(nullptr);
        f.expect(utext_close(nullptr) == nullptr, "utext_close");
    });
}

TEST(LibraryMissing, CryptoFailsAsLibcryptoDoes) {
    inFreshProcess([](Findings& f) {
        loadMissing(f, &cryptoOnDemand::load, "the cryptography library", "libcorvane-test-no-such-crypto.so.3");
        f.expect(EVP_MD_CTX_new() == nullptr, "EVP_MD_CTX_new");
        f.expect(EVP_sha256() == nullptr, "EVP_sha256");
        f.expect(EVP_DigestInit_ex(nullptr, nullptr, nullptr) == 0, "EVP_DigestInit_ex");
        f.expect(EVP_DigestVerify(nullptr, nullptr, 0, nullptr, 0) == 0, "EVP_DigestVerify");
        EVP_MD_CTX_free(nullptr);
        EVP_PKEY_free(nullptr);
    });
}

TEST(LibraryMissing, DigestThrowsTheReason) {
    inFreshProcess([](Findings& f) {
        const std::string reason =
            loadMissing(f, &sha256::load, "the hashing library", "libcorvane-test-no-such-nettle.so.8");
        f.expectReason([] { sha256::hex("abc"); }, "hex", reason);
    });
}

// With the libraries there, the digest is SHA-256's (the values of FIPS 180-2).
TEST(LibraryPresent, DigestIsSha256) {
    EXPECT_EQ(sha256::hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256::hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256::hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace OnDemandTest_cpp
}  // namespace
