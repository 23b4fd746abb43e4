// Tests of the sample scene renderer: determinism, convergence towards the
// reference, consistency of the auxiliary buffers with the camera, motion
// vectors, and the files it writes.
#include "SampleScene.h"
#include "ToolTestDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

using kelvio::Image;
using kelvio::RenderSettings;
using kelvio::SampleFrame;
using kelvio_test::freshTestDir;

namespace {

RenderSettings smallSettings(int width, int height, int spp, int referenceSpp) {
  RenderSettings s;
  s.width = width;
  s.height = height;
  s.samplesPerPixel = spp;
  s.referenceSamples = referenceSpp;
  s.seed = 7;
  s.threads = 2;
  return s;
}

// Mean of squared error relative to the reference, (x - r)^2 / (r^2 + 0.01):
// unlike the plain mean it is not dominated by the few pixels that show the
// sun's highlights, so it measures the noise of the whole image.
double relativeError(const Image& image, const Image& reference) {
  double sum = 0.0;
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    const double d = double(image.pixels[i]) - double(reference.pixels[i]);
    sum += d * d / (double(reference.pixels[i]) * double(reference.pixels[i]) + 0.01);
  }
  return sum / double(image.pixels.size());
}

// The same weighting applied to the variance buffer: the predicted error.
double predictedRelativeError(const Image& variance, const Image& reference) {
  double sum = 0.0;
  for (std::size_t i = 0; i < variance.pixels.size(); ++i)
    sum += double(variance.pixels[i]) / (double(reference.pixels[i]) * double(reference.pixels[i]) + 0.01);
  return sum / double(variance.pixels.size());
}

double mean(const Image& image) {
  double sum = 0.0;
  for (float v : image.pixels) sum += v;
  return sum / double(image.pixels.size());
}

// Pixel position of a world point under a row-major view-projection matrix.
void project(const std::array<double, 16>& m, const float p[3], int width, int height, double& px, double& py) {
  double clip[4];
  for (int r = 0; r < 4; ++r)
    clip[r] = m[std::size_t(r * 4)] * p[0] + m[std::size_t(r * 4 + 1)] * p[1] + m[std::size_t(r * 4 + 2)] * p[2] +
              m[std::size_t(r * 4 + 3)];
  px = (clip[0] / clip[3] + 1.0) * 0.5 * width;
  py = (1.0 - clip[1] / clip[3]) * 0.5 * height;
}

void expectSameBuffers(const SampleFrame& a, const SampleFrame& b, const std::string& what) {
  // Exact equality of every float: the images must be bit-identical.
  EXPECT_EQ(a.color.pixels, b.color.pixels) << what;
  EXPECT_EQ(a.albedo.pixels, b.albedo.pixels) << what;
  EXPECT_EQ(a.normal.pixels, b.normal.pixels) << what;
  EXPECT_EQ(a.depth.pixels, b.depth.pixels) << what;
  EXPECT_EQ(a.position.pixels, b.position.pixels) << what;
  EXPECT_EQ(a.variance.pixels, b.variance.pixels) << what;
  EXPECT_EQ(a.reference.pixels, b.reference.pixels) << what;
  EXPECT_EQ(a.motion.pixels, b.motion.pixels) << what;
  EXPECT_EQ(a.viewProjection, b.viewProjection) << what;
}

TEST(SampleScene, SameSettingsGiveBitIdenticalBuffersForAnyThreadCount) {
  RenderSettings s = smallSettings(40, 30, 4, 8);
  s.frames = 2;
  s.threads = 1;
  const SampleFrame one = kelvio::renderSampleFrame(s, 1);
  ASSERT_GT(mean(one.color), 0.0);
  for (int threads : {2, 3, 7}) {
    s.threads = threads;
    expectSameBuffers(one, kelvio::renderSampleFrame(s, 1), std::to_string(threads) + " threads");
  }
  s.threads = 1;
  expectSameBuffers(one, kelvio::renderSampleFrame(s, 1), "second run");
}

