/*
 * Backs a sheet of bulk senders that can be ticked and then handled in one asynchronous run.
 * Ticks, result lines and the working flag sit in a shared Run, so a run still waiting on a lookup
 * or dialog can outlast the model. Changes to the mail state, a tick and each step of a run all
 * lead to update(), which rebuilds the rows from the current snapshot and the Run. dismissed()
 * cuts the Run's link back to the model, and the destructor calls it too.
 */
#include "UnsubscribeSheetModel.hpp"

#include "Error.hpp"
#include "Kit/QtText.hpp"
#include "MailPanelPresenters.hpp"

namespace corvane::app {

// What the sheet and its run share. open goes false with the sheet; from then
// on the run writes nothing the person could see.
struct UnsubscribeSheetModel::Run {
    std::set<SenderKey> checked;
    std::map<SenderKey, std::string> results;
    bool working = false;
    bool open = true;
    std::function<void()> changed;

    void notify() {
        if (open && changed) changed();
    }
};

UnsubscribeSheetModel::UnsubscribeSheetModel(MailState& state, MailPanelActions& actions, QObject* parent)
    : QObject(parent),
      state_(state),
      actions_(actions),
      run_(std::make_shared<Run>()),
      rows_(new RowList<SenderRow>(this)) {
    // The callback holds a bare this inside an object that may outlive the model, which is why
    // dismissed() has to clear it.
    run_->changed = [this] { update(); };
    update();
    connect(&state_, &MailState::changed, this, &UnsubscribeSheetModel::update);
}

UnsubscribeSheetModel::~UnsubscribeSheetModel() { dismissed(); }

// Ticks are left alone here, as a run still going reads them to decide which senders to handle.
// Calling this twice does no harm.
void UnsubscribeSheetModel::dismissed() {
    run_->open = false;
    run_->changed = nullptr;
}

bool UnsubscribeSheetModel::canStop() const { return !run_->checked.empty() && !run_->working; }
bool UnsubscribeSheetModel::working() const { return run_->working; }
const std::set<SenderKey>& UnsubscribeSheetModel::checked() const { return run_->checked; }
const std::map<SenderKey, std::string>& UnsubscribeSheetModel::results() const { return run_->results; }

void UnsubscribeSheetModel::update() {
    std::vector<SenderRow> rows;
    for (const auto& sender : state_.snapshot().bulkSenders) {
        // The key comes from the sender as listed, before the address is cleaned for display; a
        // key made from the cleaned text could miss its tick or result.
        const SenderKey key = SenderKey::of(sender);
        const auto found = run_->results.find(key);
        const std::string result = found == run_->results.end() ? std::string() : found->second;
        BulkSender shown = sender;
        shown.address = lineText(std::move(shown.address));
        if (shown.name) shown.name = lineText(std::move(*shown.name));
        rows.push_back({q(mailpanel::senderTitle(shown)), q(mailpanel::senderCaption(shown)),
                        run_->checked.count(key) > 0, QString::fromStdString(result),
                        mailpanel::isBrowserResult(result)});
    }
    rows_->set(std::move(rows));
    // Rows are set every time, but the signal goes out only when a flag differs from the last one
    // announced. The first tick turns canStop from false to true and emits; a second tick changes
    // only its row.
    if (working_ == run_->working && canStop_ == canStop()) return;
    working_ = run_->working;
    canStop_ = canStop();
    emit runChanged();
}

void UnsubscribeSheetModel::toggle(int row) {
    const auto& senders = state_.snapshot().bulkSenders;
    // The negative test comes first because -1 cast to size_t would be a huge number. With three
    // senders, rows 0 to 2 pass.
    if (row < 0 || size_t(row) >= senders.size()) return;
    const SenderKey key = SenderKey::of(senders[size_t(row)]);
    // erase() returns 0 if the key was not ticked, and only then is it inserted.
    if (!run_->checked.erase(key)) run_->checked.insert(key);
    update();
}

void UnsubscribeSheetModel::stop() {
    if (!canStop()) return;
    detach(stopSelected());
}

// Hands the run its own list of senders, so one that joins the state later is not part of it. The
// canStop() test is made in stop(), not here.
Task<> UnsubscribeSheetModel::stopSelected() { return perform(run_, actions_, state_.snapshot().bulkSenders); }

Task<> UnsubscribeSheetModel::perform(std::shared_ptr<Run> run, MailPanelActions& actions,
                                      std::vector<BulkSender> senders) {
    run->working = true;
    run->notify();
    for (const auto& sender : senders) {
        // Ticks may change while the run waits; each sender is looked at as
        // the run reaches it.
        if (!run->checked.count(SenderKey::of(sender))) continue;
        auto lookup = actions.unsubscribeTarget(sender);
        auto target = co_await lookup;
        std::string result;
        // A line from targetResult() settles the sender without a message. The other branch
        // dereferences target, so it relies on a line coming back whenever target is empty.
        if (auto plain = mailpanel::targetResult(target)) {
            result = *plain;
        } else {
            const std::string subject = target->subject.value_or(mailpanel::defaultUnsubscribeSubject);
            // If the request throws, decision stays empty: the row gets the cancelled line and the
            // reason goes out through reportMessage().
            std::optional<Approval::Decision> decision;
            std::optional<std::string> failure;
            try {
                auto send = actions.requestSend(sender.accountID, target->address, subject, std::string());
                decision = co_await send;
            } catch (const std::exception& e) {
                failure = describe(e);
            }
            // Only a failed request speaks up; a cancelled dialog is the
            // person's own answer.
            if (failure) actions.reportMessage(*failure);
            result =
                decision && *decision != Approval::Decision::cancelled ? mailpanel::emailHandled : mailpanel::cancelled;
        }
        if (run->open) {
            run->results[SenderKey::of(sender)] = result;
            run->notify();
        }
    }
    // Ticks are not cleared, so canStop() is true again afterwards if some remain.
    run->working = false;
    run->notify();
}

void UnsubscribeSheetModel::close() { actions_.setShowUnsubscribeSheet(false); }

void UnsubscribeSheetModel::openInBrowser(int row) {
    const auto& senders = state_.snapshot().bulkSenders;
    if (row < 0 || size_t(row) >= senders.size()) return;
    detach(openLink(actions_, senders[size_t(row)]));
}

// Static and given its own copy of the sender, so it needs neither the model nor the list once it
// is suspended.
Task<> UnsubscribeSheetModel::openLink(MailPanelActions& actions, BulkSender sender) {
    // The header is read again right before opening: only a link that is
    // still https with a host goes to the browser.
    auto lookup = actions.unsubscribeTarget(std::move(sender));
    auto target = co_await lookup;
    if (!target) co_return;
    if (auto link = mailpanel::browsableLink(*target)) actions.openURL(*link);
}

// Adds to the ticks and results already held; addresses not in the current snapshot are ignored.
void UnsubscribeSheetModel::showForPreview(const std::set<std::string>& checked,
                                           const std::map<std::string, std::string>& results) {
    for (const auto& sender : state_.snapshot().bulkSenders) {
        if (checked.count(sender.address)) run_->checked.insert(SenderKey::of(sender));
        if (auto found = results.find(sender.address); found != results.end())
            run_->results[SenderKey::of(sender)] = found->second;
    }
    update();
}

}  // namespace corvane::app
