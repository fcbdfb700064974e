#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/camera/BufferStore.h"

namespace zelk::sim {

// Writes the client's pictures into one folder: frame-0007.jpg for a JPEG, frame-0007.yuv
// (planar 4:2:0) for a YUV output. An empty folder keeps nothing on disk.
class OutputWriter {
 public:
  explicit OutputWriter(std::string folder);

  // Creates the folder; false, with the reason in `error`, if that fails.
  bool Prepare(std::string* error) const;
  // The path written, or empty if nothing was (no folder, or the write failed).
  std::string Write(uint32_t frame_index, const Image& image) const;
  static std::string FileName(uint32_t frame_index, int32_t format);

 private:
  const std::string folder_;
};

}  // namespace zelk::sim
