#pragma once
// Where the keyboard goes, and that it is seen: one set of rules for every
// window of the app.
//
// Left to itself, Qt Quick keeps the keyboard on an item that is hidden (it
// takes the keys and shows nothing), and puts it on nothing (the window's
// root, or the scope above) when the item is disabled or destroyed: Tab then
// starts over and typed keys are lost. A popover's or a sheet's content
// also remembers the control that had the keyboard when it closed, and
// hands it the keyboard, without its ring, when it opens again, so that a
// Space meant for nothing presses it. A control Tab comes to may lie out of
// its list's sight, and a window activated again gives the keyboard back
// without the ring a key had given it.
//
// A window's FocusKeeper keeps these rules:
//   1. A control that acts on a key (a button of any kind, a picker: Space
//      or Return press it) gets the keyboard from the person's own move
//      (Tab, Shift+Tab, the arrows, a click on it), or back where such a
//      move left it: when what the keyboard went on to from there goes.
//      Wherever the keeper moves the keyboard by itself, Space and Return
//      act on nothing.
//   2. When the item that has the keyboard goes (hidden, disabled,
//      destroyed) or lets it go, and the change has settled (a view that
//      placed the keyboard meanwhile wins), the keyboard goes
//      a. in a popover or a sheet still open: to the place named inside it
//         that acts on nothing, else to the popover itself, which keeps it
//         (Escape still closes it, and Tab goes round its controls): a
//         button there may by now start something new (a Download shown
//         again once its download ended);
//      b. out of a popover or a sheet that closed: to the place the popover
//         names, else back to what had the keyboard before it opened, with
//         its ring when a key closed it;
//      c. else to the place the view names: FocusFallback.to, set on the
//         item or on any item it lies in;
//      d. else it waits on the nearest item around it still shown, which
//         acts on nothing: Tab goes on from there.
//      A named place that acts (rule 1) is taken only in b, or in c when
//      the keyboard came into the item that names it from that place (a
//      section's content closing under it gives it back to the header Tab
//      came from). The keyboard comes with its focus ring when the person
//      last pressed a key (LastInput), as after Tab, and without after a
//      click. The item it left forgets the keyboard, up to the popover or
//      sheet it lies in: one that opens again opens with the keyboard on
//      itself. A place meant for the keyboard that acts on nothing and is
//      only disabled for now (the question field while its question runs)
//      gets it back once enabled again, if the keyboard has not moved on
//      meanwhile. Tab and Shift+Tab go on from where the keyboard was put,
//      when that is no stop of Tab's (the question box), as from a stop in
//      its place: Qt would start their round over at the window's first or
//      last control.
//   3. Whatever takes the keyboard comes whole into the visible area of
//      every scrolling area it lies in (a list, a scroll view), with room
//      for its ring, scrolled as little as it takes; one taller than the
//      area shows its top, unless it fills the area already. After a click
//      what shows in part stays where it is (the person clicked what they
//      see); a field that grows as the person types stays in sight.
//   4. A window activated again has the keyboard where it was, with its
//      ring when a key had put it there.
//   5. The window's keys (its Shortcuts: Escape, Ctrl+W, Ctrl+.) work
//      whatever holds the keyboard, a popover open included. Qt lets none
//      of them act while a popover that closes on Escape is open; the
//      keeper runs the one a key names when no item takes the key as its
//      own. Escape stays the popover's, which it closes, and a modal sheet
//      still holds every key until it is answered.
//   6. Page Up, Page Down, Ctrl+Home and Ctrl+End scroll the area an item
//      names (PageKeys.area) while the keyboard is on the item or anything
//      in it, but in a popover or a sheet: before that control sees them,
//      so that a picker never takes them as a choice.
//
// setUpViewKit() gives every window of the process a keeper as it is first
// shown; nothing else is needed.
//
//   // The question field: while its question runs (the field disabled),
//   // the keyboard waits in the question box, and comes back after.
//   TextEdit { enabled: !busy; FocusFallback.to: box }
//   // A popover: closed, the keyboard goes back to the button that opens it.
//   Popup { FocusFallback.to: infoButton }
//
// A view whose content scrolls from the keyboard names its scrolling area
// (rule 6): a control the scroll leaves out of sight hands the keyboard on by
// rule 2.
//
//   Item {
//       PageKeys.area: list   // from the field under the list, as from the list
//       ListView { id: list }
//       TextField {}
//   }
//
// Main thread only.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <utility>
#include <vector>

class QKeyEvent;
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

