#include "FocusKeeper.hpp"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QQuickWindow>
#include <QtQml/qqml.h>

#include <algorithm>

#include "KeyboardReach.hpp"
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

// Whether a Shortcut of the window, enabled, names the key pressed: a key
// sequence of that one key, given as text or as a standard key.
bool names(const QObject& shortcut, QKeyCombination pressed) {
    if (!shortcut.property("enabled").toBool() || shortcut.property("context").toInt() != Qt::WindowShortcut)
        return false;
    QVariantList given = shortcut.property("sequences").toList();
    given.append(shortcut.property("sequence"));
    for (const QVariant& sequence : given) {
        const QList<QKeySequence> keys = sequence.typeId() == QMetaType::Int
                                             ? QKeySequence::keyBindings(QKeySequence::StandardKey(sequence.toInt()))
                                             : QList<QKeySequence>{QKeySequence::fromString(sequence.toString())};
        for (const QKeySequence& one : keys)
            if (one.count() == 1 && one[0] == pressed) return true;
    }
    return false;
}

FocusKeeper* keeperOf(const QQuickWindow& window) {
    return window.findChild<FocusKeeper*>(QString(), Qt::FindDirectChildrenOnly);
}

// Scrolls every scrolling area the item lies in, nearest first, as little as
// it takes to show it whole with room around it, or its top when it is
// taller than the area and does not fill it already; the areas around see
// only what an inner one shows of it. After a click, what shows at all is
// left where it is: the person clicked what they see, and a text being
// selected must not move under the pointer.
void bringIntoSight(QQuickItem& item, qreal room) {
    if (!KitLastInput::keyWasLast() && partlyInSight(&item)) return;
    QRectF shown = item.mapRectToScene(QRectF(0, 0, item.width(), item.height()));
    for (QQuickItem* area = item.parentItem(); area; area = area->parentItem()) {
        auto* content =
            area->inherits("QQuickFlickable") ? area->property("contentItem").value<QQuickItem*>() : nullptr;
        if (!content || !liesIn(&item, content)) continue;
        const qreal height = area->height();
        const QRectF own = area->mapRectFromScene(shown);
        const qreal contentY = area->property("contentY").toReal();
        qreal y = contentY;
        if (own.height() <= height || own.top() > 0 || own.bottom() < height) {
            const QRectF box = own.adjusted(0, -room, 0, room);
            if (box.bottom() > height) y += box.bottom() - height;
            if (box.top() < 0 || box.height() > height) y = contentY + box.top();
            const qreal originY = area->property("originY").toReal();
            const qreal top = originY - area->property("topMargin").toReal();
            const qreal end =
                originY + area->property("contentHeight").toReal() + area->property("bottomMargin").toReal() - height;
            y = std::clamp(y, top, std::max(top, end));
            if (y != contentY) area->setProperty("contentY", y);
        }
        shown = shown.translated(0, contentY - area->property("contentY").toReal())
                    .intersected(area->mapRectToScene(QRectF(0, 0, area->width(), height)));
    }
}

}  // namespace FocusKeeper_cpp
}  // namespace

QObject* popupOf(const QQuickItem* item) {
    if (!item || !FocusKeeper_cpp::isPopupItem(item)) return nullptr;
    QObject* popup = item->parent();
    return popup && popup->inherits("QQuickPopup") ? popup : nullptr;
}

