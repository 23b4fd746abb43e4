// Kernel argument bindings and their binding rules.
#include "InternalParameter.h"

#include "Filter.h"
#include "Image.h"
#include "device/Launcher.h"
#include "device/Texture.h"
#include "tools/Helper.h"

#include <cmath>

namespace kel {

namespace {

// No argument index is passed, so the order of the bind calls decides which kernel argument
// receives each value.
void setArg(nexo::Launcher& launcher, const void* data, size_t size)
{
    launcher.setArg(data, size);
}

template <typename T>
void setValue(nexo::Launcher& launcher, const T& value, size_t size = sizeof(T))
{
    setArg(launcher, &value, size);
}

template <typename T>
void setEach(nexo::Launcher& launcher, const std::vector<T>& values)
{
    // Each element is a separate argument, so a three-element float array fills three kernel
    // arguments.
    for (const T& value : values)
        setValue(launcher, value);
}

} // namespace

void bindImageObject(nexo::Launcher& launcher, Object* object)
{
    if (!object) {
        // A null image binds a four-byte zero placeholder, so the positions of later arguments do
        // not shift.
        setValue(launcher, int32_t(0));
        return;
    }
    if (object->kind() == KIND_FILTER) {
        FilterPass* first = static_cast<Filter*>(object)->firstPass();
        if (!first)
            KEL_THROW(KEL_ERROR_INVALID_FILTER, "Filter 0x%llx has no pass to feed another filter", address(object));
        // A feeding filter contributes its first pass's arguments without that pass's destination.
        // This matches the argument list buildKernelCode produces when it inlines the producer.
        first->bindArguments(launcher, true);
        return;
    }
    Image* image = static_cast<Image*>(object);
    if (image->texture()) {
        nexo::TextureArgument argument = {image->texture(), 0};
        launcher.setTextures(&argument, 1);
        return;
    }
    // An image with no buffer, or with a null buffer, throws instead of binding nothing.
    if (!image->buffer() || image->buffer()->isNull())
        KEL_THROW(KEL_ERROR_OUT_OF_VIDEO_MEMORY, "Image 0x%llx has no device memory", address(image));
    const kel_image_desc& desc = image->desc();
    nexo::BufferArgument argument = {image->buffer(), pixelFormat(desc.type, desc.num_components)};
    launcher.setBuffers(&argument, 1);
}

void bindParameterValue(nexo::Launcher& launcher, const FilterParameter& parameter)
{
    // A parameter whose value is not of its declared type throws before anything is bound.
    if (!parameter.holdsOwnType())
        throwParameterMismatch();
    const FilterParameterValue& value = parameter.value();
    switch (parameter.type()) {
    case TYPE_FLOAT3: {
        // An OpenCL float3 argument occupies 16 bytes.
        Float4 padded = {0, 0, 0, 0};
        const Float3& v = std::get<Float3>(value);
        std::copy(v.begin(), v.end(), padded.begin());
        setValue(launcher, padded);
        break;
    }
    // These types have no kernel-argument form here and always throw.
    case TYPE_UINT3:
    case TYPE_INT3:
    case TYPE_STRING:
        KEL_THROW(KEL_ERROR_INTERNAL_ERROR, "Unexpected parameter type: %u", parameter.type());
    case TYPE_IMAGE:
        bindImageObject(launcher, std::get<Object*>(value));
        break;
    case TYPE_FLOAT_ARRAY: setEach(launcher, std::get<FloatArray>(value).values); break;
    case TYPE_UINT_ARRAY: setEach(launcher, std::get<UintArray>(value).values); break;
    case TYPE_INT_ARRAY: setEach(launcher, std::get<IntArray>(value).values); break;
    case TYPE_IMAGE_ARRAY:
        // Each element binds separately, and a filter element expands into its own pass arguments.
        for (Object* object : std::get<ImageArray>(value).objects)
            bindImageObject(launcher, object);
        break;
    default:
        // All remaining types are bound as the raw bytes of the variant alternative. Types outside
        // the listed scalars and vectors throw.
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, Float2> || std::is_same_v<T, Float4> ||
                              std::is_same_v<T, Float8> || std::is_same_v<T, Float16> ||
                              std::is_same_v<T, Uint2> || std::is_same_v<T, Uint4> || std::is_same_v<T, Uint8> ||
                              std::is_same_v<T, Uint16> || std::is_same_v<T, Int2> || std::is_same_v<T, Int4> ||
                              std::is_same_v<T, Int8> || std::is_same_v<T, Int16>)
                    setValue(launcher, v);
                else
                    KEL_THROW(KEL_ERROR_INTERNAL_ERROR, "Unexpected parameter type: %u", uint32_t(typeOf(value)));
            },
            value);
    }
}

