#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/camera/BufferStore.h"

namespace zelk::sim {

// Writes the client's pictures into one folder: frame-0007.jpg for a JPEG, frame-0007.yuv
// (planar 4:2:0) for a YUV output. An empty folder keeps nothing on disk. Each run clears the
// pictures an earlier run left there (the frame-*.jpg and frame-*.yuv files, nothing else), so
// the folder holds this run's pictures only.
class OutputWriter {
 public:
  explicit OutputWriter(std::string folder);

  // Creates the folder and removes an earlier run's pictures from it; false, with the reason
  // in `error`, if either fails or the folder cannot be written.
  bool Prepare(std::string* error) const;
  bool KeepsPictures() const { return !folder_.empty(); }
  // The path written, or empty if nothing was (no folder, or the write failed).
  std::string Write(uint32_t frame_index, const Image& image) const;
  static std::string FileName(uint32_t frame_index, int32_t format);
  // Whether `name` is one of the file names FileName makes.
  static bool IsPictureName(const std::string& name);

 private:
  const std::string folder_;
};

}  // namespace zelk::sim
