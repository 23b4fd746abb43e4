// Temporal filters: motion vectors from world positions and the previous and
// current view-projection matrices (21), and temporal accumulation (22) over
// several executions, with reprojection, consistency tests, variance
// estimation and its history kept between executions. Results are compared
// with a host model of the same formulas that keeps its own history.
#include "Filter.h"
#include "FilterRunTest.h"
#include "Pixels.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

using namespace kelvio_test;

namespace {

// Kind ids handed to filter() to create the motion-buffer filter and the temporal-accumulation
// filter.
constexpr kel_uint MOTION_BUFFER = 21, TEMPORAL_ACCUMULATION = 22;
constexpr kel_uint F32 = KEL_COMPONENT_TYPE_FLOAT32;
// Weight of the current frame in each temporal blend: mix(history, current, 0.2) keeps 80% history
// and 20% of the new value, and the luminance moments use the same rate.
constexpr double kFrameAlpha = 0.2;
// World units per pixel of the synthetic camera.
constexpr double kPixelSize = 0.1;

using V4 = std::array<double, 4>;
using Matrix = std::array<float, 16>;

// Matrices are row-major (motionOf reads row r from m[r * 4]), and this identity is the default
// value expected for viewProjMatrix.
Matrix identity()
{
    Matrix m = {};
    m[0] = m[5] = m[10] = m[15] = 1.0f;
    return m;
}

// An orthographic camera looking down z whose pixel (x, y) centre sees the
// world point ((x + 0.5) * kPixelSize + ox, (y + 0.5) * kPixelSize, z).
Matrix orthoCamera(uint32_t width, uint32_t height, double ox)
{
    // Worked example with width 8: sx = 2 / 0.8 = 2.5, and pixel 0 sees world x 0.05, so clip x =
    // 0.125 - 1 = -0.875 and screen x = 0.0625 = 0.5 / 8. Rows three and four copy z and give w =
    // 1, so the projection stays orthographic.
    const double sx = 2.0 / (kPixelSize * width), sy = 2.0 / (kPixelSize * height);
    return {float(sx), 0, 0, float(-sx * ox - 1), 0, float(-sy), 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
}

double dot3(const V4& a, const V4& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

double length3(const V4& a)
{
    return std::sqrt(dot3(a, a));
}

V4 sub(const V4& a, const V4& b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2], a[3] - b[3]};
}

V4 mix(const V4& a, const V4& b, double t)
{
    V4 r;
    for (int c = 0; c < 4; ++c)
        r[c] = a[c] + (b[c] - a[c]) * t;
    return r;
}

double luminance(const V4& c)
{
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
}

// Screen-space motion of a world position: previous minus current screen
// position, zero for the zero position.
std::array<double, 2> motionOf(const V4& position, const Matrix& previous, const Matrix& current)
{
    // Dividing by max(w, 1) leaves positions with w <= 1 (w = 0 included) unchanged, while w = 2
    // halves them. The zero test runs after that division, so an all-zero pixel means no surface
    // and gets no motion.
    const double d = std::max(position[3], 1.0);
    const V4 p = {position[0] / d, position[1] / d, position[2] / d, 1.0};
    if (p[0] == 0 && p[1] == 0 && p[2] == 0)
        return {0, 0};
    auto screen = [&](const Matrix& m) {
        V4 clip;
        for (int r = 0; r < 4; ++r)
            clip[r] = m[r * 4] * p[0] + m[r * 4 + 1] * p[1] + m[r * 4 + 2] * p[2] + m[r * 4 + 3] * p[3];
        // Screen y is flipped, so row 0 lies at the top, which matches orthoCamera's negative y
        // scale.
        return std::array<double, 2>{clip[0] / clip[3] * 0.5 + 0.5, -clip[1] / clip[3] * 0.5 + 0.5};
    };
    // The result is previous minus current, so adding it to a pixel's current uv gives the uv
    // where that point was last frame. HostAccumulator::step relies on this.
    const auto a = screen(previous), b = screen(current);
    return {a[0] - b[0], a[1] - b[1]};
}

// One frame of the accumulation filter's inputs, as RGBA pixels.
struct Frame {
    // Each vector holds width * height pixels in row-major order.
    uint32_t width = 0, height = 0;
    std::vector<V4> colour, position, normal, mesh;
    Matrix camera = identity();
};

std::vector<V4> toPixels(const std::vector<float>& values)
{
    // Values past the last whole group of four are dropped.
    std::vector<V4> pixels(values.size() / 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = {values[i * 4], values[i * 4 + 1], values[i * 4 + 2], values[i * 4 + 3]};
    return pixels;
}

std::vector<float> toValues(const std::vector<V4>& pixels)
{
    std::vector<float> values;
    for (const V4& p : pixels)
        values.insert(values.end(), {float(p[0]), float(p[1]), float(p[2]), float(p[3])});
    return values;
}

// A plane at z = 5 seen by orthoCamera(ox): positions, normals (0, 0, 1),
// mesh id 3 and colour base(world column, y) plus noise of the given seed.
Frame planeFrame(uint32_t width, uint32_t height, double ox, uint32_t seed, double noise)
{
    Frame f;
    f.width = width, f.height = height;
    f.camera = orthoCamera(width, height, ox);
    // Three random values per pixel, one for each colour channel, in [-1, 1] before they are
    // scaled by noise.
    const std::vector<float> random = randomValues(size_t(width) * height * 3, seed, -1.0f, 1.0f);
    // The camera offset converted to pixels. The colour pattern depends on the world column u = x
    // + shift, so a camera moved by whole pixels sees the same base colours, shifted on screen.
    const double shift = ox / kPixelSize;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const size_t i = size_t(y) * width + x;
            const double u = x + shift;
            // Matches orthoCamera: the centre of pixel (x, y) sees exactly this point.
            f.position.push_back({(x + 0.5) * kPixelSize + ox, (y + 0.5) * kPixelSize, 5.0, 1.0});
            f.normal.push_back({0, 0, 1, 0});
            f.mesh.push_back({3, 3, 3, 1});
            f.colour.push_back({0.5 + 0.4 * std::sin(0.7 * u) + noise * random[i * 3],
                                0.5 + 0.3 * std::cos(0.5 * y + 0.2 * u) + noise * random[i * 3 + 1],
                                0.4 + 0.02 * u + noise * random[i * 3 + 2], 1.0});
        }
    return f;
}

// Host model of the accumulation filter: the motion, accumulation and swap
// passes with the history planes it keeps between frames.
class HostAccumulator {
public:
    // One entry per pixel in row-major order; variance is clamped to [0, 1000].
    struct Output {
        std::vector<V4> colour;
        std::vector<double> variance;
        std::vector<double> frames; // moments.w: consecutive consistent frames
    };

