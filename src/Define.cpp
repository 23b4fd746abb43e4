// Define texts: the compile options a pass derives from parameter values, the
// image defines of bound buffers and the generators' computed defines.
#include "Define.h"

#include "Exception.h"
#include "FilterParameter.h"
#include "FilterPass.h"
#include "Image.h"
#include "tools/Helper.h"

#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>

namespace kel {

namespace {

// Stream with the "C" locale, so numbers never get grouping or a decimal comma.
std::ostringstream numberStream()
{
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    return stream;
}

// Storage kinds that are OpenCL image objects: read and written as 4-component samplers.
bool isSamplerStorage(uint32_t kind)
{
    return kind == 1 || kind == 3 || kind == 4 || kind == 7;
}

// Gives all three defines even with no image bound: component count and type become none and the
// resolution 1x1.
std::string noImageDefines(const std::string& name)
{
    return " -D " + name + "_COMP_NUM=none -D " + name + "_COMP_TYPE=none -D " + name + "_Res=make_int2(1,1)";
}

std::string defineItem(const std::string& name, const std::string& value)
{
    return " -D " + name + "=" + value;
}

// Defines of one object of an image or image-array parameter.
std::string objectDefines(const std::string& name, const Object* object)
{
    // Example: a non-sampler image "src" of 640x480 with 3 components gives " -D
    // src_Res=make_int2(640,480) -D src_COMP_NUM=3 -D src_COMP_TYPE=" plus its component type
    // name. Sampler storage always reports 4 and "sampler", whatever the descriptor says.
    if (!object)
        return noImageDefines(name);
    if (object->kind() != KIND_IMAGE)
        return std::string(); // a filter: the fused program supplies this input
    const Image* image = static_cast<const Image*>(object);
    std::string count, type;
    if (isSamplerStorage(image->storageKind())) {
        count = "4";
        type = "sampler";
    } else {
        count = std::to_string(image->desc().num_components);
        type = componentTypeName(image->desc().type);
    }
    return " -D " + name + "_Res=make_int2(" + std::to_string(image->width()) + "," +
           std::to_string(image->height()) + ")" + defineItem(name + "_COMP_NUM", count) +
           defineItem(name + "_COMP_TYPE", type);
}

// A string as one option value: white space and line breaks (including
// backslash continuations) become empty comments, which the compiler reads as
// separators but the option parser does not split at.
std::string optionSafeText(const std::string& text)
{
    static const std::string gap = "/**/";
    std::string result;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == ' ' || c == '\t') {
            result += gap;
        } else if (c == '\\' && text.compare(i + 1, 1, "\n") == 0) {
            result += gap;
            i += 1;
        } else if (c == '\\' && text.compare(i + 1, 2, "\r\n") == 0) {
            result += gap;
            i += 2;
        } else if (c == '\r' && text.compare(i + 1, 1, "\n") == 0) {
            result += gap;
            i += 1;
        } else if (c == '\n' || c == '\r') {
            result += gap;
        } else {
            result.push_back(c);
        }
    }
    return result;
}

// Indexed directly by a parameter type below TYPE_IMAGE, so the order here must follow that type
// numbering.
const char* const kKernelTypeNames[] = {"float", "float2", "float3", "float4",  "float8", "float16",
                                        "uint",  "uint2",  "uint3",  "uint4",   "uint8",  "uint16",
                                        "int",   "int2",   "int3",   "int4",    "int8",   "int16"};

} // namespace

std::string Define::getOptions() const
{
    // A define with no source adds nothing to the options.
    if (!m_source)
        return std::string();
    const FilterParameterValue& value = m_source->value();
    switch (typeOf(value)) {
    case TYPE_FLOAT: {
        // Default stream precision is six significant digits, so 0.5 prints "0.5" and 1e-7 prints
        // "1e-07".
        std::ostringstream stream = numberStream();
        stream << std::get<float>(value);
        return defineItem(m_name, stream.str());
    }
    case TYPE_UINT:
        return defineItem(m_name, std::to_string(std::get<uint32_t>(value)));
    case TYPE_IMAGE:
        return objectDefines(m_name, std::get<Object*>(value));
    case TYPE_STRING:
        return defineItem(m_name, optionSafeText(std::get<std::string>(value)));
    // Each element gets the name with its index appended, e.g. "inputs0", "inputs1", each with its
    // own three defines or none for a filter element.
    case TYPE_IMAGE_ARRAY: {
        std::string text;
        const std::vector<Object*>& objects = std::get<ImageArray>(value).objects;
        for (size_t i = 0; i < objects.size(); ++i)
            text += objectDefines(m_name + std::to_string(i), objects[i]);
        return text;
    }
    default:
        KEL_THROW(KEL_ERROR_INVALID_PARAMETER, "Unexpected define source parameter type: %u", typeOf(value));
    }
}

