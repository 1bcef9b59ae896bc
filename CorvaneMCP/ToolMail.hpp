/*
 * Declares an abstract set of mail operations and one implementation that passes them to a
 * Mailbox. Handlers receive a ToolMail reference, so callTool runs the same way over either the
 * real mailbox or another implementation. The handleToolCall overload for a Mailbox wraps it in a
 * MailboxToolMail for the length of one call.
 */
#pragma once
// What the tools do with the mail: the one operation of the Mailbox each tool
// calls, behind an interface so that a handler can be driven against a
// stand-in that records what it was asked.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Mailbox.hpp"

namespace corvane::server {

class ToolMail {
public:
    virtual ~ToolMail() = default;

    // Cancelling the token withdraws the listing (its caller has gone).
    virtual std::vector<MailAccount> accounts(CancelToken* cancel) = 0;
    // An empty optional means that no address was given, which is different from an empty string;
    // implementations must keep the two apart.
    virtual std::vector<Mailbox::InboxEntry> inbox(const std::optional<std::string>& address, int64_t days,
                                                   int64_t limit) = 0;
    virtual Mailbox::Message message(const std::string& address, int64_t id) = 0;
    // Returns nothing, as do flag, move and saveDraft, so an implementation can report a failure
    // only by throwing; callTool turns that into a failed result.
    virtual void markRead(const std::string& address, int64_t id, bool read) = 0;
    virtual void flag(const std::string& address, int64_t id, bool flagged) = 0;
    virtual void move(const std::string& address, int64_t id, const std::string& toMailbox) = 0;
    virtual void saveDraft(const std::string& from, const std::string& to, const std::string& subject,
                           const std::string& body) = 0;
    // May wait for the person's decision, which is why it takes a token and why tools of this sort
    // are told apart by waitsOnPerson.
    virtual Approval::Decision requestSend(const std::string& from, const std::string& to, const std::string& subject,
                                           const std::string& body, CancelToken* cancel) = 0;
    virtual std::vector<ThreadItem> waitingOnThem(int64_t days, int64_t minAge, int64_t limit) = 0;
    // Takes a token, unlike waitingOnThem, and has no minimum age.
    virtual std::vector<ThreadItem> waitingOnYou(int64_t days, int64_t limit, CancelToken* cancel) = 0;
    virtual std::vector<BulkSender> bulkSenders(int64_t days, int64_t limit) = 0;
    // Identifies the account by its ID, not by the address that message() and the changing
    // operations use.
    virtual UnsubscribeTarget unsubscribeTarget(const std::string& accountID, int64_t messageID) = 0;
    virtual std::vector<AttachmentHit> findAttachments(const std::optional<std::string>& query,
                                                       const std::optional<std::string>& sender, int64_t days,
                                                       int64_t limit) = 0;
    virtual Digest digest(CancelToken* cancel) = 0;
};

// The person's mailbox as the tools reach it.
class MailboxToolMail final : public ToolMail {
public:
    // Keeps a reference and takes no ownership: the mailbox must outlive this object.
    explicit MailboxToolMail(Mailbox& mailbox) : mailbox_(mailbox) {}

    std::vector<MailAccount> accounts(CancelToken* cancel) override;
    std::vector<Mailbox::InboxEntry> inbox(const std::optional<std::string>& address, int64_t days,
                                           int64_t limit) override;
    Mailbox::Message message(const std::string& address, int64_t id) override;
    void markRead(const std::string& address, int64_t id, bool read) override;
    void flag(const std::string& address, int64_t id, bool flagged) override;
    void move(const std::string& address, int64_t id, const std::string& toMailbox) override;
    void saveDraft(const std::string& from, const std::string& to, const std::string& subject,
                   const std::string& body) override;
    Approval::Decision requestSend(const std::string& from, const std::string& to, const std::string& subject,
                                   const std::string& body, CancelToken* cancel) override;
    std::vector<ThreadItem> waitingOnThem(int64_t days, int64_t minAge, int64_t limit) override;
    std::vector<ThreadItem> waitingOnYou(int64_t days, int64_t limit, CancelToken* cancel) override;
    std::vector<BulkSender> bulkSenders(int64_t days, int64_t limit) override;
    UnsubscribeTarget unsubscribeTarget(const std::string& accountID, int64_t messageID) override;
    std::vector<AttachmentHit> findAttachments(const std::optional<std::string>& query,
                                               const std::optional<std::string>& sender, int64_t days,
                                               int64_t limit) override;
    Digest digest(CancelToken* cancel) override;

private:
    Mailbox& mailbox_;
};

}  // namespace corvane::server
