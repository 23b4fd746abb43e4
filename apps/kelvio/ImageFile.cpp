// Reading and writing image files: stb for the 8-bit formats and Radiance HDR,
// tinyexr for OpenEXR, and every write replacing its target only once the
// whole file is on disk.
#include "ImageFile.h"

#include "RadianceRunLength.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include <tinyexr.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <set>

namespace kelvio {

namespace {

// Appended to both output-format errors in outputFormatFor.
const char* const kOutputFormats = "use .png, .jpg, .exr, .hdr, .bmp or .tga";

// Larger images are refused before decoding: a few corrupt header bytes
// could otherwise ask for any amount of memory. 2^28 pixels is 16384 x 16384.
constexpr std::int64_t kMaxPixels = std::int64_t(1) << 28;

// Marked noreturn, so readers can call it in branches and at the end of non-void functions without
// a return.
[[noreturn]] void failRead(const std::string& path, const std::string& reason) {
  throw ImageFileError("cannot read '" + path + "': " + reason);
}

[[noreturn]] void failWrite(const std::string& path, const std::string& reason) {
  throw ImageFileError("cannot write '" + path + "': " + reason);
}

// Each side is checked alone first, which caps width * height at 2^56 so the int64 product cannot
// overflow. 16384 x 16384 passes; 16385 x 16384 fails.
void checkPixelCount(const std::string& path, std::int64_t width, std::int64_t height) {
  if (width < 1 || height < 1) failRead(path, "empty or invalid image size");
  if (width > kMaxPixels || height > kMaxPixels || width * height > kMaxPixels)
    failRead(path, "image too large (" + std::to_string(width) + "x" + std::to_string(height) + ", at most " +
                       std::to_string(kMaxPixels) + " pixels)");
}

// One line of text from a library message (some end in or contain newlines).
std::string oneLine(std::string text) {
  // Trailing periods and spaces go too, because the text is later placed inside parentheses. "bad
  // header.\n" becomes "bad header".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

// Takes tinyexr's error text (freeing it) or names the error code.
std::string exrMessage(int code, const char* err) {
  std::string text;
  if (err) {
    text = oneLine(err);
    FreeEXRErrorMessage(err);
  }
  // encodeExr passes code 0, so an encoder failure without text reads "OpenEXR error 0".
  if (text.empty()) text = "OpenEXR error " + std::to_string(code);
  return text;
}

// ---------------------------------------------------------------------------
// Reading

std::vector<unsigned char> readFileBytes(const std::string& path) {
  std::error_code ec;
  // A directory is reported by name instead of surfacing as a read error.
  if (std::filesystem::is_directory(path, ec)) failRead(path, "is a directory");
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) failRead(path, std::strerror(errno));
  std::vector<unsigned char> bytes;
  // A 64 KiB chunk on the stack; the vector grows by at most that much per read.
  unsigned char chunk[1 << 16];
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
    bytes.insert(bytes.end(), chunk, chunk + got);
    // A short read ends the loop both at end of file and on error; ferror below tells the two
    // apart.
    if (got < sizeof chunk) break;
  }
  if (std::ferror(file.get())) failRead(path, std::strerror(errno));
  // An empty file is refused here, before any decoder sees it.
  if (bytes.empty()) failRead(path, "empty file");
  return bytes;
}

// Compares the first four bytes with a fixed signature. readImage sends matching data to readExr
// and everything else to stb.
bool isExrData(const std::vector<unsigned char>& bytes) {
  static const unsigned char magic[4] = {0x76, 0x2f, 0x31, 0x01};
  return bytes.size() >= 4 && std::memcmp(bytes.data(), magic, 4) == 0;
}

std::string stbReason() {
  const char* reason = stbi_failure_reason();
  const std::string text = reason ? reason : "";
  // stb's text for an unrecognised format is replaced with the list of formats this reader
  // accepts.
  if (text == "unknown image type")
    return "not a recognised image format (PNG, JPEG, BMP, TGA, Radiance HDR or OpenEXR)";
  return "corrupt or unsupported image data (" + (text.empty() ? std::string("unknown error") : text) + ")";
}

// Takes ownership of stb's buffer before the null check, so the buffer is freed on every path.
// Values stay interleaved in the file's own channel count and are scaled, so 255 becomes 1.0 for
// 8-bit and 65535 becomes 1.0 for 16-bit.
template <typename T>
Image imageFromStb(const std::string& path, T* data, int width, int height, int channels,
                   float scale, ComponentType type) {
  std::unique_ptr<T, void (*)(void*)> owner(data, &stbi_image_free);
  if (!data) failRead(path, stbReason());
  Image image(width, height, channels);
  image.sourceType = type;
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = float(data[i]) * scale;
  return image;
}

Image readWithStb(const std::string& path, const std::vector<unsigned char>& bytes) {
  // stb takes the length as an int.
  if (bytes.size() > std::size_t(INT_MAX)) failRead(path, "file too large");
  const stbi_uc* mem = bytes.data();
  const int len = int(bytes.size());
  int width = 0, height = 0, channels = 0;
  // A header-only probe, so the size limit is enforced before any pixel memory is allocated.
  if (!stbi_info_from_memory(mem, len, &width, &height, &channels)) failRead(path, stbReason());
  checkPixelCount(path, width, height);
  if (stbi_is_hdr_from_memory(mem, len)) {
    // The run-length scan runs before stbi_loadf, so truncated pixel data is refused instead of
    // being decoded.
    if (radianceRunLengthEndsEarly(mem, bytes.size())) failRead(path, "truncated Radiance HDR pixel data");
    float* data = stbi_loadf_from_memory(mem, len, &width, &height, &channels, 0);
    return imageFromStb(path, data, width, height, channels, 1.0f, ComponentType::Float32);
  }
  // Order matters: HDR first, then 16-bit, then 8-bit. sourceType records which path was taken,
  // and outputType later picks the output precision from it.
  if (stbi_is_16_bit_from_memory(mem, len)) {
    stbi_us* data = stbi_load_16_from_memory(mem, len, &width, &height, &channels, 0);
    return imageFromStb(path, data, width, height, channels, 1.0f / 65535.0f, ComponentType::UNorm16);
  }
  stbi_uc* data = stbi_load_from_memory(mem, len, &width, &height, &channels, 0);
  return imageFromStb(path, data, width, height, channels, 1.0f / 255.0f, ComponentType::UNorm8);
}

// Position of a channel name's last component in its usual order (R,G,B,A,
// X,Y,Z,W, U,V); 4 for any other name.
int componentRank(const std::string& name) {
  // Only one-letter last components are ranked: "diffuse.B" ranks 2, "P.Z" 2, "V" 1, and "depth"
  // 4.
  const std::size_t dot = name.find_last_of('.');
  const std::string last = dot == std::string::npos ? name : name.substr(dot + 1);
  static const char* const orders[] = {"RGBA", "XYZW", "UV"};
  if (last.size() == 1) {
    for (const char* order : orders) {
      const char* found = std::strchr(order, last[0]);
      if (found && *found) return int(found - order);
    }
  }
  return 4;
}

// Which of an EXR file's channels the image takes, in image order.
std::vector<int> pickExrChannels(const std::string& path, const std::vector<std::string>& names) {
  // Plain R, G, B, A channels are picked in that order wherever they sit in the file, so names
  // A,B,G,R give indices 3,2,1,0. Layered names such as "diffuse.R" do not count.
  std::vector<int> picked;
  for (const char* rgba : {"R", "G", "B", "A"}) {
    const auto it = std::find(names.begin(), names.end(), rgba);
    if (it != names.end()) picked.push_back(int(it - names.begin()));
  }
  // A pick consisting of A alone is not colour and falls through to taking every channel.
  const bool hasColour = !picked.empty() && names[std::size_t(picked.front())] != "A";
  if (hasColour) return picked;
  // Without colour every channel is taken, and an Image holds at most four.
  if (names.size() > 4) {
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    failRead(path, "has " + std::to_string(names.size()) + " channels (" + list +
                       ") and no R, G, B: at most 4 can be read");
  }
  picked.clear();
  for (std::size_t i = 0; i < names.size(); ++i) picked.push_back(int(i));
  // Sorts by layer prefix, then component rank, then full name. Z, depth.Y, depth.X becomes Z,
  // depth.X, depth.Y, because the empty prefix sorts before "depth".
  std::stable_sort(picked.begin(), picked.end(), [&](int a, int b) {
    const std::string& na = names[std::size_t(a)];
    const std::string& nb = names[std::size_t(b)];
    const std::size_t da = na.find_last_of('.'), db = nb.find_last_of('.');
    const std::string pa = da == std::string::npos ? "" : na.substr(0, da);
    const std::string pb = db == std::string::npos ? "" : nb.substr(0, db);
    if (pa != pb) return pa < pb;
    const int ra = componentRank(na), rb = componentRank(nb);
    if (ra != rb) return ra < rb;
    return na < nb;
  });
  return picked;
}

// Half planes arrive as float because readExr requests float for them, so only UINT needs its own
// read.
float exrValue(const unsigned char* plane, int pixelType, std::size_t i) {
  if (pixelType == TINYEXR_PIXELTYPE_UINT) return float(reinterpret_cast<const unsigned int*>(plane)[i]);
  return reinterpret_cast<const float*>(plane)[i];
}

Image readExr(const std::string& path, const std::vector<unsigned char>& bytes) {
  EXRVersion version;
  if (ParseEXRVersionFromMemory(&version, bytes.data(), bytes.size()) != TINYEXR_SUCCESS)
    failRead(path, "invalid OpenEXR header");
  if (version.multipart || version.non_image)
    failRead(path, "multi-part and deep OpenEXR files are not supported");

  EXRHeader header;
  InitEXRHeader(&header);
  // headerOwner frees the parsed header on every later throw as well as on return.
  std::unique_ptr<EXRHeader, int (*)(EXRHeader*)> headerOwner(&header, &FreeEXRHeader);
  const char* err = nullptr;
  int rc = ParseEXRHeaderFromMemory(&header, &version, bytes.data(), bytes.size(), &err);
  if (rc != TINYEXR_SUCCESS) failRead(path, "invalid OpenEXR data (" + exrMessage(rc, err) + ")");

  std::vector<std::string> names;
  for (int c = 0; c < header.num_channels; ++c) {
    const EXRChannelInfo& info = header.channels[c];
    if (info.x_sampling != 1 || info.y_sampling != 1)
      failRead(path, std::string("sub-sampled channel '") + info.name + "' is not supported");
    names.emplace_back(info.name);
  }
  if (names.empty()) failRead(path, "no channels");
  // The data window is checked before any pixel data is decoded. max is inclusive, hence +1, and
  // the values are widened to int64 first so extreme coordinates cannot overflow.
  checkPixelCount(path, std::int64_t(header.data_window.max_x) - header.data_window.min_x + 1,
                  std::int64_t(header.data_window.max_y) - header.data_window.min_y + 1);
  const std::vector<int> picked = pickExrChannels(path, names);

  // sourceType becomes Float16 only when every picked channel is half; any mix gives Float32.
  bool allHalf = true;
  for (int c : picked) allHalf = allHalf && header.pixel_types[c] == TINYEXR_PIXELTYPE_HALF;
  // Every half channel is requested as float, picked or not, so each plane exrValue reads is float
  // or uint.
  for (int c = 0; c < header.num_channels; ++c)
    if (header.pixel_types[c] == TINYEXR_PIXELTYPE_HALF) header.requested_pixel_types[c] = TINYEXR_PIXELTYPE_FLOAT;

  EXRImage exr;
  InitEXRImage(&exr);
  // When decoding fails, tinyexr releases the pixel memory itself (leaving
  // the pointers set) but frees the channel buffers only for the channel
  // count already in the image; so that count is set up front, and the image
  // is owned here only once loading succeeded.
  exr.num_channels = header.num_channels;
  rc = LoadEXRImageFromMemory(&exr, &header, bytes.data(), bytes.size(), &err);
  if (rc != TINYEXR_SUCCESS) failRead(path, "invalid OpenEXR data (" + exrMessage(rc, err) + ")");
  // Ownership starts only after a successful load, as the comment above requires.
  std::unique_ptr<EXRImage, int (*)(EXRImage*)> imageOwner(&exr, &FreeEXRImage);
  if (exr.width < 1 || exr.height < 1) failRead(path, "empty data window");

  Image image(exr.width, exr.height, int(picked.size()));
  image.sourceType = allHalf ? ComponentType::Float16 : ComponentType::Float32;
  for (int c : picked) image.channelNames.push_back(names[std::size_t(c)]);
  const int n = image.channels;

  // Tile offsets are in tile units. Edge tiles may extend past the image and are clipped by the
  // bounds check. Rows inside a tile use tile_size_x as their stride.
  if (exr.tiles) {
    for (int t = 0; t < exr.num_tiles; ++t) {
      const EXRTile& tile = exr.tiles[t];
      const int x0 = tile.offset_x * header.tile_size_x;
      const int y0 = tile.offset_y * header.tile_size_y;
      for (int j = 0; j < tile.height; ++j) {
        for (int i = 0; i < tile.width; ++i) {
          const int x = x0 + i, y = y0 + j;
          if (x < 0 || y < 0 || x >= exr.width || y >= exr.height) continue;
          const std::size_t src = std::size_t(j) * std::size_t(header.tile_size_x) + std::size_t(i);
          for (int k = 0; k < n; ++k) {
            const int c = picked[std::size_t(k)];
            image.at(x, y, k) = exrValue(tile.images[c], header.pixel_types[c], src);
          }
        }
      }
    }
  } else {
    // Scanline planes hold one value per pixel in row order; they are interleaved into pixels with
    // stride n.
    const std::size_t count = image.pixelCount();
    for (int k = 0; k < n; ++k) {
      const int c = picked[std::size_t(k)];
      for (std::size_t i = 0; i < count; ++i)
        image.pixels[i * std::size_t(n) + std::size_t(k)] = exrValue(exr.images[c], header.pixel_types[c], i);
    }
  }
  return image;
}

// ---------------------------------------------------------------------------
// Writing

// Collects what an stb writer produces; a failed allocation is noted rather
// than thrown through the C code.
struct ByteSink {
  std::vector<unsigned char> bytes;
  bool failed = false;
};

// stb's write callback. Once an allocation has failed, later chunks are dropped, and encodeWithStb
// rejects the output because failed is set. Non-positive sizes are ignored.
void appendToSink(void* context, void* data, int size) {
  auto* sink = static_cast<ByteSink*>(context);
  if (sink->failed || size <= 0) return;
  try {
    const auto* begin = static_cast<const unsigned char*>(data);
    sink->bytes.insert(sink->bytes.end(), begin, begin + size);
  } catch (const std::bad_alloc&) {
    sink->failed = true;
  }
}

// Atomic, so concurrent writers in one process draw different numbers. Together with the process
// id this names files like ".out.png.tmp-<pid>-<n>".
std::atomic<unsigned> tempCounter{0};

}  // namespace

