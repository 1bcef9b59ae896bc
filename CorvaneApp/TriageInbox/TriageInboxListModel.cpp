/*
 * Turns messages and window choices into one flat list of rows, then edits the shown list into
 * that shape through Qt's row signals. update() has flattenInbox() build the complete wanted list,
 * and applyRows() matches it with rows_ by key: removals first, then moves, insertions and content
 * changes. Each phase relies on the one before, and rows_ has to change between the matching begin
 * and end calls so that views stay in step. data() and receipt() read rows_ and word a message's
 * values on request.
 */
#include "TriageInboxListModel.hpp"

#include <algorithm>
#include <functional>
#include <span>
#include <unordered_map>

#include "Kit/QtText.hpp"

namespace corvane::app {

namespace {
namespace TriageInboxListModel_cpp {

// Has to agree with Key's operator==: equal keys must hash alike, so a field may be mixed in here
// only if the comparison covers it too. Skipping an empty text keeps to this, since equal keys are
// empty together.
struct KeyHash {
    size_t operator()(const InboxRow::Key& k) const {
        size_t h = std::hash<int64_t>()(k.number);
        h ^= std::hash<int>()(static_cast<int>(k.kind)) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        if (!k.text.empty()) h ^= std::hash<std::string>()(k.text) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};

using KeyIndex = std::unordered_map<InboxRow::Key, size_t, KeyHash>;

// Copies the message into the row, so the row does not depend on the pointers held by the groups
// it was built from.
InboxRow messageRow(InboxSection section, const ThreadItem& item, bool grouped) {
    InboxRow row;
    row.kind = InboxRow::Kind::message;
    row.section = section;
    row.grouped = grouped;
    row.item = item;
    return row;
}

// The indices (into values) of one longest strictly increasing subsequence.
std::vector<size_t> longestIncreasing(const std::vector<size_t>& values) {
    // For values 2, 0, 1, 3 the entry for length 1 goes from index 0 to index 1 when the smaller 0
    // arrives; 1 and 3 then extend it, leaving tails 1, 2, 3. A small tail is kept because more
    // later values can follow it. The entries' values rise with length, which is what allows the
    // binary search.
    std::vector<size_t> tails;  // index of the smallest tail of each length
    std::vector<size_t> previous(values.size(), SIZE_MAX);
    for (size_t i = 0; i < values.size(); ++i) {
        auto at = std::lower_bound(tails.begin(), tails.end(), values[i],
                                   [&](size_t index, size_t v) { return values[index] < v; });
        // Links to the tail of the next shorter run as it stands now; that entry may be replaced
        // later, so the link cannot be worked out afterwards.
        if (at != tails.begin()) previous[i] = *(at - 1);
        if (at == tails.end()) {
            tails.push_back(i);
        } else {
            *at = i;
        }
    }
    std::vector<size_t> out;
    // Walks the links back from the end of the longest run; SIZE_MAX ends the walk and also covers
    // empty input. The indices come out last to first, hence the reversal.
    for (size_t i = tails.empty() ? SIZE_MAX : tails.back(); i != SIZE_MAX; i = previous[i]) out.push_back(i);
    std::reverse(out.begin(), out.end());
    return out;
}

// These names reach the view through KindRole and also begin each KeyRole string, so changing one
// changes both.
const char* kindName(InboxRow::Kind kind) {
    switch (kind) {
        case InboxRow::Kind::section:
            return "section";
        case InboxRow::Kind::sender:
            return "sender";
        case InboxRow::Kind::message:
            return "message";
        case InboxRow::Kind::more:
            return "more";
    }
    return "section";
}

QList<ReceiptLineRow> lines(const std::vector<triagetext::ReceiptLine>& lines) {
    QList<ReceiptLineRow> out;
    for (const auto& line : lines) out << ReceiptLineRow{q(line.label), q(line.value)};
    return out;
}

}  // namespace TriageInboxListModel_cpp
}  // namespace

// applyRows() needs keys that are unique within a list. A section's header and its more button
// share a number and differ by kind. A sender key leaves the section out, so group ids alone must
// tell apart the groups of different sections. Open state, counts and labels stay out of the key,
// so a change in them updates the row instead of replacing it.
InboxRow::Key InboxRow::key() const {
    switch (kind) {
        case Kind::section:
        case Kind::more:
            return {kind, static_cast<int64_t>(section), {}};
        case Kind::sender:
            return {kind, 0, text};
        case Kind::message:
            return {kind, item.messageID, {}};
    }
    return {kind, 0, {}};
}

std::vector<InboxRow> flattenInbox(const std::vector<ThreadItem>& items, const InboxListState& state) {
    std::vector<InboxRow> rows;
    for (const InboxGroup& group : inboxGroups(items, state.category)) {
        const auto total = static_cast<int64_t>(group.items.size());
        const int64_t shown = shownCount(state.pages, group.section, total);
        InboxRow header;
        header.kind = InboxRow::Kind::section;
        header.section = group.section;
        header.text = sectionCountText(shown, total);
        header.count = total;
        header.open = state.expandedSections.count(group.section) > 0;
        rows.push_back(std::move(header));
        // The header has been moved from, so the flag is read from the stored row. A closed
        // section ends here and gets no more button either.
        if (!rows.back().open) continue;

        // The span is not checked against the group, so shown has to lie between 0 and total.
        std::span<const ThreadItem* const> page(group.items.data(), static_cast<size_t>(shown));
        if (isAction(group.section)) {
            for (const ThreadItem* item : page)
                rows.push_back(TriageInboxListModel_cpp::messageRow(group.section, *item, false));
        } else {
            // Groups are formed from the shown page only, so a sender's count leaves out messages
            // that the page has not reached.
            for (SenderGroup& sender : senderGroups(page, group.section)) {
                // A lone message gets no sender header. When a larger page brings a second one
                // from that sender, a header appears, closed unless its id is in expandedSenders,
                // and the message's own row goes unless the group is open.
                if (sender.items.size() == 1) {
                    rows.push_back(TriageInboxListModel_cpp::messageRow(group.section, *sender.items.front(), false));
                    continue;
                }
                InboxRow row;
                row.kind = InboxRow::Kind::sender;
                row.section = group.section;
                row.text = sender.id;
                row.label = sender.label;
                row.count = static_cast<int64_t>(sender.items.size());
                row.open = state.expandedSenders.count(sender.id) > 0;
                rows.push_back(std::move(row));
                if (!rows.back().open) continue;
                for (const ThreadItem* item : sender.items)
                    rows.push_back(TriageInboxListModel_cpp::messageRow(group.section, *item, true));
            }
        }
        if (auto label = showMoreLabel(total, shown)) {
            InboxRow more;
            more.kind = InboxRow::Kind::more;
            more.section = group.section;
            more.text = *label;
            rows.push_back(std::move(more));
        }
    }
    return rows;
}

// ---------------------------------------------------------------------------
// The list model

TriageInboxListModel::TriageInboxListModel(std::shared_ptr<const triagetext::DateWords> dates, QObject* parent)
    : QAbstractListModel(parent), dates_(std::move(dates)) {}

void TriageInboxListModel::update(const std::vector<ThreadItem>& items, const InboxListState& state) {
    applyRows(flattenInbox(items, state));
}

void TriageInboxListModel::applyRows(std::vector<InboxRow> next) {
    const int before = count();
    TriageInboxListModel_cpp::KeyIndex nextIndex;
    nextIndex.reserve(next.size());
    // emplace() keeps the first index for a repeated key, so the steps below count on each key
    // occurring once in next.
    for (size_t i = 0; i < next.size(); ++i) nextIndex.emplace(next[i].key(), i);

    // Removals, from the end, a run of neighbours at a time.
    for (size_t end = rows_.size(); end > 0;) {
        // Going from the end keeps the lower indices valid. With rows A B C D E, of which A and E
        // stay, E is passed over, first runs down from 3 to 1, and rows 1 to 3 leave in a single
        // removal.
        if (nextIndex.count(rows_[end - 1].key())) {
            --end;
            continue;
        }
        size_t first = end - 1;
        while (first > 0 && !nextIndex.count(rows_[first - 1].key())) --first;
        beginRemoveRows({}, static_cast<int>(first), static_cast<int>(end - 1));
        rows_.erase(rows_.begin() + static_cast<ptrdiff_t>(first), rows_.begin() + static_cast<ptrdiff_t>(end));
        endRemoveRows();
        end = first;
    }

    // Moves: the rows that stay keep their places when they already stand in
    // the new order (the longest such run); each of the others moves once,
    // to just before the row that follows it in the new order. Placing them
    // from the last to the first means that row is always in place already.
    std::vector<size_t> target(rows_.size());
    // at() finds every key, because the removals left only rows that next holds too.
    for (size_t j = 0; j < rows_.size(); ++j) target[j] = nextIndex.at(rows_[j].key());
    std::vector<bool> staysPut(next.size(), false);
    // Rows A B C D that should become B C A D have targets 2, 0, 1, 3. The longest run is 0, 1, 3,
    // so B, C and D stay put and only A moves.
    for (size_t j : TriageInboxListModel_cpp::longestIncreasing(target)) staysPut[target[j]] = true;
    std::vector<bool> present(next.size(), false);
    for (size_t t : target) present[t] = true;
    std::vector<size_t> order;  // the rows that stay, as indices into next, in the new order
    for (size_t i = 0; i < next.size(); ++i)
        if (present[i]) order.push_back(i);
    // Searched afresh for each moved row, since every move shifts the rows between its two places
    // and would make stored positions stale.
    auto positionOf = [this](const InboxRow::Key& key) {
        for (size_t j = 0; j < rows_.size(); ++j)
            if (rows_[j].key() == key) return j;
        return rows_.size();
    };
    for (size_t k = order.size(); k-- > 0;) {
        if (staysPut[order[k]]) continue;
        const size_t from = positionOf(next[order[k]].key());
        // The last row in the new order has no follower and goes to the end. In the example above
        // A has from 0 and to 3, the place of D.
        const size_t to = k + 1 < order.size() ? positionOf(next[order[k + 1]].key()) : rows_.size();
        // Already just before its follower. Qt also refuses a move of a row to its own place or
        // the one right after it, so beginMoveRows() must not be called for these.
        if (to == from || to == from + 1) continue;
        beginMoveRows({}, static_cast<int>(from), static_cast<int>(from), {}, static_cast<int>(to));
        // Qt counts the destination as it was before the row is taken out. Moving down from 0 to 3
        // therefore rotates places 0 to 2, turning A B C into B C A, and the row ends at to - 1;
        // moving up, it ends at to itself.
        if (to > from) {
            std::rotate(rows_.begin() + static_cast<ptrdiff_t>(from), rows_.begin() + static_cast<ptrdiff_t>(from + 1),
                        rows_.begin() + static_cast<ptrdiff_t>(to));
        } else {
            std::rotate(rows_.begin() + static_cast<ptrdiff_t>(to), rows_.begin() + static_cast<ptrdiff_t>(from),
                        rows_.begin() + static_cast<ptrdiff_t>(from + 1));
        }
        endMoveRows();
    }

    // Insertions, a run of neighbours at a time; then the rows that stayed
    // and changed.
    for (size_t i = 0; i < next.size();) {
        // Going upwards, the first i rows already match next, so i is both the place to insert at
        // and the row's final index. Inserting in another order would break that equality.
        if (present[i]) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < next.size() && !present[end]) ++end;
        beginInsertRows({}, static_cast<int>(i), static_cast<int>(end - 1));
        rows_.insert(rows_.begin() + static_cast<ptrdiff_t>(i),
                     std::make_move_iterator(next.begin() + static_cast<ptrdiff_t>(i)),
                     std::make_move_iterator(next.begin() + static_cast<ptrdiff_t>(end)));
        endInsertRows();
        i = end;
    }
    for (size_t i = 0; i < next.size(); ++i) {
        // Inserted rows were moved out of next, so present is tested before the comparison. From
        // here on rows_ and next have the same length and order, which lets one index serve both.
        if (!present[i] || rows_[i] == next[i]) continue;
        rows_[i] = std::move(next[i]);
        emit dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)));
    }
    // Announced once, after all phases; an update that removes as many rows as it inserts does not
    // signal.
    if (count() != before) emit countChanged();
}

