// Tests of the tool's image file reading and writing: round trips through
// every output format, files written by other means, and the error paths.
#include "ImageFile.h"
#include "ToolTestDir.h"

#include <gtest/gtest.h>
#include <tinyexr.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

using kelvio::ComponentType;
using kelvio::Image;
using kelvio::ImageFileError;
using kelvio_test::freshTestDir;
using kelvio_test::listDir;

namespace {

// Values spread over [0, 1] without any pattern a codec could exploit.
Image noiseImage(int width, int height, int channels, std::uint32_t seed = 1) {
  Image image(width, height, channels);
  std::uint32_t state = seed;
  for (float& v : image.pixels) {
    // Each step is a linear congruential update that wraps modulo 2^32. The top 24 bits divided by
    // 2^24 give a value in [0, 1), which a float holds exactly.
    state = state * 1664525u + 1013904223u;
    v = float(state >> 8) / float(1u << 24);
  }
  return image;
}

// Smooth gradients, the kind of content JPEG is made for.
Image smoothImage(int width, int height, int channels) {
  Image image(width, height, channels);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        image.at(x, y, c) = 0.5f + 0.4f * std::sin(0.11f * float(x) * float(c + 1) + 0.07f * float(y));
  return image;
}

// Linear values of a wide range and both signs.
Image floatImage(int width, int height, int channels) {
  // Seed 7 makes this noise differ from the default-seeded noiseImage.
  Image image = noiseImage(width, height, channels, 7);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    const float v = image.pixels[i];
    // Every third component becomes a signed value in [-1000, 1000). The others span 1e-8 to 1e4;
    // for example v = 0.5 gives 10^-2 = 0.01. Exact EXR round trips are therefore checked across
    // many exponents.
    image.pixels[i] = (i % 3 == 0) ? (v - 0.5f) * 2000.0f : std::pow(10.0f, v * 12.0f - 8.0f);
  }
  return image;
}

std::vector<unsigned char> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Binary mode keeps the bytes untranslated, so the result can be compared byte for byte and
  // edited by offset.
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Runs a call expected to throw ImageFileError and returns its message.
template <typename F>
std::string errorOf(F&& call) {
  // Only ImageFileError is caught; any other exception escapes to gtest. When nothing is thrown, a
  // non-fatal failure is recorded and "" is returned, so the caller's own comparison fails as
  // well.
  try {
    call();
  } catch (const ImageFileError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no ImageFileError thrown";
  return {};
}

// ---------------------------------------------------------------------------
// Round trips

enum class Content { Noise, Smooth, Float };

struct RoundTripCase {
  const char* name;
  const char* extension;
  int channels;
  // Expected channel count after reading. It may exceed channels (grey expanded) or fall below it
  // (alpha dropped).
  int readChannels;  // grey and grey+alpha come back as RGB from some formats
  Content content;
  // The sourceType the reader is expected to report.
  ComponentType readType;
  double maxError;   // absolute, or relative to the pixel's largest component for HDR
  double meanError;  // absolute mean over all components
  // When true, each component's error is divided by the largest original component of its pixel
  // before it is compared with maxError. The mean is unaffected.
  bool relativeToPixelMax;
};

// Makes gtest print the case name on failure instead of a byte dump of the struct.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class RoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, ReadsBackWhatWasWritten) {
  const RoundTripCase& c = GetParam();
  const std::string dir = freshTestDir();
  const std::string path = dir + "/image" + c.extension;
  // An odd size catches row padding and stride mistakes.
  const int width = 37, height = 23;
  // Noise suits the lossless 8-bit formats, Smooth suits JPEG and RGBE, and Float the exact EXR
  // checks.
  const Image original = c.content == Content::Noise    ? noiseImage(width, height, c.channels)
                         : c.content == Content::Smooth ? smoothImage(width, height, c.channels)
                                                        : floatImage(width, height, c.channels);
  kelvio::writeImage(path, original);
  // Exactly one entry must exist, so any extra file beside the image fails here.
  EXPECT_EQ(listDir(dir), std::string("image") + c.extension) << "temporary files left behind";

  const Image read = kelvio::readImage(path);
  ASSERT_EQ(read.width, width);
  ASSERT_EQ(read.height, height);
  ASSERT_EQ(read.channels, c.readChannels);
  EXPECT_EQ(read.sourceType, c.readType);
  // Expanded grey repeats channel 0 in R, G and B; dropped alpha is not compared.
  auto source = [&](int k) { return c.channels <= 2 && c.readChannels >= 3 ? 0 : k; };

  double worst = 0.0, total = 0.0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double pixelMax = 0.0;
      // The maximum runs over all original channels, alpha included.
      for (int k = 0; k < c.channels; ++k) pixelMax = std::max(pixelMax, double(original.at(x, y, k)));
      for (int k = 0; k < c.readChannels; ++k) {
        double error = std::abs(double(read.at(x, y, k)) - double(original.at(x, y, source(k))));
        // The total is taken before the relative division, so meanError stays absolute even for
        // HDR.
        total += error;
        if (c.relativeToPixelMax) error /= pixelMax;
        worst = std::max(worst, error);
      }
    }
  }
  EXPECT_LE(worst, c.maxError);
  // The mean is taken over the components read back, not over the original's.
  EXPECT_LE(total / double(read.pixels.size()), c.meanError);
}

