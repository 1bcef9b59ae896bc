#pragma once
// The welcome window's model: its three steps, step 3's connect rows and the
// footer's symbol, as the view binds to them (welcome::steps and its
// companions), and the one action each control starts. "Done" runs the
// window's closing routine. Properties notify only when their value changes.
// Main thread only.

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "State/AppSnapshot.hpp"
#include "WelcomePresenters.hpp"

namespace corvane::app {

class AppActions;

// One of the three steps.
struct WelcomeStepRow {
    Q_GADGET
    Q_PROPERTY(int number MEMBER number)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString detail MEMBER detail)
    Q_PROPERTY(QString problem MEMBER problem)
    Q_PROPERTY(bool done MEMBER done)
    Q_PROPERTY(bool isNext MEMBER isNext)
    Q_PROPERTY(QString badge MEMBER badge)
    Q_PROPERTY(QString control MEMBER control)
    Q_PROPERTY(bool controlEnabled MEMBER controlEnabled)
    Q_PROPERTY(QString accessibleName MEMBER accessibleName)

public:
    int number = 0;
    QString title;
    QString detail;
    QString problem;  // "" when there is none
    bool done = false;
    bool isNext = false;
    QString badge;  // "done", "next" or "waiting"
    QString control;
    bool controlEnabled = false;
    QString accessibleName;
    bool operator==(const WelcomeStepRow&) const = default;
};

class WelcomeModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<corvane::app::WelcomeStepRow> steps READ stepsValue NOTIFY stepsChanged)
    // The display names of step 3's connect rows.
    Q_PROPERTY(QStringList connectable READ connectableValue NOTIFY stepsChanged)
    // 1 to 3, or 0 when every step is done.
    Q_PROPERTY(int nextStep READ nextStepValue NOTIFY stepsChanged)
    Q_PROPERTY(QString footerSymbol READ footerSymbol NOTIFY stepsChanged)
    Q_PROPERTY(QString footerText READ footerText NOTIFY stepsChanged)

public:
    WelcomeModel(AppState& state, AppActions& actions, std::function<void()> onDone, QObject* parent = nullptr);

    const std::vector<welcome::StepLook>& steps() const { return steps_; }
    const std::vector<Connectors::Assistant>& connectable() const { return connectable_; }
    QString footerSymbol() const { return QString::fromStdString(footerSymbol_); }
    QString footerText() const { return QString::fromStdString(footerText_); }
    // Whether the app has a tray icon to come back to (it has unless told).
    void setTrayIcon(bool trayIcon);

    // The view was shown: the checks start (never for a preview).
    Q_INVOKABLE void appeared();
    // The control of step 1, 2 or 3.
    Q_INVOKABLE void stepAction(int number);
    // A connect row's button.
    Q_INVOKABLE void connectAssistant(const QString& name);
    // "Done".
    Q_INVOKABLE void done();

signals:
    void stepsChanged();

private:
    void update();
    QList<WelcomeStepRow> stepsValue() const;
    QStringList connectableValue() const;
    int nextStepValue() const { return next_.value_or(0); }

    AppState& state_;
    AppActions& actions_;
    std::function<void()> onDone_;
    std::vector<welcome::StepLook> steps_;
    std::vector<Connectors::Assistant> connectable_;
    std::optional<int> next_;
    std::string footerSymbol_;
    bool trayIcon_ = true;
    std::string footerText_;
};

}  // namespace corvane::app
