// Built-in sample scene and its path tracer: next-event estimation towards
// the area light and the sun combined with BSDF sampling by multiple
// importance sampling (power heuristic), Lambert and GGX lobes, Russian
// roulette after the third bounce, and a clamp on the indirect light of each
// path against the sun's caustics through the metal spheres.
#include "SceneTracer.h"

#include <limits>

namespace kelvio {
namespace render {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kRayOffset = 2e-4f;  // scene units are metres; objects are ~1 m
constexpr int kMaxBounces = 8;
// Largest component of the light a path gathers after its first bounce.
// Light focused by the metal spheres from the small, bright sun would
// otherwise leave bright speckles even at hundreds of samples. The reference
// uses the same estimator, so the noisy images still converge to it.
constexpr float kIndirectClamp = 8.0f;

// ---------------------------------------------------------------------------
// Scene description

struct Material {
  Vec3 base;        // diffuse colour, or reflectance of a metal
  float roughness;  // perceptual; the GGX alpha is its square
  float metallic;   // 0 dielectric, 1 metal
  float specular;   // dielectric reflectance at normal incidence; 0: no glossy lobe
  bool checker;     // base alternates with checkerBase in 1 m squares on x/z
};

enum MaterialId { kGround, kChalk, kRedPaint, kGold, kBluePlastic, kGreenPlastic, kGlossyWhite, kSteel };

const Vec3 kCheckerBase{0.36f, 0.36f, 0.38f};

const Material kMaterials[] = {
    /* kGround       */ {{0.78f, 0.75f, 0.70f}, 0.9f, 0.0f, 0.0f, true},
    /* kChalk        */ {{0.80f, 0.80f, 0.78f}, 1.0f, 0.0f, 0.0f, false},
    /* kRedPaint     */ {{0.75f, 0.10f, 0.08f}, 1.0f, 0.0f, 0.0f, false},
    /* kGold         */ {{1.00f, 0.77f, 0.34f}, 0.35f, 1.0f, 0.0f, false},
    /* kBluePlastic  */ {{0.08f, 0.22f, 0.80f}, 0.20f, 0.0f, 0.04f, false},
    /* kGreenPlastic */ {{0.12f, 0.55f, 0.16f}, 0.45f, 0.0f, 0.04f, false},
    /* kGlossyWhite  */ {{0.85f, 0.85f, 0.85f}, 0.30f, 0.0f, 0.04f, false},
    /* kSteel        */ {{0.72f, 0.72f, 0.74f}, 0.22f, 1.0f, 0.0f, false},
};

struct Sphere {
  Vec3 centre;
  float radius;
  int material;
};

const Sphere kSpheres[] = {
    {{-1.05f, 0.60f, 0.40f}, 0.60f, kChalk},
    {{0.35f, 0.75f, -0.65f}, 0.75f, kGold},
    {{1.45f, 0.45f, 0.65f}, 0.45f, kBluePlastic},
    {{-0.05f, 0.28f, 1.35f}, 0.28f, kSteel},
};

struct Box {
  Vec3 centre;
  Vec3 half;    // half extents in the box's own frame
  float angle;  // rotation about +y, radians
  int material;
};

const Box kBoxes[] = {
    {{-1.95f, 1.00f, -0.75f}, {0.30f, 1.00f, 0.95f}, 0.35f, kRedPaint},
    {{0.95f, 0.30f, 1.55f}, {0.30f, 0.30f, 0.30f}, 0.60f, kGreenPlastic},
    {{1.90f, 1.15f, -1.70f}, {0.45f, 1.15f, 0.45f}, -0.30f, kGlossyWhite},
};

// The area light: a rectangle at height y facing down, emitting on its lower side.
struct AreaLight {
  float y, x0, x1, z0, z1;
  Vec3 radiance;
  float area() const { return (x1 - x0) * (z1 - z0); }
};
const AreaLight kLight{3.2f, -1.4f, 0.2f, -0.4f, 0.6f, {17.0f, 15.0f, 12.5f}};

// Sky gradient plus a sun disc of a few degrees.
const Vec3 kSkyZenith{0.08f, 0.15f, 0.36f};
const Vec3 kSkyHorizon{0.34f, 0.37f, 0.44f};

struct Sun {
  Vec3 direction;  // towards the sun
  float cosRadius;
  Vec3 radiance;
  float pdf;  // of uniform sampling within the disc's cone
};

Sun makeSun() {
  Sun sun;
  sun.direction = normalize(Vec3{-0.55f, 0.45f, -0.70f});
  const float radius = 3.0f * kPi / 180.0f;
  sun.cosRadius = std::cos(radius);
  // About 4.5 units of irradiance at normal incidence.
  sun.radiance = Vec3{1.0f, 0.88f, 0.72f} * (4.5f / (kPi * std::sin(radius) * std::sin(radius)));
  sun.pdf = 1.0f / (2.0f * kPi * (1.0f - sun.cosRadius));
  return sun;
}
const Sun kSun = makeSun();

Vec3 skyRadiance(const Vec3& d) {
  const float up = std::max(d.y, 0.0f);
  return lerp(kSkyHorizon, kSkyZenith, std::sqrt(up));
}

Vec3 materialBase(const Material& m, const Vec3& p) {
  if (!m.checker) return m.base;
  const float cell = std::floor(p.x) + std::floor(p.z);
  return std::fmod(std::abs(cell), 2.0f) >= 1.0f ? kCheckerBase : m.base;
}

// ---------------------------------------------------------------------------
// Intersection

struct Hit {
  float t = kInfinity;
  Vec3 normal;  // outward geometric normal
  int material = -1;
  bool light = false;
};

void hitSphere(const Sphere& s, const Vec3& o, const Vec3& d, Hit& hit) {
  const Vec3 oc = o - s.centre;
  const float b = dot(oc, d);
  const float c = dot(oc, oc) - s.radius * s.radius;
  const float disc = b * b - c;
  if (disc < 0.0f) return;
  const float root = std::sqrt(disc);
  float t = -b - root;
  if (t <= 0.0f) t = -b + root;
  if (t <= 0.0f || t >= hit.t) return;
  hit.t = t;
  hit.normal = normalize(oc + d * t);
  hit.material = s.material;
  hit.light = false;
}

void hitBox(const Box& box, const Vec3& o, const Vec3& d, Hit& hit) {
  // Into the box's frame: rotate by -angle about y.
  const float c = std::cos(box.angle), s = std::sin(box.angle);
  const Vec3 rel = o - box.centre;
  const Vec3 lo{c * rel.x - s * rel.z, rel.y, s * rel.x + c * rel.z};
  const Vec3 ld{c * d.x - s * d.z, d.y, s * d.x + c * d.z};
  float tNear = -kInfinity, tFar = kInfinity;
  int nearAxis = 0, farAxis = 0;
  for (int axis = 0; axis < 3; ++axis) {
    const float origin = lo[axis], dir = ld[axis], half = box.half[axis];
    if (std::abs(dir) < 1e-12f) {
      if (origin < -half || origin > half) return;
      continue;
    }
    float t0 = (-half - origin) / dir, t1 = (half - origin) / dir;
    if (t0 > t1) std::swap(t0, t1);
    if (t0 > tNear) { tNear = t0; nearAxis = axis; }
    if (t1 < tFar) { tFar = t1; farAxis = axis; }
    if (tNear > tFar) return;
  }
  const bool outside = tNear > 0.0f;
  const float t = outside ? tNear : tFar;
  if (t <= 0.0f || t >= hit.t) return;
  const int axis = outside ? nearAxis : farAxis;
  Vec3 local{0.0f, 0.0f, 0.0f};
  const float sign = (lo[axis] + ld[axis] * t) > 0.0f ? 1.0f : -1.0f;
  if (axis == 0) local.x = sign;
  else if (axis == 1) local.y = sign;
  else local.z = sign;
  hit.t = t;
  hit.normal = {c * local.x + s * local.z, local.y, -s * local.x + c * local.z};
  hit.material = box.material;
  hit.light = false;
}

bool intersect(const Vec3& o, const Vec3& d, float tMax, Hit& hit) {
  hit = Hit{};
  hit.t = tMax;
  if (d.y < 0.0f) {  // ground plane y = 0, seen from above
    const float t = -o.y / d.y;
    if (t > 0.0f && t < hit.t) {
      hit.t = t;
      hit.normal = {0.0f, 1.0f, 0.0f};
      hit.material = kGround;
    }
  }
  for (const Sphere& s : kSpheres) hitSphere(s, o, d, hit);
  for (const Box& b : kBoxes) hitBox(b, o, d, hit);
  if (d.y != 0.0f) {
    const float t = (kLight.y - o.y) / d.y;
    if (t > 0.0f && t < hit.t) {
      const Vec3 p = o + d * t;
      if (p.x >= kLight.x0 && p.x <= kLight.x1 && p.z >= kLight.z0 && p.z <= kLight.z1) {
        hit.t = t;
        hit.normal = {0.0f, -1.0f, 0.0f};
        hit.material = -1;
        hit.light = true;
      }
    }
  }
  return hit.t < tMax;
}

bool occluded(const Vec3& o, const Vec3& d, float tMax) {
  Hit hit;
  return intersect(o, d, tMax, hit);
}

// ---------------------------------------------------------------------------
// Materials: Lambert plus GGX (height-correlated Smith masking, Schlick
// Fresnel), sampled by lobe choice with the combined density.

float powerHeuristic(float a, float b) {
  const float a2 = a * a, b2 = b * b;
  return a2 / (a2 + b2);
}

Vec3 fresnelSchlick(const Vec3& f0, float cosTheta) {
  const float m = std::max(0.0f, 1.0f - cosTheta);
  const float m5 = m * m * m * m * m;
  return f0 + (Vec3(1.0f) - f0) * m5;
}

float ggxD(float alpha, float cosH) {
  const float a2 = alpha * alpha;
  const float k = cosH * cosH * (a2 - 1.0f) + 1.0f;
  return a2 / (kPi * k * k);
}

float smithLambda(float alpha, float cosTheta) {
  const float c2 = cosTheta * cosTheta;
  const float tan2 = std::max(0.0f, 1.0f - c2) / std::max(c2, 1e-12f);
  return 0.5f * (std::sqrt(1.0f + alpha * alpha * tan2) - 1.0f);
}

struct Bsdf {
  Vec3 diffuse;  // reflectance of the Lambert lobe
  Vec3 f0;
  float alpha = 1.0f;
  bool glossy = false;
  float glossyProbability = 0.0f;

