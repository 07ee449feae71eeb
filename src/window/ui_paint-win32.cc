// The composed background and the owner drawing of the launcher window.
#include <algorithm>
#include <functional>

#include "support/format.h"
#include "support/win32.h"
#include "window/ui-win32.h"
#include "window/ui_art.h"
#include "window/ui_layout.h"
#include "window/winapi-win32.h"

namespace window {

namespace {

using decorateFn = std::function<void(HDC dc, int w, int h)>;

// Darkens (x, y, w, h) of the bitmap selected into `target` with a flat colour at a fixed opacity.
void blendOverlay(HDC screen, HDC target, int x, int y, int w, int h, COLORREF colour, const decorateFn& decorate) {
  // A panel that starts at the right edge has no width. GDI would still hand out a 1x1 bitmap for
  // it, so stop here.
  if (w < 1 || h < 1) return;
  HDC dc = CreateCompatibleDC(screen);
  // Made from the screen, not from `dc`: a new memory DC holds a monochrome bitmap, and a bitmap
  // compatible with that would lose the colour.
  HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(dc, bmp);
  RECT all{0, 0, w, h};
  HBRUSH brush = CreateSolidBrush(colour);
  FillRect(dc, &all, brush);
  DeleteObject(brush);
  // Drawn before the blend, so the decoration gets the same opacity as the fill.
  if (decorate) decorate(dc, w, h);
  if (AlphaBlendFn blend = alphaBlend()) {
    // 180 of 255 is the overlay's share and the picture keeps 75. The last 0 means per-pixel alpha
    // is ignored: overlay 0x20 over white gives (32 * 180 + 255 * 75) / 255 = 97.
    BLENDFUNCTION bf{AC_SRC_OVER, 0, 180, 0};
    blend(target, x, y, w, h, dc, 0, 0, w, h, bf);
  }
  // GDI does not delete a bitmap that is still selected into a DC, so the old one goes back first.
  SelectObject(dc, old);
  DeleteObject(bmp);
  DeleteDC(dc);
}

}  // namespace

// Builds the picture once, so painting is a plain copy. `out` is written only on success, and its
// previous handles are overwritten, not freed: release() it before composing into it again. The
// overlays go on in order, panel then footer, so the art under both keeps only about 9% of its
// brightness (75/255 twice).
support::Error composeBackground(int width, int height, int panelLeft, background* out) {
  rgbaImage img;
  if (support::Error err = decodeJPEG(kBackgroundArt, kBackgroundArtSize, &img)) {
    return support::Errorf("decode background art: %w", err);
  }

  HDC screen = GetDC(nullptr);
  BITMAPINFOHEADER hdr{};
  hdr.biSize = sizeof(BITMAPINFOHEADER);
  hdr.biWidth = img.width;
  hdr.biHeight = -img.height;  // top-down: the first row in memory is the top row
  hdr.biPlanes = 1;
  hdr.biBitCount = 32;
  hdr.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP section = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&hdr), DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!section || !bits) {
    if (section) DeleteObject(section);
    ReleaseDC(nullptr, screen);
    return support::Error::New("CreateDIBSection failed");
  }
  uint8_t* dst = static_cast<uint8_t*>(bits);
  const uint8_t* src = img.pixels.data();
  // The decoded pixels are red first, while a 32-bit DIB is blue first, so red and blue swap. Rows
  // of four-byte pixels need no padding, which lets the whole image be copied as one run.
  for (size_t i = 0, n = img.pixels.size(); i < n; i += 4) {
    dst[i] = src[i + 2];
    dst[i + 1] = src[i + 1];
    dst[i + 2] = src[i];
    dst[i + 3] = src[i + 3];
  }
  // clear() alone keeps the capacity; shrink_to_fit() asks for the memory back before the canvas
  // is allocated.
  img.pixels.clear();
  img.pixels.shrink_to_fit();

  HDC canvasDC = CreateCompatibleDC(screen);
  HBITMAP canvas = CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ oldCanvas = SelectObject(canvasDC, canvas);
  HDC srcDC = CreateCompatibleDC(screen);
  HGDIOBJ oldSrc = SelectObject(srcDC, section);
  // The art is squeezed to the window in each direction: no bars, no cropping.
  SetStretchBltMode(canvasDC, HALFTONE);
  StretchBlt(canvasDC, 0, 0, width, height, srcDC, 0, 0, img.width, img.height, SRCCOPY);
  SelectObject(srcDC, oldSrc);
  DeleteDC(srcDC);
  DeleteObject(section);

  // The sign-in panel, with its accent line blended in together with it.
  blendOverlay(screen, canvasDC, panelLeft, 0, width - panelLeft, height, rgbHex(0x081020), [](HDC dc, int, int h) {
    // Two device pixels at every scale: columns 510 and 511 when the panel starts at 510.
    RECT line{0, 0, 2, h};
    HBRUSH accent = CreateSolidBrush(rgbHex(0x4898C8));
    FillRect(dc, &line, accent);
    DeleteObject(accent);
  });
  // The footer band, over the panel's bottom too.
  blendOverlay(screen, canvasDC, 0, height - 28, width, 28, rgbHex(0x000810), nullptr);

  // A bitmap can be selected into only one DC at a time, and paint() and paintUnder() select this
  // one later.
  SelectObject(canvasDC, oldCanvas);
  DeleteDC(canvasDC);
  ReleaseDC(nullptr, screen);

  out->bitmap = canvas;
  out->width = width;
  out->height = height;
  out->editBrush = CreateSolidBrush(rgbHex(0x081018));
  return support::Error();
}

