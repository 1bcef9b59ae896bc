#pragma once
// Drives a view as a person does, offscreen: finds a control by its
// objectName (its render probe), presses and releases the mouse inside the
// box the control shows, sends keys and text through the window, turns the
// wheel and flicks. Mouse and key events enter where the window system's own
// do (QtGui's entry for tests, so shortcuts and focus work as for a person),
// the wheel through the window's event entry; so a hit area smaller than its
// drawing, a sheet that never takes the focus or a list that does not follow
// its content makes the test that drives it fail.
//
//   ViewDriver driver(window);
//   driver.click("unsubscribe.tick.0");                   // the middle of what it shows
//   driver.click("unsubscribe.tick.0", ViewDriver::Left); // 2 px inside its left edge
//   driver.type("ab");
//   driver.key(Qt::Key_Escape);
//   driver.frame();                                       // layouts and polish run, one frame drawn
//
// The walks' helpers: every interactive control under an item, the box a
// control shows, what is drawn on top at a point, and whether a press at a
// point reaches a control (pressed, then released away from it, so that
// nothing is clicked and the view stays as it was).
//
// Main thread only. Waits are bounded: a frame that never comes fails the
// caller's test with the name of what it waited for.

#include <QAnimationDriver>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

class QQuickWindow;

namespace corvane::app::test {

class ViewDriver {
public:
    // Where in a control's visible box a click lands: its middle, or 2 px
    // inside one edge, halfway along it.
    enum Spot { Middle, Left, Right, Top, Bottom };

    // Shows the window and gives it the keyboard focus.
    explicit ViewDriver(QQuickWindow& window);

    QQuickWindow& window() const { return window_; }

    // The first item named name that is shown, depth first; popups included.
    // None when there is none (the caller's assertion names it).
    QQuickItem* find(const QString& name) const;
    // The same, or a failed expectation that names it and a null pointer.
    QQuickItem* need(const QString& name) const;

    // A press and a release at a spot of the box the item shows; false (and
    // nothing sent) when the item is not shown or shows nothing.
    bool click(const QString& name, Spot spot = Middle);
    bool click(QQuickItem* item, Spot spot = Middle);
    void clickAt(QPointF windowPoint);
    void press(QPointF windowPoint);
    void move(QPointF windowPoint);
    void release(QPointF windowPoint);
    // A vertical wheel turn at a point: positive steps scroll towards the
    // top, as a wheel turned away from the person does.
    void wheel(QPointF windowPoint, int steps);
    // A slow drag from one point to another, held still before the
    // release: a list follows it and stops where it was let go.
    void drag(QPointF from, QPointF to);
    // A quick drag from one point to another, released while still moving.
    void flick(QPointF from, QPointF to);

    // A key pressed and released; text is what it types (by default what
    // Tab, Return, Space and Escape type).
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QString text = QString());
    // After each key and each click (not after a bare press or release),
    // once what it set going has run, the test fails, naming what is at
    // fault, unless the keyboard rests on a shown, enabled control (a
    // button, a field, a stop of Tab's round, a popover or a sheet that holds
    // it) or where the window's focus keeper made it wait, after a key
    // inside its list's visible area (KeyboardReach.hpp's inSight), or stays
    // on nothing or on the item that is no control where it rested before (a
    // window's own root as it opens), or the window holds no control that
    // could take it. keyboardFault() is that check, given where the keyboard
    // rested before (keyboardPlace()): none when all is well.
    struct KeyboardPlace {
        QPointer<QQuickItem> item;
        // The control's description; none when the keyboard rests on no
        // control.
        std::optional<QString> control;
    };
    KeyboardPlace keyboardPlace() const;
    // After a key (byKey), the control must also lie inside its list's
    // visible area: a click can rest on what the wheel scrolled away.
    std::optional<QString> keyboardFault(const KeyboardPlace& before, bool byKey = true) const;
    void type(const QString& text);

    // Runs the event loop until the window has drawn one more frame (so
    // that layouts and polish have run); false after a short bound.
    bool frame();
    // What the window shows of the item's box, as drawn in a new frame.
    QImage shotOf(QQuickItem* item);

    // The point of a spot of a box, in whole pixels.
    static QPointF spotOf(const QRectF& box, Spot spot);
    static const char* spotName(Spot spot);

    // ----- For the walks -----

    // The box an item shows, in window coordinates: the union of what it and
    // its shown descendants draw, cut by every clipping ancestor and the
    // window. An item that draws nothing shows its own bounds.
    static QRectF visibleBox(QQuickItem* item);

