#pragma once
// Two small controls of the UI kit that show the outcome of a click in place,
// without an alert.
//
// ActionButton: a push button that runs an asynchronous action when clicked
// and shows, inside itself, that the action works, has succeeded (with a short
// text that stays for successHold) or has failed (with the reason, which stays
// until the next click). The controller below holds the state and every text
// and symbol the button shows; ActionButton.qml lays them out.
//
// SavedIndicator: the small green "Saved" mark beside a setting that was just
// stored. The caller raises shown; the indicator lowers it after successHold.
//
// Main thread only. The action is a coroutine started on the main thread; its
// result is applied there whenever it arrives, also after the button left the
// screen. The holds are Scheduler timers: a cancelled hold never changes state.
// A controller may be destroyed while its action runs; the result is then
// dropped.

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ActionState.hpp"
#include "Error.hpp"
#include "System/Scheduler.hpp"

namespace corvane::app {

// How long a success text, or the "Saved" mark, stays.
inline constexpr std::chrono::milliseconds successHold{1600};

// How long a change of state animates, in seconds: 0.18 with an ease-out, or
// nothing at all with reduce motion. The holds stay the same either way.
double stateAnimationSeconds(bool reduceMotion);

// The failure text of an action's error: its description when it has a
// non-empty one (ours through Error::description(), others through what()),
// else its type's name. Never throws.
std::string reason(std::exception_ptr error);

// What a store operation throws when it failed without an error of its own.
class SaveFailure final : public Error {
public:
    enum class Case { couldNotSave };
    static SaveFailure couldNotSave() { return SaveFailure(Case::couldNotSave); }
    Case failureCase() const { return case_; }
    std::string description() const override;

private:
    explicit SaveFailure(Case c) : case_(c) {}
    Case case_;
};

class ActionButton : public QObject {
    Q_OBJECT
    // What the caller gives.
    Q_PROPERTY(QString title READ titleValue NOTIFY fieldsChanged)
    Q_PROPERTY(QString systemImage READ systemImageValue NOTIFY fieldsChanged)
    Q_PROPERTY(Style style READ style NOTIFY fieldsChanged)
    Q_PROPERTY(ControlSize controlSize READ controlSize NOTIFY fieldsChanged)
    Q_PROPERTY(bool iconOnly READ iconOnly NOTIFY fieldsChanged)
    // What the button shows now.
    Q_PROPERTY(bool busy READ busy NOTIFY labelChanged)
    Q_PROPERTY(bool spinner READ spinner NOTIFY labelChanged)
    Q_PROPERTY(QString symbol READ symbolValue NOTIFY labelChanged)
    Q_PROPERTY(QString text READ textValue NOTIFY labelChanged)
    Q_PROPERTY(Tone tone READ tone NOTIFY labelChanged)
    Q_PROPERTY(QString toolTip READ toolTipValue NOTIFY labelChanged)
    Q_PROPERTY(QString accessibleName READ accessibleNameValue NOTIFY labelChanged)

public:
    // QML reads these by name, and QML names of values start upper-case.
    enum class Style { Prominent, Bordered };
    Q_ENUM(Style)
    enum class ControlSize { Small, Regular, Large };
    Q_ENUM(ControlSize)
    // The colour of the whole label: the style's own, green or red.
    enum class Tone { Normal, Success, Failure };
    Q_ENUM(Tone)

    // Success with an optional confirmation text, or a thrown error.
    using Action = std::function<Task<std::optional<std::string>>()>;

    struct Fields {
        std::string title;
        std::optional<std::string> systemImage;  // a system symbol's name
        Style style = Style::Bordered;
        ControlSize controlSize = ControlSize::Regular;
        bool iconOnly = false;
        bool operator==(const Fields&) const = default;
    };

