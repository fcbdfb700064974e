#pragma once

#include <string>
#include <vector>

namespace zelk::testing {

// One line that reached liblog.
struct LogLine {
  int priority;
  std::string tag;
  std::string message;
  bool operator==(const LogLine& other) const {
    return priority == other.priority && tag == other.tag && message == other.message;
  }
};

void PrintTo(const LogLine& line, std::ostream* os);

// Records every line logged through liblog while it exists, with its priority, tag and formatted
// message, so tests can assert exact lines. One capture at a time.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> Lines() const;
  void Clear();

  // The tag liblog reports for a line logged without one.
  static const std::string& UntaggedTag();
};

// An error line logged without a tag, as the module logs.
LogLine ErrorLine(std::string message);

}  // namespace zelk::testing
