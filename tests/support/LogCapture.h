#pragma once

#include <string>
#include <vector>

namespace zelk::testing {

// The tag of the checking build's lines.
inline constexpr char kChecksTag[] = "zelk-checks";

// Whether this test program runs against the checking build (set by zelk_add_gtest).
bool CheckingBuildUnderTest();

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

  // The module's own lines. The checking build's lines (tag kChecksTag) are left out, so the
  // module's behaviour tests see the same lines in both builds.
  std::vector<LogLine> Lines() const;
  // The checking build's lines only.
  std::vector<LogLine> CheckLines() const;
  void Clear();

  // The tag liblog reports for a line logged without one.
  static const std::string& UntaggedTag();
};

// An error line logged without a tag, as the module logs.
LogLine ErrorLine(std::string message);

}  // namespace zelk::testing
