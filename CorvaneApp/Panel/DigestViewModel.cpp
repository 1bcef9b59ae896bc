/*
 * Maps each MailState snapshot to the strings, flags and row models of the Mail section, and maps
 * clicks back to MailPanelActions. Data flows one way: the constructor runs update() once, then
 * MailState::changed runs it again, and update() compares freshly built values with the stored
 * ones before it emits. A click carries a row position, which is looked up in the snapshot current
 * at that moment, so the row models must keep the order of the snapshot's vectors.
 */
#include "DigestViewModel.hpp"

#include "Kit/QtText.hpp"
#include "MailPanelPresenters.hpp"
#include "State/WindowRouter.hpp"

namespace corvane::app {

namespace {
namespace DigestViewModel_cpp {

ThreadListLook listLook(const char* title, const char* empty, size_t rows) {
    return {QString::fromUtf8(title), q(mailpanel::listIdentifier(title)),
            QString::fromUtf8(title) + QStringLiteral(": ") + QString::number(rows), QString::fromUtf8(empty)};
}

// Gives one row per item in the same order. openThread() uses the row number as an index into the
// same digest vector, so sorting or filtering here would open the wrong message.
std::vector<ThreadRow> threadRows(const std::vector<ThreadItem>& items) {
    std::vector<ThreadRow> rows;
    rows.reserve(items.size());
    for (const auto& item : items) {
        // The values are positional and must follow the field order of ThreadRow. An item without
        // triage gets an empty note and the colour "secondary".
        rows.push_back({qLineText(item.subject), qLineText(item.counterpart),
                        q(mailpanel::waitingText(item.daysWaiting)), q(mailpanel::triageNote(item.triage).value_or("")),
                        q(mailpanel::colorName(mailpanel::triageColor(item.triage))),
                        q(mailpanel::threadRowLabel(item))});
    }
    return rows;
}

}  // namespace DigestViewModel_cpp
}  // namespace

DigestViewModel::DigestViewModel(MailState& state, MailPanelActions& actions, QObject* parent)
    : QObject(parent),
      state_(state),
      actions_(actions),
      waitingOnYouRows_(new RowList<ThreadRow>(this)),
      waitingOnThemRows_(new RowList<ThreadRow>(this)),
      hits_(new RowList<AttachmentHitRow>(this)) {
    // Fills the models from the snapshot that already exists; the signal reports only later
    // changes.
    update();
    connect(&state_, &MailState::changed, this, &DigestViewModel::update);
}

void DigestViewModel::update() {
    const MailSnapshot& s = state_.snapshot();

    // No note becomes an empty string, which is what scanNoteShown() tests.
    const QString note =
        q(mailpanel::scanNote(s.scanning, s.triageActive, s.scanProcessed, s.scanTotal, s.desktop).value_or(""));
    if (note != scanNote_ || s.triageActive != scanDotOrange_) {
        scanNote_ = note;
        scanDotOrange_ = s.triageActive;
        emit scanChanged();
    }

    const auto block = mailpanel::listsBlock(s.digest.get(), s.digestLoading);
    // Stands in for a missing digest, so the sizes read as 0 and the rows come out empty without
    // further null checks. Being static, it outlives the reference bound to it.
    static const Digest none;
    const Digest& digest = s.digest ? *s.digest : none;
    auto you = DigestViewModel_cpp::listLook(mailpanel::waitingOnYouTitle,
                                             s.digest ? mailpanel::waitingOnYouEmpty : mailpanel::listNotRead,
                                             digest.waitingOnYou.size());
    auto them = DigestViewModel_cpp::listLook(mailpanel::waitingOnThemTitle,
                                              s.digest ? mailpanel::waitingOnThemEmpty : mailpanel::listNotRead,
                                              digest.waitingOnThem.size());
    // Compares pointers, not contents. Keeping shownDigest_ also keeps the old digest alive, so a
    // new one cannot turn up at the same address and be taken for it.
    if (s.digest != shownDigest_) {
        shownDigest_ = s.digest;
        waitingOnYouRows_->set(DigestViewModel_cpp::threadRows(digest.waitingOnYou));
        waitingOnThemRows_->set(DigestViewModel_cpp::threadRows(digest.waitingOnThem));
    }
    if (block.placeholder != placeholder_ || you != waitingOnYou_ || them != waitingOnThem_ ||
        block.bulkRow != bulkRow_ || q(block.bulkText) != bulkText_) {
        placeholder_ = block.placeholder;
        waitingOnYou_ = std::move(you);
        waitingOnThem_ = std::move(them);
        bulkRow_ = block.bulkRow;
        bulkText_ = q(block.bulkText);
        emit listsChanged();
    }

    std::vector<AttachmentHitRow> hits;
    hits.reserve(s.attachmentHits.size());
    for (const auto& hit : s.attachmentHits) {
        // The snapshot is const, so a copy takes the lineText() changes before hitCaption() joins
        // sender and subject.
        AttachmentHit shown = hit;
        shown.sender = lineText(std::move(shown.sender));
        shown.subject = lineText(std::move(shown.subject));
        hits.push_back({qLineText(hit.name), q(mailpanel::hitCaption(shown))});
    }
    hits_->set(std::move(hits));
    if (s.attachmentSearching != searching_) {
        searching_ = s.attachmentSearching;
        emit searchChanged();
    }
}

void DigestViewModel::setQuery(const QString& query) {
    // Without this return, a text field bound both ways to the property would be notified again
    // for its own text.
    if (query == query_) return;
    query_ = query;
    emit searchChanged();
}

void DigestViewModel::openTriageInbox() { actions_.openWindow(windowIDs::triageInbox); }

void DigestViewModel::openThread(int list, int row) {
    // A click can arrive after the digest has gone or shrunk, so a missing digest or a row past
    // the end is ignored. Negative rows are refused before the cast to size_t.
    const auto& digest = state_.snapshot().digest;
    if (!digest || row < 0) return;
    const auto& items = list == 0 ? digest->waitingOnYou : digest->waitingOnThem;
    if (size_t(row) >= items.size()) return;
    actions_.openMessage(items[size_t(row)].accountID, items[size_t(row)].messageID);
}

void DigestViewModel::showBulkSenders() { actions_.setShowUnsubscribeSheet(true); }

// Runs detached: the outcome comes back through the snapshot's attachmentSearching and
// attachmentHits, not through this call.
void DigestViewModel::search() { detach(actions_.searchAttachments(query_.toStdString())); }

void DigestViewModel::openHit(int row) {
    const auto& hits = state_.snapshot().attachmentHits;
    if (row < 0 || size_t(row) >= hits.size()) return;
    actions_.openMessage(hits[size_t(row)].accountID, hits[size_t(row)].messageID);
}

}  // namespace corvane::app
