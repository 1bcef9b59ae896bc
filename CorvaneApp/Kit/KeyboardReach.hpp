#pragma once
// What the keyboard must reach in a window: every control a person can
// click, by Tab, or as a row of a list that Tab stops at and the arrows
// walk; and where what has the keyboard is seen: inside the part of each
// scrolling area (a list, a scroll view) the person sees. The walks of the
// views' tests, their driver's check after each key, the app driver's round
// of Tab and the focus keeper all judge by it.

#include <vector>

class QQuickItem;

namespace corvane::app {

// Every shown, enabled control under root that acts on a click or takes
// typing, in tree order: a button of any kind, a picker, a text field that
// is not read-only. A mouse area or a tap handler only widens the target of
// what the keyboard reaches by a control of its own (a row's line, a tick's
// label, the question box), and a scroll bar follows the keyboard as it
// moves: neither is listed.
std::vector<QQuickItem*> keyboardControls(QQuickItem* root);

// Whether a round of Tab that stopped at stops reaches control: a stop is
// the control or lies in it (a text field's stop may also hold it), or the
// control lies in a list whose rows the arrows walk (or that Tab stops at),
// and a stop lies in that list: the list itself or its current row.
bool reachedBy(const QQuickItem* control, const std::vector<QQuickItem*>& stops);

// Whether the item lies in sight in every scrolling area it lies in: whole
// inside the area's visible part, or, when it is taller than that part,
// filling it or showing its top there.
bool inSight(const QQuickItem* item);
// Whether the item shows whole in every scrolling area it lies in.
bool wholeInSight(const QQuickItem* item);
// Whether some of the item shows in every scrolling area it lies in.
bool partlyInSight(const QQuickItem* item);

}  // namespace corvane::app
