#include "AppDriver.hpp"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSocketNotifier>

#include <time.h>
#include <unistd.h>
#include <xcb/xproto.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "AppAssembly.hpp"
#include "AppLaunch.hpp"
#include "CancelToken.hpp"
#include "Clock.hpp"
#include "Kit/FocusKeeper.hpp"
#include "Kit/KeyboardReach.hpp"
#include "Kit/ShownTexts.hpp"
#include "Panel/PanelViews.hpp"
#include "Platform/Machine.hpp"
#include "State/AppModel.hpp"
#include "State/AppServices.hpp"
#include "State/WindowRouter.hpp"

namespace corvane::app {

namespace {
namespace AppDriver_cpp {

void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// The system's monotonic clock, which another process on the machine reads too.
qint64 monotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Nanoseconds the calling thread has stood ready to run, waiting for a
// processor (/proc/thread-self/schedstat: running, waiting, slices).
qint64 threadWaitingNanoseconds() {
    qint64 waiting = 0;
    if (std::FILE* f = std::fopen("/proc/thread-self/schedstat", "re")) {
        unsigned long long running = 0, queued = 0;
        if (std::fscanf(f, "%llu %llu", &running, &queued) == 2) waiting = qint64(queued);
        std::fclose(f);
    }
    return waiting;
}

QQuickItem* findItem(QQuickItem* item, const QString& name) {
    if (!item || !item->isVisible()) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findItem(child, name)) return found;
    }
    return nullptr;
}

// Scrolls each list or scroll view the item is in so that the item's middle
// shows, as a person scrolls to a control before clicking it.
void scrollIntoView(QQuickItem* item) {
    for (QQuickItem* view = item->parentItem(); view; view = view->parentItem()) {
        if (!view->inherits("QQuickFlickable")) continue;
        auto* content = view->property("contentItem").value<QQuickItem*>();
        if (!content) continue;
        const qreal middle = item->mapToItem(content, QPointF(0, item->height() / 2)).y();
        const qreal room = content->height() - view->height();
        const qreal top = view->property("contentY").toReal();
        if (middle >= top && middle <= top + view->height()) continue;
        view->setProperty("contentY", std::clamp(middle - view->height() / 2, 0.0, std::max(room, 0.0)));
    }
}

// The item a press at (scene coordinates) goes to: the topmost visible item
// there that takes mouse buttons, found as events are delivered, children
// above their parent in the order they are stacked, nothing outside an
// ancestor that clips.
QQuickItem* pressedItemAt(QQuickItem* item, QPointF at) {
    if (!item->isVisible()) return nullptr;
    const QPointF local = item->mapFromScene(at);
    if (item->clip() && !item->contains(local)) return nullptr;
    QList<QQuickItem*> children = item->childItems();
    std::stable_sort(children.begin(), children.end(), [](QQuickItem* a, QQuickItem* b) { return a->z() < b->z(); });
    for (auto child = children.crbegin(); child != children.crend(); ++child) {
        if (QQuickItem* found = pressedItemAt(*child, at)) return found;
    }
    if (item->isEnabled() && item->acceptedMouseButtons() != Qt::NoButton && item->contains(local)) return item;
    return nullptr;
}

// Why a press at the item's point would not reach it, or nothing when it
// would, as it does when a person clicks what they see there: the point is
// outside the window, or another item lies over it (the next section, while
// the panel's layout has not yet followed a section that opened).
QString missed(QQuickWindow* window, QQuickItem* item, QPointF at) {
    if (!QRectF(QPointF(0, 0), QSizeF(window->size())).contains(at)) return QStringLiteral("outside the window");
    QQuickItem* pressed = pressedItemAt(window->contentItem(), at);
    // Nothing there takes mouse buttons: the item answers through a pointer
    // handler, which this walk cannot see, so the press is let through.
    if (!pressed) return {};
    if (pressed == item || item->isAncestorOf(pressed) || pressed->isAncestorOf(item)) return {};
    const QString name = pressed->objectName().isEmpty() ? QString::fromLatin1(pressed->metaObject()->className())
                                                         : pressed->objectName();
    return QStringLiteral("covered by ") + name;
}

// A clock on which no time passes for a wait that can be called off: such a
// wait lasts until it is. Other readings are the system's.
class StillClock : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return Clock::system()->now(); }
    std::chrono::nanoseconds uptime() const override { return Clock::system()->uptime(); }
    bool sleepFor(std::chrono::nanoseconds d, CancelToken* cancel) override {
        if (!cancel) return Clock::system()->sleepFor(d, nullptr);
        // A year stands for ever here; only the call-off ends it.
        Clock::system()->sleepFor(std::chrono::hours(24 * 365), cancel);
        return false;
    }
};

