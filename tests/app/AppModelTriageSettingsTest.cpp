// The remote triage settings: four writers that each read config.json afresh,
// change one field and save it, then reload the digest; and forgetting every
// stored decision. They run on a real config.json in a temporary folder.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "AppFakes.hpp"
#include "AtomicFile.hpp"
#include "TestSupport.hpp"

using namespace corvane;
using namespace corvane::app;
using namespace corvane::app::test;

namespace {
namespace AppModelTriageSettingsTest_cpp {

// Runs the model's triage writers and compares three things: the file read back independently, the
// model's own config and the recorded digest reads. The writers save inside the call, so the file
// can be checked straight after it. The digest reload is only started there and shows up after the
// scheduler has run. SetUp() leaves a model with both permissions and an empty call list, so
// digestLoads() counts only what the test itself caused.
class AppModelTriageSettings : public ::testing::Test {
protected:
    void SetUp() override {
        // The path goes to the services before makeModel(), since the model reads its settings
        // when it is built.
        settings = folder.path() / "Corvane" / "config.json";
        h.services->settingsFile = settings;
        model = h.makeModel();
        // Both permissions granted, so the reloads after a write are seen.
        auto task = model->refresh();
        h.scheduler->runUntilIdle();
        h.services->calls.clear();
    }

    // The raw text, for checks that a parsed record cannot make, such as how an empty list is
    // written.
    std::string fileBytes() const { return files::readAll(settings); }
    // Parsed anew at each call, so it shows the file and not what the model remembers.
    Config onDisk() const { return Config::load(settings, std::chrono::system_clock::now()); }
    int digestLoads() const { return h.services->calls_of("digest"); }

