#pragma once
// The Assistants section's models.
//
// AssistantRowsModel: the summary above the lines and one line per assistant
// (assistants::lineOrder, assistants::line), and the one action each line's
// button starts: connect or reconnect, the codex install page, or the
// assistant's own page. Properties notify only when their value changes.
//
// AssistantDetail: the card under a connected assistant, made by the view for
// as long as the card is on screen. It keeps the card's own state: whether
// the sample question was copied, when the server was last used (read when
// the card is shown and every 30 s after, until the card goes), and the
// problem of the last Claude Desktop restart. The restart asks every running
// Claude Desktop to quit, waits up to 8 s for them to end (looking every
// 0.2 s), then opens Claude Desktop again; it runs to its end even when the
// card goes away, but what it has to say then is dropped, never written into
// a card that is gone.
//
// AssistantDetailServices: what the cards reach outside themselves, shared by
// all of them: the scheduler their waits run on, the wall clock, the usage
// stamp, the running applications, the workspace and the clipboard.
//
// Main thread only.

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "AssistantPresenters.hpp"
#include "Clock.hpp"
#include "Kit/RowListModel.hpp"
#include "State/AppSnapshot.hpp"
#include "System/Scheduler.hpp"

namespace corvane::app {

class AppActions;
class RunningApplication;
class RunningApplications;
class Workspace;

class AssistantDetailServices : public QObject {
    Q_OBJECT

public:
    struct Parts {
        std::shared_ptr<Scheduler> scheduler;
        std::shared_ptr<Clock> clock;
        // The time in the usage stamp, or none.
        std::function<std::optional<Timestamp>()> lastUsed;
        std::shared_ptr<RunningApplications> running;
        std::shared_ptr<Workspace> workspace;
        // Replaces what the clipboard holds with the text, as plain text.
        std::function<void(const std::string&)> copyText;
    };

    explicit AssistantDetailServices(Parts parts, QObject* parent = nullptr)
        : QObject(parent), parts_(std::move(parts)) {}
    const Parts& parts() const { return parts_; }

private:
    Parts parts_;
};

// One assistant's line.
struct AssistantLineRow {
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(bool installed MEMBER installed)
    Q_PROPERTY(QString lineCase MEMBER lineCase)
    Q_PROPERTY(QString status MEMBER status)
    Q_PROPERTY(QString button MEMBER button)
    Q_PROPERTY(bool prominent MEMBER prominent)

public:
    QString name;
    bool installed = false;
    QString lineCase;  // "connected", "needsCLI", "notInstalled" or "connect"
    QString status;
    QString button;
    bool prominent = false;
    bool operator==(const AssistantLineRow&) const = default;
};

class AssistantRowsModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString summary READ summary NOTIFY linesChanged)
    // AssistantLineRows.
    Q_PROPERTY(corvane::app::RowListModel* lines READ lineRows CONSTANT)
    Q_PROPERTY(QObject* detailServices READ detailServices CONSTANT)

public:
    AssistantRowsModel(AppState& state, AppActions& actions, std::shared_ptr<AssistantDetailServices> services,
                       QObject* parent = nullptr);

    QString summary() const { return QString::fromStdString(summary_); }
    const std::vector<assistants::Line>& lines() const { return lines_; }
    QObject* detailServices() const { return services_.get(); }

    // The button of the named assistant's line.
    Q_INVOKABLE void press(const QString& name);

signals:
    void linesChanged();

private:
    void update();
    RowList<AssistantLineRow>* lineRows() const { return lineRows_; }

    AppState& state_;
    AppActions& actions_;
    std::shared_ptr<AssistantDetailServices> services_;
    std::string summary_;
    std::vector<assistants::Line> lines_;
    RowList<AssistantLineRow>* lineRows_;
};

class AssistantDetail : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* services READ services WRITE setServices NOTIFY servicesChanged)
    Q_PROPERTY(QString assistant READ assistant WRITE setAssistant NOTIFY assistantChanged)
    Q_PROPERTY(bool restartable READ restartable NOTIFY assistantChanged)
    Q_PROPERTY(QString question READ question CONSTANT)
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
    Q_PROPERTY(QString restartMessage READ restartMessage NOTIFY restartMessageChanged)
    Q_PROPERTY(QString lastUsedLine READ lastUsedLine NOTIFY lastUsedLineChanged)

public:
    explicit AssistantDetail(QObject* parent = nullptr);
    ~AssistantDetail() override;

    QObject* services() const { return services_; }
    void setServices(QObject* services);
    QString assistant() const { return assistant_; }
    void setAssistant(const QString& name);
    // Only Claude Desktop's card offers the restart.
    bool restartable() const;
    QString question() const { return QString::fromUtf8(assistants::texts::question); }
    bool copied() const { return copied_; }
    QString restartMessage() const { return QString::fromStdString(restartMessage_.value_or("")); }
    QString lastUsedLine() const { return QString::fromStdString(lastUsedLine_); }

    // The card is on screen: the "Last used" line is read now and every 30 s.
    Q_INVOKABLE void shown();
    // "Copy": the sample question onto the clipboard; the button then reads
    // "Copied" for as long as the card lives.
    Q_INVOKABLE void copy();
    // "Restart Claude".
    Q_INVOKABLE void restart();

signals:
    void servicesChanged();
    void assistantChanged();
    void copiedChanged();
    void restartMessageChanged();
    void lastUsedLineChanged();

private:
    using Parts = AssistantDetailServices::Parts;
    struct Restart;
    // Reads the usage stamp and sets the next reading 30 s from now.
    void readLastUsed();
    // One look at whether the restart's applications have ended.
    static void checkRestart(std::shared_ptr<Restart> restart);
    void setRestartMessage(std::optional<std::string> message);
    void setLastUsedLine(std::string line);

    QPointer<AssistantDetailServices> services_;
    std::optional<Parts> parts_;
    QString assistant_;
    bool copied_ = false;
    std::optional<std::string> restartMessage_;
    std::string lastUsedLine_;
    bool reading_ = false;
    std::shared_ptr<TimerHandle> nextReading_;
};

}  // namespace corvane::app
