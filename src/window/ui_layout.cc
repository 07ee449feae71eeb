#include "window/ui_layout.h"

namespace window {

int scaled(double length, double scale) { return static_cast<int>(length * scale + 0.5); }

double scaleForDpi(int dpi) { return dpi > 0 ? dpi / 96.0 : 1.0; }

namespace {

// Floor division: C++ truncates toward zero, which would centre a window
// larger than the screen one pixel off.
int floorHalf(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

}  // namespace

uiPoint centreWindow(int screenW, int screenH, int w, int h) {
  return {floorHalf(screenW - w), floorHalf(screenH - h)};
}

uiLayout layoutWindow(double scale, bool hasSubtitle) {
  auto s = [scale](double l) { return scaled(l, scale); };
  uiLayout l;
  l.width = s(800);
  l.height = s(500);
  l.panelLeft = s(510);
  const int colX = s(546), colW = s(218);
  auto col = [&](int y, int h) { return uiRect{colX, y, colW, h}; };

  l.close = {l.width - s(34), s(4), s(26), s(22)};
  const int y0 = s(30);
  l.title = col(y0, s(28));
  l.subtitle = col(y0 + s(30), s(16));
  const int y1 = hasSubtitle ? y0 + s(30) + s(18) : y0 + s(30) + s(4);
  l.rule = col(y1, s(2));
  l.email = col(y1 + s(14), s(26));
  l.password = col(l.email.y + s(34), s(26));
  l.remember = col(l.password.y + s(34), s(18));
  l.login = col(l.remember.y + s(28), s(34));
  // Tall enough for the longest text the launcher shows (a client not found
  // in a deep folder, its path cut to fit) in about fourteen lines.
  l.message = col(l.login.y + s(44), s(196));
  const int footer = l.height - s(22);
  l.mark = {s(10), footer, s(380), s(16)};
  l.status = {l.width - s(260), footer, s(96), s(16)};
  l.detail = {l.width - s(158), footer, s(148), s(16)};
  return l;
}

}  // namespace window
