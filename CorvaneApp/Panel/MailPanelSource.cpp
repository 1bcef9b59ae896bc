/*
 * Feeds the mail panel and carries out its requests. MailState listens to AppModel and, when
 * given, a TriageInboxModel; each signal leads to take(), which builds a whole MailSnapshot and
 * passes it to set(), where an equal one is dropped and a different one is stored and announced.
 * In the other direction, LiveMailPanelActions forwards calls to the model and the app, while
 * PreviewMailPanelActions changes only the sheet flag of its state and answers the tasks shown
 * here with fixed results.
 */
#include "MailPanelSource.hpp"

#include "State/AppActions.hpp"
#include "TriageInbox/TriageInboxModel.hpp"

namespace corvane::app {

// The digest is passed in as a shared pointer, so snapshots share one copy. The scan fields are
// not filled here; take() adds them.
MailSnapshot MailSnapshot::of(const AppModel& model, std::shared_ptr<const Digest> digest) {
    MailSnapshot s;
    s.bothGranted = model.fullDiskAccess().isOK() && model.mailAutomation().isOK();
    s.digest = std::move(digest);
    s.digestLoading = model.digestLoading();
    s.bulkSenders = model.bulkSenders();
    s.attachmentHits = model.attachmentHits();
    s.attachmentSearching = model.attachmentSearching();
    s.config = model.config();
    s.triageActive = model.config().triageActive();
    s.accounts = model.accounts();
    s.triageReceipt = model.triageReceipt();
    s.showUnsubscribeSheet = model.showUnsubscribeSheet();
    s.desktop = model.environment().desktop;
    return s;
}

MailState::MailState(MailSnapshot initial, QObject* parent) : QObject(parent), snapshot_(std::move(initial)) {}

void MailState::set(MailSnapshot snapshot) {
    // Several model signals may describe one change; this check keeps repeats with equal contents
    // from waking the views.
    if (snapshot == snapshot_) return;
    snapshot_ = std::move(snapshot);
    emit changed();
}

void MailState::follow(AppModel& model, TriageInboxModel* scan) {
    model_ = &model;
    scan_ = scan;
    // Copies the digest out of the model, so snapshots hold a fixed version. DigestViewModel
    // compares digest pointers, so a new copy is made only when the digest changes, not on every
    // signal.
    auto copyDigest = [this] {
        digest_ = model_ && model_->digest() ? std::make_shared<const Digest>(*model_->digest()) : nullptr;
    };
    copyDigest();
    // Kept out of the loop below because the copy must be renewed before take(); otherwise the
    // snapshot would carry the previous digest.
    connect(&model, &AppModel::digestChanged, this, [this, copyDigest] {
        copyDigest();
        take();
    });
    // The braced list compiles only while these signals share one member pointer type; a signal
    // with other parameters needs its own connect.
    for (auto signal :
         {&AppModel::fullDiskAccessChanged, &AppModel::mailAutomationChanged, &AppModel::digestLoadingChanged,
          &AppModel::bulkSendersChanged, &AppModel::attachmentHitsChanged, &AppModel::attachmentSearchingChanged,
          &AppModel::configChanged, &AppModel::accountsChanged, &AppModel::triageReceiptChanged,
          &AppModel::showUnsubscribeSheetChanged}) {
        connect(&model, signal, this, &MailState::take);
    }
    // Without a scan model, the scan fields keep the defaults of MailSnapshot.
    if (scan) {
        for (auto signal :
             {&TriageInboxModel::scanningChanged, &TriageInboxModel::processedChanged, &TriageInboxModel::totalChanged})
            connect(scan, signal, this, &MailState::take);
    }
    // Replaces the initial snapshot at once, without waiting for a first signal.
    take();
}

void MailState::take() {
    if (!model_) return;
    MailSnapshot s = MailSnapshot::of(*model_, digest_);
    if (scan_) {
        s.scanning = scan_->scanning();
        s.scanProcessed = scan_->processed();
        s.scanTotal = scan_->total();
    }
    set(std::move(s));
}

// ---------------------------------------------------------------------------
// The running app's

LiveMailPanelActions::LiveMailPanelActions(AppModel& model, AppActions& app) : model_(&model), app_(app) {}

void LiveMailPanelActions::openWindow(const std::string& id) { app_.openWindow(id); }
void LiveMailPanelActions::openURL(const std::string& url) { app_.openURL(url); }

void LiveMailPanelActions::openMessage(const std::string& accountID, int64_t messageID) {
    if (model_) model_->openMessage(accountID, messageID);
}

void LiveMailPanelActions::setShowUnsubscribeSheet(bool shown) {
    if (model_) model_->setShowUnsubscribeSheet(shown);
}

// The query is taken by value so that the coroutine keeps its own copy while suspended; the
// caller's string may be gone by then.
Task<> LiveMailPanelActions::searchAttachments(std::string query) {
    if (!model_) co_return;
    co_await model_->searchAttachments(query);
}

// Without a model the answer is empty, which targetResult() words as a failed lookup.
Task<std::optional<UnsubscribeTarget>> LiveMailPanelActions::unsubscribeTarget(BulkSender sender) {
    if (!model_) co_return std::nullopt;
    co_return co_await model_->unsubscribeTarget(std::move(sender));
}

// A missing model reads as cancelled, so the caller is never told that a message was approved.
Task<Approval::Decision> LiveMailPanelActions::requestSend(std::string from, std::string to, std::string subject,
                                                           std::string body) {
    if (!model_) co_return Approval::Decision::cancelled;
    co_return co_await model_->requestSend(std::move(from), std::move(to), std::move(subject), std::move(body),
                                           Approval::Sending::unsubscribe);
}

void LiveMailPanelActions::reportMessage(std::string message) {
    if (model_) model_->reportMessage(std::move(message));
}

void LiveMailPanelActions::setTriage(bool enabled) {
    if (model_) model_->setTriage(enabled);
}

// Without a model this returns false and the key is not passed on.
bool LiveMailPanelActions::saveTriageKey(const std::string& typed) { return model_ && model_->saveTriageKey(typed); }

void LiveMailPanelActions::forgetTriageKey() {
    if (model_) model_->forgetTriageKey();
}

void LiveMailPanelActions::toggleTriageAccount(const MailAccount& account) {
    if (model_) model_->toggleTriageAccount(account);
}

Task<> LiveMailPanelActions::clearTriageDecisions() {
    if (!model_) co_return;
    co_await model_->clearTriageDecisions();
}

bool LiveMailPanelActions::saveTriageQuestions(const Kestrel::Questions& questions) {
    return model_ && model_->saveTriageQuestions(questions);
}

// ---------------------------------------------------------------------------
// The gallery's

void PreviewMailPanelActions::setShowUnsubscribeSheet(bool shown) {
    // Edits a copy and goes through set(), so views get changed() as they would in the running
    // app, and setting the same value again emits nothing.
    if (!state_) return;
    MailSnapshot next = state_->snapshot();
    next.showUnsubscribeSheet = shown;
    state_->set(std::move(next));
}

Task<> PreviewMailPanelActions::searchAttachments(std::string) { co_return; }

Task<std::optional<UnsubscribeTarget>> PreviewMailPanelActions::unsubscribeTarget(BulkSender) {
    co_return std::nullopt;
}

// Ignores the message and reports cancelled, so no request is made from the gallery.
Task<Approval::Decision> PreviewMailPanelActions::requestSend(std::string, std::string, std::string, std::string) {
    co_return Approval::Decision::cancelled;
}

Task<> PreviewMailPanelActions::clearTriageDecisions() { co_return; }

}  // namespace corvane::app