// The temporary file takes the target's directory so the final rename stays
// on one file system; O_EXCL keeps it from reusing any existing file.
void writeFileReplacing(const std::string& path, const std::vector<unsigned char>& bytes) {
  const std::filesystem::path target(path);
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  std::string tempPath;
  int fd = -1;
  // Up to 100 names are tried. Only EEXIST moves on to the next name; any other open error fails
  // at once.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    tempPath = (dir / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                       std::to_string(tempCounter.fetch_add(1))))
                   .string();
    fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) failWrite(path, std::strerror(errno));
  }
  if (fd < 0) failWrite(path, "cannot create a temporary file");

  // The error is taken by value because close and unlink may change errno. failWrite throws, so
  // the write loop never resumes after abandon.
  auto abandon = [&](int error) {
    ::close(fd);
    ::unlink(tempPath.c_str());
    failWrite(path, std::strerror(error));
  };
  std::size_t written = 0;
  // write may accept fewer bytes than asked, so the loop continues from the new offset and retries
  // after EINTR.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      abandon(errno);
    }
    written += std::size_t(n);
  }
  // fsync comes before rename so the data is on disk before the target is replaced. EINVAL,
  // returned for a descriptor that does not support syncing, is not treated as a failure.
  if (::fsync(fd) != 0 && errno != EINVAL) abandon(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(tempPath.c_str());
    failWrite(path, std::strerror(error));
  }
  // On POSIX, rename replaces an existing target in one step, so readers see either the old file
  // or the complete new one. On failure the temporary file is removed.
  if (std::rename(tempPath.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(tempPath.c_str());
    failWrite(path, std::strerror(error));
  }
}

