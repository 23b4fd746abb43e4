// Walks the scanline structure of a Radiance HDR file the way the stb
// decoder reads it, without decoding pixels, to find run-length data that
// ends early (the decoder reads zero bytes past the end, and a zero count
// never advances its loop).
#include "RadianceRunLength.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace kelvio {

namespace {

// The next header line (without its newline) from `pos`; false at the end.
bool nextLine(const unsigned char* data, std::size_t size, std::size_t& pos, std::string& line) {
  if (pos >= size) return false;
  const void* end = std::memchr(data + pos, '\n', size - pos);
  const std::size_t stop = end ? std::size_t(static_cast<const unsigned char*>(end) - data) : size;
  line.assign(reinterpret_cast<const char*>(data + pos), stop - pos);
  pos = end ? stop + 1 : size;
  return true;
}

}  // namespace

bool radianceRunLengthEndsEarly(const unsigned char* data, std::size_t size) {
  std::size_t pos = 0;
  std::string line;
  if (!nextLine(data, size, pos, line) || (line != "#?RADIANCE" && line != "#?RGBE")) return false;
  while (nextLine(data, size, pos, line) && !line.empty()) {
  }
  // The decoder takes only "-Y height +X width".
  if (!nextLine(data, size, pos, line) || line.compare(0, 3, "-Y ") != 0) return false;
  char* rest = nullptr;
  const long height = std::strtol(line.c_str() + 3, &rest, 10);
  while (*rest == ' ') ++rest;
  if (std::strncmp(rest, "+X ", 3) != 0) return false;
  const long width = std::strtol(rest + 3, nullptr, 10);
  // Other widths are stored flat, which the decoder reads in bounded loops.
  if (width < 8 || width >= 32768 || height < 1) return false;

  auto byteAt = [&](std::size_t i) { return i < size ? data[i] : 0; };
  for (long y = 0; y < height; ++y) {
    // A scanline starts 2, 2, width (16 bits); anything else is read flat.
    if (byteAt(pos) != 2 || byteAt(pos + 1) != 2 || (byteAt(pos + 2) & 0x80)) return false;
    if (long((byteAt(pos + 2) << 8) | byteAt(pos + 3)) != width) return false;
    pos += 4;
    for (int component = 0; component < 4; ++component) {
      for (long x = 0; x < width;) {
        if (pos >= size) return true;  // the decoder would read count 0 forever
        long count = data[pos++];
        if (count > 128) {
          count -= 128;
          ++pos;  // the repeated value
        } else {
          pos += std::size_t(count);
        }
        if (count > width - x) return false;  // the decoder reports bad data
        x += count;
      }
    }
  }
  return false;
}

}  // namespace kelvio
