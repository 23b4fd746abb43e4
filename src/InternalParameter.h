// Kernel argument bindings of a pass: a parameter's value, a device buffer, a
// constant or a computed float, plus the colour-space matrix, the
// previous/current view-projection pair and a filter's private buffer slot.
#pragma once

#include "FilterParameter.h"

#include <functional>
#include <vector>

namespace nexo {
class Launcher;
class BufferBase;
template <typename T>
class Buffer;
} // namespace nexo

namespace kel {

class InternalParameter {
public:
    enum Kind : uint32_t { PARAMETER = 0, BUFFER = 1, CONSTANT = 2, COMPUTED = 3 };

    // Kind 0: the value of `source`.
    explicit InternalParameter(FilterParameter* source);
    // Kind 1: a device buffer with its pixel format code (a null buffer binds nothing).
    InternalParameter(nexo::Buffer<char>* buffer, uint32_t format);
    // Kind 2: a constant.
    static InternalParameter* constant(float value);
    static InternalParameter* constant(uint32_t value);
    // Kind 3: a float recomputed whenever one of `inputs` changes.
    InternalParameter(std::vector<FilterParameter*> inputs, std::function<float()> compute);
    virtual ~InternalParameter();
    InternalParameter(const InternalParameter&) = delete;
    InternalParameter& operator=(const InternalParameter&) = delete;

    // Sets this binding's kernel arguments at the launcher's next indices.
    virtual void bind(nexo::Launcher& launcher);

    FilterParameter* source() const { return m_source; }
    uint32_t kind() const { return m_kind; }
    float floatValue() const { return m_value.f; }

protected:
    InternalParameter() = default;

    FilterParameter* m_source = nullptr;
    nexo::Buffer<char>* m_buffer = nullptr;
    uint32_t m_kind = PARAMETER;
    union {
        float f;
        uint32_t u;
    } m_value = {0.0f};
    uint32_t m_valueType = TYPE_FLOAT;
    uint32_t m_format = 0;
    std::function<float()> m_compute;
    std::vector<std::pair<size_t, FilterParameter*>> m_subscriptions;
};

// Binds the parameter value of one kind-0 parameter (also used for image-array elements).
void bindParameterValue(nexo::Launcher& launcher, const FilterParameter& parameter);
// Binds one image-parameter object: nothing bound as int 0, an image's memory,
// or the first pass of a feeding filter without its destination.
void bindImageObject(nexo::Launcher& launcher, Object* object);

// RGB <-> XYZ matrix of a colour space (primaries and white point), as three
// rows of four floats. `toXyz` selects the RGB-to-XYZ direction.
class ColorSpaceConvertor : public InternalParameter {
public:
    ColorSpaceConvertor(FilterParameter* colorSpace, bool toXyz) : InternalParameter(colorSpace), m_toXyz(toXyz) {}
    void bind(nexo::Launcher& launcher) override;
    // The 3x3 matrix of colour space `code` (1-based) in row-major order.
    static std::array<float, 9> matrix(uint32_t code, bool toXyz);

private:
    bool m_toXyz;
};

// Binds the previous and the current view-projection matrix; the current one
// becomes the previous one for the next run.
class ViewProjectionSwapper : public InternalParameter {
public:
    explicit ViewProjectionSwapper(FilterParameter* matrix) : InternalParameter(matrix) {}
    void bind(nexo::Launcher& launcher) override;

private:
    Float16 m_previous = {};
    bool m_hasPrevious = false;
};

// Binds the current float buffer of one of a filter's private slots, as
// `componentCount` components per pixel. A slot's buffer is replaced when it
// grows, so the binding looks it up at every launch.
class PrivateBufferBinding : public InternalParameter {
public:
    PrivateBufferBinding(const Filter& filter, uint32_t slot, uint32_t componentCount);
    void bind(nexo::Launcher& launcher) override;

private:
    const Filter& m_filter;
    uint32_t m_slot;
};

} // namespace kel
