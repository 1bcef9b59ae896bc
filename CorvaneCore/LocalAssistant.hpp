#pragma once
// LocalAssistant: the on-device assistant behind the Ask window. It answers
// questions about the person's mail with the local language model, runs the
// twelve mail tools the model calls, asks the person before risky actions and
// can undo its last action for a minute.
//
// One assistant is shared by the question's thread and the window (undo button,
// reset, confirmation callback). A mutex guards one step on its state and is
// never held while the model streams, an event is handled, a tool runs, Mail is
// asked or the person is asked to confirm, so undo can run while a
// confirmation is open.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "Approval.hpp"
#include "Error.hpp"
#include "JSONValue.hpp"
#include "Json.hpp"
#include "MailActions.hpp"
#include "MailIndex.hpp"
#include "MailRecords.hpp"
#include "MailScripting.hpp"
#include "Mailbox.hpp"
#include "Mutex.hpp"
#include "Ollama.hpp"

namespace corvane {

// What the assistant's tools need of the mail service. Mailbox provides it
// through MailboxAssistantMail; tests use a fake.
class AssistantMail {
public:
    virtual ~AssistantMail() = default;

    virtual std::vector<MailAccount> accounts(bool force) = 0;
    // The visible account an address names; throws Mailbox::Failure::unknownAccount.
    virtual MailAccount account(const std::string& address) = 0;
    virtual std::vector<Mailbox::InboxEntry> inbox(const std::optional<std::string>& address, int64_t days,
                                                   int64_t limit) = 0;
    // Throws Mailbox::Failure::notFound for an id that is not in that account.
    virtual Mailbox::Message message(const std::string& address, int64_t id) = 0;
    // The ranked operations stop asking Kestrel and the local model once
    // cancel is cancelled (the question's own token).
    virtual std::vector<ThreadItem> waitingOnYou(int64_t days, int64_t limit, CancelToken* cancel) = 0;
    virtual std::vector<ThreadItem> waitingOnThem(int64_t days, int64_t minAge, int64_t limit) = 0;
    // The digest record in its JSON form.
    virtual json::Json digest(CancelToken* cancel) = 0;
    virtual std::vector<AttachmentHit> findAttachments(const std::optional<std::string>& query,
                                                       const std::optional<std::string>& sender, int64_t days,
                                                       int64_t limit) = 0;
    // Saves the message to the Drafts of its sender's account.
    virtual void saveDraft(const OutgoingMail& mail) = 0;
    // Shows the person the exact message; sends it, saves it or does nothing,
    // as they decide. A question stopped while the dialog is open (cancel,
    // the question's own token) takes the dialog down: cancelled.
    virtual Approval::Decision requestSend(const OutgoingMail& mail, CancelToken* cancel) = 0;
};

// AssistantMail over a Mailbox.
class MailboxAssistantMail : public AssistantMail {
public:
    explicit MailboxAssistantMail(Mailbox& mailbox) : mailbox_(mailbox) {}

    std::vector<MailAccount> accounts(bool force) override;
    MailAccount account(const std::string& address) override;
    std::vector<Mailbox::InboxEntry> inbox(const std::optional<std::string>& address, int64_t days,
                                           int64_t limit) override;
    Mailbox::Message message(const std::string& address, int64_t id) override;
    std::vector<ThreadItem> waitingOnYou(int64_t days, int64_t limit, CancelToken* cancel) override;
    std::vector<ThreadItem> waitingOnThem(int64_t days, int64_t minAge, int64_t limit) override;
    json::Json digest(CancelToken* cancel) override;
    std::vector<AttachmentHit> findAttachments(const std::optional<std::string>& query,
                                               const std::optional<std::string>& sender, int64_t days,
                                               int64_t limit) override;
    void saveDraft(const OutgoingMail& mail) override;
    Approval::Decision requestSend(const OutgoingMail& mail, CancelToken* cancel) override;

private:
    Mailbox& mailbox_;
};

class LocalAssistant {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    static constexpr int maxRounds = 8;
    static constexpr size_t toolOutputLimit = 9000;
    static constexpr size_t snippetLimit = 160;
    static constexpr size_t bodyLimit = 6000;

    // One entry of the Ask window's conversation.
    class Turn {
    public:
        Turn(std::string role, std::string text, std::vector<std::string> activity = {});

        const std::string& id() const { return id_; }
        const std::string& role() const { return role_; }

        std::string text;
        std::vector<std::string> activity;  // one line per tool call, plus failure reasons
        std::optional<std::string> actionLine;
        std::optional<TimePoint> undoUntil;

        bool operator==(const Turn&) const = default;

    private:
        std::string id_;
        std::string role_;
    };

    // What an answer streams to the caller, in order.
    struct Event {
        enum class Kind { text, tool, toolResult, retract, actionDone, done };

        Kind kind = Kind::done;
        std::string text;                    // text, retract; the line of actionDone
        std::string name;                    // tool, toolResult
        std::string detail;                  // tool: the activity line
        bool ok = true;                      // toolResult
        std::optional<std::string> reason;   // toolResult: the failure sentence when not ok
        std::optional<TimePoint> undoUntil;  // actionDone

        static Event textPiece(std::string text);
        static Event tool(std::string name, std::string detail);
        static Event toolResult(std::string name, bool ok, std::optional<std::string> reason);
        static Event retract(std::string text);
        static Event actionDone(std::string line, std::optional<TimePoint> undoUntil);
        static Event done();

        bool operator==(const Event&) const = default;
    };

    // The assistant's own failures.
    class ActionFailure : public Error {
    public:
        enum class Case { allFailed, noneInInbox, useBulk, nothingToUndo, undoFailed };

