/*
 * Fills an RGB buffer row by row, red as a gradient across, green as one down and blue as a
 * 64-pixel checker, then has EncodeJpeg turn it into the returned bytes.
 */
#include "tools/uSamplePhoto.h"

#include <algorithm>

#include "image/uJpegImage.h"

std::string SamplePhotoJpeg(int width, int height, int seed, int noise, int quality) {
  TRgbImage image;
  image.Width = width;
  image.Height = height;
  image.Pixels.resize(static_cast<std::size_t>(width) * height * 3);
  // A fixed pseudo-random sequence: the same arguments give the same bytes.
  unsigned state = 12345u + static_cast<unsigned>(seed);
  std::size_t i = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int base[3] = {(x * 255 / width + seed * 40) & 255, y * 255 / height,
                           ((x / 64 + y / 64 + seed) % 2) ? 200 : 60};
      for (const int value : base) {
        int grain = 0;
        if (noise > 0) {
          state = state * 1103515245u + 12345u;
          // The upper bits are used because the low bits of such a generator repeat quickly. With
          // noise 10, % 21 - 10 gives -10 to 10.
          grain = static_cast<int>((state >> 16) % static_cast<unsigned>(2 * noise + 1)) - noise;
        }
        image.Pixels[i++] = static_cast<unsigned char>(std::clamp(value + grain, 0, 255));
      }
    }
  }
  return EncodeJpeg(image, quality);
}