// A line of the trace on standard error.
void trace(const QString& what) {
    std::fprintf(stderr, "corvane: drive: %lld %s\n", monotonicNanoseconds() / 1'000'000, what.toUtf8().constData());
    std::fflush(stderr);
}

void traceClickArrived() { trace(QStringLiteral("tray click")); }

void traceClickHandled(bool shown) {
    trace(shown ? QStringLiteral("tray click handled: panel shown")
                : QStringLiteral("tray click handled: panel hidden"));
}

// A window's name in the trace: its objectName, else its class (the tray
// icon's window has no name).
QString traceName(const QObject* window) {
    if (!window) return QStringLiteral("none");
    return window->objectName().isEmpty() ? QString::fromLatin1(window->metaObject()->className())
                                          : window->objectName();
}

// The app's window with that window-system id, by name; else the id.
QString windowNamed(quint32 id) {
    for (QWindow* w : QGuiApplication::allWindows()) {
        if (w->handle() && quint32(w->winId()) == id) return traceName(w);
    }
    return QStringLiteral("0x") + QString::number(id, 16);
}

// What the X server tells the app of the focus and of its windows' mapping,
// as it reaches the app, before Qt acts on it: the trace then shows where
// the window manager sent the focus, and when.
class XTrace : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        switch (event->response_type & ~0x80) {
            case XCB_FOCUS_IN:
            case XCB_FOCUS_OUT: {
                const auto* focus = static_cast<const xcb_focus_in_event_t*>(message);
                trace(QStringLiteral("x: %1 %2 (mode %3, detail %4)")
                          .arg((event->response_type & ~0x80) == XCB_FOCUS_IN ? QStringLiteral("focus in")
                                                                              : QStringLiteral("focus out"),
                               windowNamed(focus->event))
                          .arg(focus->mode)
                          .arg(focus->detail));
                break;
            }
            case XCB_MAP_NOTIFY:
                trace(QStringLiteral("x: mapped ") +
                      windowNamed(static_cast<const xcb_map_notify_event_t*>(message)->window));
                break;
            case XCB_UNMAP_NOTIFY:
                trace(QStringLiteral("x: unmapped ") +
                      windowNamed(static_cast<const xcb_unmap_notify_event_t*>(message)->window));
                break;
            case XCB_CLIENT_MESSAGE: {
                const auto* client = static_cast<const xcb_client_message_event_t*>(message);
                trace(QStringLiteral("x: message to %1 (type %2, first %3)")
                          .arg(windowNamed(client->window))
                          .arg(client->type)
                          .arg(client->data.data32[0]));
                break;
            }
            default:
                break;
        }
        return false;
    }
};

// An item's own name: its objectName, or that of the popover whose content
// or drawn item it is.
QString ownName(const QQuickItem* item) {
    if (!item->objectName().isEmpty()) return item->objectName();
    if (const QObject* popup = popupOf(item)) return popup->objectName();
    const QObject* owner = item->parent();
    if (owner && owner->inherits("QQuickPopup")) return owner->objectName();
    return {};
}

