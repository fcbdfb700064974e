/*
 * Turns a packed YUV image into a copy of itself or a JPEG, checking the format pair first and
 * reporting failure as an empty optional. The compressor made in the constructor serves each
 * encode until the destructor releases it.
 */
#include "sim/processing/Reprocessor.h"

#include <system/graphics.h>
#include <turbojpeg.h>

#include <algorithm>

namespace zelk::sim {

Reprocessor::Reprocessor() : compressor_(tjInitCompress()) {}

Reprocessor::~Reprocessor() {
  if (compressor_ != nullptr) tjDestroy(compressor_);
}

bool Reprocessor::Supports(int32_t input_format, int32_t output_format) {
  return input_format == HAL_PIXEL_FORMAT_YCbCr_420_888 &&
         (output_format == HAL_PIXEL_FORMAT_BLOB ||
          output_format == HAL_PIXEL_FORMAT_YCbCr_420_888);
}

std::optional<Image> Reprocessor::Run(const Image& input, int32_t output_format, int jpeg_quality) {
  if (!Supports(input.format, output_format)) return std::nullopt;
  if (output_format == HAL_PIXEL_FORMAT_YCbCr_420_888) return input;
  // A quality outside 1 to 100 moves to the nearer end: 0 encodes at 1 and 250 at 100.
  return EncodeJpeg(input, std::clamp(jpeg_quality, 1, 100));
}

std::optional<Image> Reprocessor::EncodeJpeg(const Image& input, int quality) {
  if (compressor_ == nullptr) return std::nullopt;
  // Starting from null lets the library allocate the JPEG, so both exits after the call must
  // release it with tjFree.
  unsigned char* jpeg = nullptr;
  unsigned long jpeg_size = 0;
  // Planes are packed (row padding 1), as this host lays YUV_420_888 out.
  const int status =
      tjCompressFromYUV(compressor_, input.bytes.data(), static_cast<int>(input.width), 1,
                        static_cast<int>(input.height), TJSAMP_420, &jpeg, &jpeg_size, quality, 0);
  if (status != 0) {
    tjFree(jpeg);
    return std::nullopt;
  }
  Image output;
  output.format = HAL_PIXEL_FORMAT_BLOB;
  output.width = input.width;
  output.height = input.height;
  output.bytes.assign(jpeg, jpeg + jpeg_size);
  tjFree(jpeg);
  return output;
}

}  // namespace zelk::sim
