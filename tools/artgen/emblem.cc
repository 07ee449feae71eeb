#include "emblem.h"

#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "shapes.h"

namespace artgen {
namespace {

struct Rgba {
  Rgb c;
  float a;
};

// Signed distance to a square of half-side `half` centred at 0.5, corners rounded by `r`.
float roundedSquare(float u, float v, float half, float r) {
  float qx = std::fabs(u - 0.5f) - (half - r), qy = std::fabs(v - 0.5f) - (half - r);
  float ox = std::max(qx, 0.f), oy = std::max(qy, 0.f);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.f) - r;
}

class EmblemPainter {
 public:
  explicit EmblemPainter(int size) : px_(1.f / size) {}

  // One sample at tile coordinates (u, v), both 0 to 1, v down.
  Rgba sample(float u, float v) const {
    float tile = roundedSquare(u, v, 0.5f, 0.19f);
    if (tile > 0) return {{0, 0, 0}, 0};
    Rgb c = scene(u, v);
    // A dark rim keeps the tile's edge on light taskbars and in Explorer's white.
    if (tile > -std::max(px_, 0.022f)) c = hex(0x0b1a33);
    return {c, 1};
  }

 private:
  Rgb scene(float u, float v) const {
    const float horizon = 0.66f;
    float t = clamp01(v / horizon);
    Rgb c = t < 0.55f ? mix(hex(0x123a78), hex(0x3f7dc0), smooth(0, 0.55f, t))
                      : mix(hex(0x3f7dc0), hex(0xc9dcea), smooth(0.55f, 1.0f, t));
    // The sun the figure looks at, with its glow.
    float dx = u - 0.72f, dy = v - 0.40f, r = std::sqrt(dx * dx + dy * dy);
    c = mix(c, hex(0xfff1d0), 0.8f * std::exp(-r / 0.09f));
    if (r < 0.105f) c = hex(0xfff8ea);
    // A flat-topped mesa on the horizon.
    float mesaTop = 0.57f + 0.09f * smooth(0.86f, 0.96f, u) + 0.09f * smooth(0.50f, 0.42f, u);
    if (v > mesaTop && v <= horizon) c = mix(hex(0x8796ae), hex(0xc6d6e2), 0.35f);
    if (v > horizon) c = mix(hex(0xd4b48a), hex(0xc58a52), smooth(horizon, 1, v));
    // The ledge the figure stands on, falling away to the right, with a lit edge.
    float ledgeTop = 0.80f + 0.35f * smooth(0.50f, 0.78f, u);
    if (v > ledgeTop) {
      float edge = std::max(px_, 0.025f);
      c = v < ledgeTop + edge ? hex(0xf2c48e) : mix(hex(0x5a4232), hex(0x2e221d), smooth(ledgeTop, 1, v));
    }
    return figure(c, u, v);
  }

  // The art's cloaked figure with its staff (same outline, in its own units,
  // y up from the feet), scaled to fill the tile's height.
  Rgb figure(Rgb under, float u, float v) const {
    const float k = 0.00315f;  // tile per figure unit
    const float feetU = 0.33f, feetV = 0.805f;
    float fx = (u - feetU) / k, fy = (feetV - v) / k;
    const float wind = 2.5f;
    std::vector<float> body = {-18, 140, 20, 140, 34, 0, -30, 0};
    float d = polyDist(fx, fy, body);
    std::vector<float> billow = {-16, 136, -34 - wind, 96, -52 - wind, 44, -60 - wind, 10, -28, 0};
    d = smin(d, polyDist(fx, fy, billow), 6);
    d = smin(d, segDist(fx, fy, -10, 140, 12, 141) - 14, 6);
    // The hood and the arm grow with small sizes so they still make a pixel.
    float grow = std::max(0.f, 0.55f * px_ / k - 3);
    d = smin(d, std::sqrt((fx - 5) * (fx - 5) + (fy - 166) * (fy - 166)) - 13 - grow * 0.5f, 5);
    d = smin(d, segDist(fx, fy, 2, 168, -10, 156) - 10, 4);
    d = smin(d, segDist(fx, fy, 12, 132, 37, 108) - 5.5f - grow * 0.5f, 4);
    d = std::min(d, segDist(fx, fy, 45, -2, 38, 214) - 3.0f - grow);
    if (d > 0) return under;
    Rgb c = hex(0x17110f);
    // Rim light on the side that faces the sun, where there are pixels to hold it.
    float rimWidth = std::max(4.f, 0.8f * px_ / k);
    if (d > -rimWidth && fx + 0.3f * fy > 40 && px_ < 1.f / 30) c = mix(c, hex(0xe9b47c), 0.55f);
    return c;
  }

  float px_;  // one pixel in tile units
};

// The emblem as `size` x `size` RGBA pixels (alpha not premultiplied), top row
// first, each pixel the mean of n x n samples.
std::vector<unsigned char> render(int size) {
  EmblemPainter p(size);
  const int n = size <= 64 ? 8 : 4;
  std::vector<unsigned char> out(static_cast<size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      float r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < n; ++sy) {
        for (int sx = 0; sx < n; ++sx) {
          Rgba s = p.sample((x + (sx + 0.5f) / n) / size, (y + (sy + 0.5f) / n) / size);
          r += s.c.r * s.a;
          g += s.c.g * s.a;
          b += s.c.b * s.a;
          a += s.a;
        }
      }
      unsigned char* o = &out[(static_cast<size_t>(y) * size + x) * 4];
      float inv = a > 0 ? 1 / a : 0;
      o[0] = static_cast<unsigned char>(clamp01(r * inv) * 255 + 0.5f);
      o[1] = static_cast<unsigned char>(clamp01(g * inv) * 255 + 0.5f);
      o[2] = static_cast<unsigned char>(clamp01(b * inv) * 255 + 0.5f);
      o[3] = static_cast<unsigned char>(a / (n * n) * 255 + 0.5f);
    }
  }
  return out;
}