// Copies one to one without stretching, so the picture must have been composed at the window's
// current size.
void background::paint(HDC hdc) const {
  HDC mem = CreateCompatibleDC(hdc);
  HGDIOBJ old = SelectObject(mem, bitmap);
  BitBlt(hdc, 0, 0, width, height, mem, 0, 0, SRCCOPY);
  SelectObject(mem, old);
  DeleteDC(mem);
}

// Makes a control look transparent by copying the part of the picture that lies beneath it. This
// works because the bitmap's coordinates are the parent's client coordinates. The returned brush
// paints nothing, so the copied pixels are not erased again; as a stock object it needs no
// deleting.
HBRUSH background::paintUnder(HDC hdc, HWND control, HWND parent, COLORREF textColor) const {
  RECT r{};
  GetClientRect(control, &r);
  // The 2 makes the call treat the RECT as two points, so both corners are moved.
  MapWindowPoints(control, parent, reinterpret_cast<POINT*>(&r), 2);
  HDC mem = CreateCompatibleDC(hdc);
  HGDIOBJ old = SelectObject(mem, bitmap);
  BitBlt(hdc, 0, 0, r.right - r.left, r.bottom - r.top, mem, r.left, r.top, SRCCOPY);
  SelectObject(mem, old);
  DeleteDC(mem);
  SetBkMode(hdc, TRANSPARENT);
  SetTextColor(hdc, textColor);
  return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
}

// Clearing the handles makes a second call, or a call on an empty background, do nothing.
void background::release() {
  if (bitmap) DeleteObject(bitmap);
  if (editBrush) DeleteObject(editBrush);
  bitmap = nullptr;
  editBrush = nullptr;
}

namespace {

// `corner` is the full width of the corner ellipse, not its radius: 6 rounds off 3 pixels on each
// side.
void fillRoundRect(HDC dc, int left, int top, int right, int bottom, COLORREF fill, COLORREF border, int corner) {
  HBRUSH brush = CreateSolidBrush(fill);
  HPEN pen = CreatePen(PS_SOLID, 1, border);
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  RoundRect(dc, left, top, right, bottom, corner, corner);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(brush);
  DeleteObject(pen);
}

// Uses whatever font is selected in `dc`, so the caller selects it first. The text colour and
// transparent mode stay set afterwards.
void drawTextIn(HDC dc, int left, int top, int right, int bottom, const std::string& text, COLORREF colour,
                UINT format) {
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, colour);
  std::wstring w = support::Widen(text);
  RECT r{left, top, right, bottom};
  DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r, format);
}

// One segment, or two joined ones when x2 is given. A negative x2 means there is no third point.
void line(HDC dc, int width, COLORREF colour, int x0, int y0, int x1, int y1, int x2 = -1, int y2 = -1) {
  HPEN pen = CreatePen(PS_SOLID, width, colour);
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
  if (x2 >= 0) LineTo(dc, x2, y2);
  SelectObject(dc, old);
  DeleteObject(pen);
}

}  // namespace

namespace {

int px(double length) { return scaled(length, uiScale); }

// The keyboard focus: a thin light ring inside the control's edge, in the
// art's own blue, so it reads as part of the control rather than as a box.
void focusRing(HDC dc, const RECT& r, int inset, int corner, uint32_t colour) {
  // A scale below one half would round the width to 0, so it is held at 1.
  HPEN pen = CreatePen(PS_SOLID, std::max(1, px(1)), rgbHex(colour));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  // The hollow brush keeps RoundRect from filling over what is already drawn inside the ring.
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  RoundRect(dc, r.left + inset, r.top + inset, r.right - inset, r.bottom - inset, corner, corner);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(pen);
}

}  // namespace

