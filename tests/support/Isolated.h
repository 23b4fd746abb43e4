// Runs part of a test in a fresh process of the same test program, for
// behaviour that depends on environment variables the library reads once.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kelvio_test {

struct IsolatedResult {
    int exitCode = -1;
    std::string out; // what the body wrote to standard output
    std::string err; // what the body wrote to standard error
};

// Environment changes for the child: a null value unsets the variable.
using EnvList = std::vector<std::pair<std::string, const char*>>;

// Re-runs the current test in a new process with `env` applied; there the call
// runs `body` and exits with its result. In the parent it returns what the
// body printed and returned. Call it at most once per test.
IsolatedResult runIsolated(const EnvList& env, const std::function<int()>& body);

} // namespace kelvio_test
