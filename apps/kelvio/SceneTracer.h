// The built-in sample scene (ground, spheres, boxes, a rectangular area
// light, a sky with a sun) and the path tracer that renders it.
#pragma once

#include "RenderMath.h"

#include <array>

namespace kelvio {
namespace render {

// A pinhole camera. Image coordinates are in pixels with (0, 0) at the
// top-left corner of the image and y growing downwards.
struct Camera {
  Vec3 position;
  Vec3 forward, right, up;  // unit vectors
  float tanHalfFovY = 0.0f;
  float aspect = 1.0f;  // width / height
  int width = 0, height = 0;

  // Unit direction of the ray through image point (px, py).
  Vec3 direction(float px, float py) const;
  // Row-major matrix M with clip = M * (x, y, z, 1) for a world point
  // (right-handed, y up, camera looking along -z in view space, depth range
  // [-1, 1] between kNearPlane and kFarPlane); ndc = clip.xyz / clip.w maps
  // to pixel ((ndc.x + 1) / 2 * width, (1 - ndc.y) / 2 * height).
  std::array<double, 16> viewProjection() const;
};

constexpr double kNearPlane = 0.05;
constexpr double kFarPlane = 1000.0;

// The camera of one frame of the built-in camera move (a slow orbit).
Camera sceneCamera(int frame, int width, int height);

// What the first surface along a ray shows.
struct SurfaceInfo {
  bool hit = false;  // false: the ray leaves the scene or meets the light
  float distance = 0.0f;
  Vec3 position;
  Vec3 normal;  // unit shading normal facing the ray's origin
  Vec3 albedo;  // surface colour; 1 for the sky and the light
};

SurfaceInfo firstSurface(const Vec3& origin, const Vec3& direction);

// One path's radiance estimate, and the albedo of its first vertex.
struct PathSample {
  Vec3 radiance;
  Vec3 albedo;
};

PathSample tracePath(Vec3 origin, Vec3 direction, Rng& rng);

}  // namespace render
}  // namespace kelvio
