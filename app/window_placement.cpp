/*
 * Limits stored window bounds to a fixed reach, and separately fits a framed window onto one of
 * the given screens. The fitting picks a screen by overlap, shrinks the client area and then moves
 * the frame. It computes in 64 bits and narrows to 32 at the end.
 */
#include "app/window_placement.h"

#include <algorithm>

namespace quillon {
namespace {

// Wide arithmetic: stored values use the whole 32-bit range.
struct Box {
  int64_t Left, Top, Right, Bottom;  // right and bottom exclusive
};

Box ScreenBox(const ScreenRect& screen) {
  return {screen.Left, screen.Top, int64_t{screen.Left} + screen.Width,
          int64_t{screen.Top} + screen.Height};
}

// The shared area in pixels. Each side is tested on its own, because two negative sides would
// multiply to a positive area.
int64_t Overlap(const Box& a, const Box& b) {
  const int64_t width = std::min(a.Right, b.Right) - std::max(a.Left, b.Left);
  const int64_t height = std::min(a.Bottom, b.Bottom) - std::max(a.Top, b.Top);
  return width > 0 && height > 0 ? width * height : 0;
}

// The least move along one axis that puts [start, start + length) into
// [low, high); a length that does not fit starts at low.
int64_t Fit(int64_t start, int64_t length, int64_t low, int64_t high) {
  // With [0, 1920), start 1800 and length 400 give min(1800, 1520) = 1520. Length 2500 gives -580,
  // which the outer max lifts to 0, so the start edge stays visible.
  return std::max(low, std::min(start, high - length));
}

int32_t SizeWithinReach(int32_t size, int32_t defaultSize) {
  // The default is put in before the clamp, so it is held to the same range: a default of 0 ends
  // as 1.
  if (size <= 0) size = defaultSize;
  return std::clamp<int32_t>(size, 1, PlacementReach);
}

}  // namespace

int32_t StoredPositionWithinReach(int32_t position) {
  return std::clamp<int32_t>(position, -PlacementReach, PlacementReach);
}

WindowBounds StoredBoundsWithinReach(const WindowBounds& stored, const WindowBounds& defaults) {
  return {StoredPositionWithinReach(stored.Left), StoredPositionWithinReach(stored.Top),
          SizeWithinReach(stored.ClientWidth, defaults.ClientWidth),
          SizeWithinReach(stored.ClientHeight, defaults.ClientHeight)};
}

WindowBounds PlaceOnScreens(const WindowBounds& requested, const FrameMargins& margins,
                            std::span<const ScreenRect> screens, std::size_t primary,
                            const WindowBounds& defaults) {
  WindowBounds placed = requested;
  if (placed.ClientWidth <= 0) placed.ClientWidth = defaults.ClientWidth;
  if (placed.ClientHeight <= 0) placed.ClientHeight = defaults.ClientHeight;

  const int64_t frameExtraWidth = int64_t{margins.Left} + margins.Right;
  const int64_t frameExtraHeight = int64_t{margins.Top} + margins.Bottom;
  const Box frame{placed.Left, placed.Top,
                  int64_t{placed.Left} + placed.ClientWidth + frameExtraWidth,
                  int64_t{placed.Top} + placed.ClientHeight + frameExtraHeight};

  const ScreenRect* chosen = nullptr;
  int64_t bestOverlap = 0;
  for (const ScreenRect& screen : screens) {
    if (screen.Width <= 0 || screen.Height <= 0) continue;
    const int64_t overlap = Overlap(frame, ScreenBox(screen));
    // The strict comparison lets the earlier screen win a tie, and leaves `chosen` null when
    // nothing overlaps.
    if (overlap > bestOverlap) {
      bestOverlap = overlap;
      chosen = &screen;
    }
  }
  if (chosen == nullptr && primary < screens.size() && screens[primary].Width > 0 &&
      screens[primary].Height > 0) {
    chosen = &screens[primary];
  }
  if (chosen == nullptr) return placed;

  const Box area = ScreenBox(*chosen);
  // The client shrinks so that client and frame fit; never below one pixel.
  const int64_t widest = std::max<int64_t>(1, area.Right - area.Left - frameExtraWidth);
  const int64_t tallest = std::max<int64_t>(1, area.Bottom - area.Top - frameExtraHeight);
  placed.ClientWidth = static_cast<int32_t>(std::min<int64_t>(placed.ClientWidth, widest));
  placed.ClientHeight = static_cast<int32_t>(std::min<int64_t>(placed.ClientHeight, tallest));
  // The move uses the size already shrunk. On a screen 0 to 1920 with side margins of 4 each, a
  // client width of 60000 becomes 1912, the frame is 1920 wide, and any Left ends at 0.
  placed.Left = static_cast<int32_t>(
      Fit(placed.Left, placed.ClientWidth + frameExtraWidth, area.Left, area.Right));
  placed.Top = static_cast<int32_t>(
      Fit(placed.Top, placed.ClientHeight + frameExtraHeight, area.Top, area.Bottom));
  return placed;
}

}  // namespace quillon