    // A control a person can click: a button of any kind, a picker, a
    // scroll bar, a mouse area, the item of a tap handler, or a text field.
    struct Control {
        QQuickItem* item = nullptr;
        QObject* presser = nullptr;  // whose "pressed" a press sets: the item or its tap handler
        bool text = false;           // a text: a press gives it the focus (or, selectable only, the mouse)
    };
    // Every shown and enabled control under root, in tree order, with the
    // open popups' controls first.
    static std::vector<Control> controls(QQuickItem* root);
    // The control's objectName, or its type and accessible name and the
    // nearest named item above it.
    static QString describe(QQuickItem* item);

    // The topmost item that draws something at a window point; none when
    // nothing does.
    QQuickItem* drawnAt(QPointF windowPoint) const;
    // Whether item is drawn above other (later in the order of painting, and
    // neither inside the other).
    static bool drawnAbove(QQuickItem* item, QQuickItem* other);

    // Presses at a point, tells whether the press reached the control (its
    // own presser, or a control inside it, took it), and releases far from
    // it, so that nothing is clicked. taker names who took the press.
    bool pressReaches(const Control& control, QPointF windowPoint, QString* taker = nullptr);

    // The pointer leaves the window: nothing stays hovered.
    void moveAway();
    // Scrolls every view the item lies in, as little as it takes, until the
    // item lies inside it: what a person scrolls to before a click.
    void reveal(QQuickItem* item);

    // What a person sees of the window, one line each, sorted: every text
    // ("text: " and the text, line breaks as "\n") and every control
    // ("control: " and its description, with " (disabled)" when it takes no
    // input). An item counts when it and every item above it are visible and
    // not transparent, at least 4 by 4 px of it show inside the window and
    // its clipping ancestors, and at the middle of what shows nothing is
    // drawn above it. Tooltips, which come and go with the pointer, are left
    // out.
    QStringList seen() const;

    // The control an item is, if it is one, enabled or not.
    static std::optional<Control> controlOf(QQuickItem* item);

private:
    QPointF awayFrom(const QRectF& box) const;
    void keyboardRests(const QString& after, const KeyboardPlace& before, bool byKey);

    QQuickWindow& window_;
    Qt::MouseButtons buttons_ = Qt::NoButton;
};

// Every item under root (root included), depth first, popups' items too.
std::vector<QQuickItem*> allItems(QQuickItem* root);

// A person scrolls to the shown control named name and clicks it; false
// (and a failed expectation) when there is none, as for a click that lands
// nowhere.
inline bool scrollAndClick(ViewDriver& driver, const QString& name) {
    QQuickItem* item = driver.need(name);
    driver.reveal(item);
    return driver.click(item);
}

// The animations' clock, moved by the test: while the object lives, every
// animation of the process stands still until run() moves the clock, a
// frame's step at a time (or in longer steps, as a busy machine's frames
// come). So an animation has run to its end (or, for one that repeats, as
// far as the time given) however slow the machine is.
class AnimationClock : public QAnimationDriver {
public:
    AnimationClock() { install(); }
    ~AnimationClock() override { uninstall(); }
    qint64 elapsed() const override { return now_; }
    void run(std::chrono::milliseconds time, std::chrono::milliseconds step = std::chrono::milliseconds(16));

private:
    qint64 now_ = 0;
};

// The rows that do not fill the width their column gives them, one line a
// row: each item shown in a RepeatedColumn is as wide as the column, and
// each row of a list view as the list within its margins. Empty when all do.
QStringList narrowRows(QQuickItem* root);

// What a view too narrow for its content shows wrongly, one line each: a
// control or a text shown that runs past the view's left or right edge (the
// window's, when the view fills it), and a busy indicator whose drawing is
// less than 10 px across (a style's padding can eat a small indicator whole).
// Empty when all is well.
QStringList cutOrUndrawn(QQuickItem* view);

// The walks over a whole window. Each returns what it found wrong, one line
// a fault, naming the control; empty when all is well.
//
// walkClicks: every control takes a press at the middle and 2 px inside each
// edge of the box it shows, unless something drawn over it shows there
// instead. A control that draws more than it takes clicks on fails.
QStringList walkClicks(ViewDriver& driver);
// walkEscape: each press of Escape closes the topmost open sheet or popover
// (a popup, or a shown item whose objectName ends in ".sheet"), until none
// is left.
QStringList walkEscape(ViewDriver& driver);
// walkTab: Tab goes from control to control and comes back to where it
// started, stopping only at shown and enabled controls inside their lists'
// visible areas, at every text field
// and every control that acts on a click (a button of any kind, a picker; in
// a list that Tab stops at, through the list), never twice in one round and
// (while a sheet, a modal popover or one that holds the focus is open) only
// inside it; Shift+Tab goes the same round backwards.
QStringList walkTab(ViewDriver& driver);
// walkFocusShows: at each stop of a round of Tab, the control the keyboard
// came to is in sight (inside its list's visible area), and looks different (its box, and the points around it
// where a ring or a field's box is drawn) from how it looks without the
// keyboard.
QStringList walkFocusShows(ViewDriver& driver);

}  // namespace corvane::app::test