    // All five history planes start as zeros. A zero previous position fails the position test, so
    // the first frame always restarts.
    HostAccumulator(uint32_t width, uint32_t height, bool positions, bool normals)
        : m_width(width), m_height(height), m_hasPositions(positions), m_hasNormals(normals)
    {
        for (auto& plane : m_planes)
            plane.assign(size_t(width) * height, V4{0, 0, 0, 0});
    }

    Output step(const Frame& in)
    {
        // On the first step the previous matrix is the current one, which gives zero motion
        // everywhere.
        const Matrix previous = m_hasPrevious ? m_previous : in.camera;
        m_previous = in.camera, m_hasPrevious = true;
        const size_t count = size_t(m_width) * m_height;
        const std::vector<V4> zeros(count, V4{0, 0, 0, 0});
        // Missing positions or normals are replaced by zeros. With zero positions, length3(p) > 0
        // fails, so no pixel is ever consistent.
        const std::vector<V4>& position = m_hasPositions ? in.position : zeros;
        const std::vector<V4>& normal = m_hasNormals ? in.normal : zeros;
        Output out{std::vector<V4>(count), std::vector<double>(count), std::vector<double>(count)};
        std::vector<V4> moments(count);
        for (uint32_t y = 0; y < m_height; ++y)
            for (uint32_t x = 0; x < m_width; ++x) {
                const size_t i = index(x, y);
                const V4& c = in.colour[i];
                const V4& p = position[i];
                const V4 n = normalised(normal[i]);
                const auto m = motionOf(p, previous, in.camera);
                // The reprojected uv is clamped to [0, 1], then turned back into pixel coordinates
                // in which whole numbers are pixel centres. Example with width 16, x = 3 and
                // motion 2/16: uv = 5.5/16, so px = 5 and the history is read from pixel 5 alone.
                // This is computed in single precision.
                const float uvx = std::min(1.0f, std::max(0.0f, (float(x) + 0.5f) / float(m_width) + float(m[0])));
                const float uvy = std::min(1.0f, std::max(0.0f, (float(y) + 0.5f) / float(m_height) + float(m[1])));
                const float px = uvx * float(m_width) - 0.5f, py = uvy * float(m_height) - 0.5f;

                const V4 prevPosition = bilinear(m_planes[0], px, py);
                const V4 prevNormal = bilinear(m_planes[1], px, py);
                const V4 prevMesh = bilinear(m_planes[2], px, py);
                const V4 prevMoments = bilinear(m_planes[3], px, py);
                V4 kept = {0, 0, 0, 0};
                int keptCount = 0;
                // The four texels around (px, py): bit 0 of k picks the x offset and bit 1 picks
                // the y offset. A texel counts only if its stored normal passes the 45-degree test
                // and its stored mesh vector equals the current one exactly.
                for (int k = 0; k < 4; ++k) {
                    const size_t t = clampedIndex(int(std::floor(px)) + (k & 1), int(std::floor(py)) + (k >> 1));
                    if (normalOk(m_planes[1][t], n) && m_planes[2][t] == in.mesh[i]) {
                        for (int ch = 0; ch < 4; ++ch)
                            kept[ch] += m_planes[4][t][ch];
                        ++keptCount;
                    }
                }
                // If all four taps match, the history colour is bilinear. If only some match, it
                // is the plain mean of those taps. If none match, it is the current colour, so the
                // blend leaves c unchanged.
                V4 prevColour = c;
                if (keptCount == 4) {
                    prevColour = bilinear(m_planes[4], px, py);
                } else if (keptCount > 0) {
                    for (int ch = 0; ch < 4; ++ch)
                        prevColour[ch] = kept[ch] / keptCount;
                }

                // Sobel gradient of the positions, edges clamped.
                V4 g;
                // Worked example on the plane, where neighbours are 0.1 apart: for an interior
                // pixel the x channel gives dx = 4(x0 - 0.1) - 4(x0 + 0.1) = -0.8 and dy = 0, and
                // the y channel mirrors this. So g = (0.8, 0.8, 0, 0) with length about 1.13. At a
                // clamped border the matching term halves to 0.4.
                for (int ch = 0; ch < 4; ++ch) {
                    auto at = [&](int dx, int dy) { return position[clampedIndex(int(x) + dx, int(y) + dy)][ch]; };
                    const double dx = (at(-1, -1) + 2 * at(-1, 0) + at(-1, 1)) - (at(1, -1) + 2 * at(1, 0) + at(1, 1));
                    const double dy = (at(-1, -1) + 2 * at(0, -1) + at(1, -1)) - (at(-1, 1) + 2 * at(0, 1) + at(1, 1));
                    g[ch] = std::fabs(dx) + std::fabs(dy);
                }
                // Both positions must be non-zero, and the reprojected history position must lie
                // closer than the local gradient length. Moving z by 2 on the plane exceeds 1.13,
                // so that fails.
                const bool positionOk = length3(sub(p, prevPosition)) < length3(g) && length3(p) > 0 &&
                                        length3(prevPosition) > 0;
                const bool consistent = positionOk && prevMesh == in.mesh[i] && normalOk(prevNormal, n);

                const double lum = luminance(c);
                // The moments are: [0] a running mean of luminance; [1] a running mean of the
                // squared deviation from the previous mean; [2] carried over unchanged; [3] the
                // count of consecutive consistent frames. A restart sets the count to 1 and the
                // second moment to 0.
                if (consistent) {
                    const double deviation = lum - prevMoments[0];
                    moments[i] = {prevMoments[0] + (lum - prevMoments[0]) * kFrameAlpha,
                                  prevMoments[1] + (deviation * deviation - prevMoments[1]) * kFrameAlpha,
                                  prevMoments[2], prevMoments[3] + 1};
                    out.colour[i] = mix(prevColour, c, kFrameAlpha);
                } else {
                    moments[i] = {lum, 0, 0, 1};
                    out.colour[i] = c;
                }
                // Temporal variance is used only from the fifth consistent frame on (count > 4).
                // Before that a spatial estimate from the current frame is used.
                const double variance = moments[i][3] > 4 ? moments[i][1] : spatialVariance(in, position, normal, x, y);
                out.variance[i] = std::min(1000.0, std::max(0.0, variance));
                out.frames[i] = moments[i][3];
            }
        // The history planes are rewritten only after every pixel has been computed. Every sample
        // in the loop above therefore reads the previous frame; writing inside the loop would let
        // later pixels read this frame's values.
        for (size_t i = 0; i < count; ++i) {
            const V4 n = normalised(normal[i]);
            m_planes[0][i] = position[i];
            // The normal plane stores the unit xyz with the original w, which is what the next
            // frame's normalOk and bilinear read.
            m_planes[1][i] = {n[0], n[1], n[2], normal[i][3]};
            m_planes[2][i] = in.mesh[i];
            m_planes[3][i] = moments[i];
            m_planes[4][i] = out.colour[i];
        }
        return out;
    }

private:
    size_t index(uint32_t x, uint32_t y) const { return size_t(y) * m_width + x; }
    // Coordinates outside the image are clamped to the nearest edge pixel, for reprojection taps,
    // Sobel taps and the spatial window alike.
    size_t clampedIndex(int x, int y) const
    {
        return index(uint32_t(std::min(std::max(x, 0), int(m_width) - 1)),
                     uint32_t(std::min(std::max(y, 0), int(m_height) - 1)));
    }
    // fx and fy lie in [0, 1). When px and py are whole numbers the result is exactly the pixel at
    // (px, py), with no blending.
    V4 bilinear(const std::vector<V4>& plane, float px, float py) const
    {
        const int x0 = int(std::floor(px)), y0 = int(std::floor(py));
        const double fx = px - std::floor(px), fy = py - std::floor(py);
        return mix(mix(plane[clampedIndex(x0, y0)], plane[clampedIndex(x0 + 1, y0)], fx),
                   mix(plane[clampedIndex(x0, y0 + 1)], plane[clampedIndex(x0 + 1, y0 + 1)], fx), fy);
    }
    // A zero normal stays zero. Its dot product is 0, so it fails normalOk whenever normals are
    // used.
    static V4 normalised(const V4& n)
    {
        const double l = length3(n);
        return l > 0 ? V4{n[0] / l, n[1] / l, n[2] / l, 0} : V4{0, 0, 0, 0};
    }
    // Accepts turns of less than 45 degrees (cos about 0.707). The 60-degree case gives 0.5 and
    // fails. Without normals, every normal is accepted.
    bool normalOk(const V4& previous, const V4& n) const
    {
        return !m_hasNormals || dot3(previous, n) > std::cos(M_PI / 4);
    }
    // Gaussian with sigma 0.1. Neighbours one pixel apart on the plane are 0.1 apart, so their
    // weight is exp(-0.5), about 0.607.
    static double gauss(double d) { return std::exp(-0.5 * (d / 0.1) * (d / 0.1)); }
    static V4 perW(const V4& v)
    {
        // The same w rule as motionOf: dividing by max(1, w) leaves w <= 1 alone.
        const double d = std::max(1.0, v[3]);
        return {v[0] / d, v[1] / d, v[2] / d, v[3] / d};
    }
    // Computes a weighted 7x7 variance around (x, y). Each tap's weight is the product of position
    // and normal similarity; the code takes the weighted mean per channel, then the weighted mean
    // squared deviation, and returns the luminance of those per-channel variances. The centre tap
    // always weighs 1.
    double spatialVariance(const Frame& in, const std::vector<V4>& position, const std::vector<V4>& normal,
                           uint32_t x, uint32_t y) const
    {
        const V4 p0 = perW(position[index(x, y)]), n0 = perW(normal[index(x, y)]);
        double weights = 0;
        V4 sum = {0, 0, 0, 0}, deviations = {0, 0, 0, 0};
        std::vector<std::pair<double, V4>> taps;
        for (int j = -3; j <= 3; ++j)
            for (int i = -3; i <= 3; ++i) {
                const size_t t = clampedIndex(int(x) + i, int(y) + j);
                const double w = gauss(length3(sub(perW(position[t]), p0))) * gauss(length3(sub(perW(normal[t]), n0)));
                const V4 c = perW(in.colour[t]);
                weights += w;
                for (int ch = 0; ch < 4; ++ch)
                    sum[ch] += w * c[ch];
                taps.emplace_back(w, c);
            }
        for (const auto& tap : taps)
            for (int ch = 0; ch < 4; ++ch) {
                // The 1e-5 added to the weights slightly shrinks the mean and the variance; the
                // device result is expected to match within the tolerance in checkFrame.
                const double d = tap.second[ch] - sum[ch] / (weights + 1e-5);
                deviations[ch] += tap.first * d * d;
            }
        for (double& d : deviations)
            d /= weights + 1e-5;
        return luminance(deviations);
    }

