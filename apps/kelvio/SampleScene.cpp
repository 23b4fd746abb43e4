// Renders the sample scene's buffers over worker threads and writes them.
#include "SampleScene.h"

#include "SceneTracer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace kelvio {

namespace {

using render::Camera;
using render::Rng;
using render::Vec3;

// Random streams: the noisy samples and the reference never share numbers.
constexpr std::uint32_t kNoisyStream = 0;
constexpr std::uint32_t kReferenceStream = 1;

// A positive thread setting is used as given; 0 asks the hardware, and when
// std::thread::hardware_concurrency reports 0 (unknown) the render falls back to one thread.
int threadCount(const RenderSettings& settings) {
  if (settings.threads > 0) return settings.threads;
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? int(hardware) : 1;
}

// Calls row(y) for every row, rows handed out one at a time to the workers.
// Each row writes only its own pixels, so the result does not depend on the
// order.
void forEachRow(int height, int threads, const std::function<void(int)>& row) {
  // Shared row counter: each fetch_add hands a distinct row to one worker, and every worker stops
  // once the counter passes height.
  std::atomic<int> next{0};
  auto worker = [&] {
    for (int y = next.fetch_add(1); y < height; y = next.fetch_add(1)) row(y);
  };
  std::vector<std::thread> pool;
  try {
    // The calling thread also works, so only min(threads, height) - 1 extra threads start; e.g.
    // threads 8 and height 4 start 3.
    for (int i = 1; i < std::min(threads, height); ++i) pool.emplace_back(worker);
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the ones running and this one finish the work.
  }
  // Running the worker here guarantees every row is done even when no extra thread could be
  // started.
  worker();
  // All threads must be joined before returning, since the workers refer to `next` and `row`,
  // which live in this frame.
  for (std::thread& t : pool) t.join();
}

// Writes the first image.channels components of v at the pixel's interleaved offset, so a
// 1-channel buffer takes only x.
void setPixel(Image& image, std::size_t pixel, const Vec3& v) {
  float* p = &image.pixels[pixel * std::size_t(image.channels)];
  for (int c = 0; c < image.channels; ++c) p[c] = v[c];
}

Image buffer(const RenderSettings& s, int channels, std::vector<std::string> names) {
  Image image(s.width, s.height, channels);
  image.channelNames = std::move(names);
  return image;
}

// Pixel position of a homogeneous world point (w = 1 for points, 0 for
// directions) under a view-projection matrix; false when it is behind the camera.
bool projectToPixel(const std::array<double, 16>& m, const Vec3& p, double w, int width, int height, double& px,
                    double& py) {
  // Row-major multiply: clip[r] is row r of m dotted with (p, w). With w = 0 the translation
  // column drops out, so a direction moves only with the camera's rotation.
  double clip[4];
  for (int r = 0; r < 4; ++r)
    clip[r] = m[std::size_t(r * 4)] * p.x + m[std::size_t(r * 4 + 1)] * p.y + m[std::size_t(r * 4 + 2)] * p.z +
              m[std::size_t(r * 4 + 3)] * w;
  // Written as a negation so that a NaN w is also rejected, not just w <= 0.
  if (!(clip[3] > 0.0)) return false;
  // NDC to pixels with y flipped: ndc (0, 0) maps to (width/2, height/2), and ndc.y = 1 maps to
  // row 0, the top edge.
  px = (clip[0] / clip[3] + 1.0) * 0.5 * width;
  py = (1.0 - clip[1] / clip[3]) * 0.5 * height;
  return true;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void renderNoisyAndAuxiliary(const RenderSettings& s, int frame, const Camera& cam, SampleFrame& out) {
  const bool hasPrevious = frame > 0;
  // Frame 0 has no previous camera; the zero matrix is never used because hasPrevious guards every
  // projection.
  const std::array<double, 16> previous =
      hasPrevious ? render::sceneCamera(frame - 1, s.width, s.height).viewProjection() : std::array<double, 16>{};
  const int n = s.samplesPerPixel;

  forEachRow(s.height, threadCount(s), [&](int y) {
    for (int x = 0; x < s.width; ++x) {
      const std::size_t pixel = std::size_t(y) * std::size_t(s.width) + std::size_t(x);
      // Per-channel running mean and sum of squared deviations, kept in double so that large
      // sample counts lose little precision.
      double mean[3] = {0, 0, 0}, m2[3] = {0, 0, 0};
      Vec3 albedo(0.0f);
      for (int i = 0; i < n; ++i) {
        // The key combines seed, stream, frame, pixel and sample index, so a sample's numbers are
        // the same whichever thread renders the row.
        Rng rng(render::streamKey(s.seed, kNoisyStream, std::uint32_t(frame), pixel, std::uint32_t(i)));
        // The first two numbers jitter the ray within the pixel; the same generator then feeds
        // tracePath, so the path's choices follow on from the jitter.
        const float jx = rng.uniform(), jy = rng.uniform();
        const render::PathSample sample =
            render::tracePath(cam.position, cam.direction(float(x) + jx, float(y) + jy), rng);
        for (int c = 0; c < 3; ++c) {  // Welford's running mean and squared deviations
          const double v = sample.radiance[c];
          const double delta = v - mean[c];
          mean[c] += delta / double(i + 1);
          m2[c] += delta * (v - mean[c]);
        }
        albedo += sample.albedo;
      }
      setPixel(out.color, pixel, Vec3(float(mean[0]), float(mean[1]), float(mean[2])));
      // With one sample the variance cannot be estimated, so the buffer keeps whatever values it
      // was created with.
      if (n > 1) {
        // m2 / (n - 1) is the unbiased sample variance, and dividing by n again gives the variance
        // of the mean; e.g. n = 4 and m2 = 12 give 4, then 1.
        const double scale = 1.0 / (double(n - 1) * double(n));
        setPixel(out.variance, pixel, Vec3(float(m2[0] * scale), float(m2[1] * scale), float(m2[2] * scale)));
      }
      setPixel(out.albedo, pixel, albedo * (1.0f / float(n)));

      // Auxiliary buffers use the unjittered centre ray, so they match the view-projection matrix
      // exactly.
      const Vec3 dir = cam.direction(float(x) + 0.5f, float(y) + 0.5f);
      const render::SurfaceInfo surface = render::firstSurface(cam.position, dir);
      // Sky and light pixels leave normal, depth and position unwritten.
      if (surface.hit) {
        setPixel(out.normal, pixel, surface.normal);
        out.depth.pixels[pixel] = surface.distance;
        setPixel(out.position, pixel, surface.position);
      }
      double px = 0.0, py = 0.0;
      // A surface is reprojected as a point (w = 1), the sky as a direction (w = 0). E.g. previous
      // px = 100.25 at x = 100 gives a motion of 100.25 - 100.5 = -0.25.
      if (hasPrevious && (surface.hit ? projectToPixel(previous, surface.position, 1.0, s.width, s.height, px, py)
                                      : projectToPixel(previous, dir, 0.0, s.width, s.height, px, py))) {
        out.motion.pixels[pixel * 2] = float(px - (double(x) + 0.5));
        out.motion.pixels[pixel * 2 + 1] = float(py - (double(y) + 0.5));
      }
    }
  });
}

// The reference keeps only a plain mean, with no variance, and draws from its own stream, so it is
// independent of the noisy image.
void renderReference(const RenderSettings& s, int frame, const Camera& cam, Image& out) {
  const int n = s.referenceSamples;
  forEachRow(s.height, threadCount(s), [&](int y) {
    for (int x = 0; x < s.width; ++x) {
      const std::size_t pixel = std::size_t(y) * std::size_t(s.width) + std::size_t(x);
      double sum[3] = {0, 0, 0};
      for (int i = 0; i < n; ++i) {
        Rng rng(render::streamKey(s.seed, kReferenceStream, std::uint32_t(frame), pixel, std::uint32_t(i)));
        const float jx = rng.uniform(), jy = rng.uniform();
        const Vec3 v = render::tracePath(cam.position, cam.direction(float(x) + jx, float(y) + jy), rng).radiance;
        for (int c = 0; c < 3; ++c) sum[c] += double(v[c]);
      }
      // n is at least 1 here, because renderSampleFrame calls this only when referenceSamples > 0.
      setPixel(out, pixel, Vec3(float(sum[0] / n), float(sum[1] / n), float(sum[2] / n)));
    }
  });
}

// Inclusive bounds held in long long, so any int fits; e.g. width 0 gives "invalid width 0 (1 to
// 16384)".
void checkRange(const char* name, long long value, long long low, long long high) {
  if (value < low || value > high)
    throw std::invalid_argument(std::string("invalid ") + name + " " + std::to_string(value) + " (" +
                                std::to_string(low) + " to " + std::to_string(high) + ")");
}

}  // namespace

// The checks run in this order, which decides which bad setting is reported first.
void validateRenderSettings(const RenderSettings& s) {
  checkRange("width", s.width, 1, 16384);
  checkRange("height", s.height, 1, 16384);
  checkRange("samples per pixel", s.samplesPerPixel, 1, 65536);
  checkRange("reference samples", s.referenceSamples, 0, 1 << 20);
  checkRange("frame count", s.frames, 1, 1000);
  checkRange("thread count", s.threads, 0, 1024);
}

SampleFrame renderSampleFrame(const RenderSettings& s, int frame, std::ostream* progress) {
  validateRenderSettings(s);
  // Validated here as well because renderSampleFrame can be called directly; frame must lie in
  // 0..frames-1.
  checkRange("frame", frame, 0, s.frames - 1);
  const Camera cam = render::sceneCamera(frame, s.width, s.height);

  SampleFrame out;
  out.color = buffer(s, 3, {"R", "G", "B"});
  out.albedo = buffer(s, 3, {"R", "G", "B"});
  out.normal = buffer(s, 3, {"X", "Y", "Z"});
  out.depth = buffer(s, 1, {"Z"});
  out.position = buffer(s, 3, {"X", "Y", "Z"});
  out.variance = buffer(s, 3, {"R", "G", "B"});
  out.motion = buffer(s, 2, {"X", "Y"});
  out.viewProjection = cam.viewProjection();
  out.cameraPosition = {cam.position.x, cam.position.y, cam.position.z};

  // The label counts from 1: frame 0 of 3 prints "frame 1/3: ".
  const std::string label = "frame " + std::to_string(frame + 1) + "/" + std::to_string(s.frames) + ": ";
  auto start = std::chrono::steady_clock::now();
  renderNoisyAndAuxiliary(s, frame, cam, out);
  if (progress)
    *progress << label << s.width << "x" << s.height << " at " << s.samplesPerPixel << " spp in "
              << secondsSince(start) << " s" << std::endl;
  if (s.referenceSamples > 0) {
    start = std::chrono::steady_clock::now();
    // The reference buffer is allocated only here, so it stays empty when referenceSamples is 0.
    out.reference = buffer(s, 3, {"R", "G", "B"});
    renderReference(s, frame, cam, out.reference);
    if (progress)
      *progress << label << "reference at " << s.referenceSamples << " spp in " << secondsSince(start) << " s"
                << std::endl;
  }
  return out;
}

std::string viewProjectionText(const std::array<double, 16>& m) {
  std::ostringstream text;
  text << "# view-projection, row-major: clip = M * (x, y, z, 1) for world column vectors (right-handed, y up, "
          "view looks down -z, depth -1..1); pixel = ((ndc.x + 1) / 2 * width, (1 - ndc.y) / 2 * height), "
          "origin at the top-left corner\n";
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      char number[32];
      // Nine significant digits are enough to restore any float value exactly.
      std::snprintf(number, sizeof number, "%.9g", m[std::size_t(r * 4 + c)]);
      text << (c ? " " : "") << number;
    }
    text << "\n";
  }
  return text.str();
}

