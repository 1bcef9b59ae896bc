#pragma once
// Runs the Qt event loop of the calling thread until done() holds or the
// limit passes; false when the limit passed first. For tests whose models
// resume on the real Qt scheduler.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <chrono>
#include <functional>

namespace corvane::testing {

inline bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > std::chrono::milliseconds(limit).count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace corvane::testing
