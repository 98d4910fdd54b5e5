#pragma once
// The notification-area icon: its logo, its menu and how it is started.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "config/paths.h"
#include "platform/tray_icon.h"

namespace tovalen {

class Api;

using Rgba = std::array<std::uint8_t, 4>;

// Fills the rounded rectangle from (x0, y0) to (x1, y1), both corner pixels included. The shape
// is the rectangle over the pixels' areas, with each corner cut by an arc of radius r + 1/2
// about the centre of the pixel r in from that corner along both axes; a pixel is filled when
// its centre lies inside the shape (on the arc counts as inside). For whole numbers that is:
// dx*dx + dy*dy <= r*r + r, where dx, dy are the distances from the arc's centre pixel. The
// half pixel makes the arc meet the straight edges exactly, so edges have no one-pixel nubs.
void fill_rounded_rect(RgbaImage& img, int x0, int y0, int x1, int y1, int r, Rgba colour);

// The 64 x 64 logo: a blue rounded square with five light bars.
RgbaImage draw_tray_logo();

// Reads a PNG of any stored pixel format as 8-bit RGBA; nothing when it cannot.
std::optional<RgbaImage> load_png_rgba(const std::filesystem::path& file);

// ui/tray.png of the resource folder when it loads, else the drawn logo.
RgbaImage _tray_image(const AppPaths& paths);

// Creates the icon ("Open Tovalen" as the default item, "Quit") and starts its loop on the
// tray thread; answers at once. Throws when the icon cannot be created.
std::shared_ptr<TrayIcon> _start_tray(Api& api);

// Where no icon could be made: the tray facility without an icon, its loop on the tray thread,
// so that notifications still reach the desktop's notification service.
std::shared_ptr<TrayIcon> _start_notifier(Api& api);

}  // namespace tovalen