    uint32_t m_width, m_height;
    bool m_hasPositions, m_hasNormals;
    // Planes in order: 0 positions, 1 normals, 2 mesh ids, 3 luminance moments, 4 accumulated
    // colour. Each covers the whole image.
    std::vector<V4> m_planes[5];
    // Holds the matrix of the previous step, which becomes the previous camera of the next step.
    Matrix m_previous = {};
    bool m_hasPrevious = false;
};

// The tolerance is absolute below magnitude 1 and relative above it: with eps 1e-4, an expected 3
// allows 3e-4. A failed ASSERT returns from this helper only, so callers check HasFatalFailure.
void expectPixelsNear(const std::vector<V4>& actual, const std::vector<V4>& expected, double eps,
                      const std::string& what, uint32_t width, const std::function<bool(uint32_t)>& checkColumn)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i) {
        // Pixels in columns that checkColumn rejects are skipped entirely.
        if (!checkColumn(uint32_t(i % width)))
            continue;
        for (int c = 0; c < 4; ++c)
            ASSERT_NEAR(actual[i][c], expected[i][c], eps * std::max(1.0, std::fabs(expected[i][c])))
                << what << ", pixel " << i % width << "," << i / width << " channel " << c;
    }
}

bool everyColumn(uint32_t)
{
    return true;
}

