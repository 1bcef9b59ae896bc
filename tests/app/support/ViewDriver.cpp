#include "ViewDriver.hpp"

#include "Kit/FocusKeeper.hpp"
#include "Kit/KeyboardReach.hpp"

#include <QAccessible>
#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QKeySequence>
#include <QQuickWindow>
#include <QStyleHints>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>

#include <gtest/gtest.h>

// The window system's own entry points, which QtGui exports for tests: an
// event given here is delivered as if the platform had sent it.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, const QPointF& local, const QPointF& global,
                                      Qt::MouseButtons state, Qt::MouseButton button, QEvent::Type type,
                                      Qt::KeyboardModifiers mods, int timestamp);
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* w, QEvent::Type t, int k, Qt::KeyboardModifiers mods, const QString& text,
                                    bool autorep, ushort count);
QT_END_NAMESPACE

namespace corvane::app::test {

namespace {
namespace ViewDriver_cpp {

// Whether Shift+Tab, as X delivers it, matches more than one enabled
// shortcut of the window: one for "Shift+Tab" and one for "Backtab" (or one
// shortcut with both).
bool ambiguousOnX(QQuickWindow& window) {
    const QKeySequence readings[] = {QKeySequence(QStringLiteral("Shift+Tab")),
                                     QKeySequence(QStringLiteral("Backtab"))};
    // The window's items, and the objects each holds (a shortcut is no item).
    QList<QObject*> objects;
    std::function<void(QQuickItem*)> collect = [&](QQuickItem* item) {
        objects += item->children();
        for (QQuickItem* child : item->childItems()) collect(child);
    };
    collect(window.contentItem());
    int matches = 0;
    for (QObject* object : objects) {
        if (!object->inherits("QQuickShortcut") || !object->property("enabled").toBool()) continue;
        QVariantList sequences = object->property("sequences").toList();
        sequences.append(object->property("sequence"));
        for (const QVariant& sequence : sequences) {
            const QKeySequence keys = sequence.typeId() == QMetaType::QKeySequence ? sequence.value<QKeySequence>()
                                                                                   : QKeySequence(sequence.toString());
            for (const QKeySequence& reading : readings) matches += keys == reading ? 1 : 0;
        }
    }
    return matches > 1;
}

// Event times, in milliseconds: each event a little after the one before,
// and a release well before the next press, so that no two clicks make a
// double click.
int eventTime(int step) {
    static int now = 1000;
    now += step;
    return now;
}

// How far inside an edge a click at that edge lands.
constexpr double edgeInset = 2;

bool isTextElement(const QObject* o) {
    return o->inherits("QQuickText") || o->inherits("QQuickTextEdit") || o->inherits("QQuickTextInput");
}

// The children of item in the order they are painted: by z, then in order.
QList<QQuickItem*> paintOrder(QQuickItem* item) {
    QList<QQuickItem*> children = item->childItems();
    std::stable_sort(children.begin(), children.end(), [](QQuickItem* a, QQuickItem* b) { return a->z() < b->z(); });
    return children;
}

// Whether the item itself puts something on screen (not its children).
bool draws(QQuickItem* item) {
    if (!(item->flags() & QQuickItem::ItemHasContents)) return false;
    if (item->width() <= 0 || item->height() <= 0) return false;
    if (item->inherits("QQuickRectangle")) {
        const bool fill = item->property("color").value<QColor>().alpha() > 0;
        const auto* pen = item->property("border").value<QObject*>();
        const bool border =
            pen && pen->property("width").toReal() > 0 && pen->property("color").value<QColor>().alpha() > 0;
        return fill || border;
    }
    if (isTextElement(item)) {
        const QVariant shown = item->property("displayText");
        return !(shown.isValid() ? shown.toString() : item->property("text").toString()).isEmpty();
    }
    return true;
}

QRectF sceneRect(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// What an item draws on, in window coordinates: its bounds, less the soft
// shadow a card paints around its face.
QRectF drawnRect(QQuickItem* item) {
    const QRectF bounds = sceneRect(item);
    if (!item->inherits("corvane::app::NeuCardItem")) return bounds;
    const double m = item->property("margin").toDouble();
    return bounds.adjusted(m, m, -m, -m);
}

// The window's area, cut by every clipping ancestor of item (not item itself).
QRectF clipAbove(QQuickItem* item) {
    QRectF clip;
    if (QQuickWindow* w = item->window()) clip = QRectF(0, 0, w->width(), w->height());
    for (QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
        if (up->clip()) clip = clip.isNull() ? sceneRect(up) : clip.intersected(sceneRect(up));
    }
    return clip;
}

void unite(QQuickItem* item, QRectF clip, QRectF& box) {
    if (!item->isVisible() || item->opacity() <= 0) return;
    const QRectF own = sceneRect(item);
    if (draws(item)) box = box.united(clip.intersected(drawnRect(item)));
    if (item->clip()) clip = clip.intersected(own);
    for (QQuickItem* child : item->childItems()) unite(child, clip, box);
}

bool shown(QQuickItem* item) {
    for (QQuickItem* i = item; i; i = i->parentItem()) {
        if (!i->isVisible() || i->opacity() <= 0) return false;
    }
    return true;
}

void gather(QQuickItem* item, std::vector<QQuickItem*>& out) {
    out.push_back(item);
    for (QQuickItem* child : item->childItems()) gather(child, out);
}

bool isAncestor(const QQuickItem* up, const QQuickItem* item) {
    for (const QQuickItem* i = item ? item->parentItem() : nullptr; i; i = i->parentItem()) {
        if (i == up) return true;
    }
    return false;
}

bool within(const QQuickItem* item, const QQuickItem* root) { return item == root || isAncestor(root, item); }

// The painting order of every item in the window, as a number each.
std::map<const QQuickItem*, int> paintIndex(QQuickItem* root) {
    std::map<const QQuickItem*, int> index;
    std::function<void(QQuickItem*)> visit = [&](QQuickItem* item) {
        index[item] = int(index.size());
        for (QQuickItem* child : paintOrder(item)) visit(child);
    };
    visit(root);
    return index;
}

QQuickItem* topOf(QQuickItem* item) {
    while (item->parentItem()) item = item->parentItem();
    return item;
}

bool isPressed(const ViewDriver::Control& c) {
    if (!c.text) return c.presser->property("pressed").toBool();
    // A text that can only be selected may leave the focus where it was: it
    // shows that it took the press by holding the mouse.
    return c.item->hasActiveFocus() || (c.item->window() && c.item->window()->mouseGrabberItem() == c.item);
}

QObject* tapHandlerOf(QQuickItem* item) {
    for (QObject* child : item->children()) {
        if (child->inherits("QQuickTapHandler") && child->property("enabled").toBool()) return child;
    }
    return nullptr;
}

QString at(QPointF p) { return QStringLiteral("(%1, %2)").arg(p.x()).arg(p.y()); }

// Whether anything under root could take the keyboard: a shown, enabled
// stop of Tab's round. Without one, the keyboard resting on no control is
// nobody's fault.
bool holdsAStop(QQuickItem* root) {
    std::vector<QQuickItem*> all;
    gather(root, all);
    return std::any_of(all.begin(), all.end(),
                       [](QQuickItem* i) { return i->activeFocusOnTab() && i->isEnabled() && shown(i); });
}

// Whether the keyboard, resting on item, rests where a person can use it: a
// control, a stop of Tab's round (a list, a row), an item a screen reader
// names as something to press, or a popover or a sheet that holds the
// keyboard as it opens.
bool restingPlace(QQuickItem* item) {
    if (item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox") || item->activeFocusOnTab() ||
        item->inherits("QQuickPopupItem") || item->inherits("QQuickTextEdit") || item->inherits("QQuickTextInput"))
        return true;
    if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(item)) {
        switch (a->role()) {
            case QAccessible::Button:
            case QAccessible::CheckBox:
            case QAccessible::RadioButton:
            case QAccessible::PageTab:
            case QAccessible::ListItem:
            case QAccessible::Link:
            case QAccessible::EditableText:
                return true;
            default:
                break;
        }
    }
    std::vector<QQuickItem*> inside;
    gather(item, inside);
    return std::any_of(inside.begin(), inside.end(),
                       [](QQuickItem* i) { return i->objectName().endsWith(QLatin1String(".sheet")) && shown(i); });
}

}  // namespace ViewDriver_cpp
}  // namespace

std::vector<QQuickItem*> allItems(QQuickItem* root) {
    std::vector<QQuickItem*> out;
    if (root) ViewDriver_cpp::gather(root, out);
    return out;
}

ViewDriver::ViewDriver(QQuickWindow& window) : window_(window) {
    window_.show();
    window_.requestActivate();
    QElapsedTimer waited;
    waited.start();
    while (QGuiApplication::focusWindow() != &window_ && waited.elapsed() < 2000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(QGuiApplication::focusWindow(), &window_) << "the window never took the keyboard focus";
    frame();
}

QQuickItem* ViewDriver::find(const QString& name) const {
    for (QQuickItem* item : allItems(window_.contentItem())) {
        if (item->objectName() == name && ViewDriver_cpp::shown(item)) return item;
    }
    return nullptr;
}

QQuickItem* ViewDriver::need(const QString& name) const {
    QQuickItem* item = find(name);
    EXPECT_TRUE(item) << "no shown item named " << name.toStdString();
    return item;
}

bool ViewDriver::click(const QString& name, Spot spot) { return click(need(name), spot); }

bool ViewDriver::click(QQuickItem* item, Spot spot) {
    if (!item || !ViewDriver_cpp::shown(item)) return false;
    const QRectF box = visibleBox(item);
    if (box.isEmpty()) return false;
    const QPointF at = spotOf(box, spot);
    // Named now: the click may destroy it.
    const QString what = QStringLiteral("a click on ") + describe(item);
    const KeyboardPlace before = keyboardPlace();
    press(at);
    release(at);
    keyboardRests(what, before, false);
    return true;
}

void ViewDriver::clickAt(QPointF at) {
    const KeyboardPlace before = keyboardPlace();
    press(at);
    release(at);
    keyboardRests(QStringLiteral("a click at ") + ViewDriver_cpp::at(at), before, false);
}

void ViewDriver::press(QPointF at) {
    buttons_ = Qt::LeftButton;
    qt_handleMouseEvent(&window_, at, window_.mapToGlobal(at), buttons_, Qt::LeftButton, QEvent::MouseButtonPress,
                        Qt::NoModifier, ViewDriver_cpp::eventTime(10));
    QCoreApplication::processEvents();
}

void ViewDriver::move(QPointF at) {
    qt_handleMouseEvent(&window_, at, window_.mapToGlobal(at), buttons_, Qt::NoButton, QEvent::MouseMove,
                        Qt::NoModifier, ViewDriver_cpp::eventTime(10));
    QCoreApplication::processEvents();
}

void ViewDriver::release(QPointF at) {
    buttons_ = Qt::NoButton;
    qt_handleMouseEvent(&window_, at, window_.mapToGlobal(at), buttons_, Qt::LeftButton, QEvent::MouseButtonRelease,
                        Qt::NoModifier, ViewDriver_cpp::eventTime(10));
    ViewDriver_cpp::eventTime(1000);
    QCoreApplication::processEvents();
}

void ViewDriver::wheel(QPointF at, int steps) {
    const QPoint angle(0, 120 * steps);
    QWheelEvent event(at, window_.mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    // A turn some time after the last event: a list takes turns that come at
    // no time at all for one, and ignores them.
    event.setTimestamp(ViewDriver_cpp::eventTime(200));
    QCoreApplication::sendEvent(&window_, &event);
    QCoreApplication::processEvents();
}

void ViewDriver::drag(QPointF from, QPointF to) {
    constexpr int steps = 10;
    press(from);
    for (int i = 1; i <= steps; ++i) move(from + (to - from) * (double(i) / steps));
    // Held still a moment before letting go: a drag, not a flick.
    ViewDriver_cpp::eventTime(300);
    move(to);
    release(to);
}

void ViewDriver::flick(QPointF from, QPointF to) {
    // Event times step by 10 ms, so the view sees a quick movement.
    constexpr int steps = 6;
    press(from);
    for (int i = 1; i <= steps; ++i) move(from + (to - from) * (double(i) / steps));
    release(to);
}

void ViewDriver::key(int key, Qt::KeyboardModifiers modifiers, QString text) {
    // What the keyboard types with these keys, as the window system says.
    if (text.isEmpty() && !(modifiers & Qt::ControlModifier)) {
        switch (key) {
            case Qt::Key_Tab:
                text = QStringLiteral("\t");
                break;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                text = QStringLiteral("\r");
                break;
            case Qt::Key_Space:
                text = QStringLiteral(" ");
                break;
            case Qt::Key_Escape:
                text = QStringLiteral("\x1b");
                break;
            default:
                break;
        }
    }
    if (key == Qt::Key_Backtab && ViewDriver_cpp::ambiguousOnX(window_)) {
        // X's keymap reads Shift+Tab as both "Shift+Tab" and "Backtab", and
        // Qt matches shortcuts against each reading: with a shortcut for
        // each, the key is ambiguous there, and nothing takes it. The
        // offscreen platform has the one reading, so it is not sent at all.
        QCoreApplication::processEvents();
        return;
    }
    const KeyboardPlace before = keyboardPlace();
    qt_handleKeyEvent(&window_, QEvent::KeyPress, key, modifiers, text, false, 1);
    qt_handleKeyEvent(&window_, QEvent::KeyRelease, key, modifiers, text, false, 1);
    QCoreApplication::processEvents();
    keyboardRests(QKeySequence(QKeyCombination(modifiers, Qt::Key(key))).toString(), before, true);
}

ViewDriver::KeyboardPlace ViewDriver::keyboardPlace() const {
    QQuickItem* at = window_.activeFocusItem();
    if (!at || at == window_.contentItem() || !ViewDriver_cpp::restingPlace(at)) return {at, std::nullopt};
    return {at, describe(at)};
}

std::optional<QString> ViewDriver::keyboardFault(const KeyboardPlace& before, bool byKey) const {
    if (!window_.isVisible() || QGuiApplication::focusWindow() != &window_) return std::nullopt;
    QQuickItem* at = window_.activeFocusItem();
    if (!at || at == window_.contentItem()) {
        if (before.control && ViewDriver_cpp::holdsAStop(window_.contentItem()))
            return QStringLiteral("on nothing (it was on %1)").arg(*before.control);
        return std::nullopt;
    }
    if (!ViewDriver_cpp::shown(at)) return QStringLiteral("on %1, which is hidden").arg(describe(at));
    if (!at->isEnabled()) return QStringLiteral("on %1, which is disabled").arg(describe(at));
    if (byKey && !inSight(at))
        return QStringLiteral("on %1, which lies outside its list's visible area").arg(describe(at));
    // Where the window's focus keeper makes it wait, acting on nothing.
    if (!ViewDriver_cpp::restingPlace(at) && at != FocusKeeper::placedAt(window_) &&
        (before.control || at != before.item) && ViewDriver_cpp::holdsAStop(window_.contentItem()))
        return QStringLiteral("on %1, which is no control").arg(describe(at));
    return std::nullopt;
}

void ViewDriver::keyboardRests(const QString& after, const KeyboardPlace& before, bool byKey) {
    // What the key or the click set going, queued for later in the same
    // turn (a view's Qt.callLater, the focus keeper), runs first.
    for (int round = 0; round < 4; ++round) QCoreApplication::processEvents();
    if (const auto fault = keyboardFault(before, byKey))
        ADD_FAILURE() << "after " << after.toStdString() << " the keyboard rests " << fault->toStdString();
}

void ViewDriver::type(const QString& text) {
    for (QChar c : text) {
        const QChar upper = c.toUpper();
        const int code = c == QLatin1Char('\n')   ? int(Qt::Key_Return)
                         : upper.unicode() < 0x80 ? int(upper.unicode())
                                                  : int(Qt::Key_unknown);
        key(code, c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier, QString(c));
    }
}

QImage ViewDriver::shotOf(QQuickItem* item) {
    frame();
    const QImage shot = window_.grabWindow();
    const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const double scale = shot.devicePixelRatio();
    return shot.copy(QRectF(box.topLeft() * scale, box.size() * scale).toAlignedRect());
}

bool ViewDriver::frame() {
    QEventLoop loop;
    bool drawn = false;
    auto connection = QObject::connect(&window_, &QQuickWindow::frameSwapped, &loop, [&] {
        drawn = true;
        loop.quit();
    });
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    window_.update();
    loop.exec();
    QObject::disconnect(connection);
    QCoreApplication::processEvents();
    EXPECT_TRUE(drawn) << "the window drew no frame within 2 s";
    return drawn;
}

QPointF ViewDriver::spotOf(const QRectF& box, Spot spot) {
    const QPointF middle = box.center();
    QPointF at = middle;
    switch (spot) {
        case Middle:
            break;
        case Left:
            at = {box.left() + ViewDriver_cpp::edgeInset, middle.y()};
            break;
        case Right:
            at = {box.right() - ViewDriver_cpp::edgeInset, middle.y()};
            break;
        case Top:
            at = {middle.x(), box.top() + ViewDriver_cpp::edgeInset};
            break;
        case Bottom:
            at = {middle.x(), box.bottom() - ViewDriver_cpp::edgeInset};
            break;
    }
    // Events carry whole pixels: the pixel the point lies in.
    return {std::floor(at.x()), std::floor(at.y())};
}

const char* ViewDriver::spotName(Spot spot) {
    switch (spot) {
        case Middle:
            return "middle";
        case Left:
            return "left edge";
        case Right:
            return "right edge";
        case Top:
            return "top edge";
        case Bottom:
            return "bottom edge";
    }
    return "?";
}

QRectF ViewDriver::visibleBox(QQuickItem* item) {
    if (!item || !ViewDriver_cpp::shown(item)) return {};
    QRectF box;
    const QRectF clip = ViewDriver_cpp::clipAbove(item);
    ViewDriver_cpp::unite(item, clip, box);
    if (box.isEmpty()) box = clip.intersected(ViewDriver_cpp::sceneRect(item));
    return box;
}

std::optional<ViewDriver::Control> ViewDriver::controlOf(QQuickItem* item) {
    Control c;
    c.item = item;
    if (item->inherits("QQuickAbstractButton") || item->inherits("QQuickComboBox") ||
        item->inherits("QQuickScrollBar") || item->inherits("QQuickMouseArea")) {
        c.presser = item;
    } else if (QObject* handler = ViewDriver_cpp::tapHandlerOf(item)) {
        c.presser = handler;
    } else if ((item->inherits("QQuickTextEdit") || item->inherits("QQuickTextInput")) &&
               (!item->property("readOnly").toBool() || item->property("selectByMouse").toBool())) {
        c.presser = item;
        c.text = true;
    } else {
        return std::nullopt;
    }
    return c;
}

std::vector<ViewDriver::Control> ViewDriver::controls(QQuickItem* root) {
    std::vector<Control> inPopups, rest;
    for (QQuickItem* item : allItems(root)) {
        if (!ViewDriver_cpp::shown(item) || !item->isEnabled()) continue;
        const std::optional<Control> c = controlOf(item);
        if (!c) continue;
        bool inPopup = false;
        for (QQuickItem* up = item; up; up = up->parentItem()) inPopup = inPopup || up->inherits("QQuickPopupItem");
        (inPopup ? inPopups : rest).push_back(*c);
    }
    inPopups.insert(inPopups.end(), rest.begin(), rest.end());
    return inPopups;
}

QString ViewDriver::describe(QQuickItem* item) {
    if (!item) return QStringLiteral("nothing");
    if (!item->objectName().isEmpty()) return item->objectName();
    QString name;
    if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(item)) name = a->text(QAccessible::Name);
    if (name.isEmpty()) name = item->property("text").toString().left(40);
    QString where;
    for (QQuickItem* up = item->parentItem(); up && where.isEmpty(); up = up->parentItem()) where = up->objectName();
    QString type = QString::fromLatin1(item->metaObject()->className());
    type = type.section(QLatin1String("_QML"), 0, 0);
    return QStringLiteral("%1 \"%2\" in %3").arg(type, name, where.isEmpty() ? QStringLiteral("the window") : where);
}

QQuickItem* ViewDriver::drawnAt(QPointF at) const {
    QQuickItem* top = nullptr;
    std::function<void(QQuickItem*, QRectF)> visit = [&](QQuickItem* item, QRectF clip) {
        if (!item->isVisible() || item->opacity() <= 0) return;
        const QRectF own = ViewDriver_cpp::sceneRect(item);
        if (ViewDriver_cpp::draws(item) && clip.intersected(ViewDriver_cpp::drawnRect(item)).contains(at)) top = item;
        if (item->clip()) clip = clip.intersected(own);
        if (!clip.contains(at)) return;
        for (QQuickItem* child : ViewDriver_cpp::paintOrder(item)) visit(child, clip);
    };
    visit(window_.contentItem(), QRectF(0, 0, window_.width(), window_.height()));
    return top;
}

bool ViewDriver::drawnAbove(QQuickItem* item, QQuickItem* other) {
    if (!item || !other || ViewDriver_cpp::within(item, other) || ViewDriver_cpp::within(other, item)) return false;
    const auto index = ViewDriver_cpp::paintIndex(ViewDriver_cpp::topOf(item));
    const auto a = index.find(item), b = index.find(other);
    return a != index.end() && b != index.end() && a->second > b->second;
}

QPointF ViewDriver::awayFrom(const QRectF& box) const {
    // The corner of the window farthest from the box.
    const QPointF c = box.center();
    return {c.x() < window_.width() / 2.0 ? window_.width() - 1.0 : 0.0,
            c.y() < window_.height() / 2.0 ? window_.height() - 1.0 : 0.0};
}

bool ViewDriver::pressReaches(const Control& control, QPointF at, QString* taker) {
    // A text field shows that it took a press by taking the focus.
    if (window_.contentItem()) window_.contentItem()->forceActiveFocus();
    press(at);
    bool reached = false;
    QString who;
    for (const Control& c : controls(window_.contentItem())) {
        if (!ViewDriver_cpp::isPressed(c)) continue;
        if (ViewDriver_cpp::within(c.item, control.item)) reached = true;
        if (who.isEmpty() || ViewDriver_cpp::within(c.item, control.item)) who = describe(c.item);
    }
    release(awayFrom(visibleBox(control.item)));
    if (taker) *taker = who.isEmpty() ? QStringLiteral("nothing") : who;
    return reached;
}

void ViewDriver::moveAway() { move(QPointF(-40, -40)); }

void ViewDriver::reveal(QQuickItem* item) {
    if (!item) return;
    for (QQuickItem* up = item->parentItem(); up; up = up->parentItem()) {
        if (!up->inherits("QQuickFlickable")) continue;
        const QRectF box = item->mapRectToItem(up, QRectF(0, 0, item->width(), item->height()));
        const double contentY = up->property("contentY").toDouble();
        double moved = contentY;
        if (box.bottom() > up->height()) moved += box.bottom() - up->height();
        if (box.top() < 0 || box.height() > up->height()) moved = contentY + box.top();
        const double top = -up->property("topMargin").toDouble();
        const double bottom =
            up->property("contentHeight").toDouble() + up->property("bottomMargin").toDouble() - up->height();
        up->setProperty("contentY", std::clamp(moved, top, std::max(top, bottom)));
    }
    frame();
}

QStringList ViewDriver::seen() const {
    QStringList out;
    const QRectF windowBox(0, 0, window_.width(), window_.height());
    for (QQuickItem* item : allItems(window_.contentItem())) {
        const bool text = ViewDriver_cpp::isTextElement(item) && ViewDriver_cpp::draws(item);
        const std::optional<Control> control = text ? std::nullopt : controlOf(item);
        if ((!text && !control) || !ViewDriver_cpp::shown(item)) continue;
        bool tip = false;
        for (QQuickItem* up = item; up && !tip; up = up->parentItem()) {
            const QObject* popup = up->parent();
            tip = popup && popup->inherits("QQuickToolTip");
        }
        if (tip) continue;
        const QRectF box = visibleBox(item).intersected(windowBox);
        if (box.width() < 4 || box.height() < 4) continue;
        QQuickItem* top = drawnAt(box.center());
        if (top && drawnAbove(top, item)) continue;
        if (text) {
            const QVariant display = item->property("displayText");
            QString shown = display.isValid() ? display.toString() : item->property("text").toString();
            shown.replace(QLatin1Char('\n'), QLatin1String("\\n"));
            out << QStringLiteral("text: ") + shown;
        } else {
            out << QStringLiteral("control: ") + describe(item) +
                       (item->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
        }
    }
    out.sort();
    return out;
}

void AnimationClock::run(std::chrono::milliseconds time, std::chrono::milliseconds step) {
    const qint64 each = std::max<qint64>(1, step.count());
    for (qint64 left = time.count(); left > 0; left -= each) {
        now_ += std::min(each, left);
        advance();
    }
}

QStringList cutOrUndrawn(QQuickItem* view) {
    QStringList out;
    const QRectF edges = view->mapRectToScene(QRectF(0, 0, view->width(), view->height()));
    for (QQuickItem* item : allItems(view)) {
        if (!ViewDriver_cpp::shown(item) || item->width() <= 0 || item->height() <= 0) continue;
        if (item->inherits("QQuickBusyIndicator")) {
            const auto* drawing = item->property("contentItem").value<QQuickItem*>();
            const double across = drawing ? std::min(drawing->width(), drawing->height()) : 0;
            if (across < 10)
                out << QStringLiteral("%1 draws its spinner %2 px across in %3 × %4")
                           .arg(ViewDriver::describe(item))
                           .arg(across)
                           .arg(item->width())
                           .arg(item->height());
        }
        const bool text = ViewDriver_cpp::isTextElement(item) && ViewDriver_cpp::draws(item);
        if (!text && !ViewDriver::controlOf(item)) continue;
        const QRectF box = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        if (box.left() < edges.left() - 0.5 || box.right() > edges.right() + 0.5)
            out << QStringLiteral("%1 runs from %2 to %3 past a view from %4 to %5")
                       .arg(text ? QStringLiteral("text \"%1\"").arg(item->property("text").toString())
                                 : ViewDriver::describe(item))
                       .arg(box.left())
                       .arg(box.right())
                       .arg(edges.left())
                       .arg(edges.right());
    }
    return out;
}

QStringList narrowRows(QQuickItem* root) {
    QStringList out;
    auto check = [&out](QQuickItem* row, double width, const QString& what) {
        if (!row->isVisible() || row->height() <= 0 || std::abs(row->width() - width) <= 0.5) return;
        out << QStringLiteral("%1 is %2 wide in %3 %4 wide")
                   .arg(ViewDriver::describe(row))
                   .arg(row->width())
                   .arg(what)
                   .arg(width);
    };
    for (QQuickItem* item : allItems(root)) {
        if (!ViewDriver_cpp::shown(item)) continue;
        if (QString::fromLatin1(item->metaObject()->className()).startsWith(QLatin1String("RepeatedColumn_QML"))) {
            for (QQuickItem* row : item->childItems()) check(row, item->width(), QStringLiteral("a column"));
        } else if (item->inherits("QQuickListView")) {
            auto* content = item->property("contentItem").value<QQuickItem*>();
            if (!content) continue;
            const double inner =
                item->width() - item->property("leftMargin").toDouble() - item->property("rightMargin").toDouble();
            for (QQuickItem* row : content->childItems()) check(row, inner, QStringLiteral("a list"));
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// The walks

namespace {
namespace ViewDriver_cpp {

QString boxText(const QRectF& r) {
    return QStringLiteral("%1x%2 at %3").arg(r.width()).arg(r.height()).arg(at(r.topLeft()));
}

bool isModal(QObject* popup) { return popup->property("modal").toBool(); }

// The open popups of the window (not tooltips), topmost last.
std::vector<QObject*> openPopups(QQuickWindow& window) {
    std::vector<QObject*> out;
    for (QQuickItem* item : allItems(window.contentItem())) {
        for (QObject* child : item->children()) {
            if (child->inherits("QQuickPopup") && !child->inherits("QQuickToolTip") &&
                child->property("visible").toBool() && std::find(out.begin(), out.end(), child) == out.end())
                out.push_back(child);
        }
    }
    return out;
}

// The shown sheets that are items of the view, not popups.
std::vector<QQuickItem*> openSheets(QQuickWindow& window) {
    std::vector<QQuickItem*> out;
    for (QQuickItem* item : allItems(window.contentItem())) {
        if (item->objectName().endsWith(QLatin1String(".sheet")) && shown(item)) out.push_back(item);
    }
    return out;
}

QString popupName(QObject* popup) {
    return popup->objectName().isEmpty() ? QString::fromLatin1(popup->metaObject()->className()) : popup->objectName();
}

// How many stops a round of Tab may make at most: every control, and every
// other item that takes the keyboard from Tab.
size_t tabStops(QQuickItem* root) {
    size_t stops = ViewDriver::controls(root).size();
    for (QQuickItem* item : allItems(root))
        if (item->activeFocusOnTab() && shown(item) && !ViewDriver::controlOf(item)) ++stops;
    return stops;
}

QStringList openLayerNames(QQuickWindow& window) {
    QStringList names;
    for (QObject* p : openPopups(window)) names << popupName(p);
    for (QQuickItem* s : openSheets(window)) names << s->objectName();
    return names;
}

}  // namespace ViewDriver_cpp
}  // namespace

QStringList walkClicks(ViewDriver& driver) {
    QStringList faults;
    constexpr ViewDriver::Spot spots[] = {ViewDriver::Middle, ViewDriver::Left, ViewDriver::Right, ViewDriver::Top,
                                          ViewDriver::Bottom};
    for (const ViewDriver::Control& c : ViewDriver::controls(driver.window().contentItem())) {
        // An earlier press may have closed the popover it stood in.
        if (!ViewDriver_cpp::shown(c.item) || !c.item->isEnabled()) continue;
        QRectF box = ViewDriver::visibleBox(c.item);
        if (box.isEmpty()) continue;
        QStringList missed;
        for (ViewDriver::Spot spot : spots) {
            // The last release left the pointer away from the control, maybe
            // over a row that is inset while hovered, which moves what lies
            // below it once a frame lays it out. With the pointer resting on
            // the control and that frame drawn, the box is where a person
            // would press.
            driver.move(ViewDriver::spotOf(box, ViewDriver::Middle));
            driver.frame();
            box = ViewDriver::visibleBox(c.item);
            if (box.isEmpty()) break;
            const QPointF p = ViewDriver::spotOf(box, spot);
            // Something drawn over the control shows there instead.
            if (ViewDriver::drawnAbove(driver.drawnAt(p), c.item)) continue;
            QString taker;
            if (!driver.pressReaches(c, p, &taker)) {
                missed << QStringLiteral("%1 %2 went to %3")
                              .arg(QString::fromLatin1(ViewDriver::spotName(spot)), ViewDriver_cpp::at(p), taker);
            }
        }
        if (!missed.isEmpty()) {
            faults << QStringLiteral("%1, which shows %2: presses at its %3")
                          .arg(ViewDriver::describe(c.item), ViewDriver_cpp::boxText(box), missed.join(", "));
        }
    }
    return faults;
}

QStringList walkEscape(ViewDriver& driver) {
    QStringList faults;
    QQuickWindow& window = driver.window();
    QStringList open = ViewDriver_cpp::openLayerNames(window);
    while (!open.isEmpty()) {
        driver.key(Qt::Key_Escape);
        driver.frame();
        const QStringList now = ViewDriver_cpp::openLayerNames(window);
        if (now.size() >= open.size()) {
            faults << QStringLiteral("Escape leaves %1 open").arg(now.join(", "));
            break;
        }
        open = now;
    }
    return faults;
}

QStringList walkTab(ViewDriver& driver) {
    QStringList faults;
    QQuickWindow& window = driver.window();
    QQuickItem* root = window.contentItem();
    // A sheet, a modal popover or a popover that holds the focus keeps the
    // keyboard to itself.
    // A popover that takes the focus has it, as when its button opened it.
    QQuickItem* modal = nullptr;
    for (QQuickItem* sheet : ViewDriver_cpp::openSheets(window)) modal = sheet;
    for (QObject* p : ViewDriver_cpp::openPopups(window)) {
        // The item the popup draws in holds its content.
        auto* content = p->property("contentItem").value<QQuickItem*>();
        QQuickItem* item = content ? content->parentItem() : nullptr;
        if (!item) continue;
        if (p->property("focus").toBool() && !item->hasActiveFocus()) item->forceActiveFocus();
        if (ViewDriver_cpp::isModal(p) || p->property("focus").toBool()) modal = item;
    }
    auto focused = [&] { return window.activeFocusItem(); };
    auto name = [](QQuickItem* i) { return ViewDriver::describe(i); };

    std::vector<QQuickItem*> round;
    QQuickItem* first = nullptr;
    bool closed = false;
    const size_t limit = ViewDriver_cpp::tabStops(root) + 2;
    for (size_t i = 0; i < limit; ++i) {
        QQuickItem* before = focused();
        const QString textBefore = before ? before->property("text").toString() : QString();
        driver.key(Qt::Key_Tab);
        QQuickItem* now = focused();
        if (!now || now == root) {
            if (!first) return faults;  // nothing here takes the keyboard focus
            faults << QStringLiteral("Tab leaves the controls after %1").arg(name(before));
            break;
        }
        if (now == before && first && before->property("text").toString() != textBefore) {
            faults << QStringLiteral("Tab types into %1 instead of moving on").arg(name(now));
            break;
        }
        if (now == first) {
            closed = true;
            break;
        }
        if (now == before && first) {
            faults << QStringLiteral("Tab stays at %1").arg(name(now));
            break;
        }
        if (!first) first = now;
        if (std::find(round.begin(), round.end(), now) != round.end()) {
            faults << QStringLiteral("Tab comes back to %1 before the round is over").arg(name(now));
            break;
        }
        if (!ViewDriver_cpp::shown(now) || !now->isEnabled())
            faults << QStringLiteral("Tab stops at %1, not shown").arg(name(now));
        else if (!inSight(now))
            faults << QStringLiteral("Tab stops at %1, outside its list's visible area").arg(name(now));
        if (modal && !ViewDriver_cpp::within(now, modal))
            faults << QStringLiteral("Tab leaves the sheet for %1").arg(name(now));
        round.push_back(now);
    }
    if (!closed) {
        if (faults.isEmpty()) faults << QStringLiteral("Tab does not come back to %1").arg(name(first));
        return faults;
    }
    // Every control the keyboard must reach (KeyboardReach.hpp), inside the
    // sheet or popover that holds the keyboard while one is open.
    for (QQuickItem* c : keyboardControls(root)) {
        if (modal && !ViewDriver_cpp::within(c, modal)) continue;
        if (reachedBy(c, round)) continue;
        faults << (ViewDriver_cpp::isTextElement(c) ? QStringLiteral("Tab never reaches the text field %1")
                                                    : QStringLiteral("Tab never reaches %1, which takes a click"))
                      .arg(name(c));
    }
    // Backwards: the same stops in the other order.
    for (auto it = round.rbegin(); it != round.rend(); ++it) {
        driver.key(Qt::Key_Backtab, Qt::ShiftModifier);
        if (focused() != *it) {
            faults << QStringLiteral("Shift+Tab goes to %1 where %2 was expected").arg(name(focused()), name(*it));
            break;
        }
    }
    return faults;
}

QStringList walkFocusShows(ViewDriver& driver) {
    QStringList faults;
    QQuickWindow& window = driver.window();
    // What each picture shows must not hang on when it is taken: the
    // animations run to their end before it, and a text cursor does not
    // blink.
    AnimationClock animations;
    QStyleHints* hints = QGuiApplication::styleHints();
    const int flash = hints->cursorFlashTime();
    hints->setCursorFlashTime(0);
    auto settled = [&] {
        driver.frame();
        animations.run(std::chrono::milliseconds(1000));
        driver.frame();
        return window.grabWindow();
    };
    driver.moveAway();
    QImage previous = settled();
    QQuickItem* first = nullptr;
    const size_t limit = ViewDriver_cpp::tabStops(window.contentItem()) + 2;
    for (size_t i = 0; i < limit; ++i) {
        driver.key(Qt::Key_Tab);
        driver.frame();
        QQuickItem* now = window.activeFocusItem();
        if (!now || now == window.contentItem() || now == first) break;
        if (!first) first = now;
        // A popover that holds the keyboard itself, before Tab reaches its
        // controls, is no control to show it.
        if (now->inherits("QQuickPopupItem")) continue;
        const QRectF shows = ViewDriver::visibleBox(now);
        if (shows.width() < 4 || shows.height() < 4 || !inSight(now)) {
            faults << QStringLiteral("Tab comes to %1, which is out of sight").arg(ViewDriver::describe(now));
            continue;
        }
        // The control with the keyboard, then without it (nothing has it,
        // so nothing scrolls), then with it again, as Tab brought it.
        const QImage focused = settled();
        now->setFocus(false);
        QImage unfocused = settled();
        // A view that gives the keyboard back to its home (the Ask window's
        // question field) at once: the control as it was before Tab came.
        if (window.activeFocusItem() == now) unfocused = previous;
        now->forceActiveFocus(Qt::TabFocusReason);
        previous = focused;
        driver.frame();
        const double scale = focused.width() / std::max(1.0, double(window.width()));
        // Its box and what lies around it, where a ring or a field's box is
        // drawn: with no other focus anywhere, only this control's can
        // change there.
        const QRect box = QRectF(shows.adjusted(-16, -16, 16, 16))
                              .intersected(QRectF(0, 0, window.width(), window.height()))
                              .toAlignedRect();
        const QRect pixels(QPoint(int(box.left() * scale), int(box.top() * scale)),
                           QSize(int(box.width() * scale), int(box.height() * scale)));
        if (focused.copy(pixels) == unfocused.copy(pixels))
            faults << QStringLiteral("Tab comes to %1, which looks as it did").arg(ViewDriver::describe(now));
    }
    hints->setCursorFlashTime(flash);
    return faults;
}

}  // namespace corvane::app::test
