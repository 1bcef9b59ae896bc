#pragma once
// The changes the mail client makes to a store while readers hold it open, for
// the tests and benchmarks of readers that keep what they read between calls.
// Each change is one transaction on a connection of its own, made as the mail
// client (or the Mail stand-in) makes it, on a message picked by a seeded draw:
// some of the time among the newest of its kind, the rest anywhere in the
// store. New mail is dated at the changes' own clock.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "SampleStore.hpp"

namespace corvane::samplestore {

enum class StoreChange {
    flagToggled,      // an inbox message flagged or unflagged
    readToggled,      // an inbox message read or unread
    addedToInbox,     // a correspondent's answer to the person's mail, into the account's inbox
    bulkTypeSet,      // the newest inbox message that is not bulk mail given an unsubscribe type, as Mail does
                      // in a later commit once it has read the message's headers
    bulkAdded,        // mail from a sender of bulk mail, into an inbox
    addedToSent,      // the person's answer to an inbox message, now and then to someone new
    sentRedated,      // the newest sent message's received date set anew in a later commit
    sentBare,         // the person's answer to an inbox message, its recipients left to a
                      // later commit
    recipientsAdded,  // the recipients of the newest sent message that has none written in a later commit,
                      // or, when none lacks them, one more recipient added to a sent message
    moved,            // an inbox message archived: into another mailbox, or its inbox label taken off
    movedIntoSent,    // an inbox message moved into its account's sent mailbox
    movedOutOfSent,   // a sent message moved into another mailbox of its account
    deleted,          // an inbox message marked deleted
    sentDeleted,      // a sent message marked deleted
    undeleted,        // a message marked deleted, sent mail first, marked so no longer
    expunged,         // a sent or inbox message removed, with its recipients, labels and attachments
    summaryWritten,   // the newest inbox message's summary written anew, as once Mail has its body
    mailboxAdded,     // a folder made in an account, a few of the account's newest inbox messages moved into it
    mailboxRemoved,   // a folder removed with its mail (its messages, their recipients, labels and attachments),
                      // the one added last when there is one, else one the person made
    mailboxRenamed,   // a mailbox of an account other than its inbox given another name, within the account
};

class StoreChanges {
public:
    struct Options {
        uint64_t seed = 1;
        // When the first new message arrives, in Unix seconds; each change
        // moves the clock a minute on.
        int64_t now = 0;
        // The share of picks (0...1) made among the 50 newest messages of their
        // kind; the others are drawn from the whole store.
        double newestShare = 0.5;
    };

    // Opens the store below home. Throws std::runtime_error when it cannot.
    StoreChanges(const std::filesystem::path& home, Options options);

    // Every kind, in the order above: the values the compiler gives the
    // enum, from 0 on, as far as name() names them (its switch must name
    // each, or the build fails).
    static const std::vector<StoreChange>& kinds();
    // The kind as a test's message names it; empty for a value that is no kind.
    static std::string_view name(StoreChange kind);
    // The change that gives a kind something to change when it is made again
    // and again (a folder to remove), or none.
    static std::optional<StoreChange> preparation(StoreChange kind);

    // Makes one change of that kind: the id of the message changed or added,
    // or none when the store holds no message to change so.
    std::optional<int64_t> make(StoreChange kind);

private:
    struct Account {
        std::optional<int64_t> inbox;
        std::optional<int64_t> sent;
        std::optional<int64_t> other;  // an archive, the trash or any mailbox that is neither of the two
        std::optional<int64_t> store;  // where its inbox mail is stored when the inbox is a label
    };

    void readMailboxes();
    std::string inboxCondition() const;
    std::string sentList() const;
    // A message matching the condition (over messages m), drawn as the options say.
    std::optional<int64_t> pick(const std::string& condition);
    const Account* accountOf(int64_t message);
    int64_t one(const std::string& sql);
    int64_t newMessage(int64_t mailbox, int64_t sender, int64_t subject, int64_t conversation, int64_t unsubscribe,
                       const std::vector<int64_t>& to);
    std::optional<int64_t> change(StoreChange kind);

    StoreBuilder builder_;
    Options options_;
    std::mt19937_64 random_;
    // Moves the message out of the account's inbox into the mailbox: a
    // stored one is moved, and any inbox label taken off.
    void moveOutOfInbox(int64_t message, const Account& account, int64_t mailbox);
    // Whether the mailbox is one the person made: not the account's inbox,
    // sent, store, drafts, junk, trash or archive.
    bool madeByThePerson(int64_t mailbox) const;

    std::map<std::string, Account> accounts_;
    std::map<int64_t, std::string> accountOfMailbox_;
    std::map<int64_t, std::string> urls_;  // of every mailbox, by ROWID
    std::vector<int64_t> added_;           // the folders mailboxAdded made, the last made last
    int64_t serial_ = 0;
};

}  // namespace corvane::samplestore
