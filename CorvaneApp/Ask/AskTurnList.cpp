/*
 * Keeps the conversation's turns in a vector and tells the views of each edit by row and role, so
 * that a streamed piece of text repaints one field. Undo offers live beside the turns in a map
 * keyed by turn id. armOffer() starts or stops the timer for a turn's deadline, expire() marks the
 * entry when that timer fires, and undoOffered() answers from the deadline and the mark together.
 * State is changed before the matching dataChanged goes out, because views read it back through
 * data().
 */
#include "AskTurnList.hpp"

#include <QPointer>
#include <QStringList>

#include "Kit/QtText.hpp"

namespace corvane::app {

AskTurnList::AskTurnList(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<Clock> clock, QObject* parent)
    : QAbstractListModel(parent), scheduler_(std::move(scheduler)), clock_(std::move(clock)) {}

AskTurnList::~AskTurnList() {
    for (auto& [id, offer] : offers_)
        if (offer.timer) offer.timer->cancel();
}

void AskTurnList::append(Turn turn) {
    // The count before the push is the new turn's row: with 3 turns held, the insertion is
    // announced for row 3.
    const int row = count();
    beginInsertRows({}, row, row);
    turns_.push_back(std::move(turn));
    endInsertRows();
    // The stored turn is read here, since the parameter was moved from. A turn may arrive with a
    // deadline already set.
    armOffer(turns_.back());
    emit countChanged();
    emit lastTextChanged();
}

void AskTurnList::clear() {
    if (turns_.empty()) return;
    beginRemoveRows({}, 0, count() - 1);
    turns_.clear();
    endRemoveRows();
    for (auto& [id, offer] : offers_)
        if (offer.timer) offer.timer->cancel();
    // This drops the expired marks too, so an id that is appended again gets a new offer.
    offers_.clear();
    streaming_.reset();
    emit countChanged();
    emit lastTextChanged();
}

void AskTurnList::appendToLastText(const std::string& piece) {
    // The early return also keeps size() - 1 below from wrapping around on an empty list.
    if (turns_.empty() || piece.empty()) return;
    turns_.back().text += piece;
    changed(turns_.size() - 1, {TextRole});
    emit lastTextChanged();
}

void AskTurnList::setLastText(std::string text) {
    if (turns_.empty() || turns_.back().text == text) return;
    turns_.back().text = std::move(text);
    changed(turns_.size() - 1, {TextRole});
    emit lastTextChanged();
}

void AskTurnList::appendLastActivity(std::string line) {
    if (turns_.empty()) return;
    turns_.back().activity.push_back(std::move(line));
    changed(turns_.size() - 1, {ActivityRole});
    emit lastActivityChanged();
}

void AskTurnList::setAction(size_t index, std::optional<std::string> line, std::optional<TimePoint> undoUntil) {
    if (index >= turns_.size()) return;
    Turn& turn = turns_[index];
    // An unchanged pair returns before armOffer(), so a running timer is left as it is.
    if (turn.actionLine == line && turn.undoUntil == undoUntil) return;
    turn.actionLine = std::move(line);
    turn.undoUntil = undoUntil;
    // Arming comes before the notice: a deadline that has already passed is marked expired here,
    // and the views then read UndoOfferedRole as false.
    armOffer(turn);
    changed(index, {ActionLineRole, HasActionRole, UndoOfferedRole});
}

void AskTurnList::clearUndoDeadline(size_t index) {
    if (index >= turns_.size() || !turns_[index].undoUntil) return;
    // With the deadline gone, armOffer() only cancels the timer. The entry stays unexpired, so a
    // later setAction() can offer Undo again.
    turns_[index].undoUntil.reset();
    armOffer(turns_[index]);
    changed(index, {UndoOfferedRole});
}

void AskTurnList::setStreamingRow(std::optional<size_t> index) {
    // An index past the end counts as no row.
    if (index && *index >= turns_.size()) index.reset();
    if (index == streaming_) return;
    // Both rows are announced after the switch, so the old one reads false and the new one true.
    // The old index is still in range because rows are removed only by clear(), which resets it.
    const auto before = streaming_;
    streaming_ = index;
    if (before) changed(*before, {StreamingRole});
    if (index) changed(*index, {StreamingRole});
}

std::optional<size_t> AskTurnList::indexOf(const std::string& id) const {
    // The turn undone is nearly always one of the last.
    for (size_t i = turns_.size(); i-- > 0;)
        if (turns_[i].id() == id) return i;
    return std::nullopt;
}

bool AskTurnList::undoOffered(size_t index) const {
    if (index >= turns_.size() || !turns_[index].undoUntil) return false;
    // A deadline without an entry counts as offered; only an expired mark withdraws it.
    auto offer = offers_.find(turns_[index].id());
    return offer == offers_.end() || !offer->second.expired;
}

void AskTurnList::changed(size_t index, const QList<int>& roles) {
    // The parameter hides the model's own index() method, hence the explicit this.
    const QModelIndex at = this->index(int(index));
    emit dataChanged(at, at, roles);
}

// A deadline starts (or restarts) the wait for its end; no deadline ends the
// wait. An offer that ran out stays out.
void AskTurnList::armOffer(const Turn& turn) {
    auto found = offers_.find(turn.id());
    // Returning here, before the deadline is looked at, is what makes expiry final for this id.
    if (found != offers_.end() && found->second.expired) return;
    if (found != offers_.end() && found->second.timer) {
        found->second.timer->cancel();
        found->second.timer.reset();
    }
    if (!turn.undoUntil) return;
    Offer& offer = offers_[turn.id()];
    // The deadline is absolute and the timer takes a duration: a deadline 5 seconds ahead of the
    // clock gives a 5 second timer, and one equal to now expires at once without a timer.
    const auto left = *turn.undoUntil - clock_->now();
    if (left <= std::chrono::system_clock::duration::zero()) {
        offer.expired = true;
        return;
    }
    // The callback holds the id and not the turn, whose address changes when the vector grows. The
    // guarded pointer makes a callback that outlives the list do nothing.
    QPointer<AskTurnList> self(this);
    const std::string id = turn.id();
    offer.timer = scheduler_->schedule(std::chrono::duration_cast<std::chrono::nanoseconds>(left), [self, id] {
        if (self) self->expire(id);
    });
}

void AskTurnList::expire(const std::string& id) {
    // The entry may be gone if clear() ran in the meantime.
    auto found = offers_.find(id);
    if (found == offers_.end()) return;
    found->second.expired = true;
    found->second.timer.reset();
    if (auto index = indexOf(id)) changed(*index, {UndoOfferedRole});
}

// A valid parent is a row of this flat list, and rows have no children.
int AskTurnList::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant AskTurnList::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) return {};
    const size_t row = size_t(index.row());
    const Turn& turn = turns_[row];
    switch (role) {
        case IdRole:
            return q(turn.id());
        case RoleRole:
            return q(turn.role());
        case IsUserRole:
            return turn.role() == "user";
        case TextRole:
            return q(turn.text);
        case ActivityRole: {
            QStringList lines;
            for (const auto& line : turn.activity) lines << q(line);
            return lines;
        }
        case ActionLineRole:
            // Without an action line the text is empty; HasActionRole tells that apart from a line
            // that is itself empty.
            return q(turn.actionLine.value_or(""));
        case HasActionRole:
            return turn.actionLine.has_value();
        case UndoOfferedRole:
            return undoOffered(row);
        case StreamingRole:
            // An empty optional equals no row number, so every row reads false while nothing
            // streams.
            return streaming_ == row;
        default:
            return {};
    }
}

QHash<int, QByteArray> AskTurnList::roleNames() const {
    return {
        {IdRole, "turnId"},           {RoleRole, "role"},
        {IsUserRole, "isUser"},       {TextRole, "text"},
        {ActivityRole, "activity"},   {ActionLineRole, "actionLine"},
        {HasActionRole, "hasAction"}, {UndoOfferedRole, "undoOffered"},
        {StreamingRole, "streaming"},
    };
}

}  // namespace corvane::app
