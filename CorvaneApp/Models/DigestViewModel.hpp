#pragma once
// The Mail section's model: the Triage Inbox button with the live scan note,
// the two waiting lists (or the placeholder bars before the first digest),
// the bulk-senders row and the attachment search. It loads nothing: it shows
// MailState and forwards clicks to MailPanelActions.
//
// Rows are addressed by their position in the list shown at the moment of
// the click, never by message id or address, so two rows that share one stay
// apart. Each property notifies only when its value changes.
//
// Main thread only.

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "MailPanelSource.hpp"

namespace corvane::app {

class DigestViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool scanNoteShown READ scanNoteShown NOTIFY scanChanged)
    Q_PROPERTY(QString scanNote READ scanNote NOTIFY scanChanged)
    Q_PROPERTY(bool scanDotOrange READ scanDotOrange NOTIFY scanChanged)
    Q_PROPERTY(bool placeholder READ placeholder NOTIFY listsChanged)
    // Each {"title", "identifier", "accessibleName", "empty", "rows": [{"subject",
    // "counterpart", "waiting", "note", "noteColor", "accessibleName"}]}.
    Q_PROPERTY(QVariantMap waitingOnYou READ waitingOnYou NOTIFY listsChanged)
    Q_PROPERTY(QVariantMap waitingOnThem READ waitingOnThem NOTIFY listsChanged)
    Q_PROPERTY(bool bulkRow READ bulkRow NOTIFY listsChanged)
    Q_PROPERTY(QString bulkText READ bulkText NOTIFY listsChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY searchChanged)
    Q_PROPERTY(bool searching READ searching NOTIFY searchChanged)
    // Each {"name", "caption"}.
    Q_PROPERTY(QVariantList hits READ hits NOTIFY searchChanged)

public:
    DigestViewModel(MailState& state, MailPanelActions& actions, QObject* parent = nullptr);

    bool scanNoteShown() const { return !scanNote_.isEmpty(); }
    QString scanNote() const { return scanNote_; }
    bool scanDotOrange() const { return scanDotOrange_; }
    bool placeholder() const { return placeholder_; }
    QVariantMap waitingOnYou() const { return waitingOnYou_; }
    QVariantMap waitingOnThem() const { return waitingOnThem_; }
    bool bulkRow() const { return bulkRow_; }
    QString bulkText() const { return bulkText_; }
    QString query() const { return query_; }
    void setQuery(const QString& query);
    bool searching() const { return searching_; }
    QVariantList hits() const { return hits_; }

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
    QVariantMap waitingOnYou_;
    QVariantMap waitingOnThem_;
    bool bulkRow_ = false;
    QString bulkText_;
    QString query_;
    bool searching_ = false;
    QVariantList hits_;
};

}  // namespace corvane::app
