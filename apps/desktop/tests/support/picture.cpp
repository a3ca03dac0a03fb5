/*
 * Makes a three-band PNG from one band of Gaussian noise, using turned and mirrored copies of it
 * as the other two bands.
 */
#include "support/picture.hpp"

#include <vips/vips8>

#include <stdexcept>

namespace kvtest {

std::string noise_png(int width, int height) {
  if (VIPS_INIT("kvtest")) throw std::runtime_error("vips");
  vips::VImage noise =
      vips::VImage::gaussnoise(width, height, vips::VImage::option()->set("sigma", 80))
          .cast(VIPS_FORMAT_UCHAR);
  vips::VImage image = noise.bandjoin({noise.rot90(), noise.flip(VIPS_DIRECTION_HORIZONTAL)});
  void* data = nullptr;
  std::size_t size = 0;
  image.write_to_buffer(".png", &data, &size);
  std::string out(static_cast<const char*>(data), size);
  // The encoder allocated this buffer with GLib, so it is released with g_free once copied.
  g_free(data);
  return out;
}

}  // namespace kvtest
