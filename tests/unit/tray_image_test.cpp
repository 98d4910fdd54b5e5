// The tray logo: the drawn pixels, and when ui/tray.png takes their place.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/tray.h"
#include "tests/support/temp_dir.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace tovalen {
namespace {

namespace fs = std::filesystem;

constexpr Rgba T{0, 0, 0, 0};         // transparent
constexpr Rgba S{18, 60, 104, 255};   // the square
constexpr Rgba B{42, 202, 240, 255};  // a bar

// Rows are stored without padding, four bytes to a pixel. In a 64-wide image pixel (2, 14) starts
// at byte (14 * 64 + 2) * 4 = 3592. Nothing checks the range, so callers compare the image size
// first.
Rgba pixel(const RgbaImage& img, int x, int y) {
  const auto* p = &img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// Turns a colour into text, so that a failed comparison prints the channels as readable numbers.
std::string show(const Rgba& c) {
  return "(" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) +
         "," + std::to_string(c[3]) + ")";
}

// One expected pixel; `why` goes into the failure message, since one loop checks the whole table.
struct PixelCase {
  int x, y;
  Rgba want;
  const char* why;
};

// Worked out by hand from the rule in app/tray.h: a corner pixel belongs to the shape when
// dx*dx + dy*dy <= r*r + r around the pixel r in from the corner.
const PixelCase LOGO_PIXELS[] = {
    {0, 0, T, "image corner"},
    {1, 30, T, "left of the square"},
    {62, 30, T, "right of the square"},
    {32, 62, T, "below the square"},
    {2, 2, T, "square's corner pixel is cut away"},
    {61, 61, T, "square's opposite corner pixel is cut away"},
    {61, 2, T, "top-right corner cut away"},
    {2, 61, T, "bottom-left corner cut away"},
    {2, 17, S, "left edge at the arc's centre row"},
    {2, 14, S, "left edge, last row of the arc: 15^2 + 3^2 = 234"},
    {2, 13, T, "left edge above the arc: 15^2 + 4^2 = 241"},
    {2, 49, S, "left edge, lowest row of the lower arc"},
    {2, 50, T, "left edge below the lower arc"},
    {14, 2, S, "top row starts 3 in from the arc's centre column"},
    {13, 2, T, "top row before its first pixel"},
    {49, 2, S, "top row's last pixel"},
    {50, 2, T, "top row after its last pixel"},
    {6, 6, T, "diagonal: 11^2 + 11^2 = 242"},
    {7, 6, S, "next to the diagonal: 10^2 + 11^2 = 221"},
    {6, 7, S, "next to the diagonal, the other way"},
    {57, 57, T, "bottom-right diagonal"},
    {56, 57, S, "bottom-right, inside"},
    {61, 46, S, "right edge at the lower arc's centre row"},
    {61, 30, S, "right edge"},
    {32, 61, S, "bottom edge"},
    {10, 10, S, "inside the square near a corner"},
    // Bar 1: x 13..17, rows 27..37; caps of three pixels, then full width.
    {13, 27, S, "bar 1 top-left corner pixel"},
    {14, 27, B, "bar 1 top cap"},
    {16, 27, B, "bar 1 top cap end"},
    {17, 27, S, "bar 1 top-right corner pixel"},
    {13, 28, B, "bar 1 full width from its second row"},
    {17, 28, B, "bar 1 right edge"},
    {15, 26, S, "above bar 1"},
    {15, 37, B, "bar 1 bottom row"},
    {13, 37, S, "bar 1 bottom-left corner pixel"},
    {15, 38, S, "below bar 1"},
    {12, 32, S, "left of bar 1"},
    {18, 32, S, "between bars 1 and 2"},
    {21, 32, S, "between bars 1 and 2, next to bar 2"},
    // Bar 2: x 22..26, rows 21..43.
    {22, 21, S, "bar 2 corner pixel"},
    {23, 21, B, "bar 2 top cap"},
    {22, 32, B, "bar 2 left edge"},
    {26, 32, B, "bar 2 right edge"},
    {27, 32, S, "right of bar 2"},
    {24, 43, B, "bar 2 bottom row"},
    {24, 44, S, "below bar 2"},
    // Bar 3: x 31..35, rows 14..50.
    {33, 13, S, "above bar 3"},
    {31, 14, S, "bar 3 corner pixel"},
    {33, 14, B, "bar 3 top cap"},
    {31, 15, B, "bar 3 second row, full width"},
    {35, 32, B, "bar 3 right edge"},
    {36, 32, S, "right of bar 3"},
    {33, 50, B, "bar 3 bottom row"},
    {35, 50, S, "bar 3 bottom-right corner pixel"},
    {33, 51, S, "below bar 3"},
    // Bar 4: x 40..44, rows 21..43.
    {39, 32, S, "left of bar 4"},
    {40, 32, B, "bar 4 left edge"},
    {44, 32, B, "bar 4 right edge"},
    {45, 32, S, "right of bar 4"},
    // Bar 5 starts at 48, only 8 after bar 4: x 48..52, rows 27..37.
    {47, 30, S, "left of bar 5"},
    {48, 30, B, "bar 5 left edge"},
    {52, 30, B, "bar 5 right edge"},
    {53, 30, S, "right of bar 5"},
    {48, 27, S, "bar 5 top-left corner pixel"},
    {49, 27, B, "bar 5 top cap"},
    {51, 27, B, "bar 5 top cap end"},
    {52, 27, S, "bar 5 top-right corner pixel"},
    {52, 36, B, "bar 5 right edge, last full row"},
    {52, 37, S, "bar 5 bottom-right corner pixel"},
    {50, 38, S, "below bar 5"},
};

// Shared by the tests that expect the logo, whether drawn or loaded. A failed ASSERT leaves only
// this function, not the calling test, but that is enough to keep pixel() from indexing a buffer
// of the wrong size.
void expect_logo(const RgbaImage& img) {
  ASSERT_EQ(img.width, 64);
  ASSERT_EQ(img.height, 64);
  ASSERT_EQ(img.pixels.size(), 64u * 64u * 4u);
  for (const auto& c : LOGO_PIXELS)
    EXPECT_EQ(show(pixel(img, c.x, c.y)), show(c.want))
        << "(" << c.x << ", " << c.y << "): " << c.why;
}

// Prepares an app folder with an empty ui/ directory. Each test then decides whether tray.png is
// there and what it holds, and passes paths_ to _tray_image.
class TrayImage : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::fresh_dir("tray-image");
    fs::create_directories(dir_ / "ui");
    paths_.app_dir = dir_;
    paths_.resource_dir = dir_;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path png_file() const { return dir_ / "ui" / "tray.png"; }

