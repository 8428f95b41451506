// Keeps a window whole on a small screen: a window made for 96 pixels per
// inch may be taller than a laptop's screen once the desktop scales it.
#ifndef LOGCOLLECTOR_UI_QT_SCREEN_FIT_H_
#define LOGCOLLECTOR_UI_QT_SCREEN_FIT_H_

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

// Where a window goes whose inner area is `place`, its frame adding
// `frame` around it, on a screen whose free area is `available`: no larger
// than fits there, frame and all, nor smaller than `minimum` (which wins
// over a screen too small for it); then moved, as little as it takes, to
// lie inside it, its top-left corner first. Returns the inner area.
QRect FitInside(const QRect& place, const QMargins& frame, const QSize& minimum,
                const QRect& available);

// Fits `window` (a top-level widget) to its screen's free area when it is
// shown, and once more when the window manager has put its frame around
// it; later moves and sizes are the user's. Until the frame is known its
// title bar is taken to be two lines of text high.
void FitToScreenWhenShown(QWidget* window);

#endif  // LOGCOLLECTOR_UI_QT_SCREEN_FIT_H_