// A flat list has no children, so Qt expects 0 for a valid parent.
int TriageInboxListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QHash<int, QByteArray> TriageInboxListModel::roleNames() const {
    return {
        {KindRole, "kind"},
        {KeyRole, "key"},
        {SectionTitleRole, "sectionTitle"},
        {SymbolRole, "symbol"},
        {OrangeRole, "orange"},
        {CountTextRole, "countText"},
        {OpenRole, "open"},
        {GroupIdRole, "groupId"},
        {GroupLabelRole, "groupLabel"},
        {MessageIDRole, "messageID"},
        {SubjectRole, "subject"},
        {SemiboldRole, "semibold"},
        {SenderRole, "sender"},
        {PillRole, "pill"},
        {DateRole, "dateText"},
        {MarkRole, "mark"},
        {MarkHelpRole, "markHelp"},
        {MarkAccessibleRole, "markAccessibleLabel"},
        {RowAccessibleRole, "rowAccessibleLabel"},
        {HasVerdictRole, "hasVerdict"},
        {BannerRole, "banner"},
        {GroupedRole, "grouped"},
        {MoreLabelRole, "moreLabel"},
    };
}

QVariant TriageInboxListModel::data(const QModelIndex& at, int role) const {
    if (!at.isValid() || at.row() < 0 || at.row() >= count()) return {};
    const InboxRow& row = rows_[static_cast<size_t>(at.row())];
    const bool message = row.kind == InboxRow::Kind::message;
    switch (role) {
        case KindRole:
            return QString::fromLatin1(TriageInboxListModel_cpp::kindName(row.kind));
        case KeyRole: {
            const auto key = row.key();
            // The group id goes in last because a chained arg() also replaces markers inside text
            // inserted earlier, and an id may contain a percent sign. Message 17 gives
            // "message:17:".
            return QStringLiteral("%1:%2:%3")
                .arg(TriageInboxListModel_cpp::kindName(key.kind))
                .arg(key.number)
                .arg(q(key.text));
        }
        case SectionTitleRole:
            return q(sectionTitle(row.section));
        case SymbolRole:
            return q(sectionSymbol(row.section));
        case OrangeRole:
            return sectionTint(row.section) == SectionTint::orange;
        case CountTextRole:
            // A sender row keeps its group id in text, so its number comes from count.
            return row.kind == InboxRow::Kind::sender ? QString::number(row.count) : q(row.text);
        case OpenRole:
            return row.open;
        case GroupIdRole:
            return row.kind == InboxRow::Kind::sender ? q(row.text) : QString();
        case GroupLabelRole:
            return q(row.label);
        case MessageIDRole:
            return message ? QVariant::fromValue<qint64>(row.item.messageID) : QVariant();
        case SubjectRole:
            return qLineText(row.item.subject);
        case SemiboldRole:
            return message && isAction(row.section);
        case SenderRole:
            return message ? qLineText(triagetext::senderLabel(row.item)) : QString();
        case PillRole:
            return message ? q(triagetext::pill(row.section, row.item).value_or("")) : QString();
        case DateRole:
            return message ? q(dates_->monthDay(row.item.date)) : QString();
        case MarkRole:
            return message ? q(triagetext::markText(row.item)) : QString();
        case MarkHelpRole:
            return message ? q(triagetext::markHelp(row.item)) : QString();
        case MarkAccessibleRole:
            return message ? q(triagetext::markAccessibleLabel(row.item)) : QString();
        case RowAccessibleRole:
            return message ? q(triagetext::rowAccessibleLabel(row.section, row.item)) : QString();
        case HasVerdictRole:
            return message && row.item.triage.has_value();
        case BannerRole:
            return message ? q(triagetext::bannerText(row.item).value_or("")) : QString();
        case GroupedRole:
            return row.grouped;
        case MoreLabelRole:
            return row.kind == InboxRow::Kind::more ? q(row.text) : QString();
        default:
            return {};
    }
}

DecisionReceiptValues TriageInboxListModel::receipt(int row) const {
    // A row number from the view may be out of date or -1, and headers and buttons hold no
    // message; these cases give the empty receipt.
    if (row < 0 || row >= count() || rows_[static_cast<size_t>(row)].kind != InboxRow::Kind::message) return {};
    const auto r = triagetext::receipt(rows_[static_cast<size_t>(row)].item, *dates_);
    return {q(r.subject),
            TriageInboxListModel_cpp::lines(r.verdict),
            q(r.notSorted.value_or("")),
            q(triagetext::receiptHeading()),
            TriageInboxListModel_cpp::lines(r.sent),
            q(r.sentNote)};
}

}  // namespace corvane::app