    // What the label shows in one state.
    struct Label {
        bool spinner = false;
        std::string symbol;  // empty: none
        std::string text;    // empty: none
        Tone tone = Tone::Normal;
        std::string accessibleName;
        std::string toolTip;  // the failure reason, else empty
        bool operator==(const Label&) const = default;
    };
    static Label label(const ActionState& state, const Fields& fields);

    ActionButton(Fields fields, Action action, std::shared_ptr<Scheduler> scheduler, QObject* parent = nullptr);
    ~ActionButton() override;

    const Fields& fields() const { return fields_; }
    void setFields(Fields fields);
    const ActionState& state() const { return state_; }
    const Label& currentLabel() const { return label_; }

    // The click. Ignored while busy (working, or showing a success), as the
    // disabled button would; otherwise cancels a pending return to rest and
    // starts the action.
    Q_INVOKABLE void run();
    // A view of the button came on screen or left it. Several views may show
    // one controller (a view made anew before the old one goes); the last
    // view to leave cancels a pending return to rest, so a success stays
    // while no view shows it. The first view to come back is a button shown
    // afresh: a success whose hold was cut ends, and the button is at rest. A
    // running action and a failure stay.
    Q_INVOKABLE void cameOnScreen();
    Q_INVOKABLE void leftScreen();

    // For the gallery: shows a state as if an action had brought it, without
    // starting any timer.
    void showStateForPreview(ActionState state);

    bool busy() const { return state_.isBusy(); }
    bool spinner() const { return label_.spinner; }
    Tone tone() const { return label_.tone; }
    Style style() const { return fields_.style; }
    ControlSize controlSize() const { return fields_.controlSize; }
    bool iconOnly() const { return fields_.iconOnly; }

signals:
    void fieldsChanged();
    void labelChanged();

private:
    static Task<> perform(QPointer<ActionButton> self, Action action);
    void setState(ActionState state);
    void finish(std::optional<std::string> text);
    void cancelReset();

    QString titleValue() const { return QString::fromStdString(fields_.title); }
    QString systemImageValue() const { return QString::fromStdString(fields_.systemImage.value_or("")); }
    QString symbolValue() const { return QString::fromStdString(label_.symbol); }
    QString textValue() const { return QString::fromStdString(label_.text); }
    QString toolTipValue() const { return QString::fromStdString(label_.toolTip); }
    QString accessibleNameValue() const { return QString::fromStdString(label_.accessibleName); }

    Fields fields_;
    Action action_;
    std::shared_ptr<Scheduler> scheduler_;
    ActionState state_ = ActionState::idle();
    Label label_;
    std::shared_ptr<TimerHandle> resetTimer_;
    // A success whose return to rest was cancelled by leaving the screen.
    bool holdCut_ = false;
    // The views on screen now.
    int viewsOnScreen_ = 0;
};

class SavedIndicator : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged)
    Q_PROPERTY(QString text READ textValue CONSTANT)
    Q_PROPERTY(QString symbol READ symbolValue CONSTANT)

public:
    static constexpr const char* text = "Saved";
    static constexpr const char* symbol = "checkmark.circle.fill";

    explicit SavedIndicator(std::shared_ptr<Scheduler> scheduler, QObject* parent = nullptr);
    ~SavedIndicator() override;

    bool shown() const { return shown_; }
    // Raising it while it is raised changes nothing (the hold goes on);
    // lowering it ends the hold, and raising it again starts a new one.
    void setShown(bool shown);

    // The mark came on screen (a hold starts when it is raised) or left it
    // (the hold ends; the flag stays as it is).
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void disappeared();

signals:
    void shownChanged();

private:
    void restartHold();
    QString textValue() const { return QString::fromUtf8(text); }
    QString symbolValue() const { return QString::fromUtf8(symbol); }

    std::shared_ptr<Scheduler> scheduler_;
    bool shown_ = false;
    bool onScreen_ = false;
    std::shared_ptr<TimerHandle> hold_;
};

}  // namespace corvane::app