class TemporalFilters : public FilterRunTest {
protected:
    // Overwrites the pixels of a float image.
    void upload(kel_image image, const std::vector<float>& values)
    {
        // Copies values.size() floats, so callers must pass exactly one value per channel of every
        // pixel of the image.
        void* mapped = nullptr;
        ASSERT_EQ(kelImageMap(image, KEL_MAP_WRITE, &mapped), KEL_SUCCESS);
        std::memcpy(mapped, values.data(), values.size() * sizeof(float));
        ASSERT_EQ(kelImageUnmap(image, mapped), KEL_SUCCESS);
    }

    // An accumulation filter attached to float RGBA images of one size; the
    // auxiliary images are bound when asked for.
    struct Accumulation {
        // The filter handle and every image are created through the fixture's filter() and image()
        // helpers.
        kel_image_filter filter = nullptr;
        kel_image colour = nullptr, out = nullptr, position = nullptr, normal = nullptr, mesh = nullptr,
                  variance = nullptr;
        uint32_t width = 0, height = 0;
        // Mesh ids: one component (an id) or four (an id vector).
        uint32_t meshComponents = 1;
    };

    // Passing an existing filter reuses it, together with the history it keeps; new images of the
    // given size are created and bound each time. The mesh image has meshComponents channels.
    Accumulation accumulation(uint32_t width, uint32_t height, bool auxiliary, kel_image_filter existing = nullptr,
                              uint32_t meshComponents = 1)
    {
        Accumulation a;
        a.width = width, a.height = height, a.meshComponents = meshComponents;
        // Only a newly created filter has no history; a reused one keeps the history between
        // executions.
        a.filter = existing ? existing : filter(TEMPORAL_ACCUMULATION);
        a.colour = image(width, height, 4, F32);
        a.out = image(width, height, 4, F32);
        if (auxiliary) {
            a.position = image(width, height, 4, F32);
            a.normal = image(width, height, 4, F32);
            // The mesh image has meshComponents channels: 1 for a plain id, 4 for an id vector.
            a.mesh = image(width, height, meshComponents, F32);
            a.variance = image(width, height, 4, F32);
            EXPECT_EQ(kelImageFilterSetParameterImage(a.filter, "positionsImg", a.position), KEL_SUCCESS);
            EXPECT_EQ(kelImageFilterSetParameterImage(a.filter, "normalsImg", a.normal), KEL_SUCCESS);
            EXPECT_EQ(kelImageFilterSetParameterImage(a.filter, "meshIdsImg", a.mesh), KEL_SUCCESS);
            EXPECT_EQ(kelImageFilterSetParameterImage(a.filter, "outVarianceImg", a.variance), KEL_SUCCESS);
        }
        return a;
    }

