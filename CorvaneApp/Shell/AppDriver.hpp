#pragma once
// A way to drive the running app without a person, for the end-to-end test
// and the benchmark: `corvane-app --drive` reads one command a line from
// standard input and answers each on standard output, one line (or, for
// texts, a block ending in a line "end"):
//
//   click NAME       the item with that objectName, in any shown window, is
//                    scrolled into view and gets a mouse click in its middle
//                                                          -> "ok" | "error: ..."
//                    A middle that another item covers (a section still
//                    springing open, the next one over its end) or that lies
//                    outside the window gets no click: "error: NAME is out of
//                    sight: WHY", as a person would not see it to click yet.
//   hold-time-limits -> "ok"; from then on the self-test's time limit passes
//                    on a clock that stands still, so that how busy the
//                    machine is cannot decide the test's outcome
//   texts WINDOW     the texts the window with that objectName shows, in
//                    reading order, one "text: ..." line each, then "end"
//   busy             -> "busy yes" while the app's checks run (the panel's
//                       busy indicator turns), else "busy no"
//   active           -> "active NAME", the objectName of the window that has
//                       the keyboard focus, or "active none"
//   focus            -> "focus NAME", the item that has the keyboard in the
//                       window that has it: its objectName (a popover's
//                       content: the popover's), else its type, what a
//                       screen reader says of it, and the nearest named item
//                       it lies in ("QQuickItem \"Unsorted, 50 emails\" in
//                       inbox.list"), or "focus none"
//   ring             -> "ring yes" when the control that has the keyboard
//                       shows its focus ring (a control's visual focus, or
//                       the ring an item that is no control draws around
//                       itself: the voice globe, a download's progress
//                       bar), "ring no" when it does not, "ring unseen"
//                       when it lies outside its list's visible area, "ring
//                       none" when what has the keyboard draws no ring (a
//                       text field, a sheet)
//   shown NAME       -> "shown yes" when an item with that objectName shows
//                       in a shown window (scrolled out of sight or not),
//                       else "shown no"
//   stops            -> "ok"; from then on each item that takes the keyboard
//                       is noted, for "unreached"
//   unreached WINDOW the controls of the window with that objectName that
//                    the keyboard must reach (Kit/KeyboardReach.hpp: each
//                    button, picker and text field shown) and that no item
//                    noted since "stops" reached, one "control: NAME" line
//                    each (NAME as "focus" names an item), then "end"
//   toggle           the tray icon's click: the panel opens or closes
//                    -> "shown MICROSECONDS" once the opened panel's first
//                       frame is on screen, or "hidden"
//   open ID          the window router opens "ask" or "triage-inbox" -> "ok"
//   tray             -> "tray X Y W H", where the tray says the icon is, or
//                       "tray none"
//   watch            -> "ok"; from then on each real click on the tray icon
//                       is told as it comes, on the system's monotonic clock
//                       in nanoseconds: "clicked NS" when it reaches the app,
//                       then "frame NS" once the panel it opened has drawn
//                       its first frame, or "hidden NS" when it closed it
//   rss              -> "rss-kb N", the app's resident memory
//   stall            -> "stall-ms N", the longest the main thread kept its
//                       events waiting since the driver started or the last
//                       "stall": the longest gap between ticks of a timer due
//                       every 10 ms, less the time the thread stood ready to
//                       run while the machine ran other programs
//   quit             -> "bye", and the app ends the orderly way
//
// Nothing else reads standard input; without the switch nothing listens.
//
// While it drives, the app also writes on standard error, as lines
// "corvane: drive: MS WHAT" (MS on the system's monotonic clock in
// milliseconds), each tray click and whether it left the panel shown, and
// each time one of its windows shows, hides, gains or loses the keyboard,
// each change of the window with the focus, and on X what the server says of
// the focus and of the app's windows' mapping ("x: ..."): a test that fails
// now and then shows in what order its windows moved.
// Main thread only.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

class QAbstractNativeEventFilter;
class QQuickItem;
class QSocketNotifier;

namespace corvane::app {

class AppAssembly;

// What "ring" answers for the item that has the keyboard: "yes", "no",
// "unseen" or "none".
QString ringShown(const QQuickItem* item);

class AppDriver : public QObject {
    Q_OBJECT

public:
    explicit AppDriver(AppAssembly& app, QObject* parent = nullptr);
    ~AppDriver() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void readable();
    void run(const QString& line);
    void watch();
    void tick();

    AppAssembly& app_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QByteArray pending_;
    // The main thread's responsiveness, for "stall".
    QTimer ticker_;
    qint64 lastTickWall_ = 0;
    qint64 lastTickWaiting_ = 0;
    qint64 longestStall_ = 0;
    std::unique_ptr<QAbstractNativeEventFilter> xTrace_;
    // The items that took the keyboard since "stops".
    bool noting_ = false;
    std::vector<QPointer<QQuickItem>> stops_;
};

}  // namespace corvane::app
