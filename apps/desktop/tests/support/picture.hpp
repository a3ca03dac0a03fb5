// Test support: pictures made on the spot.
#pragma once

#include <string>

namespace kvtest {

// A PNG of random pixels, which keeps about three bytes a pixel: a large upload that is a
// real picture.
std::string noise_png(int width, int height);

}  // namespace kvtest