TEST(SampleScene, SeedAndFrameChangeTheNoiseButNotTheGeometry) {
  RenderSettings s = smallSettings(40, 30, 2, 0);
  s.frames = 2;
  const SampleFrame base = kelvio::renderSampleFrame(s, 0);
  s.seed = 8;
  const SampleFrame otherSeed = kelvio::renderSampleFrame(s, 0);

  std::size_t differing = 0;
  for (std::size_t i = 0; i < base.color.pixels.size(); ++i) differing += base.color.pixels[i] != otherSeed.color.pixels[i];
  EXPECT_GT(differing, base.color.pixels.size() / 2);
  // Guide buffers along the pixel centres do not depend on the seed.
  EXPECT_EQ(base.normal.pixels, otherSeed.normal.pixels);
  EXPECT_EQ(base.depth.pixels, otherSeed.depth.pixels);
  EXPECT_EQ(base.position.pixels, otherSeed.position.pixels);

  // Same seed, next frame: a new camera and new noise.
  s.seed = 7;
  const SampleFrame next = kelvio::renderSampleFrame(s, 1);
  EXPECT_NE(base.viewProjection, next.viewProjection);
  EXPECT_NE(base.color.pixels, next.color.pixels);
}

TEST(SampleScene, NoisyImageConvergesToTheReferenceAndVarianceMatchesTheError) {
  RenderSettings s = smallSettings(48, 36, 1, 2048);
  const Image reference = kelvio::renderSampleFrame(s, 0).reference;
  s.referenceSamples = 0;

  std::vector<double> errors;
  for (int spp : {1, 4, 16, 64}) {
    s.samplesPerPixel = spp;
    const SampleFrame frame = kelvio::renderSampleFrame(s, 0);
    const double error = relativeError(frame.color, reference);
    errors.push_back(error);
    if (spp == 1) {
      EXPECT_EQ(mean(frame.variance), 0.0) << "no variance estimate from one sample";
    } else {
      // variance.exr estimates the squared error of each pixel's mean (over
      // seeds 1-12 the ratio stays within 0.85-1.9; forgetting the division
      // by N would give 1/N, dividing twice N).
      const double ratio = error / predictedRelativeError(frame.variance, reference);
      EXPECT_GT(ratio, 0.6) << spp << " spp";
      EXPECT_LT(ratio, 2.0) << spp << " spp";
    }
  }
  // The error falls as 1/N. Sun caustics make single steps noisy (1.7x to
  // 6.6x per 4x samples over seeds 1-12), so each step must show a clear
  // decrease and the whole range 1 to 64 spp a factor near 64 (30x to 69x
  // over those seeds; an error falling as 1/sqrt(N) would give 8x).
  for (std::size_t i = 1; i < errors.size(); ++i) EXPECT_LT(errors[i], errors[i - 1] / 1.5) << "step " << i;
  EXPECT_GT(errors.front() / errors.back(), 20.0);
  EXPECT_LT(errors.front() / errors.back(), 120.0);
  // The reference agrees with a long independent run of the noisy image.
  s.samplesPerPixel = 512;
  const SampleFrame longRun = kelvio::renderSampleFrame(s, 0);
  EXPECT_LT(relativeError(longRun.color, reference), errors.back() / 4.0);
  EXPECT_NEAR(mean(longRun.color), mean(reference), 0.01 * mean(reference));
}

