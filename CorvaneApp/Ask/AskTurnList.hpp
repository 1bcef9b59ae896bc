#pragma once
// The Ask window's conversation as a list model: one row per turn, keyed by
// the turn's id. It changes by appends, by edits of one row (a streamed piece
// of text touches only the last row's text) and by clearing, never by a reset
// of a list that has rows, so a long conversation stays cheap to stream into.
//
// Each row also keeps its Undo offer: a turn's undo deadline is offered until
// it passes on the clock, and a row whose offer ran out keeps no Undo button
// for good, even when it gets a new deadline later (a new row starts afresh).
// The expiry waits on the Scheduler's timers for the time left on the Clock.
//
// Main thread only.

#include <QAbstractListModel>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Clock.hpp"
#include "LocalAssistant.hpp"
#include "System/Scheduler.hpp"

namespace corvane::app {

class AskTurnList : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using Turn = LocalAssistant::Turn;
    using TimePoint = LocalAssistant::TimePoint;

    enum Role {
        IdRole = Qt::UserRole + 1,
        RoleRole,    // "user" or "assistant"
        IsUserRole,  // the person's question (any other role is drawn as the assistant's)
        TextRole,
        ActivityRole,    // QStringList
        ActionLineRole,  // empty when none
        HasActionRole,
        UndoOfferedRole,  // a deadline that has not run out
        StreamingRole,    // the running question is filling this turn
    };

    AskTurnList(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<Clock> clock, QObject* parent = nullptr);
    ~AskTurnList() override;

    const std::vector<Turn>& turns() const { return turns_; }
    int count() const { return int(turns_.size()); }

    // ----- Changes (each notifies the rows it touches) -----
    void append(Turn turn);
    void clear();
    // The last turn: its text, activity lines, action line and deadline.
    void appendToLastText(const std::string& piece);
    void setLastText(std::string text);
    void appendLastActivity(std::string line);
    // Sets the action line and deadline of the turn at index.
    void setAction(size_t index, std::optional<std::string> line, std::optional<TimePoint> undoUntil);
    void clearUndoDeadline(size_t index);
    // Which row the running question fills; none while no question runs.
    void setStreamingRow(std::optional<size_t> index);

    std::optional<size_t> indexOf(const std::string& id) const;
    bool undoOffered(size_t index) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();
    // The last turn's text changed, or the last turn is another one: the
    // conversation keeps its newest text in view.
    void lastTextChanged();
    // The last turn has a new activity line (a tool at work, or its failure):
    // it shows under the question, which stays in view with it.
    void lastActivityChanged();

private:
    struct Offer {
        bool expired = false;
        std::shared_ptr<TimerHandle> timer;
    };
    void changed(size_t index, const QList<int>& roles);
    void armOffer(const Turn& turn);
    void expire(const std::string& id);

    std::shared_ptr<Scheduler> scheduler_;
    std::shared_ptr<Clock> clock_;
    std::vector<Turn> turns_;
    std::unordered_map<std::string, Offer> offers_;
    std::optional<size_t> streaming_;
};

}  // namespace corvane::app
