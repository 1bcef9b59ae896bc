/*
 * Rebuilds what the Mail section shows from the current mail snapshot and passes the person's
 * input on as actions. update() runs once at construction and then on MailState::changed; it
 * compares fresh values with the cached ones and emits a signal for each of three groups (scan,
 * lists, search) that differs. Input leaves the cached values alone: they follow when the state
 * next changes. Opening a row reads the snapshot again rather than the cached rows.
 */
#include "DigestViewModel.hpp"

#include "MailPanelPresenters.hpp"
#include "Platform/WindowRouter.hpp"
#include "QtText.hpp"

namespace corvane::app {

namespace {

// Rows keep the order of items, which openThread() relies on to find a thread by its position.
// Three items under the title "A" give the accessible name "A: 3".
QVariantMap threadList(const char* title, const char* empty, const std::vector<ThreadItem>& items) {
    QVariantList rows;
    for (const auto& item : items) {
        const auto note = mailpanel::triageNote(item.triage);
        rows.append(QVariantMap{{"subject", q(item.subject)},
                                {"counterpart", q(item.counterpart)},
                                {"waiting", q(mailpanel::waitingText(item.daysWaiting))},
                                {"note", q(note.value_or(""))},
                                {"noteColor", q(mailpanel::colorName(mailpanel::triageColor(item.triage)))},
                                {"accessibleName", q(mailpanel::threadRowLabel(item))}});
    }
    return {{"title", QString::fromUtf8(title)},
            {"identifier", q(mailpanel::listIdentifier(title))},
            {"accessibleName", QString::fromUtf8(title) + QStringLiteral(": ") + QString::number(items.size())},
            {"empty", QString::fromUtf8(empty)},
            {"rows", rows}};
}

}  // namespace

DigestViewModel::DigestViewModel(MailState& state, MailPanelActions& actions, QObject* parent)
    : QObject(parent), state_(state), actions_(actions) {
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

    const auto block = mailpanel::listsBlock(s.digest, s.digestLoading);
    // Stands in while there is no digest, so both lists keep their titles and empty texts but have
    // no rows.
    static const std::vector<ThreadItem> none;
    auto you = threadList(mailpanel::waitingOnYouTitle, mailpanel::waitingOnYouEmpty,
                          s.digest ? s.digest->waitingOnYou : none);
    auto them = threadList(mailpanel::waitingOnThemTitle, mailpanel::waitingOnThemEmpty,
                           s.digest ? s.digest->waitingOnThem : none);
    if (block.placeholder != placeholder_ || you != waitingOnYou_ || them != waitingOnThem_ ||
        block.bulkRow != bulkRow_ || q(block.bulkText) != bulkText_) {
        // The whole group is stored before the signal, so a handler that reads several properties
        // sees them from one snapshot.
        placeholder_ = block.placeholder;
        waitingOnYou_ = std::move(you);
        waitingOnThem_ = std::move(them);
        bulkRow_ = block.bulkRow;
        bulkText_ = q(block.bulkText);
        emit listsChanged();
    }

    QVariantList hits;
    for (const auto& hit : s.attachmentHits) {
        hits.append(QVariantMap{{"name", q(hit.name)}, {"caption", q(mailpanel::hitCaption(hit))}});
    }
    // Hits compare by name and caption only; a change of message ID alone emits nothing, yet
    // openHit() still uses the current ID.
    if (q(s.attachmentQuery) != query_ || s.attachmentSearching != searching_ || hits != hits_) {
        query_ = q(s.attachmentQuery);
        searching_ = s.attachmentSearching;
        hits_ = std::move(hits);
        emit searchChanged();
    }
}

void DigestViewModel::setQuery(const QString& query) { actions_.setAttachmentQuery(query.toStdString()); }

void DigestViewModel::openTriageInbox() { actions_.openWindow(windowIDs::triageInbox); }

// Any list other than 0 means waiting on them. A row the digest no longer has is ignored: with
// three items, row 3 does nothing.
void DigestViewModel::openThread(int list, int row) {
    const auto& digest = state_.snapshot().digest;
    if (!digest || row < 0) return;
    const auto& items = list == 0 ? digest->waitingOnYou : digest->waitingOnThem;
    if (size_t(row) >= items.size()) return;
    actions_.openMessage(items[size_t(row)].accountID, items[size_t(row)].messageID);
}

void DigestViewModel::showBulkSenders() { actions_.setShowUnsubscribeSheet(true); }

// Nothing here waits for the task; hits appear once update() finds them in the snapshot.
void DigestViewModel::search() { detach(actions_.searchAttachments()); }

void DigestViewModel::openHit(int row) {
    const auto& hits = state_.snapshot().attachmentHits;
    if (row < 0 || size_t(row) >= hits.size()) return;
    actions_.openMessage(hits[size_t(row)].accountID, hits[size_t(row)].messageID);
}

}  // namespace corvane::app
