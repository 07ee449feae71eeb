// Where everything in the launcher window goes, in device pixels, for a given
// screen scale. Lengths are designed in 1/96 inch; each one is scaled and
// rounded on its own, and a position built from several lengths is the sum of
// the rounded parts, so rows never drift by a pixel between scales.
#ifndef WINDOW_UI_LAYOUT_H_
#define WINDOW_UI_LAYOUT_H_

namespace window {

// The integer part of length * scale + 0.5.
int scaled(double length, double scale);
// The scale factor of a screen's horizontal logical pixels per inch; 0 (not
// known) keeps 1.0.
double scaleForDpi(int dpi);

struct uiRect {
  int x = 0, y = 0, w = 0, h = 0;
};

struct uiPoint {
  int x = 0, y = 0;
};

// The window centred on a screen, halves rounded down (toward minus infinity
// when the screen is smaller than the window).
uiPoint centreWindow(int screenW, int screenH, int w, int h);

struct uiLayout {
  int width = 0, height = 0;  // the window
  int panelLeft = 0;          // left edge of the darkened sign-in panel
  uiRect close;
  uiRect title;
  uiRect subtitle;  // only used when the edition has a subtitle
  uiRect rule;
  uiRect email;
  uiRect password;
  uiRect remember;
  uiRect login;
  uiRect message;
  uiRect mark;
  uiRect status;
  uiRect detail;
};

uiLayout layoutWindow(double scale, bool hasSubtitle);

// The six fonts in creation order: cell height in 1/96 inch and weight.
struct uiFontSpec {
  int height;
  bool bold;
};
inline constexpr uiFontSpec kFontSpecs[6] = {{13, false}, {16, false}, {22, true},
                                             {13, false}, {14, false}, {13, true}};

}  // namespace window

#endif  // WINDOW_UI_LAYOUT_H_
