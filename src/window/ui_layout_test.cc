/*
 * Checks the layout arithmetic against fixed pixel coordinates, with no window opened. The tables
 * run scaleForDpi, layoutWindow and centreWindow over several scales and screen sizes, and
 * SCOPED_TRACE names the row that failed. Scale 1.25 matters most, because there the halves show
 * whether lengths were rounded one by one or as a sum. A changed design length shifts what is
 * stacked below it, so expected values change in groups.
 */
#include "window/ui_layout.h"

#include <gtest/gtest.h>

namespace window {
namespace {

TEST(UiLayout, ScaleOfScreens) {
  struct Case {
    int dpi;
    double scale;
    int width, height, panelLeft;
  } cases[] = {
      {96, 1.0, 800, 500, 510},
      {120, 1.25, 1000, 625, 638},  // 510 * 1.25 = 637.5 rounds up
      {144, 1.5, 1200, 750, 765},
      {0, 1.0, 800, 500, 510},  // no answer from the screen: unscaled
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dpi);
    EXPECT_DOUBLE_EQ(scaleForDpi(c.dpi), c.scale);
    uiLayout l = layoutWindow(scaleForDpi(c.dpi), true);
    EXPECT_EQ(l.width, c.width);
    EXPECT_EQ(l.height, c.height);
    EXPECT_EQ(l.panelLeft, c.panelLeft);
  }
}

// Without a subtitle each row sits 14 higher. At 1.25 a step of 14 becomes 17.5 and rounds to 18,
// so e-mail is at 99 + 18 = 117.
TEST(UiLayout, RowsWithAndWithoutSubtitle) {
  struct Case {
    double scale;
    bool subtitle;
    int rows[6];  // rule, e-mail, password, remember, LOGIN, message
  } cases[] = {
      {1.0, true, {78, 92, 126, 160, 188, 232}},
      {1.0, false, {64, 78, 112, 146, 174, 218}},
      // Each length is rounded on its own: 78 * 1.25 in one go would give 98.
      {1.25, true, {99, 117, 160, 203, 238, 293}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scale << (c.subtitle ? " with" : " without") << " subtitle");
    uiLayout l = layoutWindow(c.scale, c.subtitle);
    const uiRect* rows[] = {&l.rule, &l.email, &l.password, &l.remember, &l.login, &l.message};
    for (int i = 0; i < 6; ++i) {
      // The label counts from 4 because the rule is the fourth rectangle in uiLayout.
      EXPECT_EQ(rows[i]->y, c.rows[i]) << "row " << i + 4;
      EXPECT_EQ(rows[i]->x, scaled(546, c.scale));
      EXPECT_EQ(rows[i]->w, scaled(218, c.scale));
    }
  }
}

TEST(UiLayout, FooterAndCloseButton) {
  uiLayout l = layoutWindow(1.0, true);
  // The message area ends above the footer band at every scale.
  for (double scale : {1.0, 1.25, 1.5, 2.0}) {
    for (bool subtitle : {false, true}) {
      uiLayout m = layoutWindow(scale, subtitle);
      // 28 stays unscaled, like the band composeBackground darkens; only the gap of 8 scales.
      EXPECT_LE(m.message.y + m.message.h, m.height - 28 - scaled(8, scale)) << scale << " " << subtitle;
      EXPECT_GE(m.message.h, scaled(190, scale));
    }
  }
  EXPECT_EQ(l.mark.y, 478);
  EXPECT_EQ(l.status.y, 478);
  EXPECT_EQ(l.detail.y, 478);
  EXPECT_EQ(l.mark.x, 10);
  EXPECT_EQ(l.status.x, 540);
  EXPECT_EQ(l.detail.x, 642);
  EXPECT_EQ(l.close.x, 766);
  EXPECT_EQ(l.close.y, 4);
  EXPECT_EQ(l.close.w, 26);
  EXPECT_EQ(l.close.h, 22);

  uiLayout big = layoutWindow(1.5, true);
  // Offsets from the right and bottom edges scale too: 34 becomes 51 and 22 becomes 33.
  EXPECT_EQ(big.close.x, 1200 - 51);
  EXPECT_EQ(big.status.y, 750 - 33);
}

// Plain integer division would fail the last row: (1023 - 1200) / 2 truncates to -88, not -89.
TEST(UiLayout, CentredWindow) {
  struct Case {
    int sw, sh, w, h;
    int x, y;
  } cases[] = {
      {1280, 1024, 800, 500, 240, 262},
      {1280, 1024, 1200, 750, 40, 137},
      {1281, 1025, 800, 500, 240, 262},
      // A screen smaller than the window: both edges overhang, halves round down.
      {799, 499, 800, 500, -1, -1},
      {1024, 600, 1200, 750, -88, -75},
      {1023, 599, 1200, 750, -89, -76},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh);
    uiPoint p = centreWindow(c.sw, c.sh, c.w, c.h);
    EXPECT_EQ(p.x, c.x);
    EXPECT_EQ(p.y, c.y);
  }
}

}  // namespace
}  // namespace window
