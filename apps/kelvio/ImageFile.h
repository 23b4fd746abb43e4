// Image files for the command-line tool: an in-memory float image and reading
// and writing it as PNG, JPEG, BMP, TGA, Radiance HDR and OpenEXR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvio {

// What a file stores per component, so a tool can keep the input's precision
// when it picks the output's by default.
enum class ComponentType {
  UNorm8,   // 8-bit integer (PNG, JPEG, BMP, TGA, ...), read as value / 255
  UNorm16,  // 16-bit integer PNG, read as value / 65535
  Float16,  // half-float EXR channels
  Float32,  // 32-bit float EXR channels, Radiance HDR, integer EXR channels
};

// True for the float types (Float16, Float32).
bool isFloatType(ComponentType type);

// A row-major image with interleaved float components: the component c of
// pixel (x, y) is pixels[(y * width + x) * channels + c], row 0 at the top.
// 8-bit files hold values in [0, 1]; HDR and EXR files hold linear values.
// No colour conversion happens anywhere in this file.
struct Image {
  int width = 0;
  int height = 0;
  int channels = 0;  // 1 to 4 (writeExrChannels writes more)
  std::vector<float> pixels;
  // Optional channel names, used when writing EXR (empty: R,G,B,A or Y,A
  // depending on the channel count). Filled with the file's names by reading
  // an EXR file.
  std::vector<std::string> channelNames;
  // How the file that the image was read from stores its components.
  ComponentType sourceType = ComponentType::Float32;

  Image() = default;
  // A zero-filled image; throws std::invalid_argument for sizes < 1 or
  // channels outside 1..4.
  Image(int width, int height, int channels);

  std::size_t pixelCount() const { return std::size_t(width) * std::size_t(height); }
  std::size_t index(int x, int y, int c = 0) const {
    return (std::size_t(y) * std::size_t(width) + std::size_t(x)) * std::size_t(channels) + std::size_t(c);
  }
  float& at(int x, int y, int c = 0) { return pixels[index(x, y, c)]; }
  float at(int x, int y, int c = 0) const { return pixels[index(x, y, c)]; }
};

// Every failure to read or write an image file; what() is one line, e.g.
// "cannot read 'x.png': No such file or directory".
class ImageFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a PNG (8 or 16 bit), JPEG, BMP, TGA, Radiance HDR or OpenEXR file;
// the format comes from the file's contents, not its name. EXR: the channels
// R,G,B,A that exist are taken in that order when any of them exists; a file
// without them must have at most 4 channels, taken in the order of their
// names' last component (R,G,B,A / X,Y,Z,W / U,V, others by name), so
// "Y" or "Y,A" gives a grey image and "X,Y,Z" gives XYZ. Tiled files give
// their full-resolution level; multi-part and deep files are refused.
Image readImage(const std::string& path);

// The output formats, by file extension (case-insensitive).
enum class FileFormat { Png, Jpeg, Bmp, Tga, Hdr, Exr };

// The format for a path's extension; throws ImageFileError
// "unsupported output format '.gif' (use .png, .jpg, .exr, .hdr, .bmp or .tga)".
FileFormat outputFormatFor(const std::string& path);

// Writes the image in the format its extension names:
//  .png .jpg/.jpeg (quality 95) .bmp .tga: 8-bit, values clamped to [0, 1] and
//    rounded (NaN is written as 0); BMP stores 1 and 2 channels as RGB and
//    drops the alpha of 2 channels;
//  .hdr: RGB (1-2 channels repeat the first as grey, alpha dropped); negative
//    and NaN values become 0 and values beyond the format's range are clamped;
//  .exr: 32-bit float channels named by image.channelNames or R,G,B,A / Y,A.
// The data goes to a new file in the same directory that then replaces the
// path, so a failed write leaves any previous file as it was and no partial
// file behind. Throws ImageFileError.
void writeImage(const std::string& path, const Image& image);

// Writes an EXR file of any number of 32-bit float channels given
// interleaved (data[(y * width + x) * names.size() + c]). Names must be
// unique and non-empty; they are stored sorted, as EXR requires, whatever
// order they come in. Same replacement as writeImage. Throws ImageFileError.
void writeExrChannels(const std::string& path, int width, int height,
                      const std::vector<float>& data, const std::vector<std::string>& names);

// Writes bytes to a new file in the path's directory and renames it over the
// path, so readers never see a partial file. Throws ImageFileError.
void writeFileReplacing(const std::string& path, const std::vector<unsigned char>& bytes);

}  // namespace kelvio