void put16(std::string* s, unsigned v) {
  s->push_back(static_cast<char>(v & 255));
  s->push_back(static_cast<char>(v >> 8 & 255));
}
void put32(std::string* s, unsigned v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

std::string png(const std::vector<unsigned char>& rgba, int w, int h) {
  std::string out;
  auto append = [](void* ctx, void* data, int len) {
    static_cast<std::string*>(ctx)->append(static_cast<const char*>(data), static_cast<size_t>(len));
  };
  if (!stbi_write_png_to_func(append, &out, w, h, 4, rgba.data(), w * 4)) return "";
  return out;
}

// BITMAPINFOHEADER with the doubled height icons use, the BGRA rows bottom
// up, then the 1-bit mask (set where fully transparent).
std::string dib(const std::vector<unsigned char>& rgba, int size) {
  std::string s;
  int maskRow = (size + 31) / 32 * 4;
  put32(&s, 40);
  put32(&s, static_cast<unsigned>(size));
  put32(&s, static_cast<unsigned>(size * 2));
  put16(&s, 1);
  put16(&s, 32);
  put32(&s, 0);
  put32(&s, static_cast<unsigned>(size * size * 4 + maskRow * size));
  for (int i = 0; i < 4; ++i) put32(&s, 0);
  for (int y = size - 1; y >= 0; --y) {
    for (int x = 0; x < size; ++x) {
      const unsigned char* p = &rgba[(static_cast<size_t>(y) * size + x) * 4];
      s.push_back(static_cast<char>(p[2]));
      s.push_back(static_cast<char>(p[1]));
      s.push_back(static_cast<char>(p[0]));
      s.push_back(static_cast<char>(p[3]));
    }
  }
  for (int y = size - 1; y >= 0; --y) {
    std::string row(static_cast<size_t>(maskRow), '\0');
    for (int x = 0; x < size; ++x) {
      if (rgba[(static_cast<size_t>(y) * size + x) * 4 + 3] == 0) row[x / 8] |= static_cast<char>(0x80 >> (x % 8));
    }
    s += row;
  }
  return s;
}

bool writeFile(const std::string& path, const std::string& bytes, std::string* error) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace

bool WriteIcon(const std::string& path, const std::vector<int>& sizes, std::string* error) {
  std::string dir, images;
  put16(&dir, 0);
  put16(&dir, 1);  // an icon, not a cursor
  put16(&dir, static_cast<unsigned>(sizes.size()));
  size_t offset = 6 + 16 * sizes.size();
  for (int size : sizes) {
    std::vector<unsigned char> rgba = render(size);
    std::string image = size >= 256 ? png(rgba, size, size) : dib(rgba, size);
    if (image.empty()) {
      *error = "cannot encode the " + std::to_string(size) + " px image";
      return false;
    }
    dir.push_back(static_cast<char>(size >= 256 ? 0 : size));  // 0 stands for 256
    dir.push_back(static_cast<char>(size >= 256 ? 0 : size));
    dir.push_back(0);  // no palette
    dir.push_back(0);
    put16(&dir, 1);
    put16(&dir, 32);
    put32(&dir, static_cast<unsigned>(image.size()));
    put32(&dir, static_cast<unsigned>(offset + images.size()));
    images += image;
  }
  return writeFile(path, dir + images, error);
}

bool WriteIconPreview(const std::string& path, const std::vector<int>& sizes, std::string* error) {
  const int gap = 12;
  int w = gap, h = 0;
  for (int s : sizes) {
    w += s + gap;
    h = std::max(h, s);
  }
  h += 2 * gap;
  std::vector<unsigned char> out(static_cast<size_t>(w) * h * 4);
  Rgb panel = hex(0x0f1a2a);
  for (size_t i = 0; i < out.size(); i += 4) {
    out[i] = static_cast<unsigned char>(panel.r * 255 + 0.5f);
    out[i + 1] = static_cast<unsigned char>(panel.g * 255 + 0.5f);
    out[i + 2] = static_cast<unsigned char>(panel.b * 255 + 0.5f);
    out[i + 3] = 255;
  }
  int x0 = gap;
  for (int s : sizes) {
    std::vector<unsigned char> e = render(s);
    int y0 = h - gap - s;  // sizes stand on one baseline
    for (int y = 0; y < s; ++y) {
      for (int x = 0; x < s; ++x) {
        const unsigned char* p = &e[(static_cast<size_t>(y) * s + x) * 4];
        unsigned char* o = &out[(static_cast<size_t>(y0 + y) * w + x0 + x) * 4];
        for (int c = 0; c < 3; ++c) o[c] = static_cast<unsigned char>((p[c] * p[3] + o[c] * (255 - p[3])) / 255);
      }
    }
    x0 += s + gap;
  }
  std::string bytes = png(out, w, h);
  if (bytes.empty()) {
    *error = "cannot encode the preview";
    return false;
  }
  return writeFile(path, bytes, error);
}

}  // namespace artgen
