// kelvio: try the library's filters on image files from the command line.
//
//   kelvio list
//   kelvio info FILTER
//   kelvio run INPUT OUTPUT --filter NAME [param=value ...] [--filter NAME ...]
//              [--device N] [--type uint8|half|float] [--time] [--verbose]
//   kelvio sample DIR [--size WxH] [--spp N] [--reference N] [--frames K] [--seed S]
#include "Commands.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // The tool reports failures itself; the library's own log stays quiet
    // unless the user asks for it (KEL_LOG_LEVEL or --verbose).
    setenv("KEL_LOG_LEVEL", "0", 0);
    try {
        return kelvio::runCommand(args);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvio: error: %s\n", e.what());
        return 1;
    }
}
