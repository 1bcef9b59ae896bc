#pragma once
// A window of the app opens no larger than the free area of its screen (the
// screen less the desktop's panels and docks), and never smaller than its own
// least size: a window taller than a short screen would hide its bottom,
// and the end of its list with it, until the person resized it.
//
// The rule, for any free area: openingSize() and keptInside(). A window
// takes it through the attached object ScreenRoom, its size lines bound:
//
//   Window {
//       ScreenRoom.wantedWidth: 840
//       ScreenRoom.wantedHeight: 680
//       width: ScreenRoom.width
//       height: ScreenRoom.height
//   }
//
// width and height follow the window's screen, that screen's free area and
// the window's least size until the window is first shown. Then, its frame
// (the title bar the window manager adds) known, the window is fitted once
// more, frame included, and moved inside the free area; from then on its size
// and place are the person's, and nothing here changes them again.
//
// Main thread only.

#include <QMargins>
#include <QMetaObject>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QtQml/qqmlregistration.h>

class QScreen;
class QWindow;

namespace corvane::app {

// The size a window that wants `wanted` opens at on a screen whose free area
// is `area`, when the window system frames it with `frame`: the wanted size,
// cut to what the area leaves inside the frame, but never below least (a
// window that cannot be that small overhangs the area).
QSize openingSize(QSize wanted, QSize least, const QRect& area, const QMargins& frame);

// Where a window's frame `outer` goes to lie inside `area`: moved as little
// as it takes. One larger than the area keeps to the area's top and left
// edges, so that its title bar stays in reach.
QPoint keptInside(const QRect& outer, const QRect& area);

class ScreenRoom : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("attached to a window only")
    QML_ATTACHED(corvane::app::ScreenRoom)
    Q_PROPERTY(int wantedWidth READ wantedWidth WRITE setWantedWidth NOTIFY wantedChanged)
    Q_PROPERTY(int wantedHeight READ wantedHeight WRITE setWantedHeight NOTIFY wantedChanged)
    // The size the window opens at.
    Q_PROPERTY(int width READ width NOTIFY sizeChanged)
    Q_PROPERTY(int height READ height NOTIFY sizeChanged)

public:
    // object: the window it is attached to; on anything else the size is the wanted one.
    explicit ScreenRoom(QObject* object);

    static ScreenRoom* qmlAttachedProperties(QObject* object);

    int wantedWidth() const { return wanted_.width(); }
    void setWantedWidth(int width);
    int wantedHeight() const { return wanted_.height(); }
    void setWantedHeight(int height);
    int width() const { return size_.width(); }
    int height() const { return size_.height(); }

    // The free area of the window's screen.
    QRect area() const;

signals:
    void wantedChanged();
    void sizeChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followScreen(QScreen* screen);
    void refit();
    void settle();

    QPointer<QWindow> window_;
    QSize wanted_;
    QSize size_;
    // Shown and fitted with its frame: the person's from then on.
    bool settled_ = false;
    QMetaObject::Connection screenArea_;
};

}  // namespace corvane::app