        static ActionFailure allFailed(MailAction action) { return ActionFailure(Case::allFailed, action); }
        static ActionFailure noneInInbox() { return ActionFailure(Case::noneInInbox); }
        static ActionFailure useBulk() { return ActionFailure(Case::useBulk); }
        static ActionFailure nothingToUndo() { return ActionFailure(Case::nothingToUndo); }
        static ActionFailure undoFailed() { return ActionFailure(Case::undoFailed); }

        Case failureCase() const { return case_; }
        MailAction action() const { return action_; }
        std::string description() const override;

    private:
        explicit ActionFailure(Case c, MailAction action = MailAction::markRead) : case_(c), action_(action) {}
        Case case_;
        MailAction action_;
    };

    // The one-shot answer to one confirmation request, for a confirmation
    // callback that hands the request to another thread (the window's sheet):
    // the callback returns wait(), and the sheet calls answer once. Copies
    // share the answer.
    class ConfirmationReply {
    public:
        ConfirmationReply();
        // The first answer counts; later ones are ignored and give false.
        bool answer(bool confirmed) const;
        // Blocks until answered; returns the answer.
        bool wait() const;

    private:
        struct State {
            Mutex mutex;
            std::condition_variable_any answered;
            std::optional<bool> value GUARDED_BY(mutex);
        };
        std::shared_ptr<State> state_;
    };

    using EventHandler = std::function<void(const Event&)>;
    // Asks the person; true means go ahead. Called once per request, on the
    // question's thread; it returns the person's one answer.
    using Confirm = std::function<bool(const ActionConfirmation&)>;
    using Now = std::function<TimePoint()>;

    // Reads and acts through the mailbox. The caller keeps it alive as long
    // as the assistant. now defaults to the system clock.
    explicit LocalAssistant(Mailbox& mailbox, Ollama::Client client = Ollama::Client(), Now now = nullptr);
    // Reads through mail and acts through actions; the caller keeps both alive
    // as long as the assistant.
    LocalAssistant(AssistantMail& mail, MailActing& actions, Ollama::Client client = Ollama::Client(),
                   Now now = nullptr);
    LocalAssistant(const LocalAssistant&) = delete;
    LocalAssistant& operator=(const LocalAssistant&) = delete;

    // The prompt that opens a conversation started at that moment (its date in
    // the local time zone).
    static std::string systemPrompt(TimePoint conversationStart);
    // The twelve tools offered with every model call.
    static const std::vector<Ollama::ToolSpec>& tools();

    // The sentence for any failure of a tool, an action or an undo.
    static std::string errorText(const std::exception& error);
    // The activity line of one tool call.
    static std::string describe(const Ollama::ToolCall& call);
    // One-line JSON text with sorted keys; "{}" when it cannot be written.
    static std::string json(const json::Json& value);

    // Answers one question: streams the model's answer, runs the tools it
    // calls and reports each step through onEvent, waiting for each call. At
    // most maxRounds model calls. Throws what the model call throws. When the
    // conversation is reset meanwhile, it stops quietly without touching the
    // new conversation.
    void ask(const std::string& question, const Ollama::Model& model, const EventHandler& onEvent,
             CancelToken* cancel = nullptr);

    // Starts a new conversation: history, shown ids and undo are forgotten.
    void reset();

    // Reverts the last action when it is less than a minute old; returns the
    // undone line. Throws ActionFailure.
    std::string undoLast();
    // Replaces the confirmation callback; until then every request is declined.
    void setConfirmation(Confirm confirm);

    // Read-outs of the conversation state.
    std::vector<Ollama::Message> history() const;
    std::unordered_set<int64_t> seenIDs() const;
    std::optional<UndoRecord> lastUndo() const;

    // Runs one tool call of the current conversation and returns its text;
    // throws the tool's error. The ask loop runs every call through it, with
    // the question's token: a cancelled question stops the ranking of the
    // digest and waiting-on-you tools too.
    std::string execute(const Ollama::ToolCall& call, CancelToken* cancel = nullptr);

private:
    // A question that outlived a reset.
    struct Superseded {};

    std::string execute(const Ollama::ToolCall& call, uint64_t conversation, CancelToken* cancel);
    // Plans, confirms when needed, applies and records one action; returns
    // the result line. single: the one-message tool, false for the bulk tool.
    std::string act(const std::string& action, const std::vector<int64_t>& ids, bool single, uint64_t conversation)
        EXCLUDES(mutex_);
    std::string undoLast(std::optional<uint64_t> conversation) EXCLUDES(mutex_);
    // Throws Superseded when the conversation is no longer current.
    void checkCurrent(uint64_t conversation) const REQUIRES(mutex_);
    void addSeen(uint64_t conversation, const std::vector<int64_t>& ids) EXCLUDES(mutex_);

    std::unique_ptr<AssistantMail> ownedMail_;  // the adapter over a Mailbox, when given one
    AssistantMail& mail_;
    MailActing& actions_;
    const Ollama::Client client_;
    const Now now_;

    mutable Mutex mutex_;
    uint64_t conversation_ GUARDED_BY(mutex_) = 0;  // grows at every reset
    std::vector<Ollama::Message> history_ GUARDED_BY(mutex_);
    std::unordered_set<int64_t> seenIDs_ GUARDED_BY(mutex_);
    int directActions_ GUARDED_BY(mutex_) = 0;
    std::optional<UndoRecord> lastUndo_ GUARDED_BY(mutex_);
    std::optional<std::string> pendingLine_ GUARDED_BY(mutex_);
    Confirm confirm_ GUARDED_BY(mutex_);
};

}  // namespace corvane