    // Uploads a frame, runs the filter once and returns colours and variance.
    HostAccumulator::Output runFrame(const Accumulation& a, const Frame& f)
    {
        HostAccumulator::Output out;
        // The order of uploads does not matter: nothing runs until run() below.
        upload(a.colour, toValues(f.colour));
        if (a.position) {
            upload(a.position, toValues(f.position));
            upload(a.normal, toValues(f.normal));
            std::vector<float> ids = toValues(f.mesh);
            // With one component, only the first element of each mesh vector is uploaded as the
            // id.
            if (a.meshComponents == 1) {
                ids.clear();
                for (const V4& m : f.mesh)
                    ids.push_back(float(m[0]));
            }
            upload(a.mesh, ids);
        }
        // The matrix is set before every run. The tests expect the filter to treat the matrix of
        // its previous run as the previous camera.
        EXPECT_EQ(kelImageFilterSetParameter16f(a.filter, "viewProjMatrix", f.camera.data()), KEL_SUCCESS);
        run(a.filter, a.colour, a.out);
        out.colour = toPixels(readImage(a.out));
        if (a.variance) {
            const std::vector<V4> variance = toPixels(readImage(a.variance));
            for (const V4& v : variance) {
                // The device writes the scalar variance into all four channels, and channel 0 is
                // what gets compared.
                EXPECT_TRUE(v[0] == v[1] && v[0] == v[2] && v[0] == v[3]) << "variance in all four channels";
                out.variance.push_back(v[0]);
            }
        }
        return out;
    }

    // Runs a frame on the device and on the host model and compares them.
    HostAccumulator::Output checkFrame(const Accumulation& a, HostAccumulator& host, const Frame& f,
                                       const std::string& what,
                                       const std::function<bool(uint32_t)>& checkColumn = everyColumn)
    {
        // The device runs before the host model steps, and both must see the same sequence of
        // frames or their histories drift apart.
        HostAccumulator::Output device = runFrame(a, f);
        HostAccumulator::Output expected = host.step(f);
        expectPixelsNear(device.colour, expected.colour, 1e-4, what + " colour", a.width, checkColumn);
        for (size_t i = 0; i < device.variance.size(); ++i)
            if (checkColumn(uint32_t(i % a.width))) {
                // The variance tolerance is 2e-5 absolute plus 0.1% of the expected value.
                EXPECT_NEAR(device.variance[i], expected.variance[i], 2e-5 + 1e-3 * expected.variance[i])
                    << what << " variance, pixel " << i % a.width << "," << i / a.width;
            }
        // runFrame fills no frame counts, so the model's counts are copied in; assertions on
        // frames therefore check the model's consistency decisions.
        device.frames = expected.frames;
        return device;
    }
};