// Disabled wins over pressed, and pressed over hovered. A disabled button shows no focus ring
// either.
void drawButton(HDC dc, const RECT& r, const std::string& text, bool hovered, bool pressed, bool disabled,
                bool focused) {
  uint32_t fill, border, ink;
  if (disabled) {
    fill = 0x081020, border = 0x204060, ink = 0x506060;
  } else if (pressed) {
    fill = 0x080C20, border = 0x3878A0, ink = 0xE0E8F0;
  } else if (hovered) {
    fill = 0x182840, border = 0x68B8E8, ink = 0xE0E8F0;
  } else {
    fill = 0x101830, border = 0x4898C8, ink = 0xE0E8F0;
  }
  fillRoundRect(dc, r.left, r.top, r.right, r.bottom, rgbHex(fill), rgbHex(border), px(6));
  // Runs between the corner arcs: the corners are px(6) across, so the straight part starts px(3)
  // in.
  if (!disabled) line(dc, 1, rgbHex(border), r.left + px(3), r.top, r.right - px(3), r.top);
  if (focused && !disabled) focusRing(dc, r, px(3), px(4), 0xA8D8F8);
  drawTextIn(dc, r.left, r.top, r.right, r.bottom, text, rgbHex(ink), DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void drawCloseButton(HDC dc, const RECT& r, bool hovered, bool pressed, bool focused) {
  uint32_t fill, border;
  if (pressed) {
    fill = 0x901010, border = 0xC02020;
  } else if (hovered) {
    fill = 0xC02020, border = 0xC02020;
  } else {
    fill = 0x081020, border = 0x204060;
  }
  fillRoundRect(dc, r.left, r.top, r.right, r.bottom, rgbHex(fill), rgbHex(border), px(4));
  if (focused) focusRing(dc, r, px(2), px(3), 0xA8D8F8);
  // The X turns white on hover alone; a press without hover changes only the fill and border.
  drawTextIn(dc, r.left, r.top, r.right, r.bottom, "X", rgbHex(hovered ? 0xFFFFFF : 0xA0A0A0),
             DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void drawCheckbox(HDC dc, const RECT& r, bool ticked, bool hovered, bool focused, const std::string& text) {
  const int box = px(14);
  // Centres the box in the row: at scale 1 a row 22 high leaves (22 - 14) / 2 = 4 above it.
  int y = (r.top + r.bottom - box) / 2;
  const int x = r.left + px(1);
  fillRoundRect(dc, x, y, x + box, y + box, rgbHex(0x101830), rgbHex(hovered ? 0x68B8E8 : 0x4898C8), px(2));
  if (ticked) {
    // The tick goes down from (3,7) to (6,10) and up to (11,4) inside the 14-wide box, each offset
    // scaled alone.
    line(dc, px(2), rgbHex(0x68B8E8), x + px(3), y + px(7), x + px(6), y + px(10), x + px(11), y + px(4));
  }
  // The box ends at 1 + 14 = 15, which leaves a gap of 6 before the label.
  const int labelLeft = r.left + px(21);
  if (focused) {
    // Around the label, as wide as its text: the box keeps its own edge.
    std::wstring w = support::Widen(text);
    RECT t{labelLeft, r.top, r.right, r.bottom};
    // DT_CALCRECT draws nothing; it only sets t.right to where the text ends. The ring is then
    // capped at the control's own right edge.
    DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &t, DT_SINGLELINE | DT_CALCRECT);
    RECT ring{labelLeft - px(3), r.top, std::min<LONG>(t.right + px(3), r.right), r.bottom};
    focusRing(dc, ring, 0, px(4), 0x68B8E8);
  }
  drawTextIn(dc, labelLeft, r.top, r.right, r.bottom, text, rgbHex(hovered ? 0xFFFFFF : 0xE0E8F0),
             DT_VCENTER | DT_SINGLELINE);
}

// Draws straight onto the field through its own DC, outside the field's painting, so it has to
// come after the field has painted or it is covered. A DC from GetDC starts with the system font,
// hence the explicit `font`.
void drawPlaceholder(HWND field, const std::string& placeholder, HFONT font) {
  HDC dc = GetDC(field);
  if (!dc) return;
  HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;
  RECT r{};
  SendMessageW(field, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&r));
  // An empty formatting rectangle would hide the text, so the client area with a small left margin
  // stands in.
  if (r.left >= r.right || r.top >= r.bottom) {
    GetClientRect(field, &r);
    r.left += 2;
  }
  drawTextIn(dc, r.left, r.top, r.right, r.bottom, placeholder, rgbHex(0x707880), DT_SINGLELINE);
  if (oldFont) SelectObject(dc, oldFont);
  ReleaseDC(field, dc);
}

}  // namespace window
