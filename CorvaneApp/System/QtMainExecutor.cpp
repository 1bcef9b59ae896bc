/*
 * Runs jobs on the thread that made the executor, by queueing them to a QObject that belongs to
 * that thread.
 */
#include "QtMainExecutor.hpp"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

namespace corvane::app {

namespace {
namespace QtMainExecutor_cpp {

class QtMainExecutor final : public MainExecutor {
public:
    void post(std::function<void()> job) override {
        // Queued even when the caller is already on that thread, so a job does not run inside
        // post().
        QMetaObject::invokeMethod(&context_, std::move(job), Qt::QueuedConnection);
    }
    bool isCurrent() const override { return QThread::currentThread() == context_.thread(); }

private:
    QObject context_;
};

}  // namespace QtMainExecutor_cpp
}  // namespace

std::shared_ptr<MainExecutor> makeQtMainExecutor() { return std::make_shared<QtMainExecutor_cpp::QtMainExecutor>(); }

}  // namespace corvane::app