// Inspects the declared parameters and passes through the internal Filter object behind the
// handle. The motion filter has one matrix parameter with an identity default and empty
// descriptions. The accumulation filter has four described image parameters that default to null,
// then the matrix, and three passes in a fixed order.
TEST_F(TemporalFilters, ParametersAreDeclaredWithTheirDefaults)
{
    const Matrix unit = identity();
    auto* motion = reinterpret_cast<kel::Filter*>(filter(MOTION_BUFFER));
    ASSERT_EQ(motion->parameterCount(), 1u);
    EXPECT_EQ(motion->parameterAt(0)->name(), "viewProjMatrix");
    EXPECT_EQ(motion->parameterAt(0)->get<kel::Float16>(), unit);
    EXPECT_STREQ(motion->parameterAt(0)->description(), "");
    EXPECT_STREQ(motion->description(), "");

    auto* accumulation = reinterpret_cast<kel::Filter*>(filter(TEMPORAL_ACCUMULATION));
    const char* names[] = {"positionsImg", "normalsImg", "meshIdsImg", "outVarianceImg", "viewProjMatrix"};
    ASSERT_EQ(accumulation->parameterCount(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        const kel::FilterParameter* p = accumulation->parameterAt(i);
        EXPECT_EQ(p->name(), names[i]);
        EXPECT_EQ(p->type(), i < 4 ? kel::TYPE_IMAGE : kel::TYPE_FLOAT16) << names[i];
        EXPECT_GT(std::strlen(p->description()), 0u) << names[i];
    }
    EXPECT_EQ(accumulation->parameterAt(4)->get<kel::Float16>(), unit);
    EXPECT_EQ(accumulation->parameterAt(0)->getObject(), nullptr);
    const char* kernels[] = {"GenerateMotionBuffer", "TemporalAccumulation", "SwapOutToIn"};
    ASSERT_EQ(accumulation->passes().size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_STREQ(accumulation->passes()[i]->kernelName(), kernels[i]);
}

// Runs the motion filter over random positions with a sequence of matrix pairs, then over a plane
// seen by a camera that moves.
TEST_F(TemporalFilters, MotionVectorsFollowThePreviousAndCurrentMatrices)
{
    // Random positions in front of the cameras (some with w > 1, which
    // divides them), a few zero positions.
    std::vector<float> values = randomValues(size_t(kWidth) * kHeight * 4, 21, -1.0f, 1.0f);
    // In each pixel, z is mapped to [1, 5]. Every fifth pixel gets w = 2, and every seventh pixel
    // starting at index 3 is zeroed. Some pixels, such as index 10, fall in both groups and end up
    // zero.
    for (size_t i = 0; i < values.size(); i += 4) {
        values[i + 2] = 3.0f + 2.0f * values[i + 2];
        values[i + 3] = (i / 4) % 5 == 0 ? 2.0f : 1.0f;
        if ((i / 4) % 7 == 3)
            values[i] = values[i + 1] = values[i + 2] = values[i + 3] = 0.0f;
    }
    const std::vector<V4> positions = toPixels(values);
    kel_image in = image(4, F32, values), out = image(4, F32);
    kel_image_filter f = filter(MOTION_BUFFER);
    // Two arbitrary perspective-like matrices. Their last row copies z into w, so the clip w stays
    // positive for z in [1, 5].
    const Matrix a = {1.2f, 0, 0.1f, 0.3f, 0, 1.5f, -0.05f, -0.2f, 0, 0, 1.01f, -0.1f, 0, 0, 1, 0.05f};
    const Matrix b = {1.1f, 0.05f, 0.12f, 0, -0.04f, 1.45f, 0, 0.1f, 0, 0, 1.02f, -0.12f, 0, 0, 1, 0};

    // (matrix set before the run, previous matrix of the expected motion)
    const struct {
        const char* what;
        const Matrix* current;
        const Matrix* previous;
    } runs[] = {
        {"first run: the current matrix is also the previous one", &a, &a},
        {"static camera", &a, &a},
        {"camera change", &b, &a},
        {"camera change back", &a, &b},
        {"static again", &a, &a},
    };
    // Each run compares against the matrix of the run before it, so the expectations depend on
    // this exact order.
    for (const auto& r : runs) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(kelImageFilterSetParameter16f(f, "viewProjMatrix", r.current->data()), KEL_SUCCESS);
        run(f, in, out);
        const std::vector<V4> motion = toPixels(readImage(out));
        for (size_t i = 0; i < motion.size(); ++i) {
            const auto expected = motionOf(positions[i], *r.previous, *r.current);
            ASSERT_NEAR(motion[i][0], expected[0], 2e-5 * std::max(1.0, std::fabs(expected[0]))) << "pixel " << i;
            ASSERT_NEAR(motion[i][1], expected[1], 2e-5 * std::max(1.0, std::fabs(expected[1]))) << "pixel " << i;
            // The motion output's third channel is always 0 and its fourth always 1.
            ASSERT_EQ(motion[i][2], 0.0) << "pixel " << i;
            ASSERT_EQ(motion[i][3], 1.0) << "pixel " << i;
            // Equal matrices, or a zero position, must give exactly 0 motion, not just a value
            // close to 0.
            if (r.previous == r.current || (i % 7 == 3)) {
                ASSERT_EQ(motion[i][0], 0.0) << "no motion without a change or a position, pixel " << i;
            }
        }
    }

    // A camera moved by three pixels to the right: every point of the plane
    // it looks at moves three pixels to the left on screen.
    const Frame before = planeFrame(kWidth, kHeight, 0.0, 1, 0.0);
    kel_image plane = image(4, F32, toValues(before.position));
    const Matrix o1 = orthoCamera(kWidth, kHeight, 0.0), o2 = orthoCamera(kWidth, kHeight, 3 * kPixelSize);
    // Sets the first camera, then the second camera moved by 0.3 world units (three pixels).
    // Previous screen x is (x + 0.5)/W and current screen x is (x + 0.5 - 3)/W, so every motion is
    // 3/W.
    ASSERT_EQ(kelImageFilterSetParameter16f(f, "viewProjMatrix", o1.data()), KEL_SUCCESS);
    run(f, plane, out);
    ASSERT_EQ(kelImageFilterSetParameter16f(f, "viewProjMatrix", o2.data()), KEL_SUCCESS);
    run(f, plane, out);
    for (const V4& m : toPixels(readImage(out))) {
        ASSERT_NEAR(m[0], 3.0 / kWidth, 1e-5);
        ASSERT_NEAR(m[1], 0.0, 1e-5);
    }
}

// Eight noisy frames (seeds 101 to 108, noise 0.2) of a static plane. Each must stay consistent,
// so every pixel's count equals the frame number. The first output must equal its input, because
// the zeroed history fails the position test.
TEST_F(TemporalFilters, StaticSceneAccumulatesTowardsTheMeanOfTheFrames)
{
    Accumulation a = accumulation(kWidth, kHeight, true);
    HostAccumulator host(kWidth, kHeight, true, true);
    const Frame clean = planeFrame(kWidth, kHeight, 0.0, 0, 0.0);
    constexpr int kFrames = 8;
    HostAccumulator::Output last;
    Frame noisy;
    for (int k = 1; k <= kFrames; ++k) {
        noisy = planeFrame(kWidth, kHeight, 0.0, uint32_t(100 + k), 0.2);
        last = checkFrame(a, host, noisy, "frame " + std::to_string(k));
        ASSERT_FALSE(HasFatalFailure());
        for (double frames : last.frames)
            ASSERT_EQ(frames, double(k)) << "every pixel keeps accumulating";
        if (k == 1)
            expectPixelsNear(last.colour, noisy.colour, 1e-6, "first frame is the input", kWidth, everyColumn);
    }
    // After eight frames the result is much closer to the noise-free colours
    // than one frame is.
    double frameError = 0, accumulatedError = 0;
    // Sums absolute error over RGB only, comparing the last noisy frame and the accumulated result
    // with the noise-free plane.
    for (size_t i = 0; i < clean.colour.size(); ++i)
        for (int c = 0; c < 3; ++c) {
            frameError += std::fabs(noisy.colour[i][c] - clean.colour[i][c]);
            accumulatedError += std::fabs(last.colour[i][c] - clean.colour[i][c]);
        }
    EXPECT_LT(accumulatedError, 0.6 * frameError);
}

// The camera moves 2 pixels further right each frame and the colours follow world columns, so the
// history is reprojected by 2 pixels. Only frame 2 is checked by hand: its history is frame 1's
// output, which equals frame 1's input.
TEST_F(TemporalFilters, CameraMoveReprojectsTheHistory)
{
    Accumulation a = accumulation(kWidth, kHeight, true);
    HostAccumulator host(kWidth, kHeight, true, true);
    constexpr int kShift = 2;
    Frame previous;
    for (int k = 0; k < 4; ++k) {
        const Frame f = planeFrame(kWidth, kHeight, k * kShift * kPixelSize, uint32_t(200 + k), 0.1);
        const HostAccumulator::Output out = checkFrame(a, host, f, "frame " + std::to_string(k + 1));
        ASSERT_FALSE(HasFatalFailure());
        if (k == 1) {
            // The history of pixel x is the first frame's pixel x + kShift.
            for (uint32_t y = 0; y < kHeight; ++y)
                for (uint32_t x = 0; x + kShift < kWidth; ++x) {
                    const size_t i = size_t(y) * kWidth + x;
                    const V4 expected = mix(previous.colour[i + kShift], f.colour[i], kFrameAlpha);
                    for (int c = 0; c < 4; ++c)
                        ASSERT_NEAR(out.colour[i][c], expected[c], 1e-4) << "pixel " << x << "," << y;
                }
        }
        previous = f;
    }
}

TEST_F(TemporalFilters, HistoryRestartsWherePixelsStopMatching)
{
    // The left half of the third frame is changed; the right half must continue its history.
    const uint32_t half = kWidth / 2;
    // Applied to the left half of the third frame.
    const struct {
        const char* what;
        std::function<void(Frame&, size_t)> change;
    } cases[] = {
        {"another mesh", [](Frame& f, size_t i) { f.mesh[i] = {7, 7, 7, 1}; }},
        {"normal turned by 60 degrees",
         [](Frame& f, size_t i) { f.normal[i] = {std::sin(M_PI / 3), 0, std::cos(M_PI / 3), 0}; }},
        {"surface moved further than its position gradient", [](Frame& f, size_t i) { f.position[i][2] += 2.0; }},
    };
    // Each case gets a new filter and model, so no history carries over from the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Accumulation a = accumulation(kWidth, kHeight, true);
        HostAccumulator host(kWidth, kHeight, true, true);
        for (int k = 0; k < 2; ++k) {
            // Two unchanged frames with seeds 300 and 301, so every pixel reaches a count of 2.
            checkFrame(a, host, planeFrame(kWidth, kHeight, 0.0, uint32_t(300 + k), 0.1), "frame");
            ASSERT_FALSE(HasFatalFailure());
        }
        Frame changed = planeFrame(kWidth, kHeight, 0.0, 302, 0.1);
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < half; ++x)
                c.change(changed, size_t(y) * kWidth + x);
        // Taps across the boundary depend on the last bit of the sampling
        // position; the columns next to it are left out.
        auto awayFromBoundary = [&](uint32_t x) { return x + 1 < half || x > half; };
        // Columns half - 1 and half are skipped both in the comparison and in the checks below.
        const HostAccumulator::Output out = checkFrame(a, host, changed, "changed frame", awayFromBoundary);
        ASSERT_FALSE(HasFatalFailure());
        for (uint32_t y = 0; y < kHeight; ++y)
            for (uint32_t x = 0; x < kWidth; ++x) {
                if (!awayFromBoundary(x))
                    continue;
                const size_t i = size_t(y) * kWidth + x;
                // Changed pixels restart at a count of 1; unchanged ones reach 3.
                EXPECT_EQ(out.frames[i], x < half ? 1.0 : 3.0) << "pixel " << x << "," << y;
                if (x < half) {
                    for (int ch = 0; ch < 4; ++ch)
                        ASSERT_NEAR(out.colour[i][ch], changed.colour[i][ch], 1e-6) << "restarted pixel " << x;
                }
            }
    }
}