  void write_file(const std::string& bytes) {
    // The stream is a temporary, so the file is flushed and closed by the end of the statement,
    // before the image is read. Opening it also truncates, so a loop can write one case after
    // another.
    std::ofstream(png_file(), std::ios::binary) << bytes;
  }

  fs::path dir_;
  AppPaths paths_;
};

TEST_F(TrayImage, DrawnLogoHasTheLogoPixels) {
  expect_logo(draw_tray_logo());
}

TEST_F(TrayImage, WithoutTrayPngTheLogoIsDrawn) {
  // SetUp writes no tray.png, so this normally finds nothing to remove, which is not an error. It
  // states the condition the test depends on.
  fs::remove(png_file());
  expect_logo(_tray_image(paths_));
}

TEST_F(TrayImage, DamagedTrayPngGivesTheDrawnLogo) {
  std::ifstream shipped(fs::path(TOVALEN_SOURCE_DIR) / "ui" / "tray.png", std::ios::binary);
  const std::string real((std::istreambuf_iterator<char>(shipped)), {});
  // Guards the slicing below. If the shipped file could not be read, the text would be empty,
  // substr(0, 40) would give nothing and size() - 40 would wrap round to a huge count.
  ASSERT_GT(real.size(), 100u);
  // The damage goes from nothing readable to nearly whole: no bytes, plain text, the 8-byte PNG
  // signature alone, and half a file. In the last case 40 bytes are kept, which covers the
  // signature and the 25-byte header chunk (33 together), so only later decoding can notice the
  // fault.
  const std::string damaged[] = {"", "not a png at all", real.substr(0, 8),
                                 real.substr(0, real.size() / 2),
                                 // The pixel data corrupted behind a valid signature and header.
                                 real.substr(0, 40) + std::string(real.size() - 40, '\x5a')};
  for (const auto& bytes : damaged) {
    write_file(bytes);
    // Failures are reported from inside expect_logo, so the trace is what tells which damaged file
    // caused them.
    SCOPED_TRACE("file of " + std::to_string(bytes.size()) + " bytes");
    expect_logo(_tray_image(paths_));
  }
}

