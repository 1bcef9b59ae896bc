#include "FocusKeeper.hpp"

#include <QQuickWindow>
#include <QtQml/qqml.h>

#include <algorithm>

#include "ViewKit.hpp"

namespace corvane::app {

namespace {
namespace FocusKeeper_cpp {

bool isPopupItem(const QQuickItem* item) { return item->inherits("QQuickPopupItem"); }

// The item an item lies in, as the person sees it: for a popover's content,
// the item the popover is declared in, not the window's overlay.
QQuickItem* outer(const QQuickItem* item) {
    if (isPopupItem(item))
        if (QObject* popup = corvane::app::popupOf(item)) return popup->property("parent").value<QQuickItem*>();
    return item->parentItem();
}

// The item and every item it lies in, nearest first.
std::vector<QQuickItem*> lineage(QQuickItem* item) {
    std::vector<QQuickItem*> out;
    for (; item; item = outer(item)) out.push_back(item);
    return out;
}

bool liesIn(const QQuickItem* item, const QQuickItem* in) {
    for (const QQuickItem* i = item; i; i = i->parentItem())
        if (i == in) return true;
    return false;
}

// The item of the popover or sheet the item lies in, if any.
QQuickItem* popupAround(QQuickItem* item) {
    for (QQuickItem* i = item; i; i = i->parentItem())
        if (isPopupItem(i)) return i;
    return nullptr;
}

QQuickItem* named(QObject* object) {
    auto* fallback =
        object ? qobject_cast<FocusFallback*>(qmlAttachedPropertiesObject<FocusFallback>(object, false)) : nullptr;
    return fallback ? fallback->to() : nullptr;
}

}  // namespace FocusKeeper_cpp
}  // namespace

QObject* popupOf(const QQuickItem* item) {
    if (!item || !FocusKeeper_cpp::isPopupItem(item)) return nullptr;
    for (QQuickItem* child : item->childItems()) {
        QObject* popup = child->parent();
        if (popup && popup->inherits("QQuickPopup") && popup->property("contentItem").value<QQuickItem*>() == child)
            return popup;
    }
    return nullptr;
}

void FocusFallback::setTo(QQuickItem* item) {
    if (to_ == item) return;
    to_ = item;
    emit toChanged();
}

void FocusKeeper::keep(QQuickWindow& window) {
    if (window.findChild<FocusKeeper*>(QString(), Qt::FindDirectChildrenOnly)) return;
    new FocusKeeper(window);
}

FocusKeeper::FocusKeeper(QQuickWindow& window) : QObject(&window), window_(window) {
    connect(&window_, &QQuickWindow::activeFocusItemChanged, this, &FocusKeeper::focusMoved);
    focusMoved();
}

bool FocusKeeper::usable(const QQuickItem* item) const {
    return item && item->window() == &window_ && item->isVisible() && item->isEnabled();
}

bool FocusKeeper::tabStop(const QQuickItem* item) const { return usable(item) && item->activeFocusOnTab(); }

bool FocusKeeper::restsOnNothing(const QQuickItem* item) const {
    if (!item || item == window_.contentItem()) return true;
    // The scope Qt put the keyboard in when the item it followed went.
    return !item->activeFocusOnTab() &&
           std::any_of(around_.begin(), around_.end(), [item](const auto& up) { return up == item; });
}

void FocusKeeper::focusMoved() {
    if (moving_) return;
    QQuickItem* now = window_.activeFocusItem();
    if (now != at_ && !restsOnNothing(now)) follow(now);
    if (following_ && !usable(at_)) itemChanged();
}

void FocusKeeper::follow(QQuickItem* item) {
    for (const auto& c : watched_) disconnect(c);
    watched_.clear();
    const QPointer<QQuickItem> before = at_;
    at_ = item;
    following_ = true;
    around_.clear();
    for (QQuickItem* up : FocusKeeper_cpp::lineage(item))
        if (up != item) around_.emplace_back(up);
    next_ = item->nextItemInFocusChain(true);
    previous_ = item->nextItemInFocusChain(false);
    watched_ = {connect(item, &QQuickItem::visibleChanged, this, &FocusKeeper::itemChanged),
                connect(item, &QQuickItem::enabledChanged, this, &FocusKeeper::itemChanged),
                connect(item, &QQuickItem::windowChanged, this, &FocusKeeper::itemChanged),
                connect(item, &QObject::destroyed, this, &FocusKeeper::itemChanged)};
    // Into a popover or a sheet: what had the keyboard before it.
    if (QQuickItem* popup = FocusKeeper_cpp::popupAround(item);
        popup && !(before && FocusKeeper_cpp::liesIn(before, popup))) {
        std::erase_if(cameFrom_, [popup](const auto& entry) { return !entry.first || entry.first == popup; });
        cameFrom_.emplace_back(popup, before);
    }
    // A popover or a sheet that takes the keyboard meanwhile gives it back
    // where it was placed: the control disabled may still take it back.
    if (item != placedAt_ && !FocusKeeper_cpp::popupAround(item)) {
        disconnect(waiting_);
        disabled_ = nullptr;
        placedAt_ = nullptr;
    }
}

void FocusKeeper::itemChanged() {
    if (pending_ || usable(at_)) return;
    // Once the change has settled: a view may hide one control and show
    // another in its place, or place the keyboard itself.
    pending_ = true;
    QMetaObject::invokeMethod(this, &FocusKeeper::settle, Qt::QueuedConnection);
}

void FocusKeeper::settle() {
    pending_ = false;
    if (!following_ || usable(at_)) return;
    if (QQuickItem* now = window_.activeFocusItem(); now != at_ && !restsOnNothing(now)) {
        follow(now);
        return;
    }
    const QPointer<QQuickItem> lost = at_;
    QQuickItem* awaited = nullptr;
    QQuickItem* place = placeFor(awaited);
    if (onlyDisabled(lost)) awaited = lost;
    moving_ = true;
    if (lost) {
        // It forgets the keyboard, and so do the items it lies in up to its
        // popover or sheet, which otherwise hands it back on opening again.
        QQuickItem* popup = FocusKeeper_cpp::popupAround(lost);
        for (QQuickItem* i = lost; i && i != popup; i = popup ? i->parentItem() : nullptr)
            if (i->hasFocus()) i->setFocus(false);
    }
    if (place) place->forceActiveFocus(KitLastInput::reason());
    moving_ = false;
    // A place that is a scope hands the keyboard on inside it.
    QQuickItem* now = window_.activeFocusItem();
    const bool placed = place && !restsOnNothing(now);
    if (placed) {
        follow(now);
    } else {
        following_ = false;
    }
    // A control only disabled, the one that went or the place meant for the
    // keyboard, gets it once enabled again, from where it was placed or,
    // with nowhere to place it, from nothing.
    if (awaited && (!placed || now == place)) {
        disabled_ = awaited;
        placedAt_ = placed ? now : nullptr;
        waiting_ = connect(awaited, &QQuickItem::enabledChanged, this, &FocusKeeper::cameBack);
    }
}

QQuickItem* FocusKeeper::target(QQuickItem* place) const {
    if (!usable(place)) return nullptr;
    if (place->activeFocusOnTab() || FocusKeeper_cpp::isPopupItem(place)) return place;
    QQuickItem* next = place->nextItemInFocusChain(true);
    return next != at_ && tabStop(next) ? next : nullptr;
}

bool FocusKeeper::onlyDisabled(const QQuickItem* item) const {
    return item && item->window() == &window_ && item->isVisible() && !item->isEnabled();
}

QQuickItem* FocusKeeper::placeFor(QQuickItem*& awaited) const {
    // Where it lies, or, once it is out of the window (a list let it go, to
    // be destroyed later; a popover closed), where it lay.
    std::vector<QQuickItem*> line;
    if (at_ && at_->window() == &window_) {
        line = FocusKeeper_cpp::lineage(at_);
    } else {
        if (at_) line.push_back(at_);
        for (const auto& up : around_)
            if (up) line.push_back(up);
    }
    // The place the view names, on the item or around it; for a popover's
    // content, then what had the keyboard before it opened.
    // The first of these only disabled for now is awaited.
    auto take = [this, &awaited](QQuickItem* place) -> QQuickItem* {
        if (!place || place == at_ || place == window_.contentItem()) return nullptr;
        if (!awaited && onlyDisabled(place)) awaited = place;
        return usable(place) ? place : nullptr;
    };
    for (QQuickItem* x : line) {
        if (QQuickItem* place = take(FocusKeeper_cpp::named(x))) return place;
        if (FocusKeeper_cpp::isPopupItem(x))
            if (QQuickItem* place = take(FocusKeeper_cpp::named(popupOf(x)))) return place;
    }
    for (QQuickItem* x : line)
        for (const auto& [popup, from] : cameFrom_)
            if (popup == x)
                if (QQuickItem* place = take(from)) return place;
    // The next control in Tab's order, or the one before: as they were when
    // the keyboard came (Qt's order from an item already hidden skips ahead),
    // else as they are now.
    for (const bool forward : {true, false}) {
        if (const QPointer<QQuickItem>& near = forward ? next_ : previous_; near != at_ && tabStop(near)) return near;
        if (at_ && at_->window() == &window_)
            if (QQuickItem* near = at_->nextItemInFocusChain(forward); near != at_ && tabStop(near)) return near;
    }
    // The first control of the nearest item around it still shown.
    for (QQuickItem* x : line)
        if (x != at_)
            if (QQuickItem* place = target(x)) return place;
    return nullptr;
}

void FocusKeeper::cameBack() {
    if (!usable(disabled_)) return;
    QQuickItem* now = window_.activeFocusItem();
    if (now == placedAt_ || restsOnNothing(now)) disabled_->forceActiveFocus(KitLastInput::reason());
    disconnect(waiting_);
    disabled_ = nullptr;
    placedAt_ = nullptr;
}

}  // namespace corvane::app
