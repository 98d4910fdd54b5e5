#include "app/tray.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>

// The decoder is private to this file: PNG only, no file access of its own.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image.h>
#pragma GCC diagnostic pop

#include "app/api.h"
#include "base/threads.h"
#include "platform/webview.h"

namespace tovalen {

namespace {

constexpr const char* TRAY_NAME = "Quorvik";
constexpr const char* TRAY_TITLE = "Tovalen";
constexpr const char* MENU_OPEN = "Open Tovalen";
constexpr const char* MENU_PASTE_LAST = "Paste last dictation";
constexpr const char* MENU_QUIT = "Quit";

constexpr int LOGO_SIZE = 64;
constexpr Rgba LOGO_SQUARE{18, 60, 104, 255};
constexpr Rgba LOGO_BAR{42, 202, 240, 255};
constexpr int SQUARE_FROM = 2, SQUARE_TO = 61, SQUARE_RADIUS = 15;
constexpr int BAR_WIDTH = 5, BAR_RADIUS = 2;

struct Bar {
  int x, top, bottom;
};
// The steps between the bars' left edges are 9, 9, 9 and 8.
constexpr Bar LOGO_BARS[] = {{13, 27, 37}, {22, 21, 43}, {31, 14, 50}, {40, 21, 43}, {48, 27, 37}};

}  // namespace

void fill_rounded_rect(RgbaImage& img, int x0, int y0, int x1, int y1, int r, Rgba colour) {
  r = std::max(0, std::min(r, std::min(x1 - x0, y1 - y0) / 2));
  const int limit = r * r + r;  // (r + 1/2)^2 without the quarter: whole-number distances
  for (int y = std::max(y0, 0); y <= std::min(y1, img.height - 1); ++y) {
    for (int x = std::max(x0, 0); x <= std::min(x1, img.width - 1); ++x) {
      const int dx = x < x0 + r ? x0 + r - x : (x > x1 - r ? x - (x1 - r) : 0);
      const int dy = y < y0 + r ? y0 + r - y : (y > y1 - r ? y - (y1 - r) : 0);
      if (dx * dx + dy * dy > limit) continue;
      std::memcpy(&img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4], colour.data(), 4);
    }
  }
}

RgbaImage draw_tray_logo() {
  RgbaImage img;
  img.width = img.height = LOGO_SIZE;
  img.pixels.assign(static_cast<std::size_t>(LOGO_SIZE) * LOGO_SIZE * 4, 0);
  fill_rounded_rect(img, SQUARE_FROM, SQUARE_FROM, SQUARE_TO, SQUARE_TO, SQUARE_RADIUS,
                    LOGO_SQUARE);
  for (const Bar& b : LOGO_BARS)
    fill_rounded_rect(img, b.x, b.top, b.x + BAR_WIDTH - 1, b.bottom, BAR_RADIUS, LOGO_BAR);
  return img;
}

std::optional<RgbaImage> load_png_rgba(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty() || bytes.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  int width = 0, height = 0, channels = 0;
  stbi_uc* pixels =
      stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                            static_cast<int>(bytes.size()), &width, &height, &channels, 4);
  if (!pixels) return std::nullopt;
  RgbaImage img;
  img.width = width;
  img.height = height;
  img.pixels.assign(pixels, pixels + static_cast<std::size_t>(width) * height * 4);
  stbi_image_free(pixels);
  if (img.width <= 0 || img.height <= 0) return std::nullopt;
  return img;
}

RgbaImage _tray_image(const AppPaths& paths) {
  try {
    const auto file = resource_dir(paths) / "ui" / "tray.png";
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec)) {
      if (auto img = load_png_rgba(file)) return *img;
    }
  } catch (const std::exception&) {
    // An unreadable file is no failure: the drawn logo stands in.
  }
  return draw_tray_logo();
}

std::shared_ptr<TrayIcon> _start_tray(Api& api) {
  std::vector<TrayMenuItem> menu;
  menu.push_back({MENU_OPEN, [&api] { api.do_open(); }, true});
  menu.push_back({MENU_PASTE_LAST, [&api] { api.paste_last(); }, false});
  menu.push_back({MENU_QUIT, [&api] { api.do_quit(); }, false});
  if (!api.platform.tray_icon) throw std::runtime_error("no tray facility");
  std::shared_ptr<TrayIcon> icon = api.platform.tray_icon();
  if (!icon) throw std::runtime_error("no tray facility");
  icon->create(TRAY_NAME, _tray_image(api.paths), TRAY_TITLE, std::move(menu));
  start_thread("tray", [icon] { icon->run(); });
  return icon;
}

std::shared_ptr<TrayIcon> _start_notifier(Api& api) {
  if (!api.platform.tray_icon) throw std::runtime_error("no tray facility");
  std::shared_ptr<TrayIcon> notes = api.platform.tray_icon();
  if (!notes) throw std::runtime_error("no tray facility");
  start_thread("tray", [notes] { notes->run(); });
  return notes;
}

std::shared_ptr<TrayIcon> Api::_notifier() const {
  if (auto t = tray) return t;
  return notifier;
}

void Api::_set_tray_title(const std::string& title) {
  try {
    if (auto t = tray) t->set_title(title);
  } catch (...) {
  }
}

void Api::do_open() {
  try {
    if (auto w = window) w->show();
  } catch (...) {
  }
}

void Api::_quit_window() {
  // The flag first: the closing handler lets the destroy through only once it is set.
  quitting.store(true);
  try {
    if (auto w = window) w->destroy();
  } catch (...) {
  }
}

void Api::do_quit() {
  _quit_window();
  try {
    if (auto t = tray) t->stop();
  } catch (...) {
  }
}

}  // namespace tovalen
