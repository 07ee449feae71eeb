// Paints the launcher's background art: a cloaked figure on a rocky ledge at
// the left, looking across a desert plain with mesas under a blue sky. Every
// value comes from integer-hashed noise, so a run writes the same bytes.
//
//   vorn-artgen OUT.jpg [WIDTH HEIGHT]
//   vorn-artgen --icon OUT.ico [PREVIEW.png]   the application emblem (emblem.h)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "emblem.h"
#include "shapes.h"

namespace artgen {
namespace {

class Painter {
 public:
  Painter(int w, int h) : w_(w), h_(h), s_(h / 1102.f), horizon_(h * 0.585f) {}

  Rgb pixel(float x, float y) const {
    Rgb c = sky(x, y);
    c = layer(c, y, farMesa(x), [&](float yy) { return farMesaColour(x, yy); });
    c = layer(c, y, midMesa(x), [&](float yy) { return midMesaColour(x, yy); });
    if (y > plainTop(x)) c = plain(x, y);
    for (int d = 0; d < 4; ++d) {
      float top = duneTop(d, x);
      if (y > top - 1) c = mix(c, dune(d, x, y, top), smooth(top - 1, top + 1, y));
    }
    c = ledge(c, x, y);
    c = figure(c, x, y);
    // Dark corners hold the eye on the figure and the light.
    float vx = (x / w_ - 0.42f) * 1.1f, vy = (y / h_ - 0.45f) * 1.3f;
    c = c * (1 - 0.38f * smooth(0.25f, 0.95f, vx * vx + vy * vy));
    return c;
  }

 private:
  float sx() const { return w_ * 0.60f; }  // the sun
  float sy() const { return h_ * 0.40f; }

  Rgb sky(float x, float y) const {
    float t = clamp01(y / horizon_);
    Rgb top = hex(0x123a78), midc = hex(0x3f7dc0), low = hex(0xc9dcea);
    Rgb c = t < 0.55f ? mix(top, midc, smooth(0, 0.55f, t)) : mix(midc, low, smooth(0.55f, 1.0f, t));
    float dx = (x - sx()) / s_, dy = (y - sy()) / s_;
    float r = std::sqrt(dx * dx + dy * dy);
    Rgb warm = hex(0xfff1d0);
    c = mix(c, warm, 0.85f * std::exp(-r / 90.f) + 0.25f * std::exp(-r / 420.f));
    c = mix(c, hex(0xffffff), smooth(34, 30, r));  // the disc itself, soft-edged
    // Thin high cloud streaks, stretched by the wind, thinning toward the horizon.
    float cloud = fbm(x / (520 * s_), y / (60 * s_), 11, 5);
    cloud = smooth(0.55f, 0.8f, cloud) * (1 - smooth(0.35f, 0.9f, t)) * 0.45f;
    Rgb cloudc = mix(hex(0xe8eef6), warm, 0.6f * std::exp(-r / 500.f));
    return mix(c, cloudc, cloud);
  }

  Rgb haze(float depth) const { return hex(0xc6d6e2) * (1 - depth) + hex(0xd9c7aa) * depth; }

  float farMesa(float x) const {
    float u = x / s_;
    float h = 18 * fbm(u / 140, 0.5f, 21, 4);
    // Flat-topped mesas: clipped noise bumps.
    float m = fbm(u / 420, 3.5f, 22, 3);
    h += 55 * smooth(0.49f, 0.58f, m);
    return horizon_ - h * s_;
  }
  Rgb farMesaColour(float x, float y) const {
    float shade = fbm(x / (40 * s_), y / (10 * s_), 23, 3);
    return mix(hex(0x8796ae), haze(0.1f), 0.55f) * (0.92f + 0.12f * shade);
  }

  float midMesa(float x) const {
    float u = x / s_;
    float m = fbm(u / 300, 7.5f, 31, 3);
    float h = 8 * fbm(u / 60, 1.5f, 32, 4) + 95 * smooth(0.55f, 0.62f, m) * (0.9f + 0.2f * fbm(u / 40, 2, 33, 3));
    return horizon_ + 10 * s_ - h * s_;
  }
  Rgb midMesaColour(float x, float y) const {
    // Lit faces toward the sun, banded sandstone.
    float band = 0.5f + 0.5f * std::sin(y / (7 * s_) + 3 * fbm(x / (90 * s_), y / (30 * s_), 34, 3));
    float side = fbm(x / (25 * s_), y / (60 * s_), 35, 4);
    Rgb base = mix(hex(0xa4785a), hex(0xc99c74), side);
    base = base * (0.9f + 0.1f * band);
    return mix(base, haze(0.3f), 0.42f);
  }

