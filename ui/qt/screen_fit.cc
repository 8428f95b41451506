#include "ui/qt/screen_fit.h"

#include <QEvent>
#include <QFontMetrics>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>

QRect FitInside(const QRect& place, const QMargins& frame, const QSize& minimum,
                const QRect& available) {
  const QSize room = available.size().shrunkBy(frame);
  const QSize size = place.size().boundedTo(room).expandedTo(minimum);
  const QRect outer = QRect(place.topLeft(), size).marginsAdded(frame);
  // Inside on the right and at the bottom where it fits, and then always
  // at the left and at the top, where the title bar and the window's
  // first controls are.
  const int left = std::max(available.left(),
                            std::min(outer.left(), available.right() + 1 - outer.width()));
  const int top = std::max(available.top(),
                           std::min(outer.top(), available.bottom() + 1 - outer.height()));
  return QRect(QPoint(left + frame.left(), top + frame.top()), size);
}

namespace {

class ScreenFit : public QObject {
 public:
  explicit ScreenFit(QWidget* window) : QObject(window), window_(window) {
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Show:
        Fit(/*place=*/false);  // where it goes is the window manager's choice
        // The window manager frames the window soon after it is shown;
        // after that the window is the user's to place.
        QTimer::singleShot(2000, this, [this] { done_ = true; });
        break;
      case QEvent::Move:
      case QEvent::Resize:
        if (!done_ && window_->isVisible() && FrameKnown()) {
          done_ = true;
          Fit(/*place=*/true);
        }
        break;
      default:
        break;
    }
    return false;
  }

 private:
  bool FrameKnown() const { return window_->frameGeometry() != window_->geometry(); }

  // Sizes the window to fit, and with `place` moves it inside too.
  void Fit(bool place) {
    const QScreen* screen = window_->screen();
    if (screen == nullptr || window_->isMaximized() || window_->isFullScreen()) return;
    QMargins frame;
    if (FrameKnown()) {
      const QRect outer = window_->frameGeometry(), inner = window_->geometry();
      frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                       outer.right() - inner.right(), outer.bottom() - inner.bottom());
    } else {
      frame = QMargins(0, 2 * QFontMetrics(window_->font()).height(), 0, 0);
    }
    const QRect fitted = FitInside(window_->geometry(), frame, window_->minimumSize(),
                                   screen->availableGeometry());
    if (fitted.size() != window_->size()) window_->resize(fitted.size());
    if (place && fitted.topLeft() != window_->geometry().topLeft()) {
      window_->move(fitted.topLeft() - QPoint(frame.left(), frame.top()));  // the frame's corner
    }
  }

  QWidget* window_;
  bool done_ = false;
};

}  // namespace

void FitToScreenWhenShown(QWidget* window) { new ScreenFit(window); }