InternalParameter::InternalParameter(FilterParameter* source) : m_source(source), m_kind(PARAMETER) {}

InternalParameter::InternalParameter(nexo::Buffer<char>* buffer, uint32_t format)
    : m_buffer(buffer), m_kind(BUFFER), m_format(format)
{
}

InternalParameter* InternalParameter::constant(float value)
{
    // The result is a raw pointer that the caller owns. FilterPass::addConstant hands it to a
    // unique_ptr.
    auto* binding = new InternalParameter();
    binding->m_kind = CONSTANT;
    binding->m_value.f = value;
    binding->m_valueType = TYPE_FLOAT;
    return binding;
}

InternalParameter* InternalParameter::constant(uint32_t value)
{
    auto* binding = new InternalParameter();
    binding->m_kind = CONSTANT;
    binding->m_value.u = value;
    binding->m_valueType = TYPE_UINT;
    return binding;
}

InternalParameter::InternalParameter(std::vector<FilterParameter*> inputs, std::function<float()> compute)
    : m_kind(COMPUTED), m_compute(std::move(compute))
{
    // The compute function runs once at construction, so it must already be callable with the
    // inputs' current values.
    m_value.f = m_compute();
    for (FilterParameter* input : inputs) {
        // Each input change recomputes the value. The destructor removes these callbacks because
        // they capture this.
        size_t index = input->addChangeCallback([this] { m_value.f = m_compute(); });
        m_subscriptions.emplace_back(index, input);
    }
}

InternalParameter::~InternalParameter()
{
    for (auto& subscription : m_subscriptions)
        subscription.second->removeChangeCallback(subscription.first);
}

void InternalParameter::bind(nexo::Launcher& launcher)
{
    switch (m_kind) {
    case PARAMETER:
        bindParameterValue(launcher, *m_source);
        break;
    case BUFFER:
        // A binding with a null buffer sets no argument at all.
        if (m_buffer) {
            nexo::BufferArgument argument = {m_buffer, m_format};
            launcher.setBuffers(&argument, 1);
        }
        break;
    case CONSTANT:
    case COMPUTED:
        if (m_valueType != TYPE_FLOAT && m_valueType != TYPE_UINT)
            KEL_THROW(KEL_ERROR_INTERNAL_ERROR, "Unexpected constant parameter type: %u", m_valueType);
        // The stored value is always sent through its u member, for both float and uint constants.
        setValue(launcher, m_value.u);
        break;
    default:
        KEL_THROW(KEL_ERROR_INTERNAL_ERROR, "Unexpected internal parameter type: %d", int(m_kind));
    }
}