namespace {

// Clamps to [0, 1] and rounds to nearest: 0.5 gives 128, 1.2 gives 255, and -0.3 or NaN give 0.
std::vector<unsigned char> quantise8(const Image& image) {
  std::vector<unsigned char> out(image.pixels.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const float v = image.pixels[i];
    const float clamped = v > 0.0f ? std::min(v, 1.0f) : 0.0f;  // NaN fails v > 0
    out[i] = static_cast<unsigned char>(clamped * 255.0f + 0.5f);
  }
  return out;
}

// RGB for Radiance HDR: grey repeated, alpha dropped, and values RGBE cannot
// encode (negative, NaN, at or beyond 2^127) clamped.
std::vector<float> hdrRgb(const Image& image) {
  const std::size_t count = image.pixelCount();
  std::vector<float> rgb(count * 3);
  const std::size_t n = std::size_t(image.channels);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t c = 0; c < 3; ++c) {
      // One or two channels repeat channel 0, so Y,A writes Y three times; with three or four
      // channels the first three are used.
      const float v = image.pixels[i * n + (n >= 3 ? c : 0)];
      rgb[i * 3 + c] = v > 0.0f ? std::min(v, 1.0e38f) : 0.0f;
    }
  }
  return rgb;
}

// Checked before encoding. The 1-to-4 channel limit matches what the Image constructor accepts.
void checkImage(const std::string& path, const Image& image) {
  if (image.width < 1 || image.height < 1)
    failWrite(path, "empty image (" + std::to_string(image.width) + "x" + std::to_string(image.height) + ")");
  if (image.channels < 1 || image.channels > 4)
    failWrite(path, "unsupported channel count " + std::to_string(image.channels) + " (1 to 4)");
  if (image.pixels.size() != image.pixelCount() * std::size_t(image.channels))
    failWrite(path, "pixel buffer size does not match " + std::to_string(image.width) + "x" +
                        std::to_string(image.height) + "x" + std::to_string(image.channels));
}