// Page Up and Page Down, Ctrl+Home and Ctrl+End, pressed on the item this is
// set on or on anything in it: they scroll a scrolling area by a page or to
// its start or end, and a control in it the scroll leaves out of sight hands
// the keyboard on (FocusKeeper's rules 2 and 6).
class KitPageKeys : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(PageKeys)
    QML_UNCREATABLE("attached to an item only")
    QML_ATTACHED(corvane::app::KitPageKeys)
    // The scrolling area (a list, a scroll view) the keys scroll; none
    // leaves them to the item they are pressed on.
    Q_PROPERTY(QQuickItem* area READ area WRITE setArea NOTIFY areaChanged)

public:
    using QObject::QObject;
    static KitPageKeys* qmlAttachedProperties(QObject* object) { return new KitPageKeys(object); }

    QQuickItem* area() const { return area_; }
    void setArea(QQuickItem* area);

    // Scrolls area as key asks: a page up or down (its height less a
    // tenth, so that the line a page ends on shows again), or to its start
    // or end. False, and nothing done, for any other key.
    static bool scroll(QQuickItem& area, int key, Qt::KeyboardModifiers modifiers);

signals:
    void areaChanged();

private:
    QPointer<QQuickItem> area_;
};

// The popover or sheet (a Popup) that item is the drawn item of: the one
// whose content it holds. None for any other item.
QObject* popupOf(const QQuickItem* item);

// Whether a key acts on the item: a button of any kind or a picker.
bool actsOnKeys(const QQuickItem* item);

class FocusKeeper : public QObject {
    Q_OBJECT

public:
    // Gives window its keeper, unless it has one.
    static void keep(QQuickWindow& window);
    // Where the window's keeper last put the keyboard by itself (rule 2),
    // as long as the keyboard is still there; none otherwise.
    static QQuickItem* placedAt(const QQuickWindow& window);
    // The keyboard leaves item as it leaves one that goes (rule 2), if
    // item has it.
    static void handOn(QQuickItem& item);
    // The room kept around what has the keyboard in a scrolling area, for
    // its ring.
    static constexpr qreal ringRoom = 6;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit FocusKeeper(QQuickWindow& window);

    void focusMoved();
    void follow(QQuickItem* item);
    void itemChanged();
    void grew();
    void settle();
    // Whether the item followed went, or let the keyboard go.
    bool lost() const;
    // Where the keyboard goes; awaited is set to the first place meant for
    // it that acts on nothing and is only disabled for now, if any.
    QQuickItem* placeFor(QQuickItem*& awaited) const;
    // The item followed and the items it lies in, nearest first: as they
    // are, or, once it is out of the window, as they were.
    std::vector<QQuickItem*> line() const;
    // The item the keyboard came into container from, if any.
    QQuickItem* enteredFrom(const QQuickItem* container) const;
    // Shown in the window, and disabled.
    bool onlyDisabled(const QQuickItem* item) const;
    bool usable(const QQuickItem* item) const;
    bool restsOnNothing(const QQuickItem* item) const;
    void cameBack();
    void activated();
    // For a key pressed in the window, each: true when it acted on the
    // key, which then goes no further.
    // The window's keys while a popover is open (rule 5).
    bool runWindowKey(const QKeyEvent& key);
    // The page keys (rule 6).
    bool scrollPage(const QKeyEvent& key);
    // Tab and Shift+Tab from where the keeper put the keyboard (rule 2).
    bool tabOn(const QKeyEvent& key);

    QQuickWindow& window_;
    // The item the keyboard rests on, and the items it lay in (nearest
    // first) as they were when it came there: where to look once it is
    // destroyed.
    QPointer<QQuickItem> at_;
    bool following_ = false;
    std::vector<QPointer<QQuickItem>> around_;
    std::vector<QMetaObject::Connection> watched_;
    bool pending_ = false;
    bool moving_ = false;
    // Set by handOn: the item followed counts as gone.
    bool handingOn_ = false;
    // The item followed grew; it is brought into sight once the change
    // has settled.
    bool growing_ = false;
    // For each item the keyboard lies in, what had the keyboard before it
    // came into it.
    std::vector<std::pair<QPointer<QQuickItem>, QPointer<QQuickItem>>> enteredFrom_;
    // A place only disabled for now, and where the keyboard went meanwhile.
    QPointer<QQuickItem> disabled_, placedAt_;
    QMetaObject::Connection waiting_;
    // Where the keeper last put the keyboard by itself.
    QPointer<QQuickItem> placed_;
    // Where the keyboard was as the window gave it up, and the focus reason
    // its control had then.
    QPointer<QQuickItem> leftAt_;
    QVariant leftReason_;
};

}  // namespace corvane::app
