#include "sim/client/OutputWriter.h"

#include <system/graphics.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

namespace zelk::sim {

OutputWriter::OutputWriter(std::string folder) : folder_(std::move(folder)) {}

bool OutputWriter::Prepare(std::string* error) const {
  if (folder_.empty()) return true;
  std::error_code code;
  std::filesystem::create_directories(folder_, code);
  if (code) {
    *error = "cannot create " + folder_ + ": " + code.message();
    return false;
  }
  return true;
}

std::string OutputWriter::FileName(uint32_t frame_index, int32_t format) {
  char name[32];
  std::snprintf(name, sizeof(name), "frame-%04u.%s", frame_index,
                format == HAL_PIXEL_FORMAT_BLOB ? "jpg" : "yuv");
  return name;
}

std::string OutputWriter::Write(uint32_t frame_index, const Image& image) const {
  if (folder_.empty()) return {};
  const std::string path =
      (std::filesystem::path(folder_) / FileName(frame_index, image.format)).string();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.bytes.data()),
            static_cast<std::streamsize>(image.bytes.size()));
  out.close();
  return out ? path : std::string();
}

}  // namespace zelk::sim
