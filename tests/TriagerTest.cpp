// The ranker's value: construction from the settings and the cache keys that
// both programs must compute alike.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>

#include "Config.hpp"
#include "SampleStore.hpp"
#include "TestSupport.hpp"
#include "Text.hpp"
#include "Triager.hpp"

using namespace corvane;
using corvane::testing::TempDir;

namespace {
namespace TriagerTest_cpp {

// The settings folder lives in a fresh home, set before anything computes it
// (for every test of the program these tests are built into: none of them may
// touch the home of the person running them).
const TempDir& home() {
    static TempDir dir;
    return dir;
}
const bool homeSet = [] {
    ::setenv("HOME", home().path().c_str(), 1);
    return true;
}();

Triager triager(const Kestrel::Questions& questions = Kestrel::Questions::defaults(),
                Kestrel::Consent consent = Kestrel::Consent("key", {"ACC-1"})) {
    return Triager(std::move(consent), questions, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   std::chrono::seconds(12));
}

WaitingRow row(std::string account = "ACC-1", std::optional<std::string> header = "  <abc@example.com>\n",
               int64_t rowID = 42, std::string subject = "Lunch / plans") {
    WaitingRow r;
    r.item.messageID = rowID;
    r.item.accountID = std::move(account);
    r.item.subject = subject;
    r.subject = TriageSubject{
        "Ann <ann@example.com>", std::move(subject), "Are you free?\tTomorrow \"noon\" café", false, true, false};
    r.messageIDHeader = std::move(header);
    return r;
}

std::string digestOf(const std::string& key) {
    // "v3:" + 64 digits + ":" + id part
    EXPECT_TRUE(text::startsWith(key, "v3:")) << key;
    return key.substr(3, 64);
}

TEST(TriagerCacheKey, GoldenKeyComputedByHand) {
    // The hashed text, written out by hand and hashed with sha256sum:
    // {"account_id":"ACC-1","from":"Ann <ann@example.com>","from_known_contact":true,
    //  "has_list_unsubscribe":false,"is_reply_to_you":false,"kestrel_model":"kestrel-1.13.0",
    //  "local_prompt_revision":3,"questions":{"action_required":"Does the recipient ...",
    //  "kind":"Classify this email ...","needs_reply":"Does this message ...",
    //  "urgency":"How soon does this need attention?"},
    //  "snippet":"Are you free?\tTomorrow \"noon\" café","subject":"Lunch \/ plans"}
    // (one line, no spaces between members; the questions are the built-in ones).
    auto t = triager();
    EXPECT_EQ(t.cacheKey(row()),
              "v3:6b045bae596330f3c82645407613d5a6f44a4c2c8ae4df7963a937c665a649e1:mid:<abc@example.com>");
    // The same text with the subject a/b, its slash written as \/.
    EXPECT_EQ(t.cacheKey(row("ACC-1", std::nullopt, 7, "a/b")),
              "v3:ff328de3b959579f5749c6c124abc605fe05f94da60909994c6b3b354ebe9836:rowid:7");
    EXPECT_EQ(t.localCacheKey(row()), t.cacheKey(row()) + "#local");
}

TEST(TriagerCacheKey, WhatEntersTheKeyAndWhatDoesNot) {
    auto t = triager();
    // With a header the row id does not matter; without a usable one it does.
    EXPECT_EQ(t.cacheKey(row("ACC-1", "<abc@example.com>", 1)), t.cacheKey(row("ACC-1", "<abc@example.com>", 2)));
    EXPECT_TRUE(text::endsWith(t.cacheKey(row("ACC-1", " \n ", 5)), ":rowid:5"));
    EXPECT_NE(t.cacheKey(row("ACC-1", "   ", 1)), t.cacheKey(row("ACC-1", "   ", 2)));
    EXPECT_NE(t.cacheKey(row("ACC-1", std::nullopt, 1)), t.cacheKey(row("ACC-1", std::nullopt, 2)));
    // The same facts in another account.
    EXPECT_NE(digestOf(t.cacheKey(row("ACC-1"))), digestOf(t.cacheKey(row("ACC-2"))));

    // Each fact sent to a decider changes the key; the date, read state and the
    // text shown in the row do not.
    auto base = row();
    std::vector<std::function<void(WaitingRow&)>> changes = {
        [](WaitingRow& r) { r.subject.from = "Bob <bob@example.com>"; },
        [](WaitingRow& r) { r.subject.subject = "Lunch / plan"; },
        [](WaitingRow& r) { r.subject.snippet = ""; },
        [](WaitingRow& r) { r.subject.hasListUnsubscribe = true; },
        [](WaitingRow& r) { r.subject.isFromKnownContact = false; },
        [](WaitingRow& r) { r.subject.isReplyToYou = true; },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        auto changed = base;
        changes[i](changed);
        EXPECT_NE(t.cacheKey(changed), t.cacheKey(base)) << "change " << i;
    }
    auto unrelated = base;
    unrelated.item.date = Timestamp(std::chrono::seconds(1'800'000'000));
    unrelated.item.daysWaiting = 9;
    unrelated.item.counterpart = "someone else";
    unrelated.item.subject = "shown text";
    EXPECT_EQ(t.cacheKey(unrelated), t.cacheKey(base));
}

TEST(TriagerCacheKey, ConsentNeverEntersAndQuestionsAlwaysDo) {
    std::vector<WaitingRow> rows = {row("ACC-1", "<a@x>", 1), row("ACC-2", std::nullopt, 2, "Invoice")};
    auto keysOf = [&](const Triager& t) {
        std::vector<std::string> keys;
        for (const auto& r : rows) keys.push_back(t.cacheKey(r));
        return keys;
    };
    Config config;
    config.triageEnabled = true;
    config.triageKey = "one";
    config.triageAccountIDs = std::vector<std::string>{"ACC-1"};
    auto before = keysOf(Triager::fromConfig(config));
    config.triageKey = "two";
    config.triageAccountIDs = std::vector<std::string>{"ACC-1", "ACC-2"};
    EXPECT_EQ(keysOf(Triager::fromConfig(config)), before);
    config.triageEnabled = false;
    EXPECT_EQ(keysOf(Triager::fromConfig(config)), before);

    const auto& d = Kestrel::Questions::defaults();
    const std::string e = "e\xCC\x81";  // one character of two code points
    std::string long600;
    for (int i = 0; i < 600; ++i) long600 += e;
    std::string first500;
    for (int i = 0; i < 500; ++i) first500 += e;

    struct Case {
        const char* name;
        Kestrel::Questions questions;
        bool sameAsDefault;
    };
    std::vector<Case> cases = {
        {"kind changed", Kestrel::Questions("Is it mail?", d.needsReply, d.actionRequired, d.urgency), false},
        {"reply changed", Kestrel::Questions(d.kind, d.needsReply + "!", d.actionRequired, d.urgency), false},
        {"action changed", Kestrel::Questions(d.kind, d.needsReply, "Act?", d.urgency), false},
        {"urgency changed", Kestrel::Questions(d.kind, d.needsReply, d.actionRequired, "When?"), false},
        {"blank question is the built-in one", Kestrel::Questions(" \n\t ", d.needsReply, d.actionRequired, d.urgency),
         true},
        {"padding is trimmed", Kestrel::Questions("  " + d.kind + "\n", d.needsReply, d.actionRequired, d.urgency),
         true},
    };
    for (const auto& c : cases) {
        Config changed = config;
        changed.triageQuestions = c.questions;
        auto keys = keysOf(Triager::fromConfig(changed));
        for (size_t i = 0; i < rows.size(); ++i) {
            if (c.sameAsDefault) {
                EXPECT_EQ(keys[i], before[i]) << c.name;
            } else {
                EXPECT_NE(digestOf(keys[i]), digestOf(before[i])) << c.name;
            }
        }
    }

    // A question of 600 characters enters the key as its first 500.
    auto cut = triager(Kestrel::Questions(d.kind, d.needsReply, d.actionRequired, "  " + long600 + " "));
    auto exact = triager(Kestrel::Questions(d.kind, d.needsReply, d.actionRequired, first500));
    auto shorter = triager(Kestrel::Questions(d.kind, d.needsReply, d.actionRequired, first500.substr(3)));
    EXPECT_EQ(cut.questions.urgency, first500);
    EXPECT_EQ(cut.cacheKey(rows[0]), exact.cacheKey(rows[0]));
    EXPECT_NE(cut.cacheKey(rows[0]), shorter.cacheKey(rows[0]));
}

TEST(TriagerCacheKey, ControlCharactersAndBrokenTextGiveStableDistinctKeys) {
    auto t = triager();
    auto with = [&](std::string subject) { return t.cacheKey(row("ACC-1", "<m@x>", 1, std::move(subject))); };
    // Texts that a careless escape would write alike stay apart.
    std::vector<std::string> subjects = {"a\nb",
                                         "a\\nb",
                                         "a\x01"
                                         "b",
                                         "a\\u0001b",
                                         "a/b",
                                         "a\\/b",
                                         "a\"b",
                                         "a\x7F"
                                         "b"};
    std::set<std::string> keys;
    for (const auto& s : subjects) keys.insert(with(s));
    EXPECT_EQ(keys.size(), subjects.size());
    // Invalid UTF-8 is read as its repaired text, the same every time.
    EXPECT_EQ(with("caf\xE9"), with("caf\xEF\xBF\xBD"));
}

TEST(TriagerConstruction, DefaultsAndSanitisedQuestions) {
    const auto& d = Kestrel::Questions::defaults();
    Kestrel::Consent consent("key", {"ACC-1"});
    Triager t(consent, Kestrel::Questions("  Kind?  ", "", d.actionRequired, "\nSoon?\n"), nullptr, nullptr, nullptr,
              nullptr, nullptr, nullptr, std::chrono::seconds(3));
    EXPECT_EQ(t.questions, Kestrel::Questions("Kind?", d.needsReply, d.actionRequired, "Soon?"));
    ASSERT_TRUE(t.liveConsent);
    EXPECT_EQ(t.liveConsent(), consent);
    EXPECT_EQ(t.liveConsent(), consent);
    EXPECT_TRUE(t.bodyReader && t.localModel && t.localClassifier);
    EXPECT_EQ(t.session, Kestrel::Session::shared());
    EXPECT_EQ(t.session->url, std::string(Kestrel::endpoint));
    EXPECT_EQ(t.localTimeBudget, std::chrono::seconds(3));

    // Operations given are kept; a copy shares them and the store.
    auto store = std::make_shared<TriageStore>(home() / "elsewhere.json");
    int calls = 0;
    Triager given(
        consent, d, store, nullptr,
        [&] {
            ++calls;
            return Kestrel::Consent();
        },
        nullptr, nullptr, nullptr, std::chrono::seconds(1));
    auto copy = given;
    EXPECT_EQ(copy.liveConsent(), Kestrel::Consent());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(copy.store, store);
}

TEST(TriagerConstruction, ConsentFromSettings) {
    struct Case {
        std::optional<bool> enabled;
        std::optional<std::string> key;
        std::optional<std::vector<std::string>> accounts;
        Kestrel::Consent expected;
    };
    std::vector<Case> cases = {
        {true, "sk-1 ", std::vector<std::string>{"A", "B"}, Kestrel::Consent("sk-1 ", {"A", "B"})},
        {false, "sk-1", std::vector<std::string>{"A"}, Kestrel::Consent("", {"A"})},
        {std::nullopt, "sk-1", std::vector<std::string>{"A"}, Kestrel::Consent("", {"A"})},
        {true, std::nullopt, std::vector<std::string>{"A"}, Kestrel::Consent("", {"A"})},
        {true, "sk-1", std::nullopt, Kestrel::Consent("sk-1", {})},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        Config config;
        config.triageEnabled = cases[i].enabled;
        config.triageKey = cases[i].key;
        config.triageAccountIDs = cases[i].accounts;
        EXPECT_EQ(Triager::consentFrom(config), cases[i].expected) << "case " << i;
        EXPECT_EQ(Triager::fromConfig(config).consent, cases[i].expected) << "case " << i;
    }
}

TEST(TriagerConstruction, FromConfigReadsTheConsentAfreshAtEveryCall) {
    std::filesystem::remove(Config::path());
    Config config;
    config.triageEnabled = true;
    config.triageKey = "sk-1";
    config.triageAccountIDs = std::vector<std::string>{"ACC-1"};
    config.triageQuestions = Kestrel::Questions(" Kind? ", "", "Act?", "When?");
    auto t = Triager::fromConfig(config);
    EXPECT_EQ(t.consent, Kestrel::Consent("sk-1", {"ACC-1"}));
    EXPECT_EQ(t.questions, config.triageQuestions->sanitized());
    EXPECT_EQ(t.store->path(), TriageStore::defaultPath());
    EXPECT_EQ(t.store->path(), home().path() / "Library/Application Support/Corvane/triage.json");
    EXPECT_EQ(t.localTimeBudget, std::chrono::seconds(12));
    EXPECT_EQ(t.session, Kestrel::Session::shared());

    // No settings file: nothing is allowed any more.
    EXPECT_EQ(t.liveConsent(), Kestrel::Consent());
    // The file as saved now.
    config.save();
    EXPECT_EQ(t.liveConsent(), Kestrel::Consent("sk-1", {"ACC-1"}));
    // Switched off in the app meanwhile: the key goes, the ticked accounts stay.
    config.triageEnabled = false;
    config.save();
    EXPECT_EQ(t.liveConsent(), Kestrel::Consent("", {"ACC-1"}));
    // A file that does not read gives the defaults.
    std::string stderrText = corvane::testing::captureStderr([&] {
        corvane::testing::writeFile(Config::path(), "{not json");
        EXPECT_EQ(t.liveConsent(), Kestrel::Consent());
    });
    EXPECT_FALSE(stderrText.empty());
}

TEST(TriagerConstruction, DefaultBodyReaderReadsThePersonsOwnStore) {
    samplestore::StoreBuilder store(home().path());
    auto inbox = store.mailbox("imap://ACC-1/INBOX");
    samplestore::MessageRow message;
    message.mailbox = inbox;
    int64_t id = store.add(message);
    store.writeEmlx("imap://ACC-1/INBOX", id,
                    "Subject: Hi\r\nContent-Type: text/html\r\n\r\n<p>See you <b>at noon</b></p>\r\n");
    store.close();

    auto t = triager();
    auto body = t.bodyReader("ACC-1", id);
    ASSERT_TRUE(body);
    EXPECT_TRUE(text::contains(*body, "See you at noon")) << *body;
    EXPECT_FALSE(t.bodyReader("ACC-2", id));
    EXPECT_FALSE(t.bodyReader("ACC-1", id + 100));
}

}  // namespace TriagerTest_cpp
}  // namespace