  Bsdf(const Material& m, const Vec3& base, float cosOut) {
    diffuse = base * ((1.0f - m.metallic) * (1.0f - m.specular));
    f0 = m.metallic > 0.0f ? base : Vec3(m.specular);
    alpha = std::max(m.roughness * m.roughness, 1e-3f);
    glossy = m.metallic > 0.0f || m.specular > 0.0f;
    const float g = glossy ? luminance(fresnelSchlick(f0, cosOut)) : 0.0f;
    const float l = luminance(diffuse);
    glossyProbability = g + l > 0.0f ? g / (g + l) : 0.0f;
  }

  // f * cos(theta_in) and the sampling density, in the local frame (z = normal).
  Vec3 eval(const Vec3& wo, const Vec3& wi, float& pdf) const {
    pdf = 0.0f;
    if (wo.z <= 0.0f || wi.z <= 0.0f) return Vec3(0.0f);
    Vec3 value = diffuse * (wi.z / kPi);
    pdf = (1.0f - glossyProbability) * wi.z / kPi;
    if (glossy) {
      const Vec3 h = normalize(wo + wi);
      const float d = ggxD(alpha, h.z);
      const float lambdaO = smithLambda(alpha, wo.z), lambdaI = smithLambda(alpha, wi.z);
      const float g2 = 1.0f / (1.0f + lambdaO + lambdaI);
      const float g1 = 1.0f / (1.0f + lambdaO);
      value += fresnelSchlick(f0, dot(wi, h)) * (d * g2 / (4.0f * wo.z));
      pdf += glossyProbability * g1 * d / (4.0f * wo.z);
    }
    return value;
  }

