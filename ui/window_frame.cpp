#include "ui/window_frame.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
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

void CancelSystemMove(QWidget& window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  QWindow* handle = window.windowHandle();
  if (x11 == nullptr || handle == nullptr) return;
  xcb_connection_t* connection = x11->connection();
  static const char atomName[] = "_NET_WM_MOVERESIZE";
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, sizeof atomName - 1, atomName), nullptr);
  if (atom == nullptr) return;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = static_cast<xcb_window_t>(handle->winId());
  message.type = atom->atom;
  std::free(atom);
  constexpr uint32_t MoveResizeCancel = 11;
  message.data.data32[2] = MoveResizeCancel;
  message.data.data32[3] = XCB_BUTTON_INDEX_1;
  message.data.data32[4] = 1;  // asked by an application
  // The same root window and event mask as the move request itself.
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  if (screen == nullptr) return;
  xcb_send_event(connection, 0, screen->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(connection);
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

void KeepOnScreenOnceFramed(QWidget& window, const WindowBounds& defaults, int tries) {
  if (KnownFrameMargins(window).has_value() || tries <= 0) {
    KeepOnScreen(window, defaults);
    return;
  }
  QTimer::singleShot(50, &window, [&window, defaults, tries] {
    KeepOnScreenOnceFramed(window, defaults, tries - 1);
  });
}

}  // namespace quillon
