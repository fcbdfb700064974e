#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace zelk::sim {

// Catches every line the module logs through liblog while it exists, counts the lines by
// message, and echoes them to stderr when asked. One at a time per process.
class ModuleLog {
 public:
  explicit ModuleLog(bool echo);
  ~ModuleLog();
  ModuleLog(const ModuleLog&) = delete;
  ModuleLog& operator=(const ModuleLog&) = delete;

  // Each distinct message (see ShortMessage) with the number of times it was logged.
  std::map<std::string, uint64_t> Counts() const;
  uint64_t Total() const;

  // "CameraHal:virtual status_t zelk::recorder::CameraHal::Start(): Buffer is not ready..."
  // becomes "Start: Buffer is not ready...": the function's name, then the message, no newline.
  static std::string ShortMessage(const std::string& message);
};

}  // namespace zelk::sim
