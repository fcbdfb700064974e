#pragma once

#include <cstdint>
#include <optional>

#include "sim/camera/BufferStore.h"

namespace zelk::sim {

// The camera's reprocessing engine: YUV_420_888 to BLOB (a baseline JPEG file, 4:2:0) or
// YUV_420_888 to YUV_420_888 (a copy). Holds one JPEG compressor; use from one thread.
class Reprocessor {
 public:
  Reprocessor();
  ~Reprocessor();
  Reprocessor(const Reprocessor&) = delete;
  Reprocessor& operator=(const Reprocessor&) = delete;

  // Whether this engine can turn `input_format` into `output_format`.
  static bool Supports(int32_t input_format, int32_t output_format);
  // Nothing if the pair is not supported or the encoder fails. `jpeg_quality` is 1 to 100.
  std::optional<Image> Run(const Image& input, int32_t output_format, int jpeg_quality);

 private:
  std::optional<Image> EncodeJpeg(const Image& input, int quality);

  void* compressor_;  // tjhandle
};

}  // namespace zelk::sim
