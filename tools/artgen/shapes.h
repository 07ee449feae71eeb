// Colours, noise and distance shapes shared by the background art and the
// application emblem.
#ifndef TOOLS_ARTGEN_SHAPES_H_
#define TOOLS_ARTGEN_SHAPES_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace artgen {

struct Rgb {
  float r, g, b;
};

// No operator here clamps, so sums and scaled colours may leave 0 to 1 until a caller limits them.
inline Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
inline Rgb operator*(Rgb a, float k) { return {a.r * k, a.g * k, a.b * k}; }
inline Rgb mix(Rgb a, Rgb b, float t) { return a * (1 - t) + b * t; }
// Takes 0xRRGGBB and ignores the top eight bits: 0xff8000 gives r 1, g 128/255 or about 0.502, b
// 0.
inline Rgb hex(uint32_t v) { return {((v >> 16) & 255) / 255.f, ((v >> 8) & 255) / 255.f, (v & 255) / 255.f}; }

// Smooth union of two distances: shapes melt into one outline.
inline float smin(float a, float b, float k) {
  // h is 1 where the distances are equal and 0 once they differ by k or more, so outside that band
  // the result is the plain minimum. With a = b = 0 and k = 4 it is -1: the joint bulges outward
  // by k/4. k must be above zero.
  float h = std::max(k - std::fabs(a - b), 0.f) / k;
  return std::min(a, b) - h * h * k * 0.25f;
}

// A NaN comes out as 0, because comparing it with 0 is false. segDist leans on this when both ends
// coincide: 0/0 turns into t = 0 and the distance is taken to that point.
inline float clamp01(float v) { return std::min(1.f, std::max(0.f, v)); }
inline float smooth(float e0, float e1, float x) {
  // With e0 above e1 the step falls instead of rising. smooth(0, 10, 2.5) has t = 0.25 and returns
  // 0.0625 * 2.5 = 0.15625.
  float t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}

// Integer hash to [0,1): the same on every machine, unlike rand().
inline float hash2(int x, int y, int seed) {
  uint32_t h = static_cast<uint32_t>(x) * 0x8da6b343u ^ static_cast<uint32_t>(y) * 0xd8163841u ^
               static_cast<uint32_t>(seed) * 0xcb1ab31fu;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  h ^= h >> 15;
  // Only 24 bits are kept because a float holds them exactly; more could round the quotient up to
  // 1.
  return (h & 0xffffff) / 16777216.f;
}

inline float valueNoise(float x, float y, int seed) {
  // floor, not a bare cast, keeps cells even across zero: x = -0.25 lies in cell -1 with fx =
  // 0.75.
  int xi = static_cast<int>(std::floor(x)), yi = static_cast<int>(std::floor(y));
  float fx = x - xi, fy = y - yi;
  // The easing has zero slope at both ends of a cell, so neighbouring cells join without a visible
  // crease.
  float ux = fx * fx * (3 - 2 * fx), uy = fy * fy * (3 - 2 * fy);
  float a = hash2(xi, yi, seed), b = hash2(xi + 1, yi, seed);
  float c = hash2(xi, yi + 1, seed), d = hash2(xi + 1, yi + 1, seed);
  return (a + (b - a) * ux) * (1 - uy) + (c + (d - c) * ux) * uy;
}

// Dividing by the summed weights keeps the range of a single octave: three octaves weigh 0.5 +
// 0.25 + 0.125 = 0.875. octaves must be at least 1, or this is 0/0.
inline float fbm(float x, float y, int seed, int octaves) {
  float sum = 0, amp = 0.5f, norm = 0;
  for (int i = 0; i < octaves; ++i) {
    // The seed shift gives each octave its own lattice values, so the layers do not repeat one
    // another.
    sum += amp * valueNoise(x, y, seed + i * 101);
    norm += amp;
    x *= 2.03f;
    y *= 2.03f;
    amp *= 0.5f;
  }
  return sum / norm;
}

inline float ridged(float x, float y, int seed, int octaves) {
  float sum = 0, amp = 0.5f, norm = 0;
  for (int i = 0; i < octaves; ++i) {
    // Folds the noise about its middle: 0.5 becomes a crest of 1, while 0 and 1 become 0. Squaring
    // narrows the crest, so noise 0.75 gives 0.5 and adds 0.25 times amp.
    float n = 1 - std::fabs(valueNoise(x, y, seed + i * 57) * 2 - 1);
    sum += amp * n * n;
    norm += amp;
    x *= 2.1f;
    y *= 2.1f;
    amp *= 0.5f;
  }
  return sum / norm;
}

// Distance from p to the segment a-b.
inline float segDist(float px, float py, float ax, float ay, float bx, float by) {
  float dx = bx - ax, dy = by - ay;
  float t = clamp01(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy));
  float qx = ax + dx * t - px, qy = ay + dy * t - py;
  return std::sqrt(qx * qx + qy * qy);
}

// Signed distance to a convex polygon given clockwise-independent: negative inside.
inline float polyDist(float px, float py, const std::vector<float>& pts) {
  // pts holds x, y pairs, and j trails i so that the first edge closes the outline. For a square
  // from 0,0 to 10,10 the point 5,5 gives -5. An empty list gives 1e9.
  size_t n = pts.size() / 2;
  float d = 1e9f;
  bool inside = false;
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    float xi = pts[2 * i], yi = pts[2 * i + 1], xj = pts[2 * j], yj = pts[2 * j + 1];
    d = std::min(d, segDist(px, py, xi, yi, xj, yj));
    // Each edge crossed by a ray towards larger x flips the side. The strict comparison on one end
    // only counts a shared corner once, and it also rules out level edges before the division by
    // yj - yi.
    if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) inside = !inside;
  }
  return inside ? -d : d;
}

}  // namespace artgen

#endif  // TOOLS_ARTGEN_SHAPES_H_
