#include "ui/qt/queued_input.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>
#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// The client message the program sends itself through the X server: the
// server passes a client its events in the order it made them, so every
// key press and click made before it comes first.
constexpr char kMarkerName[] = "_LOGCOLLECTOR_QUEUED_INPUT_HANDLED";

// Notes the marker's arrival at Qt's handling of X events, and keeps it
// from Qt.
class MarkerWatch : public QAbstractNativeEventFilter {
 public:
  explicit MarkerWatch(xcb_atom_t marker) : marker_(marker) {}

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    if (reinterpret_cast<const xcb_client_message_event_t*>(event)->type != marker_) return false;
    arrived_ = true;
    return true;
  }

  bool arrived() const { return arrived_; }

 private:
  xcb_atom_t marker_;
  bool arrived_ = false;
};

xcb_atom_t MarkerAtom(xcb_connection_t* connection) {
  static const xcb_atom_t atom = [connection] {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, sizeof kMarkerName - 1, kMarkerName);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t answer = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return answer;
  }();
  return atom;
}

// Sends the marker to `window` and handles events until it is back.
void HandleEventsUpToMarker(xcb_connection_t* connection, xcb_window_t window) {
  const xcb_atom_t marker = MarkerAtom(connection);
  if (marker == XCB_ATOM_NONE) return;
  MarkerWatch watch(marker);
  QCoreApplication::instance()->installNativeEventFilter(&watch);
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = marker;
  // No event mask: the server gives it to the window's own client.
  xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&event));
  xcb_flush(connection);
  // Wakes the wait below now and then, in case the marker never comes.
  QTimer wake;
  wake.start(10);
  const QDeadlineTimer deadline(1000);
  while (!watch.arrived() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  QCoreApplication::instance()->removeNativeEventFilter(&watch);
}

}  // namespace

void HandleQueuedEvents(QWindow* window) {
  // Other platforms may answer too, without a connection (offscreen).
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection != nullptr && window != nullptr) {
    HandleEventsUpToMarker(connection, static_cast<xcb_window_t>(window->winId()));
  }
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Whether `event` is the user's input: a key, a click, the wheel, a touch,
// a drop, or what the toolkit makes of them.
bool IsUserInput(const QEvent& event) {
  switch (event.type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
      return true;
    default:
      return false;
  }
}