bool actsOnKeys(const QQuickItem* item) {
    return item && (item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox"));
}

void FocusFallback::setTo(QQuickItem* item) {
    if (to_ == item) return;
    to_ = item;
    emit toChanged();
}

void KitPageKeys::setArea(QQuickItem* area) {
    if (area_ == area) return;
    area_ = area;
    emit areaChanged();
}

bool KitPageKeys::scroll(QQuickItem& area, int key, Qt::KeyboardModifiers modifiers) {
    const auto held = modifiers & ~Qt::KeypadModifier;
    const qreal height = area.height();
    const qreal contentY = area.property("contentY").toReal();
    const qreal originY = area.property("originY").toReal();
    const qreal top = originY - area.property("topMargin").toReal();
    const qreal end = std::max(
        top, originY + area.property("contentHeight").toReal() + area.property("bottomMargin").toReal() - height);
    const qreal page = height * 0.9;
    qreal y = 0;
    if (held == Qt::NoModifier && key == Qt::Key_PageUp) {
        y = contentY - page;
    } else if (held == Qt::NoModifier && key == Qt::Key_PageDown) {
        y = contentY + page;
    } else if (held == Qt::ControlModifier && key == Qt::Key_Home) {
        y = top;
    } else if (held == Qt::ControlModifier && key == Qt::Key_End) {
        y = end;
    } else {
        return false;
    }
    area.setProperty("contentY", std::clamp(y, top, end));
    if (QQuickWindow* window = area.window())
        if (QQuickItem* at = window->activeFocusItem(); at && area.isAncestorOf(at) && !inSight(at))
            FocusKeeper::handOn(*at);
    return true;
}

void FocusKeeper::keep(QQuickWindow& window) {
    if (FocusKeeper_cpp::keeperOf(window)) return;
    new FocusKeeper(window);
}

QQuickItem* FocusKeeper::placedAt(const QQuickWindow& window) {
    const FocusKeeper* keeper = FocusKeeper_cpp::keeperOf(window);
    return keeper && keeper->placed_ && window.activeFocusItem() == keeper->placed_ ? keeper->placed_.data() : nullptr;
}

void FocusKeeper::handOn(QQuickItem& item) {
    FocusKeeper* keeper = item.window() ? FocusKeeper_cpp::keeperOf(*item.window()) : nullptr;
    if (!keeper || keeper->at_ != &item || !item.hasActiveFocus()) return;
    keeper->handingOn_ = true;
    keeper->itemChanged();
}

FocusKeeper::FocusKeeper(QQuickWindow& window) : QObject(&window), window_(window) {
    connect(&window_, &QQuickWindow::activeFocusItemChanged, this, &FocusKeeper::focusMoved);

    window_.installEventFilter(this);
    focusMoved();
}

bool FocusKeeper::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &window_ && event->type() == QEvent::KeyPress) {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        if (tabOn(key) || scrollPage(key) || runWindowKey(key)) return true;
    }
    if (watched == &window_) {
        // As the window gives up the keyboard, what has it and how it came
        // there (its control's ring shows after a key); Qt gives it back
        // as the window is activated again, with a reason of its own.
        if (event->type() == QEvent::FocusOut) {
            leftAt_ = window_.activeFocusItem();
            leftReason_ = leftAt_ ? leftAt_->property("focusReason") : QVariant();
        } else if (event->type() == QEvent::FocusIn) {
            QMetaObject::invokeMethod(this, &FocusKeeper::activated, Qt::QueuedConnection);
        }
    }
    return QObject::eventFilter(watched, event);
}

void FocusKeeper::activated() {
    QQuickItem* now = window_.activeFocusItem();
    if (now && now == leftAt_ && leftReason_.isValid() && now->property("focusReason") != leftReason_)
        now->setProperty("focusReason", leftReason_);
}

