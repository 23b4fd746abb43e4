// Pre-execution callbacks a filter runs before its passes.
#pragma once

#include <functional>

namespace kel {

class FilterParameter;

class ICallback {
public:
    virtual ~ICallback() = default;
    virtual void run() = 0;
};

class CustomCallback : public ICallback {
public:
    explicit CustomCallback(std::function<void()> function) : m_function(std::move(function)) {}
    void run() override { m_function(); }

private:
    std::function<void()> m_function;
};

// Gives the image held by `image` the (width, height) of the uint[2] `size`.
class ResizeDesc : public ICallback {
public:
    ResizeDesc(FilterParameter* size, FilterParameter* image) : m_size(size), m_image(image) {}
    void run() override;

protected:
    FilterParameter* m_size;
    FilterParameter* m_image;
};

// As ResizeDesc with width and height exchanged.
class RotateDesc : public ResizeDesc {
public:
    using ResizeDesc::ResizeDesc;
    void run() override;
};

} // namespace kel
