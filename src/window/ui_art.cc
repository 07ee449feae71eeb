/*
 * Compiles the JPEG decoder into this unit and wraps it: the caller gets filled RGBA pixels or an
 * error, with *out untouched on failure.
 */
#include "window/ui_art.h"

#include <climits>

// The one decoder instance of the program: JPEG only, from memory only.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb_image.h>

namespace window {

support::Error decodeJPEG(const unsigned char* data, size_t size, rgbaImage* out) {
  // The decoder takes its length as an int.
  if (size > INT_MAX) return support::Error::New("image too large");
  int w = 0, h = 0, channels = 0;
  // The final 4 forces RGBA output; channels receives the file's own count.
  stbi_uc* px = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &channels, 4);
  if (!px) {
    const char* why = stbi_failure_reason();
    return support::Error::New(why ? why : "unknown decoder error");
  }
  out->width = w;
  out->height = h;
  out->pixels.assign(px, px + static_cast<size_t>(w) * h * 4);
  stbi_image_free(px);
  return support::Error();
}

}  // namespace window