bool FocusKeeper::tabOn(const QKeyEvent& key) {
    // Qt lets Tab go on from an item Tab does not stop at only from the
    // nearest stop around it, else from the window's start or end; a
    // popover or a sheet goes round its own controls.
    QQuickItem* at = window_.activeFocusItem();
    if (!at || at != placed_ || at->activeFocusOnTab() || FocusKeeper_cpp::popupAround(at)) return false;
    for (QQuickItem* up = at->parentItem(); up && up != window_.contentItem(); up = up->parentItem())
        if (up->activeFocusOnTab()) return false;
    if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
    const bool back =
        key.key() == Qt::Key_Backtab || (key.key() == Qt::Key_Tab && key.modifiers().testFlag(Qt::ShiftModifier));
    if (!back && key.key() != Qt::Key_Tab) return false;
    QQuickItem* next = at->nextItemInFocusChain(!back);
    if (!next || next == at) return false;
    next->forceActiveFocus(back ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    return true;
}

bool FocusKeeper::scrollPage(const QKeyEvent& key) {
    for (QQuickItem* item = window_.activeFocusItem(); item; item = item->parentItem()) {
        // A popover's or a sheet's keys are its own.
        if (FocusKeeper_cpp::isPopupItem(item)) return false;
        auto* keys = qobject_cast<KitPageKeys*>(qmlAttachedPropertiesObject<KitPageKeys>(item, false));
        if (QQuickItem* area = keys ? keys->area() : nullptr)
            return area->isVisible() && KitPageKeys::scroll(*area, key.key(), key.modifiers());
    }
    return false;
}

bool FocusKeeper::runWindowKey(const QKeyEvent& key) {
    // Escape is an open popover's own: it closes it.
    if (key.matches(QKeySequence::Cancel)) return false;
    QQuickItem* overlay = nullptr;
    for (QQuickItem* child : window_.contentItem()->childItems())
        if (child->inherits("QQuickOverlay")) overlay = child;
    bool popoverOpen = false;
    for (QQuickItem* item : overlay ? overlay->childItems() : QList<QQuickItem*>()) {
        QObject* popup = popupOf(item);
        if (!popup || !item->isVisible()) continue;
        // A modal sheet holds every key until it is answered.
        if (popup->property("modal").toBool()) return false;
        popoverOpen = popoverOpen || !popup->inherits("QQuickToolTip");
    }
    if (!popoverOpen) return false;
    const QKeyCombination pressed(key.modifiers() & ~Qt::KeypadModifier, Qt::Key(key.key()));
    std::vector<QObject*> named;
    std::vector<QQuickItem*> todo{window_.contentItem()};
    while (!todo.empty()) {
        QQuickItem* item = todo.back();
        todo.pop_back();
        if (item == overlay) continue;
        for (QObject* child : item->children())
            if (child->inherits("QQuickShortcut") && FocusKeeper_cpp::names(*child, pressed)) named.push_back(child);
        const QList<QQuickItem*> inside = item->childItems();
        todo.insert(todo.end(), inside.begin(), inside.end());
    }
    if (named.empty()) return false;
    // An item that takes the key as its own (a field its editing keys)
    // keeps it, as it would with no popover open.
    if (QObject* focus = window_.focusObject()) {
        QKeyEvent asked(QEvent::ShortcutOverride, key.key(), key.modifiers(), key.text());
        asked.ignore();
        QCoreApplication::sendEvent(focus, &asked);
        if (asked.isAccepted()) return false;
    }
    QMetaObject::invokeMethod(named.front(), named.size() == 1 ? "activated" : "activatedAmbiguously");
    return true;
}

bool FocusKeeper::usable(const QQuickItem* item) const {
    return item && item->window() == &window_ && item->isVisible() && item->isEnabled();
}

bool FocusKeeper::restsOnNothing(const QQuickItem* item) const {
    if (!item || item == window_.contentItem()) return true;
    // The scope Qt put the keyboard in when the item it followed went.
    return !item->activeFocusOnTab() &&
           std::any_of(around_.begin(), around_.end(), [item](const auto& up) { return up == item; });
}

bool FocusKeeper::lost() const {
    if (handingOn_ || !usable(at_)) return true;
    QQuickItem* now = window_.activeFocusItem();
    return now && now != at_ && restsOnNothing(now);
}

void FocusKeeper::focusMoved() {
    if (moving_) return;
    QQuickItem* now = window_.activeFocusItem();
    // The window gave the keyboard up: it keeps it where it was.
    if (!now) return;
    if (!restsOnNothing(now)) {
        if (now != at_) follow(now);
        FocusKeeper_cpp::bringIntoSight(*now, ringRoom);
        return;
    }
    if (following_) itemChanged();
}

QQuickItem* FocusKeeper::enteredFrom(const QQuickItem* container) const {
    for (const auto& [in, from] : enteredFrom_)
        if (in == container) return from;
    return nullptr;
}

void FocusKeeper::follow(QQuickItem* item) {
    for (const auto& c : watched_) disconnect(c);
    watched_.clear();
    const QPointer<QQuickItem> before = at_;
    at_ = item;
    following_ = true;
    around_.clear();
    // What the keyboard comes into here, it came into from where it was;
    // what it stays in, it came into as it did before.
    std::vector<std::pair<QPointer<QQuickItem>, QPointer<QQuickItem>>> entered;
    for (QQuickItem* up : FocusKeeper_cpp::lineage(item)) {
        if (up != item) around_.emplace_back(up);
        const auto known = std::find_if(enteredFrom_.begin(), enteredFrom_.end(),
                                        [up](const auto& entry) { return entry.first == up; });
        entered.emplace_back(up, known != enteredFrom_.end() ? known->second : before);
    }
    enteredFrom_ = std::move(entered);
    watched_ = {connect(item, &QQuickItem::visibleChanged, this, &FocusKeeper::itemChanged),
                connect(item, &QQuickItem::enabledChanged, this, &FocusKeeper::itemChanged),
                connect(item, &QQuickItem::windowChanged, this, &FocusKeeper::itemChanged),
                connect(item, &QObject::destroyed, this, &FocusKeeper::itemChanged),
                connect(item, &QQuickItem::heightChanged, this, &FocusKeeper::grew)};
    // A popover or a sheet that takes the keyboard meanwhile gives it back
    // where it was placed: the place disabled may still take it back.
    if (item != placedAt_ && !FocusKeeper_cpp::popupAround(item)) {
        disconnect(waiting_);
        disabled_ = nullptr;
        placedAt_ = nullptr;
    }
}

void FocusKeeper::grew() {
    if (std::exchange(growing_, true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            growing_ = false;
            if (!at_ || !at_->hasActiveFocus() || !KitLastInput::keyWasLast()) return;
            // The layouts around it follow first: they lay out at the next
            // frame otherwise, and a field they hold seems no bigger.
            for (QQuickItem* up = at_->parentItem(); up; up = up->parentItem()) up->ensurePolished();
            FocusKeeper_cpp::bringIntoSight(*at_, ringRoom);
        },
        Qt::QueuedConnection);
}

void FocusKeeper::itemChanged() {
    if (pending_ || !lost()) return;
    // Once the change has settled: a view may hide one control and show
    // another in its place, or place the keyboard itself.
    pending_ = true;
    QMetaObject::invokeMethod(this, &FocusKeeper::settle, Qt::QueuedConnection);
}

void FocusKeeper::settle() {
    pending_ = false;
    const bool handing = std::exchange(handingOn_, false);
    if (!following_ || !(handing || lost())) return;
    const QPointer<QQuickItem> left = at_;
    QQuickItem* now = window_.activeFocusItem();
    moving_ = true;
    if (left) {
        // It forgets the keyboard, and so do the items it lies in up to its
        // popover or sheet, which otherwise hands it back on opening again;
        // one scrolled out of sight too, or the list it lies in hands it
        // back as it takes the keyboard.
        QQuickItem* popup = FocusKeeper_cpp::popupAround(left);
        for (QQuickItem* i = left; i && i != popup; i = popup ? i->parentItem() : nullptr)
            if (i->hasFocus()) i->setFocus(false);
    }
    moving_ = false;
    if (!handing && now && now != left && !restsOnNothing(now)) {
        follow(now);
        FocusKeeper_cpp::bringIntoSight(*now, ringRoom);
        return;
    }
    QQuickItem* awaited = nullptr;
    QQuickItem* place = placeFor(awaited);
    if (!handing && onlyDisabled(left) && !actsOnKeys(left)) awaited = left;
    moving_ = true;
    if (place) place->forceActiveFocus(KitLastInput::reason());
    moving_ = false;
    // A place that is a scope hands the keyboard on inside it; a window
    // without the keyboard has it there once it is activated.
    QQuickItem* landed = window_.activeFocusItem();
    if (!landed) landed = place;
    if (place && landed && landed != window_.contentItem()) {
        follow(landed);
        placed_ = landed;
        FocusKeeper_cpp::bringIntoSight(*landed, ringRoom);
    } else {
        following_ = false;
    }
    // A place only disabled gets the keyboard once enabled again, from
    // where it was placed or, with nowhere to place it, from nothing.
    if (awaited && (!place || landed == place)) {
        disconnect(waiting_);
        disabled_ = awaited;
        placedAt_ = place ? landed : nullptr;
        waiting_ = connect(awaited, &QQuickItem::enabledChanged, this, &FocusKeeper::cameBack);
    }
}

bool FocusKeeper::onlyDisabled(const QQuickItem* item) const {
    return item && item->window() == &window_ && item->isVisible() && !item->isEnabled();
}

std::vector<QQuickItem*> FocusKeeper::line() const {
    // Where it lies, or, once it is out of the window (a list let it go, to
    // be destroyed later; a popover closed), where it lay.
    if (at_ && at_->window() == &window_) return FocusKeeper_cpp::lineage(at_);
    std::vector<QQuickItem*> out;
    if (at_) out.push_back(at_);
    for (const auto& up : around_)
        if (up) out.push_back(up);
    return out;
}

QQuickItem* FocusKeeper::placeFor(QQuickItem*& awaited) const {
    // A place the keyboard may go: shown and enabled, and acting on nothing
    // unless the keyboard goes back to it. The first place that acts on
    // nothing and is only disabled for now is awaited.
    auto take = [this, &awaited](QQuickItem* place, bool back) -> QQuickItem* {
        if (!place || place == at_ || place == window_.contentItem()) return nullptr;
        const bool acts = actsOnKeys(place);
        if (acts && !back) return nullptr;
        if (!awaited && !acts && onlyDisabled(place)) awaited = place;
        return usable(place) ? place : nullptr;
    };
    // The place an item names: back where the keyboard came into it from,
    // or any place that acts on nothing.
    auto namedBy = [this, &take](QQuickItem* item) {
        QQuickItem* to = FocusKeeper_cpp::named(item);
        return take(to, to && to == enteredFrom(item));
    };
    // The items passed on the way out since the last popover.
    std::vector<QQuickItem*> passed;
    std::vector<QQuickItem*> way = line();
    bool fromElsewhere = false;
    for (size_t i = 0; i < way.size(); ++i) {
        QQuickItem* x = way[i];
        if (!FocusKeeper_cpp::isPopupItem(x)) {
            passed.push_back(x);
            continue;
        }
        if (usable(x)) {
            // Open: it keeps the keyboard, on a place named in it that acts
            // on nothing.
            for (QQuickItem* p : passed)
                if (QQuickItem* place = take(FocusKeeper_cpp::named(p), false);
                    place && FocusKeeper_cpp::liesIn(place, x))
                    return place;
            return x;
        }
        // Closed: to the place it names, else back where it was before it
        // opened; where that went meanwhile (a field disabled as its
        // question runs), where the keyboard goes from there.
        QQuickItem* named = FocusKeeper_cpp::named(popupOf(x));
        if (QQuickItem* place = take(named, true)) return place;
        QQuickItem* from = enteredFrom(x);
        if (QQuickItem* place = take(from, true)) return place;
        passed.clear();
        for (QQuickItem* went : {from, named})
            if (went && went != at_ && went->window() == &window_ && !std::exchange(fromElsewhere, true)) {
                way = FocusKeeper_cpp::lineage(went);
                i = size_t(-1);
            }
    }
    for (QQuickItem* p : passed)
        if (QQuickItem* place = namedBy(p)) return place;
    // It waits where it was, on the nearest item around that shows whole.
    for (QQuickItem* p : passed)
        if (p != at_ && usable(p) && p != window_.contentItem() && !p->inherits("QQuickOverlay") && !actsOnKeys(p) &&
            wholeInSight(p))
            return p;
    return nullptr;
}

void FocusKeeper::cameBack() {
    if (!usable(disabled_)) return;
    QQuickItem* now = window_.activeFocusItem();
    if (!now || now == placedAt_ || restsOnNothing(now)) disabled_->forceActiveFocus(KitLastInput::reason());
    disconnect(waiting_);
    disabled_ = nullptr;
    placedAt_ = nullptr;
}

}  // namespace corvane::app
