#pragma once
// The Mail section's model: the Triage Inbox button with the live scan note,
// the two waiting lists (or the placeholder bars before the first digest),
// the bulk-senders row and the attachment search. It loads nothing: it shows
// MailState and forwards clicks to MailPanelActions. The text typed into the
// search field is its own, kept for as long as it lives (the panel's models
// keep it): only a search, on Return, sends it on.
//
// Rows are addressed by their position in the list shown at the moment of
// the click, never by message id or address, so two rows that share one stay
// apart. Each property notifies only when its value changes.
//
// Main thread only.

#include <QObject>
#include <QString>

#include "Kit/RowListModel.hpp"
#include "MailPanelSource.hpp"

namespace corvane::app {

// A waiting list's heading, and its text when it holds no row.
struct ThreadListLook {
    Q_GADGET
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString identifier MEMBER identifier)
    Q_PROPERTY(QString accessibleName MEMBER accessibleName)
    Q_PROPERTY(QString empty MEMBER empty)

public:
    QString title;
    QString identifier;  // the heading's render probe
    QString accessibleName;
    QString empty;
    bool operator==(const ThreadListLook&) const = default;
};

// One row of a waiting list.
struct ThreadRow {
    Q_GADGET
    Q_PROPERTY(QString subject MEMBER subject)
    Q_PROPERTY(QString counterpart MEMBER counterpart)
    Q_PROPERTY(QString waiting MEMBER waiting)
    Q_PROPERTY(QString note MEMBER note)
    Q_PROPERTY(QString noteColor MEMBER noteColor)
    Q_PROPERTY(QString accessibleName MEMBER accessibleName)

public:
    QString subject;
    QString counterpart;
    QString waiting;  // "3 days"
    QString note;     // the triage note, or ""
    QString noteColor;
    QString accessibleName;
    bool operator==(const ThreadRow&) const = default;
};

// One attachment the search found.
struct AttachmentHitRow {
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QString caption MEMBER caption)

public:
    QString name;
    QString caption;  // "sender · subject"
    bool operator==(const AttachmentHitRow&) const = default;
};

class DigestViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool scanNoteShown READ scanNoteShown NOTIFY scanChanged)
    Q_PROPERTY(QString scanNote READ scanNote NOTIFY scanChanged)
    Q_PROPERTY(bool scanDotOrange READ scanDotOrange NOTIFY scanChanged)
    Q_PROPERTY(bool placeholder READ placeholder NOTIFY listsChanged)
    Q_PROPERTY(corvane::app::ThreadListLook waitingOnYou READ waitingOnYou NOTIFY listsChanged)
    Q_PROPERTY(corvane::app::ThreadListLook waitingOnThem READ waitingOnThem NOTIFY listsChanged)
    // ThreadRows.
    Q_PROPERTY(corvane::app::RowListModel* waitingOnYouRows READ waitingOnYouRows CONSTANT)
    Q_PROPERTY(corvane::app::RowListModel* waitingOnThemRows READ waitingOnThemRows CONSTANT)
    Q_PROPERTY(bool bulkRow READ bulkRow NOTIFY listsChanged)
    Q_PROPERTY(QString bulkText READ bulkText NOTIFY listsChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY searchChanged)
    Q_PROPERTY(bool searching READ searching NOTIFY searchChanged)
    // AttachmentHitRows.
    Q_PROPERTY(corvane::app::RowListModel* hits READ hits CONSTANT)

public:
    DigestViewModel(MailState& state, MailPanelActions& actions, QObject* parent = nullptr);

    bool scanNoteShown() const { return !scanNote_.isEmpty(); }
    QString scanNote() const { return scanNote_; }
    bool scanDotOrange() const { return scanDotOrange_; }
    bool placeholder() const { return placeholder_; }
    ThreadListLook waitingOnYou() const { return waitingOnYou_; }
    ThreadListLook waitingOnThem() const { return waitingOnThem_; }
    RowList<ThreadRow>* waitingOnYouRows() const { return waitingOnYouRows_; }
    RowList<ThreadRow>* waitingOnThemRows() const { return waitingOnThemRows_; }
    bool bulkRow() const { return bulkRow_; }
    QString bulkText() const { return bulkText_; }
    QString query() const { return query_; }
    void setQuery(const QString& query);
    bool searching() const { return searching_; }
    RowList<AttachmentHitRow>* hits() const { return hits_; }

    Q_INVOKABLE void openTriageInbox();
    // list: 0 waiting on you, 1 waiting on them.
    Q_INVOKABLE void openThread(int list, int row);
    Q_INVOKABLE void showBulkSenders();
    // Return in the search field.
    Q_INVOKABLE void search();
    Q_INVOKABLE void openHit(int row);

signals:
    void scanChanged();
    void listsChanged();
    void searchChanged();

private:
    void update();

    MailState& state_;
    MailPanelActions& actions_;
    QString scanNote_;
    bool scanDotOrange_ = false;
    bool placeholder_ = false;
    // The digest the lists show: rows are made again only for another one.
    std::shared_ptr<const Digest> shownDigest_;
    ThreadListLook waitingOnYou_;
    ThreadListLook waitingOnThem_;
    RowList<ThreadRow>* waitingOnYouRows_;
    RowList<ThreadRow>* waitingOnThemRows_;
    bool bulkRow_ = false;
    QString bulkText_;
    QString query_;
    bool searching_ = false;
    RowList<AttachmentHitRow>* hits_;
};

}  // namespace corvane::app