// Without auxiliary images, the model also runs without positions and normals. No variance image
// is bound, so only colours are compared.
TEST_F(TemporalFilters, WithoutPositionsEveryFrameStartsAfresh)
{
    // No positions, normals, mesh ids or variance image: the position test
    // fails everywhere and the output is always the current frame.
    Accumulation a = accumulation(kWidth, kHeight, false);
    HostAccumulator host(kWidth, kHeight, false, false);
    for (int k = 0; k < 3; ++k) {
        const Frame f = planeFrame(kWidth, kHeight, 0.0, uint32_t(400 + k), 0.2);
        const HostAccumulator::Output out = checkFrame(a, host, f, "frame " + std::to_string(k + 1));
        ASSERT_FALSE(HasFatalFailure());
        expectPixelsNear(out.colour, f.colour, 1e-6, "output is the input", kWidth, everyColumn);
    }
}

// The mesh vector is (0, 0, 1, 0) and is uploaded with four components, so the old normal plane
// would read back as matching mesh ids.
TEST_F(TemporalFilters, HistoryIsKeptAcrossExecutionsAndDiscardedWhenTheSizeChanges)
{
    // Half the rows, same width and camera. The history buffer keeps its
    // size, and with these inputs the old planes read with the new layout
    // would pass every consistency test: the first rows of old positions are
    // the new positions, old positions as normals face the camera, and the
    // old normals (0, 0, 1, 0) equal the mesh id vector (0, 0, 1, 0). Only
    // discarding the history on a size change gives the fresh start.
    constexpr uint32_t kSmallHeight = kHeight / 2;
    const Matrix camera = orthoCamera(kWidth, kHeight, 0.0);
    // All frames share the full-height camera, so the small frames' positions are the same world
    // points as the first rows of the large ones.
    auto frame = [&](uint32_t height, uint32_t seed) {
        Frame f = planeFrame(kWidth, height, 0.0, seed, 0.2);
        f.camera = camera;
        for (V4& m : f.mesh)
            m = {0, 0, 1, 0};
        return f;
    };
    // A four-component mesh image makes the filter store whole id vectors.
    Accumulation a = accumulation(kWidth, kHeight, true, nullptr, 4);
    auto* object = reinterpret_cast<kel::Filter*>(a.filter);
    HostAccumulator host(kWidth, kHeight, true, true);
    for (int k = 0; k < 3; ++k) {
        // Seeds 500 to 502. The counts 1, 2 and 3 show that the history lasts from one execution
        // to the next.
        const HostAccumulator::Output out = checkFrame(a, host, frame(kHeight, uint32_t(500 + k)), "large frame");
        ASSERT_FALSE(HasFatalFailure());
        for (double frames : out.frames)
            ASSERT_EQ(frames, double(k + 1)) << "state kept across executions";
    }
    // 7 planes x 4 channels x 4 bytes = 112 bytes per pixel.
    const uint64_t historyBytes = uint64_t(kWidth) * kHeight * 112;
    EXPECT_EQ(object->privateBuffer(0)->size, historyBytes) << "seven RGBA float planes";

    // The same filter is reused with half-height images, while a new host model starts with no
    // history.
    Accumulation small = accumulation(kWidth, kSmallHeight, true, a.filter, 4);
    HostAccumulator smallHost(kWidth, kSmallHeight, true, true);
    for (int k = 0; k < 2; ++k) {
        const Frame f = frame(kSmallHeight, uint32_t(600 + k));
        const HostAccumulator::Output out = checkFrame(small, smallHost, f, "small frame " + std::to_string(k + 1));
        ASSERT_FALSE(HasFatalFailure());
        for (double frames : out.frames)
            ASSERT_EQ(frames, double(k + 1));
        // Only the first small frame must equal its input. The second continues the new history,
        // with count 2.
        if (k == 0)
            expectPixelsNear(out.colour, f.colour, 1e-6, "fresh start", kWidth, everyColumn);
    }
    EXPECT_EQ(object->privateBuffer(0)->size, historyBytes) << "the history buffer does not shrink";
}

