/*
 * Works out the size a window opens at and, once it is exposed, moves its frame inside the free
 * area of its screen. Until then a change of the wanted size, the screen, its free area or the
 * least size leads to refit(), which recomputes size_ and signals only a real change. The first
 * expose event runs settle(), which fits once more with the frame margins known and sets settled_;
 * after that refit() returns at once.
 */
#include "ScreenRoom.hpp"

#include <QEvent>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace corvane::app {

QSize openingSize(QSize wanted, QSize least, const QRect& area, const QMargins& frame) {
    const int roomWidth = area.width() - frame.left() - frame.right();
    const int roomHeight = area.height() - frame.top() - frame.bottom();
    // Not std::clamp, whose bounds must not cross: the least size may exceed the room. Wanted 680,
    // least 500 and room 460 give 500.
    return {std::max(least.width(), std::min(wanted.width(), roomWidth)),
            std::max(least.height(), std::min(wanted.height(), roomHeight))};
}

// QRect::right() is left + width - 1, hence the + 1: in an area 1000 wide from 0, an outer 300
// wide at 800 moves to 999 + 1 - 300 = 700.
QPoint keptInside(const QRect& outer, const QRect& area) {
    // Past the right or bottom edge first, so that a frame larger than the
    // area ends at its left and top edges.
    const int x = std::max(area.left(), std::min(outer.left(), area.right() + 1 - outer.width()));
    const int y = std::max(area.top(), std::min(outer.top(), area.bottom() + 1 - outer.height()));
    return {x, y};
}

ScreenRoom::ScreenRoom(QObject* object) : QObject(object), window_(qobject_cast<QWindow*>(object)) {
    if (!window_) return;
    connect(window_, &QWindow::screenChanged, this, &ScreenRoom::followScreen);
    connect(window_, &QWindow::minimumWidthChanged, this, &ScreenRoom::refit);
    connect(window_, &QWindow::minimumHeightChanged, this, &ScreenRoom::refit);
    window_->installEventFilter(this);
    followScreen(window_->screen());
}

ScreenRoom* ScreenRoom::qmlAttachedProperties(QObject* object) { return new ScreenRoom(object); }

void ScreenRoom::setWantedWidth(int width) {
    if (width == wanted_.width()) return;
    wanted_.setWidth(width);
    emit wantedChanged();
    refit();
}

void ScreenRoom::setWantedHeight(int height) {
    if (height == wanted_.height()) return;
    wanted_.setHeight(height);
    emit wantedChanged();
    refit();
}

QRect ScreenRoom::area() const {
    QScreen* screen = window_ ? window_->screen() : nullptr;
    if (!screen) return {};
    const QRect free = screen->availableGeometry();
    return free.isEmpty() ? screen->geometry() : free;
}

void ScreenRoom::followScreen(QScreen* screen) {
    // Drops the former screen, whose changes would otherwise still refit the window.
    disconnect(screenArea_);
    if (screen) screenArea_ = connect(screen, &QScreen::availableGeometryChanged, this, &ScreenRoom::refit);
    refit();
}

void ScreenRoom::refit() {
    if (settled_) return;
    const QRect room = area();
    // Unknown before the window is shown: none until the window manager adds it.
    const QMargins frame = window_ ? window_->frameMargins() : QMargins();
    const QSize next = room.isEmpty() || !window_ ? wanted_ : openingSize(wanted_, window_->minimumSize(), room, frame);
    if (next == size_) return;
    size_ = next;
    emit sizeChanged();
}

bool ScreenRoom::eventFilter(QObject* watched, QEvent* event) {
    if (!settled_ && watched == window_ && event->type() == QEvent::Expose && window_->isExposed()) settle();
    return QObject::eventFilter(watched, event);
}

void ScreenRoom::settle() {
    // Before settled_ is set, as refit() does nothing afterwards.
    refit();
    settled_ = true;
    window_->removeEventFilter(this);
    disconnect(screenArea_);
    const QRect room = area();
    if (room.isEmpty()) return;
    // The window takes size_ through its bound size lines; it is set here too,
    // as the window system may report the new size only later.
    if (window_->size() != size_) window_->resize(size_);
    // position() leaves the frame out, so the margins come off here and go back on when the corner
    // is set.
    const QMargins frame = window_->frameMargins();
    const QRect outer(window_->position() - QPoint(frame.left(), frame.top()), size_.grownBy(frame));
    const QPoint corner = keptInside(outer, room);
    if (corner != outer.topLeft()) window_->setPosition(corner + QPoint(frame.left(), frame.top()));
}

}  // namespace corvane::app