  template <typename F>
  Rgb layer(Rgb under, float y, float top, F colour) const {
    float a = smooth(top - 0.8f, top + 0.8f, y);
    if (a <= 0) return under;
    return mix(under, colour(y), a);
  }

  float plainTop(float) const { return horizon_ + 9 * s_; }
  Rgb plain(float x, float y) const {
    float depth = clamp01((y - horizon_) / (h_ - horizon_));
    Rgb sand = mix(hex(0xd4b48a), hex(0xc58a52), smooth(0, 1, depth));
    // Ripples that tighten with distance.
    float z = 1 / (0.02f + depth);
    float ripple = std::sin(x / (18 * s_) / z * 6 + fbm(x / (200 * s_), y / (20 * s_), 41, 4) * 9);
    sand = sand * (0.96f + 0.04f * ripple * depth);
    sand = sand * (0.93f + 0.1f * fbm(x / (70 * s_), y / (8 * s_), 42, 4));
    return mix(sand, haze(0.6f), 0.55f * (1 - smooth(0, 0.55f, depth)));
  }

  // Dune crests: a broad swell for the light, a finer wobble for the outline.
  float duneSwell(int d, float x) const {
    static const float base[] = {0.63f, 0.69f, 0.79f, 0.93f};
    static const float amp[] = {12, 34, 62, 96};
    static const float len[] = {90, 150, 230, 330};
    float u = x / s_;
    float n = fbm(u / len[d], 5.0f + d, 50 + d, 2);
    return h_ * base[d] - amp[d] * s_ * (n * 1.8f - 0.4f);
  }
  float duneTop(int d, float x) const {
    return duneSwell(d, x) - 6 * s_ * (fbm(x / (30 * s_), 2.0f + d, 55 + d, 3) - 0.5f);
  }
  Rgb dune(int d, float x, float y, float top) const {
    // The face toward the sun is lit, the lee side falls into soft shadow.
    float slope = (duneSwell(d, x + 12 * s_) - duneSwell(d, x - 12 * s_)) / (24 * s_);
    float lit = clamp01(0.6f + slope * 2.2f);
    Rgb light = hex(0xe0ae76), shadow = hex(0x94705c);
    Rgb c = mix(shadow, light, lit);
    float below = (y - top) / s_;
    c = c * (1 - 0.16f * smooth(0, 140, below));
    // The crest catches a thin line of light.
    c = mix(c, hex(0xf6d6a6), 0.5f * smooth(4, 0, below) * lit);
    // Wind ripples run across the slope.
    float u = x / s_, v = y / s_;
    float ripple = std::sin((v * 1.0f + u * 0.18f) / 2.6f + 6 * fbm(u / 60, v / 20, 62 + d, 3));
    c = c * (0.97f + 0.03f * ripple * (0.3f + 0.7f * d / 3.f));
    c = c * (0.95f + 0.07f * fbm(u / 90, v / 25, 60 + d, 4));
    float depth = 0.1f + 0.3f * d;
    return mix(c, haze(0.7f), 0.45f * (1 - depth));
  }

  // The ledge: a rock shelf at the left that breaks off toward the plain in two steps.
  float ledgeTop(float x) const {
    float u = x / s_;
    float shelf = 640 - 40 * smooth(0, 430, u) + 22 * fbm(u / 110, 9, 70, 5);
    float top = shelf + 150 * smooth(600, 660, u) + 420 * smooth(730, 860, u);
    top += 26 * ridged(u / 38, 3, 71, 4) * (0.25f + smooth(560, 760, u));
    return top * s_;
  }
  // A bumpy height field whose slopes light the rock like facets.
  float rockHeight(float u, float v) const {
    return ridged(u / 70, v / 45, 72, 5) + 0.35f * fbm(u / 14, v / 14, 73, 3);
  }
  Rgb ledge(Rgb under, float x, float y) const {
    float top = ledgeTop(x);
    float a = smooth(top - 0.9f, top + 0.9f, y);
    if (a <= 0) return under;
    float u = x / s_, v = y / s_;
    float below = (y - top) / s_;
    float h0 = rockHeight(u, v);
    float nx = (rockHeight(u + 1.5f, v) - h0) * 9, ny = (rockHeight(u, v + 1.5f) - h0) * 9;
    // Light from the upper right, where the sun stands.
    float lambert = clamp01(0.55f - 0.7f * nx + 0.45f * ny);
    float strata = 0.5f + 0.5f * std::sin(v / 11 + 5 * fbm(u / 150, v / 50, 74, 3));
    Rgb c = mix(hex(0x2e221d), hex(0x7a5a42), lambert);
    c = c * (0.88f + 0.14f * strata);
    // The upper surface takes the sky's light; a warm rim runs along the edge.
    float surface = smooth(45, 0, below);
    c = mix(c, hex(0xa97e58) * (0.75f + 0.45f * lambert), 0.6f * surface);
    c = mix(c, hex(0xf2c48e), 0.6f * smooth(4, 0, below));
    c = c * (1 - 0.5f * smooth(0, 460, below));
    return mix(under, c, a);
  }

