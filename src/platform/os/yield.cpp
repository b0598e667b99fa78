#include "platform/os/yield.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <memory>

namespace qvn {

void yieldToEventLoop()
{
    auto *dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    if (!dispatcher) {
        QThread::msleep(5);
        return;
    }
    // First deliver whatever is already queued without blocking.
    if (dispatcher->processEvents(QEventLoop::AllEvents))
        return;
    // Nothing was pending: block until an event arrives, bounded by a short timer. A
    // timer only runs in its own thread: a wait on another thread (a parallel transfer)
    // gets a timer of its own, which goes when that thread ends.
    auto makeWake = [](QObject *parent) {
        auto *t = new QTimer(parent);
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);
        t->setInterval(20);  // a wait polls 50 times a second at most when nothing happens
        return t;
    };
    QTimer *wake = nullptr;
    QCoreApplication *app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        static QTimer *mainWake = makeWake(app);
        wake = mainWake;
    } else {
        thread_local std::unique_ptr<QTimer> threadWake(makeWake(nullptr));
        wake = threadWake.get();
    }
    wake->start();
    dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // A thread's own timer is left stopped, so that it holds nothing when the thread ends.
    if (wake->parent() == nullptr)
        wake->stop();
}

void letPendingEventsRun()
{
    if (auto *dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread()))
        dispatcher->processEvents(QEventLoop::AllEvents);
}

}  // namespace qvn
