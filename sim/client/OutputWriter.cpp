/*
 * Stores pictures under numbered names in one folder, or does nothing when the folder name is
 * empty. Prepare belongs before the first Write: it creates the folder, deletes files that
 * IsPictureName recognises and tries out writing. FileName and IsPictureName must change together,
 * or old pictures would stay behind.
 */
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
  // If the folder can't be opened, the iterator equals the end and the loop is skipped; the code
  // is then examined after the loop.
  for (const auto& entry : std::filesystem::directory_iterator(folder_, code)) {
    if (!entry.is_regular_file() || !IsPictureName(entry.path().filename().string())) continue;
    if (!std::filesystem::remove(entry.path(), code)) {
      *error = "cannot remove the earlier picture " + entry.path().string() + ": " + code.message();
      return false;
    }
  }
  if (code) {
    *error = "cannot read " + folder_ + ": " + code.message();
    return false;
  }
  // A folder that exists but cannot be written fails here, before the run, not at each picture.
  const std::filesystem::path probe = std::filesystem::path(folder_) / ".zelk-write-check";
  // Opening and closing at once leaves an empty file, whose existence is the proof. Its name
  // doesn't match IsPictureName, so it is removed explicitly below.
  std::ofstream(probe, std::ios::binary | std::ios::trunc).close();
  if (!std::filesystem::exists(probe, code)) {
    *error = "cannot write pictures into " + folder_;
    return false;
  }
  std::filesystem::remove(probe, code);
  return true;
}

bool OutputWriter::IsPictureName(const std::string& name) {
  // frame-NNNN.jpg or frame-NNNN.yuv, with four or more digits.
  const std::string prefix = "frame-";
  // The shortest name is the prefix, four digits and a four-character extension: "frame-0007.jpg"
  // has 6 + 4 + 4 = 14 characters. This also keeps the substr calls below in range.
  if (name.size() < prefix.size() + 4 + 4 || name.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  const std::string extension = name.substr(name.size() - 4);
  if (extension != ".jpg" && extension != ".yuv") return false;
  const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  return digits.find_first_not_of("0123456789") == std::string::npos;
}

std::string OutputWriter::FileName(uint32_t frame_index, int32_t format) {
  char name[32];
  // The width of 4 is a minimum: frame 7 gives 0007 and frame 12345 keeps its five digits. The
  // longest name, with ten digits, fits the 32 bytes.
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
  // Closing flushes the remaining bytes, so a late failure such as a full disk shows in the stream
  // state tested next.
  out.close();
  return out ? path : std::string();
}

}  // namespace zelk::sim