TEST(SampleScene, AuxiliaryBuffersDescribeTheSurfacesSeenThroughPixelCentres) {
  const RenderSettings s = smallSettings(64, 48, 2, 0);
  const SampleFrame f = kelvio::renderSampleFrame(s, 0);
  const float* eye = f.cameraPosition.data();

  std::size_t hits = 0, ground = 0;
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      const std::string at = "pixel " + std::to_string(x) + "," + std::to_string(y);
      for (int c = 0; c < 3; ++c) {
        ASSERT_GE(f.albedo.at(x, y, c), 0.0f) << at;
        ASSERT_LE(f.albedo.at(x, y, c), 1.0f) << at;
        ASSERT_TRUE(std::isfinite(f.color.at(x, y, c)) && f.color.at(x, y, c) >= 0.0f) << at;
        ASSERT_TRUE(std::isfinite(f.variance.at(x, y, c)) && f.variance.at(x, y, c) >= 0.0f) << at;
      }
      const float depth = f.depth.at(x, y);
      const float n[3] = {f.normal.at(x, y, 0), f.normal.at(x, y, 1), f.normal.at(x, y, 2)};
      const float p[3] = {f.position.at(x, y, 0), f.position.at(x, y, 1), f.position.at(x, y, 2)};
      if (depth == 0.0f) {  // sky or light: all guides zero
        EXPECT_EQ(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 0.0f) << at;
        EXPECT_EQ(p[0] * p[0] + p[1] * p[1] + p[2] * p[2], 0.0f) << at;
        continue;
      }
      ++hits;
      ASSERT_GT(depth, 0.0f) << at;
      EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0f, 1e-5f) << at;
      const float toEye[3] = {eye[0] - p[0], eye[1] - p[1], eye[2] - p[2]};
      const float distance = std::sqrt(toEye[0] * toEye[0] + toEye[1] * toEye[1] + toEye[2] * toEye[2]);
      EXPECT_NEAR(distance, depth, 1e-4f * depth) << at;
      EXPECT_GT(n[0] * toEye[0] + n[1] * toEye[1] + n[2] * toEye[2], 0.0f) << at << ": normal faces away";
      EXPECT_GE(p[1], -1e-4f) << at << ": below the ground";
      // The position lies on the ray through the pixel centre.
      double px = 0.0, py = 0.0;
      project(f.viewProjection, p, s.width, s.height, px, py);
      EXPECT_NEAR(px, x + 0.5, 1e-3) << at;
      EXPECT_NEAR(py, y + 0.5, 1e-3) << at;
      ground += n[1] > 0.999f && std::abs(p[1]) < 1e-4f;
    }
  }
  const std::size_t pixels = std::size_t(s.width) * std::size_t(s.height);
  EXPECT_GT(hits, pixels / 2) << "the scene should fill most of the view";
  EXPECT_LT(hits, pixels) << "the sky should be visible";
  EXPECT_GT(ground, pixels / 5) << "the ground should be visible";
}

// Position of `frame` at a fractional pixel position (x, y) measured from
// the top-left image corner, interpolated bilinearly between the four nearest
// pixel centres; false unless all four see the same smooth surface. `footprint`
// is the distance between neighbouring pixels' positions there.
bool positionAt(const SampleFrame& frame, double x, double y, double out[3], double& footprint) {
  const int x0 = int(std::floor(x - 0.5)), y0 = int(std::floor(y - 0.5));
  if (x0 < 0 || y0 < 0 || x0 + 1 >= frame.depth.width || y0 + 1 >= frame.depth.height) return false;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 2; ++i) {
      if (frame.depth.at(x0 + i, y0 + j) == 0.0f) return false;
      double agreement = 0.0;
      for (int c = 0; c < 3; ++c) agreement += double(frame.normal.at(x0 + i, y0 + j, c)) * frame.normal.at(x0, y0, c);
      if (agreement < 0.99) return false;
    }
  const double fx = x - 0.5 - x0, fy = y - 0.5 - y0;
  double dx2 = 0.0, dy2 = 0.0;
  for (int c = 0; c < 3; ++c) {
    const double p00 = frame.position.at(x0, y0, c), p10 = frame.position.at(x0 + 1, y0, c);
    const double p01 = frame.position.at(x0, y0 + 1, c), p11 = frame.position.at(x0 + 1, y0 + 1, c);
    out[c] = (p00 * (1 - fx) + p10 * fx) * (1 - fy) + (p01 * (1 - fx) + p11 * fx) * fy;
    dx2 += (p10 - p00) * (p10 - p00);
    dy2 += (p01 - p00) * (p01 - p00);
  }
  footprint = std::max(std::sqrt(dx2), std::sqrt(dy2));
  return true;
}