TEST_F(TrayImage, TrayPngOfAnotherFormatIsReadAsRgba) {
  // 2 x 1 grey with alpha: (100, alpha 255) and (7, alpha 128).
  const std::uint8_t grey_alpha[] = {100, 255, 7, 128};
  std::string encoded;
  // Encodes the picture in memory with 2 channels. The final 0 is the row stride, which leaves stb
  // to work out 2 pixels * 2 channels = 4 bytes a row.
  ASSERT_TRUE(stbi_write_png_to_func(
      [](void* out, void* data, int size) {
        // stb may deliver the output in pieces, so they are appended. The lambda captures nothing,
        // as it must convert to a plain function pointer; the string comes in through the void
        // pointer.
        static_cast<std::string*>(out)->append(static_cast<const char*>(data),
                                               static_cast<std::size_t>(size));
      },
      &encoded, 2, 1, 2, grey_alpha, 0));
  write_file(encoded);
  const RgbaImage img = _tray_image(paths_);
  // A size of 2 x 1 shows that the file was used, as the drawn logo would be 64 x 64.
  ASSERT_EQ(img.width, 2);
  ASSERT_EQ(img.height, 1);
  // The grey value is repeated in red, green and blue, and alpha is carried over. In the second
  // pixel 7 stays 7 at alpha 128, so colours are not multiplied by alpha.
  EXPECT_EQ(show(pixel(img, 0, 0)), show(Rgba{100, 100, 100, 255}));
  EXPECT_EQ(show(pixel(img, 1, 0)), show(Rgba{7, 7, 7, 128}));
}

TEST_F(TrayImage, ShippedTrayPngIsTheDrawnLogo) {
  AppPaths shipped;
  // Only resource_dir is set, because that is the folder in which ui/tray.png is looked up.
  shipped.resource_dir = TOVALEN_SOURCE_DIR;
  ASSERT_TRUE(fs::is_regular_file(fs::path(TOVALEN_SOURCE_DIR) / "ui" / "tray.png"));
  // Loaded directly as well, because _tray_image answers an unreadable file with the same drawn
  // logo and would hide the fault.
  const auto loaded = load_png_rgba(fs::path(TOVALEN_SOURCE_DIR) / "ui" / "tray.png");
  ASSERT_TRUE(loaded.has_value());
  const RgbaImage drawn = draw_tray_logo();
  EXPECT_EQ(loaded->width, drawn.width);
  EXPECT_EQ(loaded->height, drawn.height);
  // Compares the whole buffer, not just the sampled pixels. EXPECT_TRUE keeps a mismatch from
  // dumping thousands of byte values.
  EXPECT_TRUE(loaded->pixels == drawn.pixels);
  expect_logo(_tray_image(shipped));
}

// Both corners are part of the rectangle: (1,1)-(4,2) fills 4 x 2 pixels. With radius 3 on
// (0,0)-(6,6) the arc's centre is (3,3) and the limit is 3 * 3 + 3 = 12. Pixel (1,0) gives 4 + 9 =
// 13 and is cut, while (2,0) gives 1 + 9 = 10 and is filled, hence "..###..". Radius 9 is clamped
// to 3 and must draw the same picture.
TEST(RoundedRect, BothCornerPixelsIncludedAndRadiusClamped) {
  struct Case {
    int x0, y0, x1, y1, r;
    std::vector<std::string> rows;  // '#' filled
  } cases[] = {
      {1, 1, 4, 2, 0, {"......", ".####.", ".####.", "......"}},
      // Radius 1: the corner pixel's centre lies within 1.5 of the arc's centre.
      {0, 0, 5, 3, 1, {"######", "######", "######", "######"}},
      // A radius larger than half the short side acts as half of it.
      {0,
       0,
       6,
       6,
       9,
       {"..###..", ".#####.", "#######", "#######", "#######", ".#####.", "..###.."}},
      {0,
       0,
       6,
       6,
       3,
       {"..###..", ".#####.", "#######", "#######", "#######", ".#####.", "..###.."}},
  };
  for (const auto& c : cases) {
    RgbaImage img;
    // The image takes its size from the expected picture, so the rows of one case must be equally
    // long.
    img.height = static_cast<int>(c.rows.size());
    img.width = static_cast<int>(c.rows[0].size());
    // Starts fully transparent, so any pixel with a non-zero alpha afterwards was filled by the
    // call under test.
    img.pixels.assign(static_cast<std::size_t>(img.width) * img.height * 4, 0);
    fill_rounded_rect(img, c.x0, c.y0, c.x1, c.y1, c.r, {1, 2, 3, 4});
    std::vector<std::string> got;
    for (int y = 0; y < img.height; ++y) {
      std::string row;
      // The fill colour has alpha 4, which is enough to tell filled from untouched.
      for (int x = 0; x < img.width; ++x) row += pixel(img, x, y)[3] ? '#' : '.';
      got.push_back(row);
    }
    // Comparing rows of text makes a failure print both pictures, with the rectangle and radius
    // beside them.
    EXPECT_EQ(got, c.rows) << "rect (" << c.x0 << "," << c.y0 << ")-(" << c.x1 << "," << c.y1
                           << ") r " << c.r;
  }
}

}  // namespace
}  // namespace tovalen