  // A cloaked figure facing right, standing on the shelf with a staff.
  Rgb figure(Rgb under, float x, float y) const {
    float fx = 430 * s_;
    float feet = ledgeTop(fx) + 2 * s_;
    // Work in figure units: 1 unit = 1 pixel at full height, origin at the feet, y up.
    float px = (x - fx) / s_, py = (feet - y) / s_;
    if (px < -90 || px > 140 || py < -10 || py > 260) return under;
    float wind = 5 * fbm(py / 40, 1, 80, 2);
    // Cloak from the shoulders to the ground, its back edge billowing in the wind.
    std::vector<float> body = {-18, 140, 20, 140, 34, 0, -30, 0};
    float d = polyDist(px, py, body);
    std::vector<float> billow = {-16, 136, -34 - wind, 96, -52 - wind, 44, -60 - wind, 10, -28, 0};
    d = smin(d, polyDist(px, py, billow), 6);
    d = smin(d, segDist(px, py, -10, 140, 12, 141) - 14, 6);
    // Hood, its cloth drooping at the back of the head.
    d = smin(d, std::sqrt((px - 5) * (px - 5) + (py - 166) * (py - 166)) - 13, 5);
    d = smin(d, segDist(px, py, 2, 168, -10, 156) - 10, 4);
    // Arm forward holding the staff.
    d = smin(d, segDist(px, py, 12, 132, 37, 108) - 5.5f, 4);
    d = std::min(d, segDist(px, py, 45, -2, 38, 214) - 3.0f);
    float a = smooth(0.9f, -0.9f, d * s_);
    if (a <= 0) return under;
    float shade = fbm(px / 20, py / 30, 81, 3);
    Rgb c = mix(hex(0x17110f), hex(0x2a201b), shade);
    // Rim light on the side that faces the sun.
    float rim = smooth(4, 0, std::fabs(d)) * smooth(-10, 30, px + 0.3f * py - 40);
    c = mix(c, hex(0xe9b47c), 0.45f * rim);
    return mix(under, c, a);
  }

  int w_, h_;
  float s_, horizon_;
};

}  // namespace
}  // namespace artgen

int main(int argc, char** argv) {
  using namespace artgen;
  if (argc >= 3 && argc <= 4 && std::string(argv[1]) == "--icon") {
    std::string error;
    if (!WriteIcon(argv[2], kIconSizes, &error) || (argc == 4 && !WriteIconPreview(argv[3], kIconSizes, &error))) {
      std::fprintf(stderr, "vorn-artgen: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr,
                 "usage: vorn-artgen OUT.jpg [WIDTH HEIGHT]\n       vorn-artgen --icon OUT.ico [PREVIEW.png]\n");
    return 2;
  }
  int w = argc == 4 ? std::atoi(argv[2]) : 2122;
  int h = argc == 4 ? std::atoi(argv[3]) : 1102;
  if (w < 16 || h < 16) {
    std::fprintf(stderr, "vorn-artgen: size too small\n");
    return 2;
  }
  Painter p(w, h);
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Rgb c = p.pixel(x + 0.5f, y + 0.5f);
      // Fine grain, and dither so the sky gradient does not band.
      float g = (hash2(x, y, 999) - 0.5f) * (3.0f / 255);
      unsigned char* o = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      o[0] = static_cast<unsigned char>(clamp01(c.r + g) * 255 + 0.5f);
      o[1] = static_cast<unsigned char>(clamp01(c.g + g) * 255 + 0.5f);
      o[2] = static_cast<unsigned char>(clamp01(c.b + g) * 255 + 0.5f);
    }
  }
  // Quality above 90 makes this writer keep full-resolution chroma (no subsampling).
  if (!stbi_write_jpg(argv[1], w, h, 3, rgb.data(), 92)) {
    std::fprintf(stderr, "vorn-artgen: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
