#include "platform/yield.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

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
    // Nothing was pending: block until an event arrives, bounded by a short timer.
    static QTimer *wake = [] {
        auto *t = new QTimer(QCoreApplication::instance());
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);
        t->setInterval(20);  // a wait polls 50 times a second at most when nothing happens
        return t;
    }();
    wake->start();
    dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace qvn
