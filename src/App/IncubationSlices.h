#pragma once

#include <QBasicTimer>
#include <QObject>
#include <QQmlIncubationController>

// Builds what the screens create in the background (the first rows of a long review) in short
// slices, one per turn of the event loop, so that an arriving event never waits behind more than
// one slice. The window's own controller builds in slices of a third of a frame and pauses
// between them, which left the interface's worst waits to the building.
class IncubationSlices : public QObject, public QQmlIncubationController
{
public:
    explicit IncubationSlices(int sliceMilliseconds = 3, QObject *parent = nullptr);

protected:
    void incubatingObjectCountChanged(int count) override;
    void timerEvent(QTimerEvent *event) override;

private:
    QBasicTimer m_timer;
    int m_slice;
};
