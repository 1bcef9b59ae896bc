/*
 * Forwards each tool operation to the Mailbox behind it and hands the result back unchanged.
 * Nothing is checked, clamped or caught here: counts arrive already limited by ToolCall::count
 * when a handler reads them that way, and exceptions pass through to callTool.
 */
#include "ToolMail.hpp"

namespace corvane::server {

// The first argument is fixed at false, so no tool can choose it; only the token comes from the
// caller.
std::vector<MailAccount> MailboxToolMail::accounts(CancelToken* cancel) { return mailbox_.accounts(false, cancel); }

std::vector<Mailbox::InboxEntry> MailboxToolMail::inbox(const std::optional<std::string>& address, int64_t days,
                                                        int64_t limit) {
    return mailbox_.inbox(address, days, limit);
}

Mailbox::Message MailboxToolMail::message(const std::string& address, int64_t id) {
    return mailbox_.message(address, id);
}

void MailboxToolMail::markRead(const std::string& address, int64_t id, bool read) {
    mailbox_.markRead(address, id, read);
}

void MailboxToolMail::flag(const std::string& address, int64_t id, bool flagged) {
    mailbox_.flag(address, id, flagged);
}

void MailboxToolMail::move(const std::string& address, int64_t id, const std::string& toMailbox) {
    mailbox_.move(address, id, toMailbox);
}

// All four parameters are strings, so a swapped pair would still compile; keep the order from, to,
// subject, body.
void MailboxToolMail::saveDraft(const std::string& from, const std::string& to, const std::string& subject,
                                const std::string& body) {
    mailbox_.saveDraft(from, to, subject, body);
}

Approval::Decision MailboxToolMail::requestSend(const std::string& from, const std::string& to,
                                                const std::string& subject, const std::string& body,
                                                CancelToken* cancel) {
    return mailbox_.requestSend(from, to, subject, body, cancel);
}

// The three numbers share one type as well: days, then the minimum age, then the limit.
std::vector<ThreadItem> MailboxToolMail::waitingOnThem(int64_t days, int64_t minAge, int64_t limit) {
    return mailbox_.waitingOnThem(days, minAge, limit);
}

std::vector<ThreadItem> MailboxToolMail::waitingOnYou(int64_t days, int64_t limit, CancelToken* cancel) {
    return mailbox_.waitingOnYou(days, limit, cancel);
}

std::vector<BulkSender> MailboxToolMail::bulkSenders(int64_t days, int64_t limit) {
    return mailbox_.bulkSenders(days, limit);
}

// Takes an account ID, while message() and markRead() take an address. Both are plain strings, so
// the compiler will not catch one passed for the other.
UnsubscribeTarget MailboxToolMail::unsubscribeTarget(const std::string& accountID, int64_t messageID) {
    return mailbox_.unsubscribeTarget(accountID, messageID);
}

std::vector<AttachmentHit> MailboxToolMail::findAttachments(const std::optional<std::string>& query,
                                                            const std::optional<std::string>& sender, int64_t days,
                                                            int64_t limit) {
    return mailbox_.findAttachments(query, sender, days, limit);
}

Digest MailboxToolMail::digest(CancelToken* cancel) { return mailbox_.digest(cancel); }

}  // namespace corvane::server
