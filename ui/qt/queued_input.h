// Input that the window system has sent the program but Qt has not yet
// handled.
#ifndef LOGCOLLECTOR_UI_QT_QUEUED_INPUT_H_
#define LOGCOLLECTOR_UI_QT_QUEUED_INPUT_H_

class QEvent;
class QWindow;

// Whether `event` is the user's input: a key, a click, the wheel, a touch,
// a drop, or what the toolkit makes of them.
bool IsUserInput(const QEvent& event);

// Handles every event the window system had sent the program when the call
// was made, `window` being one of the program's windows: under X also
// those still on their way from the server, which comes back here once it
// has passed the program all of them (at most a second's wait). What the
// events do is up to the event filters installed at the time.
void HandleQueuedEvents(QWindow* window);

#endif  // LOGCOLLECTOR_UI_QT_QUEUED_INPUT_H_
