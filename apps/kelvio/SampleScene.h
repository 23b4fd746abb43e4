// Renders the built-in sample scene into the buffers that the filters take
// (noisy colour, albedo, normals, depth, world positions, variance, motion)
// and a high-sample reference, so filters can be tried and measured without
// a renderer of one's own.
//
// The scene: a checkered ground, diffuse, glossy plastic and metal spheres
// and boxes, a rectangular area light and a gradient sky with a sun, traced
// on the CPU with next-event estimation and multiple importance sampling.
// The light a path gathers after its first bounce is clamped (largest
// component 8) so that sun caustics through the metal spheres do not leave
// speckles; the reference uses the same estimator, so the noisy images
// converge to it.
//
// Determinism: the random numbers of every sample come from a hash of
// (seed, frame, pixel, sample index, noisy/reference stream), so the same
// settings give bit-identical images for any thread count and on every run.
//
// Files that renderSample writes, into DIR when frames == 1 and into
// DIR/frame_000, DIR/frame_001, ... otherwise (all EXR files 32-bit float):
//   color.exr      R,G,B  noisy radiance, mean of samplesPerPixel paths
//   albedo.exr     R,G,B  surface colour at the first hit, averaged over the
//                         same samples as color; 1 where the path sees the sky
//                         or the light
//   normal.exr     X,Y,Z  world-space unit shading normal facing the camera;
//                         0 where the pixel sees the sky or the light
//   depth.exr      Z      distance from the camera to the surface along the
//                         ray; 0 for the sky or the light
//   position.exr   X,Y,Z  world position of that surface (camera position +
//                         ray direction * depth); 0 for the sky or the light
//   variance.exr   R,G,B  variance of the colour mean: the unbiased sample
//                         variance of the paths divided by samplesPerPixel
//                         (all 0 with 1 sample, where it cannot be estimated)
//   reference.exr  R,G,B  mean of referenceSamples paths (independent of the
//                         noisy samples); only when referenceSamples > 0
//   motion.exr     X,Y    only when frames > 1: pixel offset from this
//                         frame's pixel centre to where the same surface point
//                         (or sky direction) was in the previous frame, x to
//                         the right and y down; 0 in the first frame
//   viewproj.txt          the view-projection matrix, described below
// normal, depth, position and motion are taken along the ray through the
// pixel centre, so they agree exactly with the view-projection matrix.
//
// View-projection matrix (viewproj.txt: one comment line starting with '#',
// then 16 numbers, 4 per line, row-major): clip = M * (x, y, z, 1) for a
// world point as a column vector; world space is right-handed with y up;
// the view space looks down -z; depth range [-1, 1] (near 0.05, far 1000);
// ndc = clip.xyz / clip.w; pixel = ((ndc.x + 1) / 2 * width,
// (1 - ndc.y) / 2 * height) with (0, 0) the top-left image corner, so the
// centre of pixel (i, j) is at (i + 0.5, j + 0.5).
//
// With frames > 1 the camera orbits the scene slowly (0.6 degrees a frame).
#pragma once

#include "ImageFile.h"

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace kelvio {

struct RenderSettings {
  int width = 512;
  int height = 512;
  int samplesPerPixel = 4;
  int referenceSamples = 256;  // samples per pixel of reference.exr; 0: none
  std::uint32_t seed = 1;
  int frames = 1;
  int threads = 0;  // 0: std::thread::hardware_concurrency()
};

// Throws std::invalid_argument naming the first bad setting. Limits: size
// 1..16384 a side, 1..65536 samples, 0..1048576 reference samples,
// 1..1000 frames, 0..1024 threads.
void validateRenderSettings(const RenderSettings& settings);

// The buffers of one frame, as described above (reference is empty when
// referenceSamples is 0; motion is all 0 for frame 0).
struct SampleFrame {
  Image color, albedo, normal, depth, position, variance, reference, motion;
  std::array<double, 16> viewProjection{};  // row-major, see above
  std::array<float, 3> cameraPosition{};
};

// Renders frame `frame` (0-based) of the camera move. Progress lines go to
// `progress` when it is not null.
SampleFrame renderSampleFrame(const RenderSettings& settings, int frame, std::ostream* progress = nullptr);

// Renders every frame and writes the files listed above, creating `dir` if
// needed; returns the paths written, in order. Throws std::invalid_argument
// for bad settings and std::runtime_error (ImageFileError for image files)
// when a file or directory cannot be written.
std::vector<std::string> renderSample(const RenderSettings& settings, const std::string& dir,
                                      std::ostream* progress = nullptr);

// The contents of viewproj.txt for a matrix.
std::string viewProjectionText(const std::array<double, 16>& matrix);

}  // namespace kelvio