TEST(SampleScene, MotionVectorsLeadToTheSameSurfaceInThePreviousFrame) {
  RenderSettings s = smallSettings(96, 72, 1, 0);
  s.frames = 3;
  const SampleFrame first = kelvio::renderSampleFrame(s, 0);
  const SampleFrame second = kelvio::renderSampleFrame(s, 1);
  for (float v : first.motion.pixels) ASSERT_EQ(v, 0.0f) << "the first frame has no previous one";

  // Follow each pixel's motion vector into the previous frame and measure how
  // far the surface point found there is from this pixel's point, in pixel
  // footprints. A vector off by one pixel gives about 1; a reversed one gives
  // twice the motion.
  std::vector<double> errors;
  double motionSum = 0.0;
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      const double mx = second.motion.at(x, y, 0), my = second.motion.at(x, y, 1);
      motionSum += std::hypot(mx, my);
      if (second.depth.at(x, y) == 0.0f) continue;
      double previous[3], footprint = 0.0;
      if (!positionAt(first, x + 0.5 + mx, y + 0.5 + my, previous, footprint)) continue;
      double d2 = 0.0;
      for (int c = 0; c < 3; ++c) d2 += std::pow(double(second.position.at(x, y, c)) - previous[c], 2.0);
      errors.push_back(std::sqrt(d2) / footprint);
    }
  }
  EXPECT_GT(motionSum / double(s.width * s.height), 0.5) << "the camera moves between frames";
  ASSERT_GT(errors.size(), std::size_t(s.width * s.height / 2));
  std::sort(errors.begin(), errors.end());
  EXPECT_LT(errors[errors.size() / 2], 0.05);
  EXPECT_LT(errors[errors.size() * 9 / 10], 0.2);
}

std::vector<double> readMatrixFile(const std::string& path, std::string& comment) {
  std::ifstream in(path);
  std::getline(in, comment);
  std::vector<double> values;
  double v = 0.0;
  while (in >> v) values.push_back(v);
  EXPECT_TRUE(in.eof()) << "unexpected text in " << path;
  return values;
}