namespace {

// Chromaticities (x, y, z) of red, green, blue and the white point per colour space.
const float kPrimaries[4][12] = {
    {0.64f, 0.33f, 0.03f, 0.3f, 0.6f, 0.1f, 0.15f, 0.06f, 0.79f, 0.3127f, 0.329f, 0.3583f},
    {0.64f, 0.33f, 0.03f, 0.21f, 0.71f, 0.08f, 0.15f, 0.06f, 0.79f, 0.3127f, 0.329f, 0.3583f},
    {0.708f, 0.292f, 0.0f, 0.17f, 0.797f, 0.033f, 0.131f, 0.046f, 0.823f, 0.3127f, 0.329f, 0.3583f},
    {0.68f, 0.32f, 0.0f, 0.265f, 0.69f, 0.045f, 0.15f, 0.06f, 0.79f, 0.3127f, 0.329f, 0.3583f},
};

using Matrix3 = std::array<double, 9>;

Matrix3 inverse(const Matrix3& m)
{
    // Cofactor expansion along the first row. A singular matrix gives a zero determinant, and
    // dividing by it below yields infinities or NaNs.
    double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                 m[2] * (m[3] * m[7] - m[4] * m[6]);
    // The adjugate, meaning the transposed cofactors, stored in row-major order.
    Matrix3 r = {
        m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
        m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
        m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3],
    };
    for (double& v : r)
        v /= det;
    return r;
}

} // namespace

std::array<float, 9> ColorSpaceConvertor::matrix(uint32_t code, bool toXyz)
{
    // Valid codes are 1 to 4, and each selects one row of kPrimaries.
    if (code < 1 || code > 4)
        KEL_THROW(KEL_ERROR_INVALID_PARAMETER, "Unexpected color space: %u", code);
    const float* p = kPrimaries[code - 1];
    // Columns are the primaries' chromaticities.
    Matrix3 P = {p[0], p[3], p[6], p[1], p[4], p[7], p[2], p[5], p[8]};
    // The white point's XYZ with Y normalised to 1, computed as (x/y, 1, z/y).
    double white[3] = {p[9] / p[10], 1.0, p[11] / p[10]};
    Matrix3 Pi = inverse(P);
    double S[3];
    // S = P⁻¹ · white gives each primary's scale, chosen so that RGB (1, 1, 1) maps exactly to the
    // white point.
    for (int i = 0; i < 3; ++i)
        S[i] = Pi[i * 3] * white[0] + Pi[i * 3 + 1] * white[1] + Pi[i * 3 + 2] * white[2];
    Matrix3 M;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            M[row * 3 + col] = P[row * 3 + col] * S[col];
    if (!toXyz)
        M = inverse(M);
    std::array<float, 9> out;
    for (int i = 0; i < 9; ++i)
        out[i] = float(M[i]);
    return out;
}

void ColorSpaceConvertor::bind(nexo::Launcher& launcher)
{
    std::array<float, 9> m = matrix(m_source->getUint(), m_toXyz);
    // Each matrix row is padded to four floats, so the argument is three float4 rows totalling 48
    // bytes.
    float rows[12] = {m[0], m[1], m[2], 0, m[3], m[4], m[5], 0, m[6], m[7], m[8], 0};
    setArg(launcher, rows, sizeof(rows));
}

void ViewProjectionSwapper::bind(nexo::Launcher& launcher)
{
    const Float16& current = m_source->get<Float16>();
    // On the first bind there is no previous value, so previous and current are sent equal.
    if (!m_hasPrevious) {
        m_previous = current;
        m_hasPrevious = true;
    }
    // The previous matrix is sent first and the current one second. The current one is then kept
    // for the next bind.
    setValue(launcher, m_previous);
    setValue(launcher, current);
    m_previous = current;
}

PrivateBufferBinding::PrivateBufferBinding(const Filter& filter, uint32_t slot, uint32_t componentCount)
    : InternalParameter(filter.privateBuffer(slot), pixelFormat(KEL_COMPONENT_TYPE_FLOAT32, componentCount)),
      m_filter(filter),
      m_slot(slot)
{
}

void PrivateBufferBinding::bind(nexo::Launcher& launcher)
{
    // The buffer is fetched again on every bind, so a private buffer the filter replaced after
    // construction is still the one bound.
    m_buffer = m_filter.privateBuffer(m_slot);
    InternalParameter::bind(launcher);
}

} // namespace kel