// The item with the keyboard, as "focus" names it.
QString focusName(QQuickItem* item) {
    if (!item) return QStringLiteral("none");
    if (const QString own = ownName(item); !own.isEmpty()) return own;
    // A QML type's class carries a suffix of its own: its Qt Quick base says
    // what it is.
    const QMetaObject* type = item->metaObject();
    while (type->superClass() && QByteArray(type->className()).contains("_QML")) type = type->superClass();
    QString name = QString::fromLatin1(type->className());
    // A row of a list has no name of its own; what it reads out tells rows apart.
    const QString spoken = QQmlProperty(item, QStringLiteral("Accessible.name"), qmlContext(item)).read().toString();
    if (!spoken.isEmpty()) name += QStringLiteral(" \"") + spoken + QLatin1Char('"');
    for (const QQuickItem* outer = item->parentItem(); outer; outer = outer->parentItem()) {
        if (const QString own = ownName(outer); !own.isEmpty()) return name + QStringLiteral(" in ") + own;
    }
    if (const QQuickWindow* window = item->window(); window && !window->objectName().isEmpty())
        return name + QStringLiteral(" in ") + window->objectName();
    return name;
}

// The focus ring (Kit/FocusRing.qml) an item that is no control draws
// around itself: the voice globe, a download's progress bar, a row of a
// list. A ring inside a control the item holds is that control's.
const QQuickItem* ownRing(const QQuickItem* item) {
    for (const QQuickItem* child : item->childItems()) {
        if (child->activeFocusOnTab() || child->property("visualFocus").isValid()) continue;
        for (const QMetaObject* type = child->metaObject(); type; type = type->superClass())
            if (QByteArray(type->className()).startsWith("FocusRing_QML")) return child;
        if (const QQuickItem* inner = ownRing(child)) return inner;
    }
    return nullptr;
}

QQuickWindow* shownWindow(const QString& name) {
    for (QWindow* w : QGuiApplication::topLevelWindows()) {
        auto* quick = qobject_cast<QQuickWindow*>(w);
        if (quick && quick->isVisible() && quick->objectName() == name) return quick;
    }
    return nullptr;
}

}  // namespace AppDriver_cpp
}  // namespace

QString ringShown(const QQuickItem* item) {
    if (!item) return QStringLiteral("none");
    const QVariant shows = item->property("visualFocus");
    const QQuickItem* ring = shows.isValid() ? nullptr : AppDriver_cpp::ownRing(item);
    if (!shows.isValid() && !ring) return QStringLiteral("none");
    if (!inSight(item)) return QStringLiteral("unseen");
    return (ring ? ring->isVisible() : shows.toBool()) ? QStringLiteral("yes") : QStringLiteral("no");
}

AppDriver::AppDriver(AppAssembly& app, QObject* parent)
    : QObject(parent), app_(app), notifier_(std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read)) {
    connect(notifier_.get(), &QSocketNotifier::activated, this, &AppDriver::readable);
    lastTickWall_ = AppDriver_cpp::monotonicNanoseconds();
    lastTickWaiting_ = AppDriver_cpp::threadWaitingNanoseconds();
    ticker_.setTimerType(Qt::PreciseTimer);
    ticker_.setInterval(10);
    connect(&ticker_, &QTimer::timeout, this, &AppDriver::tick);
    ticker_.start();
    QCoreApplication::instance()->installEventFilter(this);
    app_.menuBar().setClickObserver(AppDriver_cpp::traceClickArrived, AppDriver_cpp::traceClickHandled);
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [](QWindow* window) {
        AppDriver_cpp::trace(QStringLiteral("focus window: ") + AppDriver_cpp::traceName(window));
    });
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        xTrace_ = std::make_unique<AppDriver_cpp::XTrace>();
        QCoreApplication::instance()->installNativeEventFilter(xTrace_.get());
    }
}

bool AppDriver::eventFilter(QObject* watched, QEvent* event) {
    if (noting_ && event->type() == QEvent::FocusIn)
        if (auto* item = qobject_cast<QQuickItem*>(watched)) stops_.emplace_back(item);
    const char* what = nullptr;
    switch (event->type()) {
        case QEvent::Show:
            what = "shown";
            break;
        case QEvent::Hide:
            what = "hidden";
            break;
        case QEvent::FocusIn:
            what = "has the keyboard";
            break;
        case QEvent::FocusOut:
            what = "lost the keyboard";
            break;
        default:
            return false;
    }
    auto* window = qobject_cast<QWindow*>(watched);
    if (!window || window->objectName().isEmpty()) return false;
    AppDriver_cpp::trace(window->objectName() + QLatin1Char(' ') + QLatin1String(what));
    return false;
}