  // A direction by the lobes' densities (visible normals for GGX).
  Vec3 sample(const Vec3& wo, float u0, float u1, float u2) const {
    if (u0 < glossyProbability) {
      const Vec3 vh = normalize(Vec3{alpha * wo.x, alpha * wo.y, wo.z});
      const float lensq = vh.x * vh.x + vh.y * vh.y;
      const Vec3 t1 = lensq > 0.0f ? Vec3{-vh.y, vh.x, 0.0f} / std::sqrt(lensq) : Vec3{1.0f, 0.0f, 0.0f};
      const Vec3 t2 = cross(vh, t1);
      const float r = std::sqrt(u1), phi = 2.0f * kPi * u2;
      const float p1 = r * std::cos(phi);
      float p2 = r * std::sin(phi);
      const float s = 0.5f * (1.0f + vh.z);
      p2 = (1.0f - s) * std::sqrt(std::max(0.0f, 1.0f - p1 * p1)) + s * p2;
      const Vec3 nh = t1 * p1 + t2 * p2 + vh * std::sqrt(std::max(0.0f, 1.0f - p1 * p1 - p2 * p2));
      const Vec3 m = normalize(Vec3{alpha * nh.x, alpha * nh.y, std::max(0.0f, nh.z)});
      return reflect(-wo, m);
    }
    const float r = std::sqrt(u1), phi = 2.0f * kPi * u2;
    return {r * std::cos(phi), r * std::sin(phi), std::sqrt(std::max(0.0f, 1.0f - u1))};
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Camera

Vec3 Camera::direction(float px, float py) const {
  const float ndcX = 2.0f * px / float(width) - 1.0f;
  const float ndcY = 1.0f - 2.0f * py / float(height);
  return normalize(forward + right * (ndcX * tanHalfFovY * aspect) + up * (ndcY * tanHalfFovY));
}

std::array<double, 16> Camera::viewProjection() const {
  const double f = 1.0 / double(tanHalfFovY);
  const double n = kNearPlane, fa = kFarPlane;
  const double proj[16] = {f / double(aspect), 0, 0, 0,
                           0, f, 0, 0,
                           0, 0, (fa + n) / (n - fa), 2.0 * fa * n / (n - fa),
                           0, 0, -1, 0};
  const Vec3 back = -forward;
  const double view[16] = {right.x, right.y, right.z, -double(dot(right, position)),
                           up.x, up.y, up.z, -double(dot(up, position)),
                           back.x, back.y, back.z, -double(dot(back, position)),
                           0, 0, 0, 1};
  std::array<double, 16> m{};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 4; ++k) m[std::size_t(r * 4 + c)] += proj[r * 4 + k] * view[k * 4 + c];
  return m;
}

Camera sceneCamera(int frame, int width, int height) {
  // A slow orbit around the scene with a gentle rise and fall.
  const Vec3 target{0.0f, 0.85f, -0.1f};
  const float angle = (-6.0f + 0.6f * float(frame)) * kPi / 180.0f;
  const float radius = 7.4f;
  const float rise = 1.45f + 0.08f * std::sin(0.15f * float(frame));
  Camera cam;
  cam.position = target + Vec3{radius * std::sin(angle), rise, radius * std::cos(angle)};
  cam.forward = normalize(target - cam.position);
  cam.right = normalize(cross(cam.forward, Vec3{0.0f, 1.0f, 0.0f}));
  cam.up = cross(cam.right, cam.forward);
  cam.tanHalfFovY = std::tan(0.5f * 38.0f * kPi / 180.0f);
  cam.width = width;
  cam.height = height;
  cam.aspect = float(width) / float(height);
  return cam;
}

// ---------------------------------------------------------------------------
// Rendering

SurfaceInfo firstSurface(const Vec3& origin, const Vec3& direction) {
  SurfaceInfo info;
  info.albedo = Vec3(1.0f);
  Hit hit;
  if (!intersect(origin, direction, kInfinity, hit) || hit.light) return info;
  info.hit = true;
  info.distance = hit.t;
  info.position = origin + direction * hit.t;
  info.normal = dot(hit.normal, direction) > 0.0f ? -hit.normal : hit.normal;
  info.albedo = materialBase(kMaterials[hit.material], info.position);
  return info;
}

PathSample tracePath(Vec3 origin, Vec3 direction, Rng& rng) {
  PathSample out;
  out.albedo = Vec3(1.0f);
  Vec3 direct(0.0f), indirect(0.0f), throughput(1.0f);
  float lastPdf = 0.0f;  // density of the BSDF sample that led here; 0 for camera rays

  for (int bounce = 0; bounce < kMaxBounces; ++bounce) {
    const bool cameraRay = bounce == 0;
    // Emission met here is direct light when the ray left the camera or the
    // first surface; light sampled here is direct at the first surface.
    Vec3& emitted = bounce <= 1 ? direct : indirect;
    Vec3& sampled = bounce == 0 ? direct : indirect;
    Hit hit;
    if (!intersect(origin, direction, kInfinity, hit)) {
      emitted += throughput * skyRadiance(direction);
      if (dot(direction, kSun.direction) >= kSun.cosRadius)
        emitted += throughput * kSun.radiance * (cameraRay ? 1.0f : powerHeuristic(lastPdf, kSun.pdf));
      break;
    }
    if (hit.light) {
      const float cosLight = direction.y;  // emitting side faces down, seen by rays going up
      if (cosLight > 0.0f) {
        const float lightPdf = hit.t * hit.t / (cosLight * kLight.area());
        emitted += throughput * kLight.radiance * (cameraRay ? 1.0f : powerHeuristic(lastPdf, lightPdf));
      }
      break;
    }

    const Vec3 p = origin + direction * hit.t;
    const Vec3 n = dot(hit.normal, direction) > 0.0f ? -hit.normal : hit.normal;
    const Material& material = kMaterials[hit.material];
    const Vec3 base = materialBase(material, p);
    if (cameraRay) out.albedo = base;
    const Frame frame(n);
    const Vec3 wo = frame.toLocal(-direction);
    const Bsdf bsdf(material, base, wo.z);
    const Vec3 next = p + n * kRayOffset;

    {  // Next-event estimation: a point on the area light.
      const float u0 = rng.uniform(), u1 = rng.uniform();
      const Vec3 lp{kLight.x0 + u0 * (kLight.x1 - kLight.x0), kLight.y, kLight.z0 + u1 * (kLight.z1 - kLight.z0)};
      const Vec3 toLight = lp - p;
      const float dist2 = dot(toLight, toLight);
      const float dist = std::sqrt(dist2);
      const Vec3 wiWorld = toLight / dist;
      const float cosLight = wiWorld.y;
      if (cosLight > 0.0f && dot(wiWorld, n) > 0.0f) {
        float bsdfPdf = 0.0f;
        const Vec3 f = bsdf.eval(wo, frame.toLocal(wiWorld), bsdfPdf);
        if (bsdfPdf > 0.0f && !occluded(next, wiWorld, dist * (1.0f - 1e-4f))) {
          const float lightPdf = dist2 / (cosLight * kLight.area());
          sampled += throughput * f * kLight.radiance * (powerHeuristic(lightPdf, bsdfPdf) / lightPdf);
        }
      }
    }
    {  // Next-event estimation: a direction within the sun's disc.
      const float u0 = rng.uniform(), u1 = rng.uniform();
      const float cosT = 1.0f - u0 * (1.0f - kSun.cosRadius);
      const float sinT = std::sqrt(std::max(0.0f, 1.0f - cosT * cosT));
      const float phi = 2.0f * kPi * u1;
      const Vec3 wiWorld = Frame(kSun.direction).toWorld({sinT * std::cos(phi), sinT * std::sin(phi), cosT});
      if (dot(wiWorld, n) > 0.0f) {
        float bsdfPdf = 0.0f;
        const Vec3 f = bsdf.eval(wo, frame.toLocal(wiWorld), bsdfPdf);
        if (bsdfPdf > 0.0f && !occluded(next, wiWorld, kInfinity))
          sampled += throughput * f * kSun.radiance * (powerHeuristic(kSun.pdf, bsdfPdf) / kSun.pdf);
      }
    }

    // Continue the path by sampling the BSDF.
    const float u0 = rng.uniform(), u1 = rng.uniform(), u2 = rng.uniform();
    const Vec3 wi = bsdf.sample(wo, u0, u1, u2);
    float pdf = 0.0f;
    const Vec3 f = bsdf.eval(wo, wi, pdf);
    if (!(pdf > 0.0f) || maxComponent(f) <= 0.0f) break;
    throughput *= f / pdf;
    lastPdf = pdf;
    origin = next;
    direction = normalize(frame.toWorld(wi));

    if (bounce >= 2) {
      const float keep = std::min(0.95f, maxComponent(throughput));
      if (rng.uniform() >= keep) break;
      throughput *= 1.0f / keep;
    }
  }
  const float peak = maxComponent(indirect);
  if (peak > kIndirectClamp) indirect *= kIndirectClamp / peak;
  const Vec3 radiance = direct + indirect;
  out.radiance = isFinite(radiance) ? radiance : Vec3(0.0f);
  return out;
}

}  // namespace render
}  // namespace kelvio
