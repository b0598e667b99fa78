/*
 * Each XferTimer is backed by a repeating QTimer that it owns as a child, and every timeout is
 * re-emitted as ticked with the element's fixed index, so one handler can serve both timers.
 */
#include "window/controls.h"

#include <QTimer>

namespace qvn {

XferTimer::XferTimer(int index, QObject *parent)
    : QObject(parent), m_index(index), m_timer(new QTimer(this))
{
    // Ticks once a minute unless setInterval changes it.
    m_timer->setInterval(60000);
    m_timer->setSingleShot(false);
    connect(m_timer, &QTimer::timeout, this, [this] { emit ticked(m_index); });
}

int XferTimer::Interval() const { return m_timer->interval(); }
void XferTimer::setInterval(int ms) { m_timer->setInterval(ms); }
bool XferTimer::Enabled() const { return m_timer->isActive(); }

void XferTimer::setEnabled(bool on)
{
    if (on)
        m_timer->start();  // (re)starts the full interval
    else
        m_timer->stop();
}

}  // namespace qvn
