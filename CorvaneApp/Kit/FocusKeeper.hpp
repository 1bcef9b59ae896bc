#pragma once
// Where the keyboard goes when the item that has it goes: one rule for every
// window of the app.
//
// Left to itself, Qt Quick keeps the keyboard on an item that is hidden (it
// takes the keys and shows nothing), and puts it on nothing (the window's
// root, or the scope above) when the item is disabled or destroyed: Tab then
// starts over and typed keys are lost. A popover's or a sheet's content
// also remembers the control that had the keyboard when it closed, and
// hands it the keyboard, without its ring, when it opens again, so that a
// Space meant for nothing presses it.
//
// A window's FocusKeeper follows the item with the keyboard. Once that item
// is hidden, disabled or destroyed, and the change has settled (a view that
// placed the keyboard meanwhile wins), it moves the keyboard to
//   1. the place the view names for it: FocusFallback.to, set on the item or
//      on any item it lies in (for a popover's content, on the popover, and
//      on the items the popover lies in);
//   2. for a popover's or a sheet's content, the control that had the
//      keyboard before it opened;
//   3. the next control after it in Tab's order, or the one before it when
//      none follows;
//   4. the first control of the nearest item around it that still shows.
// A place the view names takes the keyboard as it is; any other place that
// takes no keyboard itself stands for the first control from it on. The
// keyboard comes with its focus ring when the person last pressed a
// key (LastInput), as after Tab, and without after a click. The item it left
// forgets the keyboard, up to the popover or sheet it lies in: one that
// opens again opens with the keyboard on itself. A control that was only
// disabled (a button while its work runs), or a place meant for the
// keyboard that is disabled for now (the question field while its question
// runs), gets the keyboard when it is enabled again, if the keyboard has not
// moved on meanwhile.
//
// setUpViewKit() gives every window of the process a keeper as it is first
// shown; nothing else is needed.
//
//   // A section's content: when the section closes under the keyboard, the
//   // keyboard goes to its header.
//   Item { FocusFallback.to: header }
//   // A popover: closed, the keyboard goes back to the button that opens it.
//   Popup { FocusFallback.to: infoButton }
//
// Main thread only.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <utility>
#include <vector>

class QQuickWindow;

namespace corvane::app {

class FocusFallback : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("attached to an item or a popover only")
    QML_ATTACHED(corvane::app::FocusFallback)
    // Where the keyboard goes when the item it is set on, or one inside it,
    // loses the keyboard by going: hidden, disabled or destroyed.
    Q_PROPERTY(QQuickItem* to READ to WRITE setTo NOTIFY toChanged)

public:
    using QObject::QObject;
    static FocusFallback* qmlAttachedProperties(QObject* object) { return new FocusFallback(object); }

    QQuickItem* to() const { return to_; }
    void setTo(QQuickItem* item);

signals:
    void toChanged();

private:
    QPointer<QQuickItem> to_;
};

// The popover or sheet (a Popup) that item is the drawn item of: the one
// whose content it holds. None for any other item.
QObject* popupOf(const QQuickItem* item);

class FocusKeeper : public QObject {
    Q_OBJECT

public:
    // Gives window its keeper, unless it has one.
    static void keep(QQuickWindow& window);

private:
    explicit FocusKeeper(QQuickWindow& window);

    void focusMoved();
    void follow(QQuickItem* item);
    void itemChanged();
    void settle();
    // Where the keyboard goes; awaited is set to the first place meant for
    // it that is only disabled for now, if any.
    QQuickItem* placeFor(QQuickItem*& awaited) const;
    // Shown in the window, and disabled.
    bool onlyDisabled(const QQuickItem* item) const;
    bool usable(const QQuickItem* item) const;
    // A shown, enabled item that Tab stops at.
    bool tabStop(const QQuickItem* item) const;
    QQuickItem* target(QQuickItem* place) const;
    bool restsOnNothing(const QQuickItem* item) const;
    void cameBack();

    QQuickWindow& window_;
    // The item the keyboard rests on, and, as they were when it came there,
    // the items it lay in (nearest first) and its neighbours in Tab's order:
    // where to look once it is destroyed.
    QPointer<QQuickItem> at_;
    bool following_ = false;
    std::vector<QPointer<QQuickItem>> around_;
    QPointer<QQuickItem> next_, previous_;
    std::vector<QMetaObject::Connection> watched_;
    bool pending_ = false;
    bool moving_ = false;
    // For each popover or sheet the keyboard went into, what had it before.
    std::vector<std::pair<QPointer<QQuickItem>, QPointer<QQuickItem>>> cameFrom_;
    // A control disabled under the keyboard, and where the keyboard went.
    QPointer<QQuickItem> disabled_, placedAt_;
    QMetaObject::Connection waiting_;
};

}  // namespace corvane::app