// Rounding to one of 255 levels errs by at most half a step, about 0.00196. The 1e-6 absorbs float
// rounding in the conversion.
constexpr double kHalfStep8 = 0.5 / 255.0 + 1e-6;

// The naming lambda makes each test's name end in the case name, e.g. "/bmp_grey". BMP and JPEG
// return grey as three channels, and JPEG drops alpha. EXR tolerances of 0 demand bit-exact
// floats.
INSTANTIATE_TEST_SUITE_P(
    Formats, RoundTrip,
    testing::Values(
        RoundTripCase{"png_grey", ".png", 1, 1, Content::Noise, ComponentType::UNorm8, kHalfStep8, kHalfStep8, false},
        RoundTripCase{"png_grey_alpha", ".png", 2, 2, Content::Noise, ComponentType::UNorm8, kHalfStep8, kHalfStep8, false},
        RoundTripCase{"png_rgb", ".png", 3, 3, Content::Noise, ComponentType::UNorm8, kHalfStep8, kHalfStep8, false},
        RoundTripCase{"png_rgba", ".png", 4, 4, Content::Noise, ComponentType::UNorm8, kHalfStep8, kHalfStep8, false},
        RoundTripCase{"tga_grey", ".tga", 1, 1, Content::Noise, ComponentType::UNorm8, kHalfStep8, kHalfStep8, false},
        RoundTripCase{"tga_grey_alpha", ".tga", 2, 2, Content::Noise, ComponentType::UNorm8, kHalfStep8, kHalfStep8, false},
        RoundTripCase{"tga_rgb", ".tga", 3, 3, Content::Noise, ComponentType::UNorm8, kHalfStep8, kHalfStep8, false},
        RoundTripCase{"tga_rgba", ".tga", 4, 4, Content::Noise, ComponentType::UNorm8, kHalfStep8, kHalfStep8, false},
        RoundTripCase{"bmp_grey", ".bmp", 1, 3, Content::Noise, ComponentType::UNorm8, kHalfStep8, kHalfStep8, false},
        RoundTripCase{"bmp_grey_alpha", ".bmp", 2, 3, Content::Noise, ComponentType::UNorm8, kHalfStep8, kHalfStep8, false},
        RoundTripCase{"bmp_rgb", ".bmp", 3, 3, Content::Noise, ComponentType::UNorm8, kHalfStep8, kHalfStep8, false},
        RoundTripCase{"bmp_rgba", ".bmp", 4, 4, Content::Noise, ComponentType::UNorm8, kHalfStep8, kHalfStep8, false},
        RoundTripCase{"jpg_grey", ".jpg", 1, 3, Content::Smooth, ComponentType::UNorm8, 0.08, 0.01, false},
        RoundTripCase{"jpg_rgb", ".jpg", 3, 3, Content::Smooth, ComponentType::UNorm8, 0.12, 0.01, false},
        RoundTripCase{"jpeg_rgba", ".jpeg", 4, 3, Content::Smooth, ComponentType::UNorm8, 0.12, 0.01, false},
        // RGBE keeps 8 mantissa bits relative to the pixel's largest component.
        RoundTripCase{"hdr_rgb", ".hdr", 3, 3, Content::Smooth, ComponentType::Float32, 1.0 / 128.0, 0.004, true},
        RoundTripCase{"exr_grey", ".exr", 1, 1, Content::Float, ComponentType::Float32, 0.0, 0.0, false},
        RoundTripCase{"exr_grey_alpha", ".exr", 2, 2, Content::Float, ComponentType::Float32, 0.0, 0.0, false},
        RoundTripCase{"exr_rgb", ".exr", 3, 3, Content::Float, ComponentType::Float32, 0.0, 0.0, false},
        RoundTripCase{"exr_rgba", ".exr", 4, 4, Content::Float, ComponentType::Float32, 0.0, 0.0, false}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

// Writes one row of eight grey pixels to each 8-bit format and reads it back.
TEST(ImageWrite, EightBitFormatsClampAndRound) {
  const std::string dir = freshTestDir();
  Image image(8, 1, 1);
  image.pixels = {-0.5f, std::numeric_limits<float>::quiet_NaN(), 1.5f, std::numeric_limits<float>::infinity(),
                  0.5f, (100.0f + 0.4f) / 255.0f, (100.0f + 0.6f) / 255.0f, 1.0f};
  // Negative and NaN values become 0, and values above 1 or infinite become 255. 0.5 is 127.5
  // levels and gives 128; 100.4 levels rounds to 100 and 100.6 to 101.
  const float expected[] = {0, 0, 255, 255, 128, 100, 101, 255};
  for (const char* ext : {".png", ".tga", ".bmp"}) {
    const std::string path = dir + "/clamp" + ext;
    kelvio::writeImage(path, image);
    const Image read = kelvio::readImage(path);
    ASSERT_EQ(read.width, 8) << ext;
    // Multiplying by 255 recovers the integer level that was stored.
    for (int x = 0; x < 8; ++x) EXPECT_FLOAT_EQ(read.at(x, 0, 0) * 255.0f, expected[x]) << ext << " pixel " << x;
  }
}

TEST(ImageWrite, HdrIsRgbWithGreyExpandedAlphaDroppedAndUnencodableValuesClamped) {
  const std::string dir = freshTestDir();
  for (int channels = 1; channels <= 4; ++channels) {
    Image image(4, 1, channels);
    const float values[4] = {0.25f, -3.0f, std::numeric_limits<float>::quiet_NaN(), 1.0e30f};
    for (int x = 0; x < 4; ++x) {
      for (int c = 0; c < channels; ++c) {
        // Grey (and alpha) pixels carry the test value in channel 0; colour
        // pixels carry it in every colour channel and 9 in alpha.
        image.at(x, 0, c) = (c == 3 || (channels == 2 && c == 1)) ? 9.0f : values[x];
      }
    }
    // The upper-case extension also exercises extension matching on this format.
    const std::string path = dir + "/expand" + std::to_string(channels) + ".HDR";
    kelvio::writeImage(path, image);
    const Image read = kelvio::readImage(path);
    ASSERT_EQ(read.channels, 3) << channels;
    // -3 and NaN must read back as 0, while 0.25 and 1e30 survive. The tolerance is expected /
    // 128, which is 0 for zero pixels, so exact zeros are required.
    const float expected[4] = {0.25f, 0.0f, 0.0f, 1.0e30f};
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(read.at(x, 0, c), expected[x], expected[x] / 128.0f) << channels << " channels, pixel " << x;
  }
}

TEST(ImageWrite, ExtensionIsCaseInsensitive) {
  const std::string dir = freshTestDir();
  const Image image = noiseImage(4, 4, 3);
  const struct {
    const char* name;
    ComponentType type;
  } files[] = {{"a.PNG", ComponentType::UNorm8}, {"b.JpEg", ComponentType::UNorm8}, {"c.Exr", ComponentType::Float32},
               {"d.TGA", ComponentType::UNorm8}};
  for (const auto& f : files) {
    kelvio::writeImage(dir + "/" + f.name, image);
    EXPECT_EQ(kelvio::readImage(dir + "/" + f.name).sourceType, f.type) << f.name;
  }
  // Names keep their case on disk. They are sorted byte-wise, and the leading lower-case letters
  // fix the order.
  EXPECT_EQ(listDir(dir), "a.PNG b.JpEg c.Exr d.TGA");
}

TEST(ImageWrite, OverwritesAnExistingFileWithoutLeftovers) {
  const std::string dir = freshTestDir();
  const std::string path = dir + "/out.png";
  kelvio::writeImage(path, noiseImage(6, 6, 3, 1));
  const Image second = noiseImage(3, 2, 1, 2);
  // The second image is smaller and grey. A width of 3 and one channel on reading prove the file
  // was replaced rather than merged, and the listing shows no temporary.
  kelvio::writeImage(path, second);
  const Image read = kelvio::readImage(path);
  EXPECT_EQ(read.width, 3);
  EXPECT_EQ(read.channels, 1);
  EXPECT_EQ(listDir(dir), "out.png");
}

// A 16-bit PNG, which the writers here never produce: signature, IHDR,
// one zlib-compressed IDAT of unfiltered rows, IEND.
std::vector<unsigned char> png16(int width, int height, int channels, const std::vector<std::uint16_t>& values) {
  // PNG stores integers big-endian, most significant byte first.
  auto put32 = [](std::vector<unsigned char>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
  };
  // The length field counts only the data. The CRC covers the four type bytes plus the data, not
  // the length.
  auto chunk = [&](std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& data) {
    put32(out, std::uint32_t(data.size()));
    std::vector<unsigned char> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put32(out, std::uint32_t(crc32(0, body.data(), uInt(body.size()))));
  };
  // The array is indexed by channel count, so index 0 is never used.
  const unsigned char colourTypes[] = {0, 0, 4, 2, 6};  // grey, grey+alpha, RGB, RGBA
  std::vector<unsigned char> header;
  put32(header, std::uint32_t(width));
  put32(header, std::uint32_t(height));
  // Bit depth 16 and the colour type are followed by compression, filter and interlace, all 0.
  header.insert(header.end(), {16, colourTypes[channels], 0, 0, 0});
  std::vector<unsigned char> raw;
  for (int y = 0; y < height; ++y) {
    // Every scanline starts with a filter byte. 0 lets the samples follow as plain big-endian byte
    // pairs.
    raw.push_back(0);  // no filter
    for (int i = 0; i < width * channels; ++i) {
      const std::uint16_t v = values[std::size_t(y * width * channels + i)];
      raw.push_back(static_cast<unsigned char>(v >> 8));
      raw.push_back(static_cast<unsigned char>(v & 0xff));
    }
  }
  // compressBound gives the worst-case size. After compress, packedSize holds the real length and
  // the vector is shrunk to it. compress emits the zlib stream that IDAT expects.
  uLongf packedSize = compressBound(uLong(raw.size()));
  std::vector<unsigned char> packed(packedSize);
  EXPECT_EQ(compress(packed.data(), &packedSize, raw.data(), uLong(raw.size())), Z_OK);
  packed.resize(packedSize);
  std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", {});
  return png;
}

TEST(ImageRead, SixteenBitPngKeepsItsPrecision) {
  const std::string dir = freshTestDir();
  // Twelve values fill 3 x 2 pixels with 2 channels. 65534 and 65535 would collapse to the same
  // 8-bit level, so exact equality proves 16 bits survive.
  const std::vector<std::uint16_t> values = {0, 65535, 32768, 1, 1000, 40000, 257, 65534, 12345, 54321, 2, 3};
  writeBytes(dir + "/deep.png", png16(3, 2, 2, values));
  const Image read = kelvio::readImage(dir + "/deep.png");
  ASSERT_EQ(read.width, 3);
  ASSERT_EQ(read.height, 2);
  ASSERT_EQ(read.channels, 2);
  EXPECT_EQ(read.sourceType, ComponentType::UNorm16);
  EXPECT_FALSE(kelvio::isFloatType(read.sourceType));
  // The pixels are expected in file order, row-major and interleaved, matching values.
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_FLOAT_EQ(read.pixels[i], float(values[i]) / 65535.0f) << i;
}

// ---------------------------------------------------------------------------
// EXR channel names and files written by other means

// The channel list as stored in an EXR file's header.
std::vector<std::string> storedChannelNames(const std::string& path) {
  EXRVersion version;
  EXRHeader header;
  InitEXRHeader(&header);
  const char* err = nullptr;
  std::vector<std::string> names;
  // If either parse fails the list is empty. The error text and header are freed on both paths.
  if (ParseEXRVersionFromFile(&version, path.c_str()) == TINYEXR_SUCCESS &&
      ParseEXRHeaderFromFile(&header, &version, path.c_str(), &err) == TINYEXR_SUCCESS) {
    for (int c = 0; c < header.num_channels; ++c) names.emplace_back(header.channels[c].name);
  }
  if (err) FreeEXRErrorMessage(err);
  FreeEXRHeader(&header);
  return names;
}

TEST(ExrChannels, NamedChannelsAreStoredSortedAndReadInComponentOrder) {
  const std::string dir = freshTestDir();
  const int width = 3, height = 2;
  // Given as Z, X, Y: the file stores X, Y, Z and reading gives X, Y, Z.
  std::vector<float> data;
  for (int i = 0; i < width * height; ++i) {
    data.push_back(300.0f + float(i));  // Z
    data.push_back(100.0f + float(i));  // X
    data.push_back(200.0f + float(i));  // Y
  }
  // Data is interleaved per pixel in the order the names are given.
  kelvio::writeExrChannels(dir + "/xyz.exr", width, height, data, {"Z", "X", "Y"});
  EXPECT_EQ(storedChannelNames(dir + "/xyz.exr"), (std::vector<std::string>{"X", "Y", "Z"}));
  const Image read = kelvio::readImage(dir + "/xyz.exr");
  ASSERT_EQ(read.channels, 3);
  EXPECT_EQ(read.channelNames, (std::vector<std::string>{"X", "Y", "Z"}));
  for (int i = 0; i < width * height; ++i) {
    EXPECT_EQ(read.pixels[std::size_t(i) * 3 + 0], 100.0f + float(i));
    EXPECT_EQ(read.pixels[std::size_t(i) * 3 + 1], 200.0f + float(i));
    EXPECT_EQ(read.pixels[std::size_t(i) * 3 + 2], 300.0f + float(i));
  }

  // The same through Image::channelNames, single channel.
  Image depth(2, 2, 1);
  depth.pixels = {1, 2, 3, 4};
  depth.channelNames = {"Z"};
  // Channel names set on an Image must reach the file through writeImage as well.
  kelvio::writeImage(dir + "/depth.exr", depth);
  const Image depthRead = kelvio::readImage(dir + "/depth.exr");
  EXPECT_EQ(depthRead.channelNames, std::vector<std::string>{"Z"});
  EXPECT_EQ(depthRead.pixels, depth.pixels);
}

TEST(ExrChannels, ColourChannelsAreChosenAmongOthersAndTooManyOthersAreRefused) {
  const std::string dir = freshTestDir();
  // Six channels including R, G, B: reading gives R, G, B.
  std::vector<float> data;
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < 6; ++c) data.push_back(float(10 * c + i));
  // Each value is 10 * (position in the name list) + pixel index. R is at position 4 and reads
  // back 40 + i, G at 3 gives 30 + i, and B at 1 gives 10 + i.
  kelvio::writeExrChannels(dir + "/many.exr", 2, 2, data, {"Z", "B", "depth.V", "G", "R", "N.X"});
  const Image read = kelvio::readImage(dir + "/many.exr");
  ASSERT_EQ(read.channels, 3);
  EXPECT_EQ(read.channelNames, (std::vector<std::string>{"R", "G", "B"}));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(read.pixels[std::size_t(i) * 3 + 0], float(40 + i));
    EXPECT_EQ(read.pixels[std::size_t(i) * 3 + 1], float(30 + i));
    EXPECT_EQ(read.pixels[std::size_t(i) * 3 + 2], float(10 + i));
  }

  // Five channels without colour cannot become a 1-4 channel image.
  std::vector<float> five(4 * 5, 1.0f);
  kelvio::writeExrChannels(dir + "/five.exr", 2, 2, five, {"a", "b", "c", "d", "e"});
  const std::string message = errorOf([&] { kelvio::readImage(dir + "/five.exr"); });
  EXPECT_EQ(message, "cannot read '" + dir + "/five.exr': has 5 channels (a, b, c, d, e) and no R, G, B: at most 4 can be read");
}

