/*
 * Answers the assistant's mail calls from public fields that a test fills beforehand, and notes
 * what was asked so the test can check it afterwards. Reads return the scripted values, while
 * their limits and day counts go into inboxCalls and daysAsked or are checked on the spot. For
 * actions, actionTargets offers the ids found in inInbox, and apply and revert consult failApply
 * and failRevert before writing to log, so a failed action leaves no line there. Drafts, send
 * requests and actions take mutex_, as does logged, which hands the test a copy.
 */
#pragma once
// A scripted mail service for the on-device assistant: accounts, inbox rows,
// messages, waiting lists and attachment hits held in memory, and a
// MailActing performer whose applies and reverts are recorded and can be made
// to fail per message.

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "LocalAssistant.hpp"

namespace corvane::testing {

// Being both the mail source and the action performer, one object puts drafts, send requests,
// applies and reverts into a single log, so a test can check their order across both roles.
class FakeAssistantMail : public AssistantMail, public MailActing {
public:
    struct InboxCall {
        std::optional<std::string> address;
        int64_t days = 0;
        int64_t limit = 0;
    };

    // Scripted contents.
    std::vector<MailAccount> accountList{MailAccount{"ACC1", "Work", true, {"me@work.example"}}};
    std::vector<Mailbox::InboxEntry> inboxEntries;
    std::map<int64_t, Mailbox::Message> messages;  // by id, all in accountList[0]
    std::vector<ThreadItem> waitingYou, waitingThem;
    json::Json digestValue = json::Json::object();
    std::vector<AttachmentHit> hits;
    Approval::Decision decision = Approval::Decision::cancelled;
    std::set<int64_t> inInbox;     // ids an action can still find
    std::set<int64_t> failApply;   // ids whose apply throws
    std::set<int64_t> failRevert;  // ids whose revert throws

    // What was asked.
    std::vector<InboxCall> inboxCalls;
    std::vector<int64_t> daysAsked;  // waiting lists and attachment search
    std::vector<std::string> log;    // "draft to", "send to", "apply archive 12", "revert 12"

    // Makes the id both listed by inbox and reachable by actions, but adds nothing to messages: a
    // test that opens the message must put it there as well. The rows share one fixed date, so
    // their order is the order of the calls. An empty accountList makes at(0) throw.
    void addInbox(int64_t id, std::string subject = "Hello", std::string snippet = "") {
        IndexedMessage m;
        m.id = id;
        m.subject = std::move(subject);
        m.fromName = "Ann Lee";
        m.fromAddress = "ann@example.com";
        m.dateReceived = Timestamp(std::chrono::seconds(1'800'000'000));
        m.snippet = std::move(snippet);
        inboxEntries.push_back({accountList.at(0), m});
        inInbox.insert(id);
    }

    std::vector<std::string> logged() {
        std::lock_guard lock(mutex_);
        return log;
    }

    std::vector<MailAccount> accounts(bool) override { return accountList; }
    MailAccount account(const std::string& address) override {
        for (const auto& a : accountList)
            if (a.primaryAddress() == address) return a;
        throw Mailbox::Failure::unknownAccount(address);
    }
    std::vector<Mailbox::InboxEntry> inbox(const std::optional<std::string>& address, int64_t days,
                                           int64_t limit) override {
        // The address and days are recorded but filter nothing. Just the limit has an effect: with
        // five entries, a limit of 3 gives the first three and a limit of 30 gives all five.
        inboxCalls.push_back({address, days, limit});
        std::vector<Mailbox::InboxEntry> out(inboxEntries.begin(),
                                             inboxEntries.begin() + std::min<int64_t>(limit, inboxEntries.size()));
        return out;
    }
    Mailbox::Message message(const std::string& address, int64_t id) override {
        // Called for its exception alone: an unknown address fails before the id is looked up. The
        // account found is not compared with the message.
        account(address);
        auto found = messages.find(id);
        if (found == messages.end()) throw Mailbox::Failure::notFound();
        return found->second;
    }
    std::vector<ThreadItem> waitingOnYou(int64_t days, int64_t limit, CancelToken*) override {
        daysAsked.push_back(days);
        // The limit is checked here rather than recorded, so a caller that starts asking for
        // another number fails at once.
        if (limit != 30) throw std::logic_error("waiting_on_you asks for 30");
        return waitingYou;
    }
    std::vector<ThreadItem> waitingOnThem(int64_t days, int64_t minAge, int64_t limit) override {
        daysAsked.push_back(days);
        if (minAge != 3 || limit != 30) throw std::logic_error("waiting_on_them asks for 3 days and 30");
        return waitingThem;
    }
    json::Json digest(CancelToken*) override { return digestValue; }
    std::vector<AttachmentHit> findAttachments(const std::optional<std::string>& query,
                                               const std::optional<std::string>& sender, int64_t days,
                                               int64_t limit) override {
        daysAsked.push_back(days);
        // A missing query or sender shows as a dash: the query "invoice" with no sender and a
        // limit of 20 gives "attachments invoice - 20".
        log.push_back("attachments " + query.value_or("-") + " " + sender.value_or("-") + " " + std::to_string(limit));
        return hits;
    }
    void saveDraft(const OutgoingMail& mail) override {
        std::lock_guard lock(mutex_);
        log.push_back("draft " + mail.from + " " + mail.to);
    }
    Approval::Decision requestSend(const OutgoingMail& mail, CancelToken*) override {
        std::lock_guard lock(mutex_);
        log.push_back("ask " + mail.from + " " + mail.to + " -> " + Approval::rawValue(decision));
        return decision;
    }

    // Ids missing from inInbox are left out, so the result can be shorter than the request; the
    // rest keep their order. With 13 in inInbox, asking for 12 and 13 gives one target whose
    // subject is "Message 13", whatever subject addInbox was given.
    std::vector<ActionTarget> actionTargets(const std::vector<int64_t>& ids) override {
        std::lock_guard lock(mutex_);
        std::vector<ActionTarget> out;
        for (int64_t id : ids) {
            if (!inInbox.count(id)) continue;
            ActionTarget t;
            t.id = id;
            t.account = "me@work.example";
            t.accountID = "ACC1";
            t.subject = "Message " + std::to_string(id);
            out.push_back(t);
        }
        return out;
    }
    // The id stays in inInbox after a successful apply, so a later actionTargets still finds it. A
    // test that wants the message gone must erase the id itself.
    UndoEntry apply(MailAction action, const ActionTarget& target) override {
        std::lock_guard lock(mutex_);
        if (failApply.count(target.id)) throw std::runtime_error("apply failed");
        log.push_back("apply " + std::string(action.rawValue()) + " " + std::to_string(target.id));
        return UndoEntry{target, action, std::nullopt};
    }
    void revert(const UndoEntry& entry) override {
        std::lock_guard lock(mutex_);
        if (failRevert.count(entry.target.id)) throw std::runtime_error("revert failed");
        log.push_back("revert " + std::to_string(entry.target.id));
    }

private:
    std::mutex mutex_;
};

// A call as the model would send it, arguments given as JSON text.
inline Ollama::ToolCall toolCall(const std::string& name, const std::string& arguments = "{}") {
    // Malformed argument text makes parse throw, so a typing error in a test shows up here and not
    // as a strange tool call.
    return Ollama::ToolCall({name, JSONValue::fromJson(json::Json::parse(arguments))});
}

}  // namespace corvane::testing