std::vector<unsigned char> encodeWithStb(const std::string& path, FileFormat format, const Image& image) {
  // stb computes buffer sizes in int.
  const std::int64_t components = std::int64_t(image.width + 1) * std::int64_t(image.height) * 4;
  if (components > INT_MAX / 2) failWrite(path, "image too large for this format");
  if (format == FileFormat::Jpeg && (image.width > 65535 || image.height > 65535))
    failWrite(path, "image too large for JPEG (at most 65535 pixels a side)");

  ByteSink sink;
  const int w = image.width, h = image.height, n = image.channels;
  int ok = 0;
  // HDR always receives three float channels; the other formats receive bytes in the image's own 1
  // to 4 channels.
  if (format == FileFormat::Hdr) {
    const std::vector<float> rgb = hdrRgb(image);
    ok = stbi_write_hdr_to_func(&appendToSink, &sink, w, h, 3, rgb.data());
  } else {
    const std::vector<unsigned char> q = quantise8(image);
    switch (format) {
      // The PNG row stride is w * n bytes because quantise8 keeps pixels packed. JPEG is written
      // at quality 95.
      case FileFormat::Png: ok = stbi_write_png_to_func(&appendToSink, &sink, w, h, n, q.data(), w * n); break;
      case FileFormat::Jpeg: ok = stbi_write_jpg_to_func(&appendToSink, &sink, w, h, n, q.data(), 95); break;
      case FileFormat::Bmp: ok = stbi_write_bmp_to_func(&appendToSink, &sink, w, h, n, q.data()); break;
      case FileFormat::Tga: ok = stbi_write_tga_to_func(&appendToSink, &sink, w, h, n, q.data()); break;
      default: break;
    }
  }
  if (sink.failed) failWrite(path, "out of memory");
  // Both a zero return and empty output count as failure.
  if (!ok || sink.bytes.empty()) failWrite(path, "the image encoder failed");
  return std::move(sink.bytes);
}