void AppDriver::tick() {
    const qint64 wall = AppDriver_cpp::monotonicNanoseconds();
    const qint64 waiting = AppDriver_cpp::threadWaitingNanoseconds();
    // The gap is the app's own: its work on the thread and any wait it made
    // there. A busy machine lengthens the wall clock's figure, not this one.
    const qint64 kept = (wall - lastTickWall_) - (waiting - lastTickWaiting_);
    longestStall_ = std::max(longestStall_, kept);
    lastTickWall_ = wall;
    lastTickWaiting_ = waiting;
}

AppDriver::~AppDriver() {
    if (xTrace_) QCoreApplication::instance()->removeNativeEventFilter(xTrace_.get());
}

void AppDriver::readable() {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) {
        // The other end went away: nothing more will come.
        notifier_->setEnabled(false);
        return;
    }
    pending_.append(buffer, n);
    for (qsizetype end; (end = pending_.indexOf('\n')) >= 0;) {
        const QString line = QString::fromUtf8(pending_.left(end)).trimmed();
        pending_.remove(0, end + 1);
        if (!line.isEmpty()) run(line);
    }
}

void AppDriver::run(const QString& line) {
    const QString command = line.section(' ', 0, 0);
    const QString argument = line.section(' ', 1).trimmed();
    if (command == QLatin1String("click")) {
        for (QWindow* w : QGuiApplication::topLevelWindows()) {
            auto* window = qobject_cast<QQuickWindow*>(w);
            if (!window || !window->isVisible()) continue;
            QQuickItem* item = AppDriver_cpp::findItem(window->contentItem(), argument);
            if (!item) continue;
            if (!item->isEnabled()) {
                AppDriver_cpp::say(QStringLiteral("error: %1 is disabled").arg(argument));
                return;
            }
            AppDriver_cpp::scrollIntoView(item);
            const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
            if (const QString why = AppDriver_cpp::missed(window, item, at); !why.isEmpty()) {
                AppDriver_cpp::say(QStringLiteral("error: %1 is out of sight: %2").arg(argument, why));
                return;
            }
            const QPointF global = window->mapToGlobal(at);
            QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(window, &press);
            QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(window, &release);
            AppDriver_cpp::say(QStringLiteral("ok"));
            return;
        }
        AppDriver_cpp::say(QStringLiteral("error: no shown item named %1").arg(argument));
    } else if (command == QLatin1String("hold-time-limits")) {
        // A clock that stands still: the self-test's time limit never passes.
        auto live = std::dynamic_pointer_cast<LiveAppServices>(app_.model().environment().services);
        if (!live) {
            AppDriver_cpp::say(QStringLiteral("error: no live services"));
            return;
        }
        live->setProbeClock(std::make_shared<AppDriver_cpp::StillClock>());
        AppDriver_cpp::say(QStringLiteral("ok"));
    } else if (command == QLatin1String("texts")) {
        if (QQuickWindow* window = AppDriver_cpp::shownWindow(argument)) {
            for (const QString& text : visibleTexts(window->contentItem()))
                AppDriver_cpp::say(QStringLiteral("text: ") + text);
        }
        AppDriver_cpp::say(QStringLiteral("end"));
    } else if (command == QLatin1String("busy")) {
        AppDriver_cpp::say(app_.model().busy() ? QStringLiteral("busy yes") : QStringLiteral("busy no"));
    } else if (command == QLatin1String("active")) {
        const QWindow* focused = QGuiApplication::focusWindow();
        AppDriver_cpp::say(QStringLiteral("active ") + (focused ? focused->objectName() : QStringLiteral("none")));
    } else if (command == QLatin1String("focus")) {
        const auto* focused = qobject_cast<QQuickWindow*>(QGuiApplication::focusWindow());
        AppDriver_cpp::say(QStringLiteral("focus ") +
                           AppDriver_cpp::focusName(focused ? focused->activeFocusItem() : nullptr));
    } else if (command == QLatin1String("ring")) {
        const auto* focused = qobject_cast<QQuickWindow*>(QGuiApplication::focusWindow());
        AppDriver_cpp::say(QStringLiteral("ring ") + ringShown(focused ? focused->activeFocusItem() : nullptr));
    } else if (command == QLatin1String("shown")) {
        bool shown = false;
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (auto* window = qobject_cast<QQuickWindow*>(w); window && window->isVisible())
                shown = shown || AppDriver_cpp::findItem(window->contentItem(), argument);
        AppDriver_cpp::say(shown ? QStringLiteral("shown yes") : QStringLiteral("shown no"));
    } else if (command == QLatin1String("stops")) {
        noting_ = true;
        stops_.clear();
        AppDriver_cpp::say(QStringLiteral("ok"));
    } else if (command == QLatin1String("unreached")) {
        if (QQuickWindow* window = AppDriver_cpp::shownWindow(argument)) {
            std::vector<QQuickItem*> stops;
            for (const auto& stop : stops_)
                if (stop) stops.push_back(stop);
            for (QQuickItem* control : keyboardControls(window->contentItem()))
                if (!reachedBy(control, stops))
                    AppDriver_cpp::say(QStringLiteral("control: ") + AppDriver_cpp::focusName(control));
        }
        AppDriver_cpp::say(QStringLiteral("end"));
    } else if (command == QLatin1String("toggle")) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        app_.menuBar().iconClicked();
        QQuickWindow* window = app_.panel().window();
        if (!window || !window->isVisible()) {
            AppDriver_cpp::say(QStringLiteral("hidden"));
            return;
        }
        connect(
            window, &QQuickWindow::frameSwapped, this,
            [timer] { AppDriver_cpp::say(QStringLiteral("shown %1").arg(timer->nsecsElapsed() / 1000)); },
            Qt::SingleShotConnection);
        window->update();
    } else if (command == QLatin1String("tray")) {
        const QRect icon = app_.trayGeometry();
        if (!icon.isValid() || icon.isEmpty()) {
            AppDriver_cpp::say(QStringLiteral("tray none"));
        } else {
            AppDriver_cpp::say(
                QStringLiteral("tray %1 %2 %3 %4").arg(icon.x()).arg(icon.y()).arg(icon.width()).arg(icon.height()));
        }
    } else if (command == QLatin1String("watch")) {
        watch();
        AppDriver_cpp::say(QStringLiteral("ok"));
    } else if (command == QLatin1String("open")) {
        app_.router().open(argument.toStdString());
        AppDriver_cpp::say(QStringLiteral("ok"));
    } else if (command == QLatin1String("rss")) {
        AppDriver_cpp::say(QStringLiteral("rss-kb %1").arg(platform::residentKilobytes()));
    } else if (command == QLatin1String("stall")) {
        tick();
        AppDriver_cpp::say(QStringLiteral("stall-ms %1").arg(longestStall_ / 1'000'000));
        longestStall_ = 0;
    } else if (command == QLatin1String("quit")) {
        AppDriver_cpp::say(QStringLiteral("bye"));
        QCoreApplication::quit();
    } else {
        AppDriver_cpp::say(QStringLiteral("error: unknown command %1").arg(command));
    }
}

void AppDriver::watch() {
    app_.menuBar().setClickObserver(
        [] {
            AppDriver_cpp::traceClickArrived();
            AppDriver_cpp::say(QStringLiteral("clicked %1").arg(AppDriver_cpp::monotonicNanoseconds()));
        },
        [this](bool shown) {
            AppDriver_cpp::traceClickHandled(shown);
            if (!shown) {
                AppDriver_cpp::say(QStringLiteral("hidden %1").arg(AppDriver_cpp::monotonicNanoseconds()));
                return;
            }
            QQuickWindow* window = app_.panel().window();
            if (!window) return;
            connect(
                window, &QQuickWindow::frameSwapped, this,
                [] { AppDriver_cpp::say(QStringLiteral("frame %1").arg(AppDriver_cpp::monotonicNanoseconds())); },
                Qt::SingleShotConnection);
            window->update();
        });
}

}  // namespace corvane::app
