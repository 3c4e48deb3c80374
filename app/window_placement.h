#pragma once
// Bringing a stored window position and size onto the screens there are now.
// A settings file may come from another machine, an older monitor layout, or a
// hand edit (WIDTH=60000, TOP=-50000): the window must still come up whole on
// a screen, where the user can reach it.

#include <cstdint>
#include <span>

namespace quillon {

// A rectangle in screen pixels; Width and Height are positive for a screen.
struct ScreenRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 0;
  int32_t Height = 0;
};

// What the window manager adds around the client area (0 without one, or
// before the window is framed).
struct FrameMargins {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
};

// A window as the settings file keeps it: Left/Top is the frame's outer
// top-left corner (the client area's when there is no frame), the size is the
// client area's.
struct WindowBounds {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t ClientWidth = 0;
  int32_t ClientHeight = 0;

  friend bool operator==(const WindowBounds&, const WindowBounds&) = default;
};

// The placement to use on `screens` (their available areas, without panels),
// `primary` indexing the primary one:
// - a size that is not positive takes the default's; a size larger than the
//   chosen screen's available area, frame included, shrinks to fit it;
// - the chosen screen is the one the framed window overlaps most, or the
//   primary one when it overlaps none;
// - the framed window is then moved the least distance that puts it wholly
//   inside that screen's available area.
// A placement already inside a screen comes back unchanged. With no screens
// (or an out-of-range primary without any overlap) the request is returned
// with only the default sizes applied.
// The widest reach of a position or a size on an X screen (coordinates are
// 16-bit there); sums of a stored position and size stay far from overflow.
inline constexpr int32_t PlacementReach = 32767;

// A stored placement as the window may be given it, before any screen is
// known: positions within [-PlacementReach, PlacementReach], a size that is
// not positive (0, -5, INT32_MIN) the default's, a larger one PlacementReach.
// PlaceOnScreens then brings the result onto a screen.
WindowBounds StoredBoundsWithinReach(const WindowBounds& stored, const WindowBounds& defaults);
// One stored position, as above (the settings dialog keeps only its corner).
int32_t StoredPositionWithinReach(int32_t position);

WindowBounds PlaceOnScreens(const WindowBounds& requested, const FrameMargins& margins,
                            std::span<const ScreenRect> screens, std::size_t primary,
                            const WindowBounds& defaults);

}  // namespace quillon
