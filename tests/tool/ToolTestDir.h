// A fresh scratch directory for the current test case, named after it, so
// test processes running in parallel never share files.
#pragma once

#include <string>

namespace kelvio_test {

// Creates (emptying it first) the directory for the running test case and
// returns its path.
std::string freshTestDir();

// The names of the entries in a directory, sorted.
std::string listDir(const std::string& dir);

}  // namespace kelvio_test
