#pragma once
// What the panel's Mail and Triage sections read and ask of the app.
//
// MailSnapshot is the part of the app's state they show, as one plain value;
// MailState holds the current one and says when it changed (only then), and
// follows the central model and the app-wide triage scan in the running app.
//
// MailPanelActions is everything the two sections start: the central model's
// mail and triage operations, opening a window or a page, and the approved
// send of an unsubscribe message. LiveMailPanelActions is the running app's,
// over AppModel; PreviewMailPanelActions (the gallery's) finds nothing and
// does nothing beyond closing the sheet it shows. The asynchronous calls are coroutines that resume on the
// main thread; requestSend throws the mailbox's failure.
//
// Main thread only.

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Approval.hpp"
#include "Kestrel.hpp"
#include "State/AppModel.hpp"

namespace corvane::app {

class AppActions;
class TriageInboxModel;

struct MailSnapshot {
    bool bothGranted = false;
    // Shared, not copied, by every snapshot taken while it stays the same:
    // equal snapshots hold the same one.
    std::shared_ptr<const Digest> digest;
    bool digestLoading = false;
    std::vector<BulkSender> bulkSenders;
    std::vector<AttachmentHit> attachmentHits;
    bool attachmentSearching = false;
    Config config;
    bool triageActive = false;
    std::vector<MailAccount> accounts;
    std::optional<TriageStore::Receipt> triageReceipt;
    bool showUnsubscribeSheet = false;
    // The app-wide triage scan.
    bool scanning = false;
    int64_t scanProcessed = 0;
    int64_t scanTotal = 0;
    // How the texts name this machine.
    platform::Desktop desktop = platform::Desktop::mac;

    bool operator==(const MailSnapshot&) const = default;

    // The model's values; digest: the snapshot's digest (the model's is not
    // copied).
    static MailSnapshot of(const AppModel& model, std::shared_ptr<const Digest> digest);
};

class MailState : public QObject {
    Q_OBJECT

public:
    explicit MailState(MailSnapshot initial = {}, QObject* parent = nullptr);

    const MailSnapshot& snapshot() const { return snapshot_; }
    void set(MailSnapshot snapshot);
    // Takes the model's values (and the scan's, when given) now and after
    // each change. Both must outlive this object.
    void follow(AppModel& model, TriageInboxModel* scan);

signals:
    void changed();

private:
    void take();

    MailSnapshot snapshot_;
    // The model's digest, copied once each time it changes.
    std::shared_ptr<const Digest> digest_;
    QPointer<AppModel> model_;
    QPointer<TriageInboxModel> scan_;
};

class MailPanelActions {
public:
    virtual ~MailPanelActions() = default;

    virtual void openWindow(const std::string& id) = 0;
    virtual void openURL(const std::string& url) = 0;
    // Starts its own task; failures go to the message line.
    virtual void openMessage(const std::string& accountID, int64_t messageID) = 0;
    virtual void setShowUnsubscribeSheet(bool shown) = 0;
    // The query the person typed into the search field, as typed.
    virtual Task<> searchAttachments(std::string query) = 0;
    // None when the look-up failed (the message line then says why).
    virtual Task<std::optional<UnsubscribeTarget>> unsubscribeTarget(BulkSender sender) = 0;
    // The person's answer to the send dialog; throws the mailbox's failure.
    virtual Task<Approval::Decision> requestSend(std::string from, std::string to, std::string subject,
                                                 std::string body) = 0;
    virtual void reportMessage(std::string message) = 0;

    virtual void setTriage(bool enabled) = 0;
    // The typed key, committed; false when it was blank or not saved.
    virtual bool saveTriageKey(const std::string& typed) = 0;
    virtual void forgetTriageKey() = 0;
    virtual void toggleTriageAccount(const MailAccount& account) = 0;
    virtual Task<> clearTriageDecisions() = 0;
    virtual bool saveTriageQuestions(const Kestrel::Questions& questions) = 0;
};

class LiveMailPanelActions final : public MailPanelActions {
public:
    // Sends go through the model (AppModel::requestSend), with the dialog's
    // title naming an unsubscribe email.
    LiveMailPanelActions(AppModel& model, AppActions& app);

    void openWindow(const std::string& id) override;
    void openURL(const std::string& url) override;
    void openMessage(const std::string& accountID, int64_t messageID) override;
    void setShowUnsubscribeSheet(bool shown) override;
    Task<> searchAttachments(std::string query) override;
    Task<std::optional<UnsubscribeTarget>> unsubscribeTarget(BulkSender sender) override;
    Task<Approval::Decision> requestSend(std::string from, std::string to, std::string subject,
                                         std::string body) override;
    void reportMessage(std::string message) override;
    void setTriage(bool enabled) override;
    bool saveTriageKey(const std::string& typed) override;
    void forgetTriageKey() override;
    void toggleTriageAccount(const MailAccount& account) override;
    Task<> clearTriageDecisions() override;
    bool saveTriageQuestions(const Kestrel::Questions& questions) override;

private:
    QPointer<AppModel> model_;
    AppActions& app_;
};

class PreviewMailPanelActions final : public MailPanelActions {
public:
    // The state whose sheet it shows and closes, as the app would; none: the
    // sheet stays as it is.
    void setState(MailState* state) { state_ = state; }

    void openWindow(const std::string&) override {}
    void openURL(const std::string&) override {}
    void openMessage(const std::string&, int64_t) override {}
    void setShowUnsubscribeSheet(bool shown) override;
    Task<> searchAttachments(std::string) override;
    Task<std::optional<UnsubscribeTarget>> unsubscribeTarget(BulkSender) override;
    Task<Approval::Decision> requestSend(std::string, std::string, std::string, std::string) override;
    void reportMessage(std::string) override {}
    void setTriage(bool) override {}
    bool saveTriageKey(const std::string&) override { return false; }
    void forgetTriageKey() override {}
    void toggleTriageAccount(const MailAccount&) override {}
    Task<> clearTriageDecisions() override;
    bool saveTriageQuestions(const Kestrel::Questions&) override { return false; }

private:
    QPointer<MailState> state_;
};

}  // namespace corvane::app
