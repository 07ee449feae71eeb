#include <gtest/gtest.h>

#include <vector>

#include "window/ui-win32.h"

namespace window {
namespace {

// The composed picture's pixels as 0xRRGGBB, rows top to bottom.
std::vector<uint32_t> pixelsOf(const background& bg) {
  BITMAPINFOHEADER hdr{sizeof(BITMAPINFOHEADER), bg.width, -bg.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::vector<uint32_t> px(static_cast<size_t>(bg.width) * bg.height);
  HDC screen = GetDC(nullptr);
  GetDIBits(screen, bg.bitmap, 0, bg.height, px.data(), reinterpret_cast<BITMAPINFO*>(&hdr), DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  for (uint32_t& p : px) p &= 0xFFFFFF;
  return px;
}

int channel(uint32_t p, int shift) { return (p >> shift) & 0xFF; }

// overlay * 180/255 + art * 75/255 in every channel, give or take rounding.
void expectBlend(uint32_t got, uint32_t art, uint32_t overlay) {
  for (int shift : {0, 8, 16}) {
    int want = (channel(overlay, shift) * 180 + channel(art, shift) * 75) / 255;
    EXPECT_NEAR(channel(got, shift), want, 2) << std::hex << "got " << got << " art " << art;
  }
}

TEST(UiPaintWin32, PanelAccentAndFooterBand) {
  // The same art without a panel (it starts at the right edge) gives the plain stretched picture.
  background plain, bg;
  ASSERT_FALSE(composeBackground(800, 500, 800, &plain));
  ASSERT_FALSE(composeBackground(800, 500, 510, &bg));
  ASSERT_EQ(bg.width, 800);
  ASSERT_EQ(bg.height, 500);
  ASSERT_NE(bg.editBrush, nullptr);
  std::vector<uint32_t> a = pixelsOf(plain), b = pixelsOf(bg);
  auto at = [](const std::vector<uint32_t>& v, int x, int y) { return v[static_cast<size_t>(y) * 800 + x]; };

  // Both pictures carry the footer band; only the second has the panel.
  struct Case {
    int x, y;
    uint32_t overlay;  // 0: the same in both
  } cases[] = {
      {100, 100, 0},        {509, 300, 0},        {100, 472, 0}, {509, 499, 0},  // left of the panel
      {512, 100, 0x081020}, {799, 471, 0x081020},                                // the panel
      {510, 100, 0x4898C8}, {511, 300, 0x4898C8},                                // its accent line
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    if (c.overlay == 0) {
      EXPECT_EQ(at(b, c.x, c.y), at(a, c.x, c.y));
    } else {
      expectBlend(at(b, c.x, c.y), at(a, c.x, c.y), c.overlay);
    }
  }
  // The band covers rows 472 to 499 over the whole width: no channel there can
  // exceed #000810 blended over white. Under the panel it is darker still:
  // the band over the panel over white.
  auto within = [](uint32_t p, int r, int g, int bl) {
    return channel(p, 16) <= r && channel(p, 8) <= g && channel(p, 0) <= bl;
  };
  int brightAbove = 0;
  for (int x = 0; x < 800; ++x) {
    for (int y = 472; y < 500; ++y) {
      ASSERT_TRUE(within(at(b, x, y), 76, 81, 87)) << x << "," << y;
      if (x >= 512) {
        ASSERT_TRUE(within(at(b, x, y), 25, 32, 41)) << x << "," << y;
      }
    }
    if (!within(at(a, x, 471), 76, 81, 87)) ++brightAbove;
  }
  EXPECT_GT(brightAbove, 100) << "the row above the band should show the undarkened art";
  plain.release();
  bg.release();
  bg.release();  // a second release finds zero handles
  background none;
  none.release();
}

TEST(UiPaintWin32, ScaledWindowKeepsTheBandHeight) {
  background bg;
  ASSERT_FALSE(composeBackground(1200, 750, 765, &bg));
  std::vector<uint32_t> px = pixelsOf(bg);
  auto at = [&](int x, int y) { return px[static_cast<size_t>(y) * 1200 + x]; };
  // Above the band the accent line is pure blend over the art; inside the band it is darkened again.
  EXPECT_GT(channel(at(765, 700), 0), channel(at(765, 700), 16) + 40);
  EXPECT_GT(channel(at(766, 721), 0), channel(at(766, 722), 0) + 20);
  bg.release();
}

}  // namespace
}  // namespace window
