/*
 * Reads and sets a top-level window's place in terms of the window manager's frame, through Qt
 * where that is enough and through xcb requests on Qt's own connection where it is not. To fit a
 * window onto a screen, a timer waits for the frame margins, PlaceOnScreens works out the bounds,
 * and the size is applied before the position. No state is kept between calls. Without an X11
 * connection or a native window, the xcb functions return Qt's own figures or do nothing.
 */
#include "ui/window_frame.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace quillon {

void PlaceFrame(QWidget& window, int left, int top) {
  window.move(left, top);
  // A window without a native handle yet has only the position given to move().
  if (QWindow* handle = window.windowHandle()) handle->setFramePosition(QPoint(left, top));
}

std::optional<FrameMargins> KnownFrameMargins(const QWidget& window) {
  // While the window manager is still framing the window, the platform may
  // report a frame that does not hold the client area: not known yet.
  const QRect frame = window.frameGeometry();
  const QRect client = window.geometry();
  // QRect::contains also accepts an equal rectangle, so the unframed case needs its own test.
  if (frame == client || !frame.contains(client)) return std::nullopt;
  // right() and bottom() are one less than position plus size, which cancels out here: a frame at
  // x 100, 810 wide, around a client at 105, 800 wide, gives 909 - 904 = 5.
  return FrameMargins{client.left() - frame.left(), client.top() - frame.top(),
                      frame.right() - client.right(), frame.bottom() - client.bottom()};
}

namespace {

struct FreeReply {
  // xcb allocates replies with malloc and leaves them to the caller, so they need free, not
  // delete.
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  const Reply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
      nullptr));
  // A failed request yields a null reply, which callers see as XCB_ATOM_NONE.
  return atom ? atom->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

xcb_window_t RootWindow(xcb_connection_t* connection) {
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  return screen != nullptr ? screen->root : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
}

}  // namespace

WindowBounds ShownBounds(const QWidget& window) {
  const WindowBounds reported{window.x(), window.y(), window.width(), window.height()};
  const double ratio = window.devicePixelRatioF();
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  QWindow* handle = window.windowHandle();
  if (ratio == 1.0 || !window.isVisible() || x11 == nullptr || handle == nullptr) return reported;
  xcb_connection_t* connection = x11->connection();
  const auto id = static_cast<xcb_window_t>(handle->winId());
  const xcb_window_t root = RootWindow(connection);
  // Translating the window's own (0, 0) to the root gives the client corner in device pixels even
  // when the window manager has put the window inside a frame window. The geometry reply's
  // position would be relative to that parent, so only its size is used below.
  const Reply<xcb_translate_coordinates_reply_t> corner(xcb_translate_coordinates_reply(
      connection, xcb_translate_coordinates(connection, id, root, 0, 0), nullptr));
  const Reply<xcb_get_geometry_reply_t> size(
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr));
  if (!corner || !size) return reported;
  // What the window manager added: left, right, top, bottom (none without one).
  int32_t frameLeft = 0, frameTop = 0;
  const Reply<xcb_get_property_reply_t> extents(xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, id, Atom(connection, "_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL,
                       0, 4),
      nullptr));
  // Four 32-bit values make 16 bytes. A missing or differently shaped property leaves both margins
  // at 0, and the client corner is then returned as the frame corner.
  if (extents && extents->format == 32 && xcb_get_property_value_length(extents.get()) == 16) {
    const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(extents.get()));
    frameLeft = static_cast<int32_t>(values[0]);
    frameTop = static_cast<int32_t>(values[2]);
  }
  // The screen's corner is the same in both kinds of pixels.
  const QPoint origin =
      window.screen() != nullptr ? window.screen()->geometry().topLeft() : QPoint();
  // Only the distance from the screen's corner is scaled. At a ratio of 1.5, device 152 from 0
  // gives 101.33, so 101; device 2070 on a screen starting at 1920 gives 150 / 1.5 + 1920 = 2020.
  const auto logical = [ratio](double device, int from) {
    return static_cast<int32_t>(std::lround((device - from) / ratio + from));
  };
  return {logical(corner->dst_x - frameLeft, origin.x()),
          logical(corner->dst_y - frameTop, origin.y()),
          static_cast<int32_t>(std::lround(size->width / ratio)),
          static_cast<int32_t>(std::lround(size->height / ratio))};
}

void CancelSystemMove(QWidget& window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  QWindow* handle = window.windowHandle();
  if (x11 == nullptr || handle == nullptr) return;
  // Sharing Qt's connection keeps this message behind a move request Qt has already sent on it.
  xcb_connection_t* connection = x11->connection();
  const xcb_atom_t moveResize = Atom(connection, "_NET_WM_MOVERESIZE");
  const xcb_window_t root = RootWindow(connection);
  if (moveResize == XCB_ATOM_NONE || root == XCB_WINDOW_NONE) return;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = static_cast<xcb_window_t>(handle->winId());
  message.type = moveResize;
  constexpr uint32_t MoveResizeCancel = 11;
  message.data.data32[2] = MoveResizeCancel;
  message.data.data32[3] = XCB_BUTTON_INDEX_1;
  message.data.data32[4] = 1;  // asked by an application
  // To the root window with the event mask of the move request itself.
  xcb_send_event(connection, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  // xcb buffers requests; without the flush the cancel could wait until something else is sent.
  xcb_flush(connection);
}

void KeepOnScreen(QWidget& window, const WindowBounds& defaults) {
  std::vector<ScreenRect> screens;
  std::size_t primary = 0;
  for (QScreen* screen : QGuiApplication::screens()) {
    // The size before the push is the index this screen is about to get.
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
    // resize() is held to the minimum and maximum size, so with both equal it could not shrink the
    // window.
    window.setFixedSize(placed.ClientWidth, placed.ClientHeight);
  } else {
    window.resize(placed.ClientWidth, placed.ClientHeight);
  }
  PlaceFrame(window, placed.Left, placed.Top);
}

// Each chain of calls ends in a single KeepOnScreen, either when the margins are known or when the
// tries run out. With tries at 3 and no frame appearing, that is after three waits, about 150 ms,
// with margins taken as zero.
void KeepOnScreenOnceFramed(QWidget& window, const WindowBounds& defaults, int tries) {
  if (KnownFrameMargins(window).has_value() || tries <= 0) {
    KeepOnScreen(window, defaults);
    return;
  }
  // The window is the timer's context object, so destroying it drops the pending call and the
  // captured reference is not used afterwards. The defaults are copied because the caller's object
  // may be gone by then.
  QTimer::singleShot(50, &window, [&window, defaults, tries] {
    KeepOnScreenOnceFramed(window, defaults, tries - 1);
  });
}

}  // namespace quillon
