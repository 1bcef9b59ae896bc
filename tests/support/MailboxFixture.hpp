#pragma once
// A temporary home folder holding a small mail store, the side file of Mail's
// accounts and the settings file, with the stand-in for osascript and Mail.app
// acting on it: a Mailbox made here reads and changes that store end to end.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AtomicFile.hpp"
#include "Clock.hpp"
#include "Config.hpp"
#include "MailIndex.hpp"
#include "Mailbox.hpp"
#include "Platform/ScriptRunner.hpp"
#include "SampleStore.hpp"
#include "TestSupport.hpp"

namespace corvane::testing {

class MailboxFixture : public ::testing::Test {
protected:
    static constexpr int64_t now = 1'800'000'000;

    // One message to lay into the store, with its file.
    struct Mail {
        std::string account = "ACC1";
        std::string mailbox = "INBOX";
        int64_t age = 3600;  // seconds before now
        std::string subject = "Hello";
        std::optional<std::string> fromName = std::string("Ann Lee");
        std::optional<std::string> fromAddress = std::string("ann@example.com");
        std::optional<std::string> messageID = std::nullopt;
        bool read = false;
        bool flagged = false;
        std::string body = "Hi there.";
        // The whole RFC 5322 text; made from the fields above when absent.
        std::optional<std::string> raw = std::nullopt;
    };

    void SetUp() override {
        const char* home = std::getenv("HOME");
        previousHome_ = home ? home : "";
        ::setenv("HOME", homeDir.path().c_str(), 1);
        platform::setScriptRunnerPath("");
        store = std::make_unique<samplestore::StoreBuilder>(homeDir.path());
        store->writeAccounts(defaultAccounts());
    }

    void TearDown() override {
        store.reset();
        ::setenv("HOME", previousHome_.c_str(), 1);
    }

    // Work and Home are enabled, Old is not.
    static std::vector<samplestore::Account> defaultAccounts() {
        return {{"ACC1", "Work", true, {"work@example.com", "me@example.org"}},
                {"ACC2", "Home", true, {"home@example.net"}},
                {"ACC3", "Old", false, {"old@example.net"}}};
    }

    std::filesystem::path settingsPath() const {
        return homeDir.path() / "Library" / "Application Support" / "Corvane" / "config.json";
    }
    std::filesystem::path mailData() const { return store->paths().mailRoot / "MailData"; }
    MailIndex::Location location() const { return MailIndex::Location::forHome(homeDir.path()); }

    void hide(std::vector<std::string> entries) {
        Config c;
        c.hiddenAddresses = std::move(entries);
        c.save(settingsPath());
    }

    // A steering file of the stand-in (Automation.standin.json, Dialog.standin.json).
    void control(const std::string& name, const std::string& json) { writeFile(mailData() / name, json); }

    std::unique_ptr<Mailbox> makeMailbox(std::shared_ptr<Clock> watchdog = nullptr) {
        return std::make_unique<Mailbox>(Config{}, settingsPath(), location(), clock, std::move(watchdog));
    }

    int64_t add(const Mail& m) {
        const std::string url = samplestore::StoreBuilder::imapURL(m.account, m.mailbox);
        samplestore::MessageRow row;
        row.mailbox = store->mailbox(url);
        row.subject = m.subject;
        row.senderName = m.fromName;
        row.senderAddress = m.fromAddress;
        row.messageIDHeader = m.messageID;
        row.dateReceived = now - m.age;
        row.dateSent = now - m.age;
        row.read = m.read;
        row.flagged = m.flagged;
        const int64_t id = store->add(row);
        std::string text = m.raw.value_or("");
        if (!m.raw) {
            if (m.fromAddress) text += "From: " + m.fromName.value_or("") + " <" + *m.fromAddress + ">\n";
            text += "To: me@example.org\nSubject: " + m.subject + "\n";
            if (m.messageID) text += "Message-ID: " + *m.messageID + "\n";
            text += "\n" + m.body + "\n";
        }
        store->writeEmlx(url, id, text);
        return id;
    }

    // What a separate reader of the store sees now.
    std::string storedIn(int64_t id) {
        MailIndex index(location(), clock);
        return index.storageMailboxURL(id).value_or("");
    }
    std::vector<int64_t> inboxIDs(const std::string& accountID) {
        MailIndex index(location(), clock);
        std::vector<int64_t> ids;
        for (const auto& m : index.listRecentInbox(accountID, 500)) ids.push_back(m.id);
        return ids;
    }
    IndexedMessage row(const std::string& accountID, int64_t id) {
        MailIndex index(location(), clock);
        auto rows = index.inboxMessages(accountID, {id});
        EXPECT_EQ(rows.size(), 1u) << "message " << id << " is not in the inbox of " << accountID;
        return rows.empty() ? IndexedMessage{} : rows.front();
    }

    TempDir homeDir;
    std::shared_ptr<ManualClock> clock =
        std::make_shared<ManualClock>(std::chrono::system_clock::time_point(std::chrono::seconds(now)));
    std::unique_ptr<samplestore::StoreBuilder> store;

private:
    std::string previousHome_;
};

}  // namespace corvane::testing
