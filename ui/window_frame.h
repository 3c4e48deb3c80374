#pragma once
// A top-level window's place on an X desktop, as the settings keep it: the
// outer corner of the frame the window manager puts around the window (of the
// client area when there is no window manager) and the client area's size.

#include <QWidget>
#include <optional>

#include "app/window_placement.h"

namespace quillon {

// Puts the frame's outer corner at (left, top). Before the window manager has
// framed the window a plain move would place the client area there instead;
// asking for the frame position makes the window manager put the frame's
// corner there (north-west gravity), which is what pos() reports afterwards.
void PlaceFrame(QWidget& window, int left, int top);

// What the frame adds on each side of the client area, once the window
// manager has framed the window; nullopt before (and without one).
std::optional<FrameMargins> KnownFrameMargins(const QWidget& window);

// The window's place and size as the settings keep them (frame corner, client
// size) in the program's own pixels. With a scale factor that is not 1 these
// are worked out from the screen's pixels in one step: Qt rounds the client
// area's corner and the frame's margins each on its own, and a stored corner
// (TOP=101 at 1.5) came back one pixel off. At a scale of 1, or while the
// window is hidden, what Qt reports.
WindowBounds ShownBounds(const QWidget& window);

// Calls off a move of the window that the window manager was asked for
// (QWindow::startSystemMove) and has not begun. The window manager takes the
// pointer for the move only some time after the request; a button released
// before that never reaches it, and the move would wait for that release with
// the window on the pointer. On an X desktop the request to cancel comes after
// the request to move, so the window manager ends what it began; elsewhere
// nothing is done.
void CancelSystemMove(QWidget& window);

// Brings the window wholly onto the available area of a screen, shrinking it
// when it is larger (PlaceOnScreens with the screens there are and the frame
// margins known so far). A size that is not positive takes `defaults`'.
void KeepOnScreen(QWidget& window, const WindowBounds& defaults);

// KeepOnScreen now, and again once the window manager has framed the window
// (before, the frame's size is not known and a window that fits by its client
// area alone may reach past the screen's edge by its title bar): looked for
// every 50 ms, up to `tries` times.
void KeepOnScreenOnceFramed(QWidget& window, const WindowBounds& defaults, int tries);

}  // namespace quillon
