// Compile-time defines of a pass and the generators that compute define text
// from parameter values. Every item of the text starts with " -D ".
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kel {

class FilterParameter;
class FilterPass;

class Define {
public:
    Define(std::string name, FilterParameter* source = nullptr) : m_name(std::move(name)), m_source(source) {}
    virtual ~Define() = default;

    // Option text from the source parameter's kind and value.
    virtual std::string getOptions() const;
    virtual void setSource(FilterParameter* source) { m_source = source; }

    const std::string& name() const { return m_name; }
    FilterParameter* source() const { return m_source; }

protected:
    std::string m_name;
    FilterParameter* m_source;
};

// Defines of an image named `name` for the image a parameter holds
// (size, component count and type; "none" for no image; nothing for a filter).
std::string imageDefines(const std::string& name, const FilterParameter& parameter);

// EXTRA_ARGUMENTS of the user-defined filter: the caller's added parameters as
// extra kernel arguments.
class UserDefinedFilterArgumentsDefine : public Define {
public:
    UserDefinedFilterArgumentsDefine() : Define("EXTRA_ARGUMENTS") {}
    std::string getOptions() const override;
    void setSource(FilterParameter* parameter) override { m_extra.push_back(parameter); }

private:
    std::vector<FilterParameter*> m_extra;
};

// COEFFS: normalised Gaussian weights for offsets -radius..radius.
class GaussianCoeffsGenerator : public Define {
public:
    GaussianCoeffsGenerator(FilterParameter* sigma, FilterParameter* radius)
        : Define("COEFFS", sigma), m_sigma(sigma), m_radius(radius)
    {
    }
    std::string getOptions() const override;
    FilterParameter* radius() const { return m_radius; }

private:
    FilterParameter* m_sigma;
    FilterParameter* m_radius;
};

// Image defines for an internal buffer that has no image object: its size from
// a uint[2] parameter, its component count and type from functions.
class ImageParametersGenerator : public Define {
public:
    ImageParametersGenerator(std::string bufferName, std::function<FilterParameter*()> size,
                             std::function<int()> componentCount, std::function<std::string()> componentType)
        : Define(bufferName), m_size(std::move(size)), m_count(std::move(componentCount)),
          m_type(std::move(componentType))
    {
    }
    // The usual form: a size parameter, a component count and the compute type of `pass`.
    static ImageParametersGenerator* forPass(FilterParameter* size, int componentCount, const FilterPass* pass,
                                             const std::string& bufferName);
    std::string getOptions() const override;

private:
    std::function<FilterParameter*()> m_size;
    std::function<int()> m_count;
    std::function<std::string()> m_type;
};

} // namespace kel
