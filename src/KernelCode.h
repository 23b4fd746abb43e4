// KernelCode: the parsed form of one OpenCL kernel (name, arguments, defines,
// body, preamble), used to fuse chained filters into one generated program.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kel {

struct KernelArgument {
    std::string name;
    std::string type;
    // Operands of a macro-declared argument after its name, e.g. ", 4" for IMAGE_ARRAY(layers, 4).
    std::string extra = std::string();
};

class KernelCode {
public:
    // Finds "__kernel void <kernelName>(...)" in `source` and splits it into
    // arguments and body. Without a match the code stays empty.
    static KernelCode parse(const std::string& source, const std::string& kernelName);

    bool empty() const { return name.empty(); }

    // "#define" lines, the common library, the preamble, then the kernel.
    std::string generateProgram(const char* commonLibrary) const;
    // Appends the defines of a compile-option string ("-D NAME=VALUE ...").
    void addDefinesFromOptions(const std::string& options);
    // Renames arguments, defines and the kernel with `suffix` appended, so
    // several producers can live in one program.
    void addSuffix(const std::string& suffix);
    // The kernel as an inline per-pixel function returning what it would write.
    std::string toInlineFunction() const;
    // Replaces the srcBufferType argument `index` by `producer`, so reads of it
    // call the producer at the same pixel. KEL_ERROR_INVALID_PARAMETER_TYPE when
    // the argument is not an input image.
    void fuseInput(size_t index, const KernelCode& producer);
    // The same for an IMAGE_ARRAY argument: element k is replaced by producers[k].
    void fuseImageArrayInput(size_t index, const std::vector<KernelCode>& producers);

    std::string name;
    std::vector<KernelArgument> arguments;
    std::vector<std::pair<std::string, std::string>> defines;
    std::string body;
    std::string preamble;
};

// Hash of a generated program text (one-at-a-time over signed bytes, seeded with 1).
uint32_t programHash(const std::string& text);

// "type(name)" for image arguments, "type(name, operands)" for other macro
// arguments, "type name" otherwise.
std::string formatArgument(const KernelArgument& argument);

} // namespace kel