TEST(ExrChannels, InvalidNamesAreRefusedBeforeAnythingIsWritten) {
  const std::string dir = freshTestDir();
  const std::vector<float> data(4 * 2, 0.0f);
  // Each call must throw before creating its file, which the final empty listing checks.
  EXPECT_NE(errorOf([&] { kelvio::writeExrChannels(dir + "/dup.exr", 2, 2, data, {"X", "X"}); }).find("duplicate channel name 'X'"),
            std::string::npos);
  EXPECT_NE(errorOf([&] { kelvio::writeExrChannels(dir + "/empty.exr", 2, 2, data, {"X", ""}); }).find("channel names"),
            std::string::npos);
  // A 2 x 3 image with two channels needs 12 values, but data holds 8.
  EXPECT_NE(errorOf([&] { kelvio::writeExrChannels(dir + "/size.exr", 2, 3, data, {"X", "Y"}); }).find("does not match"),
            std::string::npos);
  EXPECT_EQ(listDir(dir), "");
}

// Writes an EXR with tinyexr directly: half or uint channels, optionally tiled.
void writeForeignExr(const std::string& path, int width, int height, const std::vector<std::string>& names,
                     int pixelType, int tileSize, const std::vector<std::vector<float>>& planes) {
  const std::size_t n = names.size();
  std::vector<EXRChannelInfo> infos(n);
  std::vector<int> types(n, pixelType);
  for (std::size_t c = 0; c < n; ++c) {
    // Zeroing leaves the remaining fields 0 and the name null-terminated. strcpy assumes each name
    // fits the fixed name array.
    std::memset(&infos[c], 0, sizeof infos[c]);
    std::strcpy(infos[c].name, names[c].c_str());
  }
  EXRHeader header;
  InitEXRHeader(&header);
  header.num_channels = int(n);
  header.channels = infos.data();
  header.pixel_types = types.data();
  header.requested_pixel_types = types.data();
  header.compression_type = TINYEXR_COMPRESSIONTYPE_ZIP;

  // Sources are given as float; tinyexr converts FLOAT input to HALF, while
  // UINT channels must be given as uint.
  std::vector<std::vector<unsigned int>> uintPlanes(n);
  // The copy gives non-const buffers whose addresses can be handed to tinyexr.
  std::vector<std::vector<float>> floatPlanes = planes;
  auto planeData = [&](std::size_t c) -> unsigned char* {
    if (pixelType == TINYEXR_PIXELTYPE_UINT) return reinterpret_cast<unsigned char*>(uintPlanes[c].data());
    return reinterpret_cast<unsigned char*>(floatPlanes[c].data());
  };
  if (pixelType == TINYEXR_PIXELTYPE_UINT)
    for (std::size_t c = 0; c < n; ++c) uintPlanes[c].assign(planes[c].begin(), planes[c].end());
  if (pixelType == TINYEXR_PIXELTYPE_HALF)
    for (std::size_t c = 0; c < n; ++c) types[c] = TINYEXR_PIXELTYPE_FLOAT;  // input type
  std::vector<int> stored(n, pixelType);
  // This replaces the earlier assignment, so the file's channel types come from stored.
  header.requested_pixel_types = stored.data();

  EXRImage image;
  InitEXRImage(&image);
  image.width = width;
  image.height = height;
  image.num_channels = int(n);

  // These buffers live outside the branch so the pointers stay valid until SaveEXRImageToFile.
  std::vector<unsigned char*> pointers(n);
  std::vector<EXRTile> tiles;
  std::vector<std::vector<std::vector<float>>> tileFloat;
  std::vector<std::vector<std::vector<unsigned int>>> tileUint;
  std::vector<std::vector<unsigned char*>> tilePointers;
  if (tileSize == 0) {
    for (std::size_t c = 0; c < n; ++c) pointers[c] = planeData(c);
    image.images = pointers.data();
  } else {
    header.tiled = 1;
    header.data_window.max_x = width - 1;  // tinyexr lays out tiles from this
    header.data_window.max_y = height - 1;
    header.tile_size_x = header.tile_size_y = tileSize;
    header.tile_level_mode = TINYEXR_TILE_ONE_LEVEL;
    // Counts round up. A 19 x 13 image with 8-pixel tiles gives 3 x 2 = 6 tiles, whose last column
    // is 3 wide and last row 5 tall.
    const int tilesX = (width + tileSize - 1) / tileSize, tilesY = (height + tileSize - 1) / tileSize;
    const std::size_t count = std::size_t(tilesX * tilesY);
    tiles.resize(count);
    tileFloat.resize(count);
    tileUint.resize(count);
    tilePointers.resize(count);
    for (int ty = 0; ty < tilesY; ++ty) {
      for (int tx = 0; tx < tilesX; ++tx) {
        const std::size_t t = std::size_t(ty * tilesX + tx);
        EXRTile& tile = tiles[t];
        tile.offset_x = tx;
        tile.offset_y = ty;
        tile.level_x = tile.level_y = 0;
        tile.width = std::min(tileSize, width - tx * tileSize);
        tile.height = std::min(tileSize, height - ty * tileSize);
        // Every tile buffer is a full tileSize squared with row stride tileSize, even for partial
        // edge tiles. The unused tail stays 0.
        tileFloat[t].assign(n, std::vector<float>(std::size_t(tileSize * tileSize), 0.0f));
        tileUint[t].assign(n, std::vector<unsigned int>(std::size_t(tileSize * tileSize), 0u));
        tilePointers[t].resize(n);
        for (std::size_t c = 0; c < n; ++c) {
          for (int j = 0; j < tile.height; ++j) {
            for (int i = 0; i < tile.width; ++i) {
              // The source row is ty * tileSize + j and the column tx * tileSize + i in the
              // full-width plane.
              const float v = planes[c][std::size_t((ty * tileSize + j) * width + tx * tileSize + i)];
              tileFloat[t][c][std::size_t(j * tileSize + i)] = v;
              tileUint[t][c][std::size_t(j * tileSize + i)] = static_cast<unsigned int>(v);
            }
          }
          // Both the float and uint copies are filled; the pixel type picks which one tinyexr
          // reads.
          tilePointers[t][c] = pixelType == TINYEXR_PIXELTYPE_UINT
                                   ? reinterpret_cast<unsigned char*>(tileUint[t][c].data())
                                   : reinterpret_cast<unsigned char*>(tileFloat[t][c].data());
        }
        tile.images = tilePointers[t].data();
      }
    }
    image.tiles = tiles.data();
    image.num_tiles = int(count);
  }
  const char* err = nullptr;
  const int rc = SaveEXRImageToFile(&image, &header, path.c_str(), &err);
  // A failed save is a non-fatal failure, so the calling test goes on and fails again when
  // reading.
  if (rc != TINYEXR_SUCCESS) {
    ADD_FAILURE() << "test EXR not written: " << (err ? err : "");
    if (err) FreeEXRErrorMessage(err);
  }
}