// Validates size and names (1 to 255 characters, no duplicates), then writes every channel as
// 32-bit float with ZIP compression. Names over 31 characters set the long-name flag.
std::vector<unsigned char> encodeExr(const std::string& path, int width, int height,
                                     const std::vector<float>& data, const std::vector<std::string>& names) {
  if (width < 1 || height < 1)
    failWrite(path, "empty image (" + std::to_string(width) + "x" + std::to_string(height) + ")");
  if (names.empty()) failWrite(path, "no channels");
  const std::size_t n = names.size();
  const std::size_t count = std::size_t(width) * std::size_t(height);
  if (data.size() != count * n)
    failWrite(path, "pixel buffer size does not match " + std::to_string(width) + "x" + std::to_string(height) +
                        "x" + std::to_string(n));
  std::set<std::string> unique;
  bool longNames = false;
  for (const std::string& name : names) {
    if (name.empty() || name.size() > 255) failWrite(path, "channel names must have 1 to 255 characters");
    if (!unique.insert(name).second) failWrite(path, "duplicate channel name '" + name + "'");
    longNames = longNames || name.size() > 31;
  }

  // EXR readers expect the channel list sorted by name.
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  // Example: names R,G,B give order 2,1,0, so the planes hold B, G, R. Plane k is channel
  // order[k], gathered from the interleaved data.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });

  std::vector<std::vector<float>> planes(n, std::vector<float>(count));
  std::vector<unsigned char*> planePointers(n);
  std::vector<EXRChannelInfo> infos(n);
  std::vector<int> pixelTypes(n, TINYEXR_PIXELTYPE_FLOAT);
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t c = order[k];
    for (std::size_t i = 0; i < count; ++i) planes[k][i] = data[i * n + c];
    planePointers[k] = reinterpret_cast<unsigned char*>(planes[k].data());
    std::memset(&infos[k], 0, sizeof(EXRChannelInfo));
    // Copies the terminator as well; the name's length was already limited to 255 above.
    std::memcpy(infos[k].name, names[c].c_str(), names[c].size() + 1);
    infos[k].pixel_type = TINYEXR_PIXELTYPE_FLOAT;
    infos[k].x_sampling = infos[k].y_sampling = 1;
  }

  // The header points into the vectors above and is not freed by tinyexr.
  EXRHeader header;
  InitEXRHeader(&header);
  header.num_channels = int(n);
  header.channels = infos.data();
  header.pixel_types = pixelTypes.data();
  header.requested_pixel_types = pixelTypes.data();
  header.compression_type = TINYEXR_COMPRESSIONTYPE_ZIP;
  header.long_name = longNames ? 1 : 0;

  EXRImage exr;
  InitEXRImage(&exr);
  exr.images = planePointers.data();
  exr.width = width;
  exr.height = height;
  exr.num_channels = int(n);

  unsigned char* memory = nullptr;
  const char* err = nullptr;
  // A size of 0 or a null buffer means failure. owner releases the buffer with free on both paths.
  const std::size_t size = SaveEXRImageToMemory(&exr, &header, &memory, &err);
  std::unique_ptr<unsigned char, void (*)(void*)> owner(memory, &std::free);
  if (size == 0 || !memory) failWrite(path, exrMessage(0, err));
  // An error text can still be present after success and must be freed.
  if (err) FreeEXRErrorMessage(err);
  // The bytes are copied out before owner frees the buffer.
  return std::vector<unsigned char>(memory, memory + size);
}

