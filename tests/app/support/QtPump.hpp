#pragma once
// Runs the Qt event loop of the calling thread until done() holds, for tests
// whose models resume on the real Qt scheduler. Bounded like every wait of
// the tests: when the limit passes first, the test fails naming what it
// waited for and the call returns false.
//
//   ASSERT_TRUE(pumpUntil("the scan's end", [&] { return !scan.scanning(); }));

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <chrono>
#include <functional>
#include <string_view>

#include <gtest/gtest.h>

#include "TestSupport.hpp"

namespace corvane::testing {

inline bool pumpUntil(std::string_view what, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = waitLimit) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) {
            ADD_FAILURE() << "waited " << limit.count() << " ms for " << what;
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

}  // namespace corvane::testing