struct ForeignExrCase {
  const char* name;
  int pixelType;
  int tileSize;
  // The sourceType the reader should report. UINT files are expected as Float32.
  ComponentType readType;
};

void PrintTo(const ForeignExrCase& c, std::ostream* os) { *os << c.name; }

class ForeignExr : public testing::TestWithParam<ForeignExrCase> {};

TEST_P(ForeignExr, ReadsPixelTypesAndLayouts) {
  const ForeignExrCase& c = GetParam();
  const std::string dir = freshTestDir();
  // Neither size is a multiple of 8, so the tiled cases include partial edge tiles.
  const int width = 19, height = 13;
  // Stored B, G, R (sorted), with small integers that every pixel type keeps exactly.
  const std::vector<std::string> names = {"B", "G", "R"};
  std::vector<std::vector<float>> planes(3, std::vector<float>(std::size_t(width * height)));
  for (std::size_t c2 = 0; c2 < 3; ++c2)
    for (int i = 0; i < width * height; ++i) planes[c2][std::size_t(i)] = float((i * 7 + int(c2) * 50) % 1000);
  writeForeignExr(dir + "/in.exr", width, height, names, c.pixelType, c.tileSize, planes);

  const Image read = kelvio::readImage(dir + "/in.exr");
  ASSERT_EQ(read.width, width);
  ASSERT_EQ(read.height, height);
  ASSERT_EQ(read.channels, 3);
  EXPECT_EQ(read.sourceType, c.readType);
  // The file holds B, G, R, but the reader must return them as R, G, B.
  EXPECT_EQ(read.channelNames, (std::vector<std::string>{"R", "G", "B"}));
  for (int i = 0; i < width * height; ++i) {
    // planes[2] is R, because the names list B, G, R.
    ASSERT_EQ(read.pixels[std::size_t(i) * 3 + 0], planes[2][std::size_t(i)]) << "pixel " << i;
    ASSERT_EQ(read.pixels[std::size_t(i) * 3 + 1], planes[1][std::size_t(i)]) << "pixel " << i;
    ASSERT_EQ(read.pixels[std::size_t(i) * 3 + 2], planes[0][std::size_t(i)]) << "pixel " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ForeignExr,
    testing::Values(ForeignExrCase{"half_scanlines", TINYEXR_PIXELTYPE_HALF, 0, ComponentType::Float16},
                    ForeignExrCase{"uint_scanlines", TINYEXR_PIXELTYPE_UINT, 0, ComponentType::Float32},
                    ForeignExrCase{"float_tiled", TINYEXR_PIXELTYPE_FLOAT, 8, ComponentType::Float32},
                    ForeignExrCase{"half_tiled", TINYEXR_PIXELTYPE_HALF, 8, ComponentType::Float16}),
    [](const testing::TestParamInfo<ForeignExrCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Errors

TEST(ImageReadErrors, MissingDirectoryEmptyAndUnknownFiles) {
  const std::string dir = freshTestDir();
  const std::string missing = dir + "/missing.png";
  // The message ends with the operating system's error text for the failed open.
  EXPECT_EQ(errorOf([&] { kelvio::readImage(missing); }), "cannot read '" + missing + "': No such file or directory");
  // Passing the scratch directory itself must give its own message, not a read error.
  EXPECT_EQ(errorOf([&] { kelvio::readImage(dir); }), "cannot read '" + dir + "': is a directory");

  writeBytes(dir + "/empty.png", {});
  EXPECT_EQ(errorOf([&] { kelvio::readImage(dir + "/empty.png"); }), "cannot read '" + dir + "/empty.png': empty file");

  std::vector<unsigned char> text(200);
  // Two hundred lower-case letters cycling a to z match no image signature.
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<unsigned char>('a' + i % 26);
  writeBytes(dir + "/text.png", text);
  EXPECT_EQ(errorOf([&] { kelvio::readImage(dir + "/text.png"); }),
            "cannot read '" + dir +
                "/text.png': not a recognised image format (PNG, JPEG, BMP, TGA, Radiance HDR or OpenEXR)");
}

struct CorruptCase {
  const char* name;
  const char* extension;
  double keep;      // fraction of the valid file kept
  // With 1.0 the start lies at the original end, beyond the kept bytes, so nothing is scrambled.
  double flipFrom;  // bytes from this fraction of the file on are scrambled; 1: none
};

void PrintTo(const CorruptCase& c, std::ostream* os) { *os << c.name; }

class CorruptFile : public testing::TestWithParam<CorruptCase> {};

TEST_P(CorruptFile, IsReportedAsAnErrorNamingTheFile) {
  const CorruptCase& c = GetParam();
  const std::string dir = freshTestDir();
  const std::string good = dir + "/good" + c.extension;
  kelvio::writeImage(good, noiseImage(64, 48, 3));
  std::vector<unsigned char> bytes = fileBytes(good);
  ASSERT_GT(bytes.size(), 100u);
  // The start is computed from the full size and never falls below byte 40, so the first bytes
  // stay intact. flipFrom 0.0 therefore scrambles from byte 40 onwards.
  const std::size_t flipFrom = std::max<std::size_t>(40, std::size_t(double(bytes.size()) * c.flipFrom));
  // Truncation happens after flipFrom is fixed. For keep 0.5 and flipFrom 1.0, the loop below does
  // nothing.
  bytes.resize(std::size_t(double(bytes.size()) * c.keep));
  // Every third byte is XORed with a fixed mask, breaking the data while leaving most of it in
  // place.
  for (std::size_t i = flipFrom; i < bytes.size(); i += 3) bytes[i] = static_cast<unsigned char>(bytes[i] ^ 0x5a);
  const std::string bad = dir + "/bad" + c.extension;
  writeBytes(bad, bytes);
  const std::string message = errorOf([&] { kelvio::readImage(bad); });
  // rfind with position 0 only matches at the start, so this checks that the message begins with
  // the prefix.
  EXPECT_EQ(message.rfind("cannot read '" + bad + "': ", 0), 0u) << message;
  // Decoder diagnostics must not add extra lines to the message.
  EXPECT_EQ(message.find('\n'), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(Formats, CorruptFile,
                         testing::Values(CorruptCase{"png_truncated", ".png", 0.5, 1.0},
                                         CorruptCase{"png_scrambled", ".png", 1.0, 0.0},
                                         CorruptCase{"jpg_truncated_header", ".jpg", 0.02, 1.0},
                                         CorruptCase{"exr_truncated", ".exr", 0.5, 1.0},
                                         CorruptCase{"exr_scrambled", ".exr", 1.0, 0.0},
                                         // Valid header and offsets, broken compressed
                                         // pixels: the decoder fails after allocating.
                                         CorruptCase{"exr_pixel_data_scrambled", ".exr", 1.0, 0.5},
                                         CorruptCase{"hdr_truncated_header", ".hdr", 0.001, 1.0},
                                         // Run-length scanlines cut short: the decoder
                                         // alone would loop forever.
                                         CorruptCase{"hdr_truncated_pixels", ".hdr", 0.6, 1.0},
                                         CorruptCase{"hdr_truncated_after_run_count", ".hdr", 0.999, 1.0}),
                         [](const testing::TestParamInfo<CorruptCase>& info) { return std::string(info.param.name); });

TEST(ImageReadErrors, ImpossibleSizesAreRefusedBeforeDecoding) {
  const std::string dir = freshTestDir();
  // Grey, so the size passes the decoder's own limit (2^30 bytes) but not 2^28 pixels.
  kelvio::writeImage(dir + "/small.png", noiseImage(4, 4, 1));
  std::vector<unsigned char> bytes = fileBytes(dir + "/small.png");
  // The PNG header's width and height (big-endian at offsets 16 and 20).
  for (std::size_t offset : {16u, 20u}) {
    bytes[offset] = 0;
    bytes[offset + 1] = 0;
    bytes[offset + 2] = 0x4e;  // 20000
    bytes[offset + 3] = 0x20;
  }
  writeBytes(dir + "/huge.png", bytes);
  EXPECT_EQ(errorOf([&] { kelvio::readImage(dir + "/huge.png"); }),
            "cannot read '" + dir + "/huge.png': image too large (20000x20000, at most 268435456 pixels)");
}

TEST(ImageWriteErrors, UnsupportedOrMissingExtensionWritesNothing) {
  const std::string dir = freshTestDir();
  const Image image = noiseImage(4, 4, 3);
  // An unknown extension gets a message without the "cannot write" prefix, unlike a missing one.
  EXPECT_EQ(errorOf([&] { kelvio::writeImage(dir + "/out.gif", image); }),
            "unsupported output format '.gif' (use .png, .jpg, .exr, .hdr, .bmp or .tga)");
  EXPECT_EQ(errorOf([&] { kelvio::writeImage(dir + "/out", image); }),
            "cannot write '" + dir + "/out': no file extension (use .png, .jpg, .exr, .hdr, .bmp or .tga)");
  // Neither call may create anything.
  EXPECT_EQ(listDir(dir), "");
}

TEST(ImageWriteErrors, MissingDirectoryIsReported) {
  const std::string dir = freshTestDir();
  const std::string path = dir + "/no/such/dir/out.png";
  // Nothing may appear even in the parts of the path that do exist.
  EXPECT_EQ(errorOf([&] { kelvio::writeImage(path, noiseImage(2, 2, 1)); }),
            "cannot write '" + path + "': No such file or directory");
  EXPECT_EQ(listDir(dir), "");
}

TEST(ImageWriteErrors, FailedWriteKeepsThePreviousFileAndLeavesNoTemporary) {
  const std::string dir = freshTestDir();
  for (const char* ext : {".png", ".exr"}) {
    const std::string path = dir + "/keep" + ext;
    kelvio::writeImage(path, noiseImage(5, 5, 3));
    const std::vector<unsigned char> before = fileBytes(path);

    Image wrongSize = noiseImage(5, 5, 3);
    // Removing one value leaves 74 instead of 5 * 5 * 3 = 75.
    wrongSize.pixels.pop_back();
    EXPECT_NE(errorOf([&] { kelvio::writeImage(path, wrongSize); }).find("does not match"), std::string::npos);
    Image wrongNames = noiseImage(5, 5, 3);
    wrongNames.channelNames = {"R", "G"};
    // The name-count check only runs for EXR; the PNG pass skips this write.
    if (std::string(ext) == ".exr") {
      EXPECT_NE(errorOf([&] { kelvio::writeImage(path, wrongNames); }).find("channel name count"), std::string::npos);
    }
    Image empty;
    EXPECT_NE(errorOf([&] { kelvio::writeImage(path, empty); }).find("empty image"), std::string::npos);
    // All three rejected writes must leave the earlier file byte-identical.
    EXPECT_EQ(fileBytes(path), before) << ext;
  }
  // A directory in the way: the rename fails, the temporary file is removed.
  std::filesystem::create_directory(dir + "/taken.png");
  EXPECT_EQ(errorOf([&] { kelvio::writeImage(dir + "/taken.png", noiseImage(2, 2, 1)); }),
            "cannot write '" + dir + "/taken.png': Is a directory");
  // Only the two kept files and the blocking directory remain.
  EXPECT_EQ(listDir(dir), "keep.exr keep.png taken.png");
}

}  // namespace