// Used when the image carries no channel names. Two channels are grey plus alpha, and four are
// RGBA; checkImage has already limited the count to 1 to 4.
std::vector<std::string> defaultChannelNames(int channels) {
  switch (channels) {
    case 1: return {"Y"};
    case 2: return {"Y", "A"};
    case 3: return {"R", "G", "B"};
    default: return {"R", "G", "B", "A"};
  }
}

}  // namespace

bool isFloatType(ComponentType type) {
  return type == ComponentType::Float16 || type == ComponentType::Float32;
}

// Pixels are interleaved and zero-filled, with each pixel's channel values consecutive.
// Out-of-range sizes throw invalid_argument rather than ImageFileError.
Image::Image(int w, int h, int c) : width(w), height(h), channels(c) {
  if (w < 1 || h < 1 || c < 1 || c > 4)
    throw std::invalid_argument("invalid image size " + std::to_string(w) + "x" + std::to_string(h) + "x" +
                                std::to_string(c));
  pixels.assign(pixelCount() * std::size_t(c), 0.0f);
}

// Reads the whole file and picks the decoder from its signature. Allocation and sizing failures
// are rethrown as ImageFileError naming the path; control cannot reach the end because failRead
// never returns.
Image readImage(const std::string& path) {
  const std::vector<unsigned char> bytes = readFileBytes(path);
  try {
    return isExrData(bytes) ? readExr(path, bytes) : readWithStb(path, bytes);
  } catch (const std::bad_alloc&) {
    failRead(path, "not enough memory for the image");
  } catch (const std::length_error&) {  // tinyexr sizing a table from corrupt data
    failRead(path, "invalid image data (impossible size)");
  }
}

