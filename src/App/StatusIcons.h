#pragma once

#include <QIcon>
#include <QImage>

// Our own drawings for the tray: the leaf of the normal state, the turning arrows of the busy
// state, and the larger mark of the About box. Drawn in code, so they are sharp at any size.
namespace StatusIcons {

// Every tick of the busy timer turns the arrows by this much; one turn takes 1.5 s.
inline constexpr int tickMilliseconds = 50;
inline constexpr int degreesPerTick = 12;

// 12, 24, …, 348, then 0: never 360.
int nextAngle(int angle);

QImage leaf(int size);
QIcon normalIcon();
// The arrows turned anticlockwise by `angle` degrees.
QImage busyFrame(int angle, int size);
QIcon busyIcon(int angle);
// The application's mark for the About box and the window icon.
QImage applicationMark(int size);

} // namespace StatusIcons
