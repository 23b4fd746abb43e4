// Scratch directories for the tool tests.
#include "ToolTestDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace kelvio_test {

// Reads gtest's current test info, so it may only be called while a test is running. Parameterised
// names contain '/', which is replaced by '_' so the name stays one path component:
// "Formats/RoundTrip.ReadsBackWhatWasWritten/png_rgb" becomes
// "Formats_RoundTrip.ReadsBackWhatWasWritten_png_rgb".
std::string freshTestDir() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  std::replace(name.begin(), name.end(), '/', '_');
  const std::filesystem::path dir = std::filesystem::path(KELVIO_TOOL_SCRATCH) / name;
  // Removing first means files from an earlier run cannot disturb the listDir checks.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

std::string listDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // Sorting hides directory iteration order. Names are joined by single spaces, and an empty
  // directory gives "".
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& n : names) joined += (joined.empty() ? "" : " ") + n;
  return joined;
}

}  // namespace kelvio_test