    // Members are destroyed in reverse order: the model goes first, then the harness it uses, and
    // last the folder with the file.
    corvane::testing::TempDir folder;
    std::filesystem::path settings;
    AppHarness h;
    std::unique_ptr<AppModel> model;
};

TEST_F(AppModelTriageSettings, EachWriterChangesOneFieldOfTheFileAsItIsNow) {
    // Another part of the app saved a field since the model last read the file.
    Config meanwhile;
    meanwhile.assistantModel = "qwen3:8b";
    meanwhile.speakAnswers = true;
    // Saved without telling the model, whose own record is now out of date. A writer that saved
    // that record would wipe out these two fields.
    meanwhile.save(settings);

    model->setTriage(true);
    EXPECT_EQ(onDisk().assistantModel, "qwen3:8b");
    EXPECT_EQ(onDisk().speakAnswers, true);
    EXPECT_EQ(onDisk().triageEnabled, true);
    // The model takes over the record it read afresh, so it now knows the two fields saved
    // elsewhere too.
    EXPECT_EQ(model->config(), onDisk());

    EXPECT_TRUE(model->saveTriageKey("  kst-123\n"));
    EXPECT_EQ(onDisk().triageKey, "kst-123");

    // B is switched on before A, yet the file lists A first: the list does not follow the order of
    // the toggles.
    model->toggleTriageAccount(account("B", "bob@example.com"));
    model->toggleTriageAccount(account("A", "ann@example.com"));
    EXPECT_EQ(onDisk().triageAccountIDs, (std::vector<std::string>{"A", "B"}));
    // The switch, a key and chosen accounts are all present here. Below, losing the key alone is
    // enough to make it inactive.
    EXPECT_TRUE(model->config().triageActive());

    model->forgetTriageKey();
    EXPECT_FALSE(onDisk().triageKey);
    EXPECT_FALSE(model->config().triageActive());

    // Toggling an account that is already chosen takes it out.
    model->toggleTriageAccount(account("A", "ann@example.com"));
    model->toggleTriageAccount(account("B", "bob@example.com"));
    ASSERT_TRUE(onDisk().triageAccountIDs);
    EXPECT_TRUE(onDisk().triageAccountIDs->empty()) << "an empty list, not an absent one";
    EXPECT_NE(fileBytes().find("\"triageAccountIDs\": []"), std::string::npos);

    struct stat st {};
    ASSERT_EQ(::stat(settings.c_str(), &st), 0);
    // The file holds the key, so only its owner may read and write it. The mask drops the file
    // type bits from the mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The key never reaches the log or the message line.
    for (const auto& line : h.log->lines) EXPECT_EQ(line.find("kst-123"), std::string::npos);
    EXPECT_FALSE(model->lastMessage());
}

TEST_F(AppModelTriageSettings, EveryWriteReloadsTheDigestAfterwards) {
    model->setTriage(true);
    EXPECT_EQ(digestLoads(), 0) << "the reload is started, not awaited";
    h.scheduler->runUntilIdle();
    EXPECT_EQ(digestLoads(), 1);
    model->saveTriageKey("k");
    model->forgetTriageKey();
    model->toggleTriageAccount(account("A", "ann@example.com"));
    h.scheduler->runUntilIdle();
    // One from before plus three writes. Reloads queued together are not merged into one.
    EXPECT_EQ(digestLoads(), 4);
}

TEST_F(AppModelTriageSettings, ABlankKeyChangesNothing) {
    model->setTriage(true);
    // The reload of this write has to finish here, or it would be counted against the blank keys.
    h.scheduler->runUntilIdle();
    const std::string before = fileBytes();
    const int loads = digestLoads();
    for (const char* blank : {"", "   ", "\t\n ", "\r\n"}) EXPECT_FALSE(model->saveTriageKey(blank)) << blank;
    h.scheduler->runUntilIdle();
    EXPECT_EQ(fileBytes(), before);
    EXPECT_EQ(digestLoads(), loads);
}

TEST_F(AppModelTriageSettings, AFailedSaveKeepsTheSettingsAndSaysWhy) {
    h.services->saveError = "config.json";
    const Config before = model->config();
    model->setTriage(true);
    EXPECT_EQ(model->config(), before);
    ASSERT_TRUE(model->lastMessage());
    // rfind() with position 0 matches only at the very start, so the line must begin with this
    // sentence; the cause after it is left open.
    EXPECT_EQ(model->lastMessage()->rfind("Could not save settings: ", 0), 0u) << *model->lastMessage();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(digestLoads(), 1) << "the digest still reloads";

    // A key that could not be saved is not named, and nothing reloads.
    EXPECT_FALSE(model->saveTriageKey("kst-secret"));
    // An error text that quoted the value being saved would put the key on screen.
    EXPECT_EQ(model->lastMessage()->find("kst-secret"), std::string::npos);
    h.scheduler->runUntilIdle();
    EXPECT_EQ(digestLoads(), 1);
}

TEST_F(AppModelTriageSettings, ForgettingEveryDecision) {
    TriageStore::Receipt receipt;
    receipt.sentTotal = 12;
    // Held by reference, so emptying the receipt in clearTriageFn further down changes what the
    // next load reads.
    h.services->receiptFn = [&receipt] { return receipt; };
    auto loaded = model->loadDigest();
    h.scheduler->runUntilIdle();
    ASSERT_EQ(model->triageReceipt()->sentTotal, 12);

    h.services->clearTriageFn = [] { throw std::system_error(std::make_error_code(std::errc::read_only_file_system)); };
    h.services->calls.clear();
    auto failed = model->clearTriageDecisions();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(model->triageReceipt()->sentTotal, 12);
    // The clearing is the only call: a failure starts no reload, and the receipt keeps its 12.
    EXPECT_EQ(h.services->calls, std::vector<std::string>{"clearTriage"});
    EXPECT_NE(model->lastMessage()->find("Read-only file system"), std::string::npos) << *model->lastMessage();

    // Empties the record the receipt handler reads, so a total of 0 in the model shows that it was
    // read again after the clearing.
    h.services->clearTriageFn = [&receipt] { receipt = {}; };
    h.services->calls.clear();
    auto cleared = model->clearTriageDecisions();
    h.scheduler->runUntilIdle();
    EXPECT_EQ(model->triageReceipt()->sentTotal, 0);
    EXPECT_EQ(model->lastMessage(), "Every Triage decision on this Mac was forgotten. The next digest starts over.");
    EXPECT_EQ(h.services->calls_of("digest"), 1);
}

}  // namespace AppModelTriageSettingsTest_cpp
}  // namespace
