#include "ui/window_frame.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <vector>

namespace quillon {

void PlaceFrame(QWidget& window, int left, int top) {
  window.move(left, top);
  if (QWindow* handle = window.windowHandle()) handle->setFramePosition(QPoint(left, top));
}

std::optional<FrameMargins> KnownFrameMargins(const QWidget& window) {
  // While the window manager is still framing the window, the platform may
  // report a frame that does not hold the client area: not known yet.
  const QRect frame = window.frameGeometry();
  const QRect client = window.geometry();
  if (frame == client || !frame.contains(client)) return std::nullopt;
  return FrameMargins{client.left() - frame.left(), client.top() - frame.top(),
                      frame.right() - client.right(), frame.bottom() - client.bottom()};
}

void KeepOnScreen(QWidget& window, const WindowBounds& defaults) {
  std::vector<ScreenRect> screens;
  std::size_t primary = 0;
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen == QGuiApplication::primaryScreen()) primary = screens.size();
    const QRect area = screen->availableGeometry();
    screens.push_back({area.x(), area.y(), area.width(), area.height()});
  }
  const WindowBounds current{window.x(), window.y(), window.width(), window.height()};
  const WindowBounds placed = PlaceOnScreens(
      current, KnownFrameMargins(window).value_or(FrameMargins{}), screens, primary, defaults);
  if (placed == current) return;
  // A window of fixed size keeps it fixed, at the new size.
  if (window.minimumSize() == window.maximumSize()) {
    window.setFixedSize(placed.ClientWidth, placed.ClientHeight);
  } else {
    window.resize(placed.ClientWidth, placed.ClientHeight);
  }
  PlaceFrame(window, placed.Left, placed.Top);
}

}  // namespace quillon