TEST(SampleScene, WritesEveryBufferOfEveryFrame) {
  const std::string dir = freshTestDir() + "/out";
  RenderSettings s = smallSettings(16, 12, 2, 4);
  s.frames = 2;
  std::ostringstream progress;
  const std::vector<std::string> files = kelvio::renderSample(s, dir, &progress);
  EXPECT_NE(progress.str().find("frame 2/2"), std::string::npos) << progress.str();

  const char* const names[] = {"color.exr",    "albedo.exr",    "normal.exr", "depth.exr",   "position.exr",
                               "variance.exr", "reference.exr", "motion.exr", "viewproj.txt"};
  std::vector<std::string> expected;
  for (const char* frameDir : {"frame_000", "frame_001"})
    for (const char* name : names) expected.push_back(dir + "/" + frameDir + "/" + name);
  EXPECT_EQ(files, expected);

  const SampleFrame f = kelvio::renderSampleFrame(s, 1);
  const struct {
    const char* name;
    const Image* image;
  } buffers[] = {{"color.exr", &f.color},       {"albedo.exr", &f.albedo},     {"normal.exr", &f.normal},
                 {"depth.exr", &f.depth},       {"position.exr", &f.position}, {"variance.exr", &f.variance},
                 {"reference.exr", &f.reference}, {"motion.exr", &f.motion}};
  for (const auto& b : buffers) {
    const Image read = kelvio::readImage(dir + "/frame_001/" + b.name);
    EXPECT_EQ(read.channelNames, b.image->channelNames) << b.name;
    EXPECT_EQ(read.pixels, b.image->pixels) << b.name;
    EXPECT_EQ(read.sourceType, kelvio::ComponentType::Float32) << b.name;
  }
  std::string comment;
  const std::vector<double> matrix = readMatrixFile(dir + "/frame_001/viewproj.txt", comment);
  EXPECT_EQ(comment.rfind("# ", 0), 0u);
  EXPECT_NE(comment.find("row-major"), std::string::npos);
  ASSERT_EQ(matrix.size(), 16u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(matrix[i], f.viewProjection[i], 1e-6 * (1.0 + std::abs(matrix[i])));

  // One frame, no reference: the files go straight into the directory.
  const std::string single = freshTestDir() + "/single";
  s.frames = 1;
  s.referenceSamples = 0;
  std::vector<std::string> singleExpected;
  for (const char* name : {"color.exr", "albedo.exr", "normal.exr", "depth.exr", "position.exr", "variance.exr",
                           "viewproj.txt"})
    singleExpected.push_back(single + "/" + name);
  EXPECT_EQ(kelvio::renderSample(s, single, nullptr), singleExpected);
  EXPECT_EQ(kelvio_test::listDir(single),
            "albedo.exr color.exr depth.exr normal.exr position.exr variance.exr viewproj.txt");
}

TEST(SampleScene, ReportsAnUnwritableDirectory) {
  const std::string dir = freshTestDir();
  std::ofstream(dir + "/file") << "not a directory";
  const RenderSettings s = smallSettings(4, 4, 1, 0);
  try {
    kelvio::renderSample(s, dir + "/file/out", nullptr);
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("cannot create directory '" + dir + "/file/out': ", 0), 0u) << e.what();
  }
}

struct BadSettingsCase {
  const char* name;
  void (*change)(RenderSettings&);
  const char* message;
};

void PrintTo(const BadSettingsCase& c, std::ostream* os) { *os << c.name; }

class BadSettings : public testing::TestWithParam<BadSettingsCase> {};

TEST_P(BadSettings, AreRefusedBeforeRendering) {
  RenderSettings s = smallSettings(8, 8, 1, 0);
  GetParam().change(s);
  const std::string dir = freshTestDir() + "/out";
  try {
    kelvio::renderSample(s, dir, nullptr);
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadSettings,
    testing::Values(
        BadSettingsCase{"zero_width", [](RenderSettings& s) { s.width = 0; }, "invalid width 0 (1 to 16384)"},
        BadSettingsCase{"huge_height", [](RenderSettings& s) { s.height = 20000; }, "invalid height 20000 (1 to 16384)"},
        BadSettingsCase{"zero_spp", [](RenderSettings& s) { s.samplesPerPixel = 0; },
                        "invalid samples per pixel 0 (1 to 65536)"},
        BadSettingsCase{"negative_reference", [](RenderSettings& s) { s.referenceSamples = -1; },
                        "invalid reference samples -1 (0 to 1048576)"},
        BadSettingsCase{"zero_frames", [](RenderSettings& s) { s.frames = 0; }, "invalid frame count 0 (1 to 1000)"},
        BadSettingsCase{"negative_threads", [](RenderSettings& s) { s.threads = -2; },
                        "invalid thread count -2 (0 to 1024)"}),
    [](const testing::TestParamInfo<BadSettingsCase>& info) { return std::string(info.param.name); });

TEST(SampleScene, FrameIndexMustBeWithinTheSequence) {
  RenderSettings s = smallSettings(4, 4, 1, 0);
  s.frames = 2;
  EXPECT_THROW(kelvio::renderSampleFrame(s, 2), std::invalid_argument);
  EXPECT_THROW(kelvio::renderSampleFrame(s, -1), std::invalid_argument);
}

}  // namespace