std::string imageDefines(const std::string& name, const FilterParameter& parameter)
{
    return objectDefines(name, parameter.getObject());
}

std::string UserDefinedFilterArgumentsDefine::getOptions() const
{
    std::string text = " -D " + m_name + "=";
    for (const FilterParameter* parameter : m_extra) {
        uint32_t type = parameter->type();
        if (type == TYPE_IMAGE)
            text += ",/**/srcBufferType(" + parameter->name() + ")";
        else if (type < TYPE_IMAGE)
            text += ",/**/const/**/" + std::string(kKernelTypeNames[type]) + "/**/" + parameter->name();
        else
            KEL_THROW_CODE(KEL_ERROR_INTERNAL_ERROR);
    }
    return text + " ";
}

std::string GaussianCoeffsGenerator::getOptions() const
{
    // get_if yields null when the value holds another alternative, so a missing parameter and a
    // wrong type both raise INVALID_PARAMETER_TYPE.
    const uint32_t* radius = m_radius ? std::get_if<uint32_t>(&m_radius->value()) : nullptr;
    const float* sigma = m_sigma ? std::get_if<float>(&m_sigma->value()) : nullptr;
    if (!radius || !sigma)
        KEL_THROW_CODE(KEL_ERROR_INVALID_PARAMETER_TYPE);
    const int64_t r = *radius;
    // Worked example: radius 1, sigma 1 gives d=2 and weights 0.606531, 1 and 0.606531, summing to
    // 2.213061. The output is " -D COEFFS={0.274068f,0.451863f,0.274068f}".
    const float d = 2.0f * *sigma * *sigma;
    std::vector<float> weights;
    // The radius is widened to 64 bits first, so 2r+1 cannot overflow for any uint radius.
    weights.reserve(size_t(2 * r + 1));
    float sum = 0.0f;
    for (int64_t i = -r; i <= r; ++i) {
        // The centre weight is exp(0) = 1; taking it as such keeps sigma 0 a
        // single tap instead of 0/0.
        float w = i == 0 ? 1.0f : std::exp(-float(i * i) / d);
        weights.push_back(w);
        sum += w;
    }
    std::ostringstream stream = numberStream();
    stream << std::fixed << std::setprecision(6) << " -D " << m_name << "={";
    for (size_t k = 0; k < weights.size(); ++k)
        stream << weights[k] / sum << (k + 1 < weights.size() ? "f," : "f}");
    return stream.str();
}

ImageParametersGenerator* ImageParametersGenerator::forPass(FilterParameter* size, int componentCount,
                                                            const FilterPass* pass, const std::string& bufferName)
{
    if (!pass)
        KEL_THROW(KEL_ERROR_INTERNAL_ERROR, "Image parameters of %s need a pass", bufferName.c_str());
    // The pass pointer is captured, not its compute type, so a later setComputeType on the pass
    // changes the type name the next build emits.
    auto* generator = new ImageParametersGenerator(
        bufferName, [size] { return size; }, [componentCount] { return componentCount; },
        [pass] { return std::string(computeTypeName(pass->computeType())); });
    // The size is the source, so a size change rebuilds the pass.
    generator->m_source = size;
    return generator;
}

std::string ImageParametersGenerator::getOptions() const
{
    // An empty std::function cannot be called, so each of the three is checked and named in the
    // message.
    if (!m_size || !m_count || !m_type)
        KEL_THROW(KEL_ERROR_INTERNAL_ERROR, "Image parameters generator %s is missing its %s function",
                  m_name.c_str(), !m_size ? "size" : !m_count ? "component count" : "component type");
    const FilterParameter* size = m_size();
    if (!size)
        KEL_THROW(KEL_ERROR_INTERNAL_ERROR, "Image parameters generator %s has no size parameter", m_name.c_str());
    const Uint2& extent = size->getUint2();
    // Example: size 320x240 and count 4 for "tmp" gives " -D tmp_Res=make_int2(320,240) -D
    // tmp_COMP_NUM=4 -D tmp_COMP_TYPE=" plus the pass's compute type name.
    return " -D " + m_name + "_Res=make_int2(" + std::to_string(extent[0]) + "," + std::to_string(extent[1]) + ")" +
           defineItem(m_name + "_COMP_NUM", std::to_string(m_count())) + defineItem(m_name + "_COMP_TYPE", m_type());
}

} // namespace kel
