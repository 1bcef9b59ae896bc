#pragma once
// The Triage Inbox window's section list, flattened into one list of rows for
// a ListView: each visible section's header, then (while it is open) its shown
// messages, flat in the two action sections and under their sender groups in
// the others, then its "Show 40 more" button.
//
// update() makes the list follow the scan's messages and the window's choices
// by keyed changes only: rows that went away are removed, rows that stay are
// moved (as few as the change needs) and new rows are inserted; a row whose
// content changed under the same key reports a data change. A section header
// is keyed by its section, a sender header by its group id, a message by its
// id and a show-more button by its section, so a message that changes section
// during a scan moves with its delegate, which keeps its flash, an open
// receipt and the scroll position. The list is never reset.
//
// Main thread only.

#include <QAbstractListModel>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "MailRecords.hpp"
#include "TriageInboxSections.hpp"
#include "TriageInboxTexts.hpp"

namespace corvane::app {

// What the window chose that shapes the list.
struct InboxListState {
    TriageBucket category = TriageBucket::all;
    // A new window opens the two action sections.
    std::set<InboxSection> expandedSections{InboxSection::immediate, InboxSection::action};
    // Ids of sender groups drawn open; ids of groups that are gone stay without effect.
    std::set<std::string> expandedSenders;
    SectionPages pages;
    bool operator==(const InboxListState&) const = default;
};

// One row of the flattened list.
struct InboxRow {
    enum class Kind { section, sender, message, more };

    Kind kind = Kind::section;
    InboxSection section = InboxSection::unsorted;
    // section: the count text; sender: the group id; more: the button's label.
    std::string text;
    // sender: the group's label.
    std::string label;
    // section: the section's total; sender: the group's size.
    int64_t count = 0;
    // section and sender: drawn open.
    bool open = false;
    // message: inside an open sender group, so indented further.
    bool grouped = false;
    // message: the message as the scan last reported it.
    ThreadItem item;

    struct Key {
        Kind kind;
        int64_t number;    // the section's place, or the message id
        std::string text;  // the sender group id
        bool operator==(const Key&) const = default;
    };
    Key key() const;
    bool operator==(const InboxRow&) const = default;
};

// A line of a decision receipt.
struct ReceiptLineRow {
    Q_GADGET
    Q_PROPERTY(QString label MEMBER label)
    Q_PROPERTY(QString value MEMBER value)

public:
    QString label;
    QString value;
    bool operator==(const ReceiptLineRow&) const = default;
};

// The decision receipt of a message: all empty for a row that holds none.
struct DecisionReceiptValues {
    Q_GADGET
    Q_PROPERTY(QString subject MEMBER subject)
    Q_PROPERTY(QList<corvane::app::ReceiptLineRow> verdict MEMBER verdict)
    Q_PROPERTY(QString notSorted MEMBER notSorted)
    Q_PROPERTY(QString heading MEMBER heading)
    Q_PROPERTY(QList<corvane::app::ReceiptLineRow> sent MEMBER sent)
    Q_PROPERTY(QString sentNote MEMBER sentNote)

public:
    QString subject;
    QList<ReceiptLineRow> verdict;
    QString notSorted;
    QString heading;
    QList<ReceiptLineRow> sent;
    QString sentNote;
    bool operator==(const DecisionReceiptValues&) const = default;
};

// The rows of the list for these messages and choices. The empty list stands
// for the window's empty state.
std::vector<InboxRow> flattenInbox(const std::vector<ThreadItem>& items, const InboxListState& state);

class TriageInboxListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1,  // "section", "sender", "message" or "more"
        KeyRole,                      // unique in the list
        SectionTitleRole,
        SymbolRole,      // the section's symbol
        OrangeRole,      // the section's tint is orange (else secondary)
        CountTextRole,   // section: "40 of 85"; sender: the group's size
        OpenRole,        // section and sender
        GroupIdRole,     // sender
        GroupLabelRole,  // sender
        MessageIDRole,   // message
        SubjectRole,     // message
        SemiboldRole,    // message: its subject is semibold
        SenderRole,      // message: the sender's short name
        PillRole,        // message: "Today", "Reply", "Action" or ""
        DateRole,        // message
        MarkRole,        // message
        MarkHelpRole,    // message
        MarkAccessibleRole,
        RowAccessibleRole,
        HasVerdictRole,
        BannerRole,     // message: the first-decision banner's line, or ""
        GroupedRole,    // message
        MoreLabelRole,  // more
    };

    explicit TriageInboxListModel(std::shared_ptr<const triagetext::DateWords> dates, QObject* parent = nullptr);

    // Brings the list to the rows these messages and choices give.
    void update(const std::vector<ThreadItem>& items, const InboxListState& state);

    const std::vector<InboxRow>& rows() const { return rows_; }
    int count() const { return static_cast<int>(rows_.size()); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The decision receipt of the message in that row.
    Q_INVOKABLE corvane::app::DecisionReceiptValues receipt(int row) const;

signals:
    void countChanged();

private:
    void applyRows(std::vector<InboxRow> next);

    std::shared_ptr<const triagetext::DateWords> dates_;
    std::vector<InboxRow> rows_;
};

}  // namespace corvane::app