// Matches the extension case-insensitively, so "OUT.JPEG" is JPEG. A path without an extension
// fails through failWrite, an unknown one gets its own message, and both list the accepted
// extensions.
FileFormat outputFormatFor(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::string lower = ext;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
  if (lower == ".png") return FileFormat::Png;
  if (lower == ".jpg" || lower == ".jpeg") return FileFormat::Jpeg;
  if (lower == ".bmp") return FileFormat::Bmp;
  if (lower == ".tga") return FileFormat::Tga;
  if (lower == ".hdr") return FileFormat::Hdr;
  if (lower == ".exr") return FileFormat::Exr;
  if (ext.empty()) failWrite(path, std::string("no file extension (") + kOutputFormats + ")");
  throw ImageFileError("unsupported output format '" + ext + "' (" + kOutputFormats + ")");
}

// The format is resolved and checkImage runs before any encoding. EXR writes the image's channel
// names when it has them, and defaults otherwise; the stb formats ignore names.
void writeImage(const std::string& path, const Image& image) {
  const FileFormat format = outputFormatFor(path);
  checkImage(path, image);
  if (format == FileFormat::Exr) {
    // Names must either be absent or match the channel count exactly.
    if (!image.channelNames.empty() && image.channelNames.size() != std::size_t(image.channels))
      failWrite(path, "channel name count does not match the channel count");
    writeExrChannels(path, image.width, image.height, image.pixels,
                     image.channelNames.empty() ? defaultChannelNames(image.channels) : image.channelNames);
    return;
  }
  writeFileReplacing(path, encodeWithStb(path, format, image));
}

void writeExrChannels(const std::string& path, int width, int height, const std::vector<float>& data,
                      const std::vector<std::string>& names) {
  // The target is replaced only after the whole encoded file is on disk.
  writeFileReplacing(path, encodeExr(path, width, height, data, names));
}

}  // namespace kelvio
