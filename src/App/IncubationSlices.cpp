/*
 * The count callback arms a zero-interval timer, and each timer event incubates one slice until no
 * object is left waiting.
 */
#include "App/IncubationSlices.h"

#include <QTimerEvent>

IncubationSlices::IncubationSlices(int sliceMilliseconds, QObject *parent)
    : QObject(parent)
    , m_slice(sliceMilliseconds)
{
}

void IncubationSlices::incubatingObjectCountChanged(int count)
{
    // A timer already running is left alone, since its next slices take in the added objects too.
    if (count > 0 && !m_timer.isActive())
        m_timer.start(0, Qt::PreciseTimer, this);
    else if (count == 0)
        m_timer.stop();
}

void IncubationSlices::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    incubateFor(m_slice);
    if (incubatingObjectCount() == 0)
        m_timer.stop();
}