// An accumulation filter whose output is its colour input is refused when attached, while the
// motion filter accepts the same image for both. A normals image narrower than the output is
// accepted when bound and attached, but refused when executed.
TEST_F(TemporalFilters, UnsafeBindingsAreRefused)
{
    Accumulation a = accumulation(kWidth, kHeight, true);
    EXPECT_EQ(kelCommandQueueAttachImageFilter(queue, a.filter, a.colour, a.colour), KEL_ERROR_INVALID_IMAGE)
        << "the motion pass would overwrite the colours before they are read";
    kel_image motionIo = image(4, F32);
    kel_image_filter motion = filter(MOTION_BUFFER);
    EXPECT_EQ(kelCommandQueueAttachImageFilter(queue, motion, motionIo, motionIo), KEL_SUCCESS);
    EXPECT_EQ(kelCommandQueueDetachImageFilter(queue, motion), KEL_SUCCESS);

    // An auxiliary image smaller than the output would be read past its end.
    kel_image small = image(kWidth / 2, kHeight, 4, F32);
    ASSERT_EQ(kelImageFilterSetParameterImage(a.filter, "normalsImg", small), KEL_SUCCESS);
    ASSERT_EQ(kelCommandQueueAttachImageFilter(queue, a.filter, a.colour, a.out), KEL_SUCCESS);
    // captureCall returns the call's status together with the error text reported during the call.
    auto result = captureCall([&] { return kelContextExecuteCommandQueue(context, queue, nullptr, nullptr, nullptr); });
    EXPECT_EQ(result.status, KEL_ERROR_INVALID_IMAGE) << result.err;
    // The error message must name the parameter, normalsImg.
    EXPECT_NE(errorMessage(result.err).find("Image normalsImg of filter"), std::string::npos) << result.err;
    // The filter is detached so the queue has no attached filters when the test ends.
    EXPECT_EQ(kelCommandQueueDetachImageFilter(queue, a.filter), KEL_SUCCESS);
}

} // namespace