std::vector<std::string> renderSample(const RenderSettings& s, const std::string& dir, std::ostream* progress) {
  // Settings are validated before any directory is created, so bad settings write nothing.
  validateRenderSettings(s);
  std::vector<std::string> written;
  for (int frame = 0; frame < s.frames; ++frame) {
    std::filesystem::path frameDir(dir);
    if (s.frames > 1) {
      char name[32];
      // With frames at most 1000, the names run from frame_000 to frame_999 and sort in frame
      // order.
      std::snprintf(name, sizeof name, "frame_%03d", frame);
      frameDir /= name;
    }
    std::error_code ec;
    // The error_code overload reports failure without throwing, and a directory that already
    // exists is not an error.
    std::filesystem::create_directories(frameDir, ec);
    if (ec) throw std::runtime_error("cannot create directory '" + frameDir.string() + "': " + ec.message());

    const SampleFrame f = renderSampleFrame(s, frame, progress);
    auto write = [&](const char* name, const Image& image) {
      const std::string path = (frameDir / name).string();
      writeImage(path, image);
      written.push_back(path);
    };
    write("color.exr", f.color);
    write("albedo.exr", f.albedo);
    write("normal.exr", f.normal);
    write("depth.exr", f.depth);
    write("position.exr", f.position);
    write("variance.exr", f.variance);
    if (s.referenceSamples > 0) write("reference.exr", f.reference);
    // Motion is written only for multi-frame renders, since a single frame has no previous camera
    // to compare against.
    if (s.frames > 1) write("motion.exr", f.motion);
    const std::string matrixPath = (frameDir / "viewproj.txt").string();
    const std::string text = viewProjectionText(f.viewProjection);
    writeFileReplacing(matrixPath, std::vector<unsigned char>(text.begin(), text.end()));
    written.push_back(matrixPath);
  }
  return written;
}

}  // namespace kelvio
