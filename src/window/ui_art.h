// The background art built into the program, and its decoding to RGBA.
#ifndef WINDOW_UI_ART_H_
#define WINDOW_UI_ART_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/error.h"

namespace window {

// The JPEG bytes, generated at build time from assets/background.jpg.
extern const unsigned char kBackgroundArt[];
extern const size_t kBackgroundArtSize;

struct rgbaImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // rows top to bottom, 4 bytes a pixel, alpha 255
};

// Decodes a JPEG; the error is the decoder's own text.
support::Error decodeJPEG(const unsigned char* data, size_t size, rgbaImage* out);

}  // namespace window

#endif  // WINDOW_UI_ART_H_
