/*
 * Turns an uploaded picture into a bounded 4:3 JPEG with libvips. The leading bytes pick one
 * loader, whose header gives the dimensions for the memory check; then the picture is cropped,
 * shrunk if too large, brought to 8-bit sRGB and encoded. Since libvips works lazily, damaged
 * pixel data may show up only at the save. The public function catches such errors and answers
 * with no picture.
 */
#include "core/catalogue/image_normalize.hpp"

#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace kv::catalogue {

namespace {

constexpr int kMaxWidth = 800;
constexpr int kMaxHeight = 600;
constexpr int kJpegQuality = 82;

enum class Format { Jpeg, Png, Gif, Webp, Unknown };

// The length is tested before the comparison, so short or empty input ends as Unknown.
Format sniff(std::string_view b) {
  auto starts = [&](std::string_view magic, std::size_t at = 0) {
    return b.size() >= at + magic.size() && b.substr(at, magic.size()) == magic;
  };
  if (starts("\xFF\xD8\xFF")) return Format::Jpeg;
  if (starts(std::string_view("\x89PNG\r\n\x1A\n", 8))) return Format::Png;
  if (starts("GIF87a") || starts("GIF89a")) return Format::Gif;
  // RIFF is a container for other media as well; the format name at byte 8, behind the 4-byte
  // size, makes it WebP.
  if (starts("RIFF") && starts("WEBP", 8)) return Format::Webp;
  return Format::Unknown;
}

void init_vips_once() {
  // libvips must be set up before its first use, and requests on several threads may get here
  // together: call_once makes the others wait until it is ready.
  static std::once_flag once;
  std::call_once(once, [] {
    (void)vips_init("kelvarind");
    // Uploads are freed after their request: a cached operation must never hold on to one.
    vips_cache_set_max(0);
    vips_block_untrusted_set(TRUE);
  });
}

// Rounded half away from zero, then saturated into an unsigned 32-bit number.
std::uint32_t round_to_u32(float value) {
  float r = std::round(value);
  // Written as a negation so that NaN gives 0 too, like zero and negative values.
  if (!(r > 0)) return 0;
  // As a float this constant is 4294967296, so whatever passes fits the type; casting a larger
  // float would be undefined.
  if (r >= 4294967295.0f) return 4294967295u;
  return static_cast<std::uint32_t>(r);
}

vips::VImage load_header(Format format, VipsBlob* blob) {
  auto options = [] {
    // Sequential access lets rows be decoded from top to bottom as they are needed. Failing on
    // errors makes a damaged picture throw instead of coming out partly blank.
    return vips::VImage::option()
        ->set("access", VIPS_ACCESS_SEQUENTIAL)
        ->set("fail_on", VIPS_FAIL_ON_ERROR);
  };
  switch (format) {
    case Format::Jpeg:
      return vips::VImage::jpegload_buffer(blob, options());
    case Format::Png:
      return vips::VImage::pngload_buffer(blob, options());
    case Format::Gif:
      return vips::VImage::gifload_buffer(blob, options());
    case Format::Webp:
      return vips::VImage::webpload_buffer(blob, options());
    case Format::Unknown:
      break;
  }
  throw vips::VError("unknown format");
}

std::optional<std::string> normalize(Format format, std::string_view bytes) {
  // The blob borrows the caller's bytes without a free function, so they must outlive every image
  // built on it. `image` is declared after the guard and is therefore destroyed before the guard
  // drops its reference.
  VipsBlob* blob = vips_blob_new(nullptr, bytes.data(), bytes.size());
  struct BlobRef {
    VipsBlob* b;
    ~BlobRef() { vips_area_unref(VIPS_AREA(b)); }
  } blob_ref{blob};

  vips::VImage image = load_header(format, blob);
  auto width = static_cast<std::uint64_t>(image.width());
  auto height = static_cast<std::uint64_t>(image.height());
  std::uint64_t sample = vips_format_sizeof(image.format());
  // Loaders are lazy: the header is read, the pixels are not decoded yet.
  if (width == 0 || height == 0) return std::nullopt;
  // The first test limits the pixel count, which keeps the second product small. A 20000x20000
  // picture with three 8-bit bands passes the first with 400 million but needs 1.2 billion bytes,
  // over the limit of 536870912.
  if (width * height > kMaxDecodedBytes ||
      width * height * static_cast<std::uint64_t>(image.bands()) * sample > kMaxDecodedBytes) {
    return std::nullopt;
  }

  CropBox box =
      centred_4_3_crop(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  if (box.width != width || box.height != height) {
    image = image.crop(static_cast<int>(box.x), static_cast<int>(box.y),
                       static_cast<int>(box.width), static_cast<int>(box.height));
  }
  // Smaller pictures keep their size. The two scales are set apart because rounding can leave the
  // crop slightly off 4:3: 1440x1080 shrinks by 800/1440 and 600/1080 to 800x600.
  if (box.width > kMaxWidth || box.height > kMaxHeight) {
    image = image.resize(double(kMaxWidth) / box.width,
                         vips::VImage::option()
                             ->set("vscale", double(kMaxHeight) / box.height)
                             ->set("kernel", VIPS_KERNEL_LINEAR));
    // The scale is exact in theory; keep the size exact in practice too.
    if (image.width() > kMaxWidth || image.height() > kMaxHeight) {
      image = image.crop(0, 0, std::min(image.width(), kMaxWidth),
                         std::min(image.height(), kMaxHeight));
    }
    if (image.width() < kMaxWidth || image.height() < kMaxHeight) {
      image = image.embed(0, 0, kMaxWidth, kMaxHeight,
                          vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
    }
  }

  // The conversion must come before bands are dropped: the fourth band of a CMYK picture is
  // colour, and is needed to compute the sRGB values.
  image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  // What is left beyond three bands is cut off, not blended, so a transparent pixel shows its
  // stored colour.
  if (image.bands() > 3) image = image.extract_band(0, vips::VImage::option()->set("n", 3));
  if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);

  VipsBlob* jpeg =
      image.jpegsave_buffer(vips::VImage::option()->set("Q", kJpegQuality)->set("strip", true));
  std::size_t size = 0;
  const void* data = vips_blob_get(jpeg, &size);
  // Copied out first, because the unref below frees the encoder's buffer.
  std::string out(static_cast<const char*>(data), size);
  vips_area_unref(VIPS_AREA(jpeg));
  return out;
}

}  // namespace

// Keeps the full height of a wide picture and the full width of any other: 1920x1080 gives
// 1440x1080 at x 240, and 600x1000 gives 600x450 at y 275. The min keeps rounding from exceeding
// the picture, which would wrap the unsigned margins. An odd spare pixel falls to the right or
// bottom.
CropBox centred_4_3_crop(std::uint32_t width, std::uint32_t height) {
  const float ratio = static_cast<float>(width) / static_cast<float>(height);
  const float four_thirds = 4.0f / 3.0f;
  CropBox box;
  if (ratio > four_thirds) {
    box.width = std::min(width, round_to_u32(static_cast<float>(height) * four_thirds));
    box.height = height;
  } else {
    box.width = width;
    box.height = std::min(height, round_to_u32(static_cast<float>(width) / four_thirds));
  }
  box.x = (width - box.width) / 2;
  box.y = (height - box.height) / 2;
  return box;
}

std::optional<std::string> normalize_product_image(std::string_view bytes) {
  Format format = sniff(bytes);
  if (format == Format::Unknown) return std::nullopt;
  init_vips_once();
  try {
    auto out = normalize(format, bytes);
    // libvips gathers messages in a shared buffer, even from calls that succeed, so it is emptied
    // on this path too.
    vips_error_clear();
    return out;
  } catch (const vips::VError&) {
    vips_error_clear();
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace kv::catalogue
