#include "KeyboardReach.hpp"

#include <QQuickItem>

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

}  // namespace corvane::app
