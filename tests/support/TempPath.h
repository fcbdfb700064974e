#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace zelk::testing {

// A path in the test temp folder that belongs to this process and the running test alone:
// `stem`, the process id, the test's suite and name, then `suffix`. Two checkouts running
// their suites on one machine, or ctest's processes side by side, never share a file.
inline std::string UniqueTempPath(const std::string& stem, const std::string& suffix = "") {
  std::string path = ::testing::TempDir() + stem + "_" + std::to_string(getpid());
  if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
    std::string name = std::string(test->test_suite_name()) + "_" + test->name();
    std::replace(name.begin(), name.end(), '/', '_');  // parameterised names hold slashes
    path += "_" + name;
  }
  return path + suffix;
}

}  // namespace zelk::testing
