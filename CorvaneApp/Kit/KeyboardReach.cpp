#include "KeyboardReach.hpp"

#include <QQuickItem>
#include <QRectF>

#include <algorithm>

namespace corvane::app {

namespace {
namespace KeyboardReach_cpp {

bool shown(const QQuickItem* item) {
    for (const QQuickItem* i = item; i; i = i->parentItem())
        if (!i->isVisible() || i->opacity() <= 0) return false;
    return true;
}

bool isText(const QQuickItem* item) { return item->inherits("QQuickTextEdit") || item->inherits("QQuickTextInput"); }

bool liesIn(const QQuickItem* item, const QQuickItem* in) {
    for (const QQuickItem* i = item; i; i = i->parentItem())
        if (i == in) return true;
    return false;
}

void gather(QQuickItem* item, std::vector<QQuickItem*>& out) {
    if (!shown(item) || !item->isEnabled()) return;
    const bool acts = item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox");
    if (acts || (isText(item) && !item->property("readOnly").toBool())) out.push_back(item);
    for (QQuickItem* child : item->childItems()) gather(child, out);
}

// The item's box in each scrolling area it lies in (the area's content holds
// it), nearest first, with the height of the part of the area that shows,
// until judge says no. What an inner area hides of it (a text longer than
// its field) is no part of it for the areas around.
template <typename Judge>
bool everyArea(const QQuickItem* item, Judge judge) {
    QRectF shown = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    for (const QQuickItem* area = item->parentItem(); area; area = area->parentItem()) {
        const auto* content =
            area->inherits("QQuickFlickable") ? area->property("contentItem").value<QQuickItem*>() : nullptr;
        if (!content || !liesIn(item, content)) continue;
        if (!judge(area->mapRectFromScene(shown), area->height())) return false;
        shown = shown.intersected(area->mapRectToScene(QRectF(0, 0, area->width(), area->height())));
    }
    return true;
}

// Half a pixel either way: a box laid out on fractions of a pixel.
constexpr double slack = 0.5;

}  // namespace KeyboardReach_cpp
}  // namespace

std::vector<QQuickItem*> keyboardControls(QQuickItem* root) {
    std::vector<QQuickItem*> out;
    if (root) KeyboardReach_cpp::gather(root, out);
    return out;
}

bool reachedBy(const QQuickItem* control, const std::vector<QQuickItem*>& stops) {
    const QQuickItem* list = nullptr;
    for (const QQuickItem* up = control->parentItem(); up && !list; up = up->parentItem())
        if (up->inherits("QQuickItemView") && (up->activeFocusOnTab() || up->property("keyNavigationEnabled").toBool()))
            list = up;
    const bool text = KeyboardReach_cpp::isText(control);
    return std::any_of(stops.begin(), stops.end(), [&](const QQuickItem* stop) {
        return stop &&
               (KeyboardReach_cpp::liesIn(stop, control) || (text && KeyboardReach_cpp::liesIn(control, stop)) ||
                (list && KeyboardReach_cpp::liesIn(stop, list)));
    });
}

bool inSight(const QQuickItem* item) {
    using KeyboardReach_cpp::slack;
    return KeyboardReach_cpp::everyArea(item, [](const QRectF& box, double height) {
        if (box.height() <= height) return box.top() >= -slack && box.bottom() <= height + slack;
        return (box.top() <= slack && box.bottom() >= height - slack) || (box.top() >= -slack && box.top() < height);
    });
}

bool wholeInSight(const QQuickItem* item) {
    using KeyboardReach_cpp::slack;
    return KeyboardReach_cpp::everyArea(
        item, [](const QRectF& box, double height) { return box.top() >= -slack && box.bottom() <= height + slack; });
}

bool partlyInSight(const QQuickItem* item) {
    return KeyboardReach_cpp::everyArea(
        item, [](const QRectF& box, double height) { return box.bottom() > 0 && box.top() < height; });
}

}  // namespace corvane::app
