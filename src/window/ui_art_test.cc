/*
 * Checks decodeJPEG on the built-in art, by size, alpha and two sampled colours, and on broken
 * input, which must give an error with text.
 */
#include "window/ui_art.h"

#include <gtest/gtest.h>

namespace window {
namespace {

TEST(UiArt, BuiltInArtDecodesToOpaqueRGBA) {
  rgbaImage img;
  ASSERT_FALSE(decodeJPEG(kBackgroundArt, kBackgroundArtSize, &img));
  EXPECT_EQ(img.width, 2122);
  EXPECT_EQ(img.height, 1102);
  // Stops here on a wrong size, since the reads below index by these dimensions.
  ASSERT_EQ(img.pixels.size(), size_t{2122} * 1102 * 4);
  for (size_t i = 3; i < img.pixels.size(); i += 4) ASSERT_EQ(img.pixels[i], 255) << "pixel " << i / 4;
  // A blue sky over warm sand, as the window's layout expects behind the panel.
  const uint8_t* top = &img.pixels[(10 * 2122 + 1000) * 4];
  // Row 10, column 1000 starts at byte (21220 + 1000) * 4 = 88880; offset 0 is red, 2 is blue.
  EXPECT_GT(top[2], top[0] + 40) << "sky not blue";
  const uint8_t* sand = &img.pixels[(1000 * 2122 + 1500) * 4];
  EXPECT_GT(sand[0], sand[2] + 30) << "sand not warm";
}

TEST(UiArt, BrokenDataIsAnError) {
  struct Case {
    const char* name;
    std::vector<unsigned char> data;
  } cases[] = {
      {"empty", {}},
      {"not a JPEG", {'G', 'I', 'F', '8', '9', 'a', 0, 0}},
      {"cut short", std::vector<unsigned char>(kBackgroundArt, kBackgroundArt + 600)},
  };
  // An Error tests true on failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rgbaImage img;
    support::Error err = decodeJPEG(c.data.data(), c.data.size(), &img);
    EXPECT_TRUE(err);
    EXPECT_FALSE(err.message().empty());
  }
}

}  // namespace
}  // namespace window
