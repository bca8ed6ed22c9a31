// Photo-like JPEG pictures made by the server's own JPEG code, for the tests, the benchmarks and
// the demo station.
#pragma once

#include <string>

/// A picture of smooth shapes (a gradient, bands and a checker) varied by `seed`, with grain of
/// up to `noise` (0 to 255) per sample, as JPEG bytes of the given quality.
std::string SamplePhotoJpeg(int width, int height, int seed = 0, int noise = 0, int quality = 90);
