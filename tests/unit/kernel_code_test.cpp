// KernelCode: parsing kernels out of program texts, the generated fused program,
// defines taken from compile options, renaming, inline producer functions,
// fusion of inputs and image arrays, and the program hash.
#include "Exception.h"
#include "KernelCode.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using kel::KernelArgument;
using kel::KernelCode;

using kelvio_test::expectThrow;

namespace {

using Defines = std::vector<std::pair<std::string, std::string>>;

// Returns each argument as a (type, name) pair in declaration order. Note that KernelArgument
// itself is initialised name first, as in the brace lists further down.
std::vector<std::pair<std::string, std::string>> argumentPairs(const KernelCode& code)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const KernelArgument& argument : code.arguments)
        pairs.emplace_back(argument.type, argument.name);
    return pairs;
}

// A producer that scales the red channel: what a per-pixel filter looks like.
const char* const kGainSource = R"(
__kernel void GainKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer), const float gain)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    vec4 c = ReadPixelTyped(srcBuffer, coord.x, coord.y);
    WritePixelTyped(dstBuffer, coord.x, coord.y, make_vec4(c.x * gain, c.y, c.z, c.w));
}
)";

// The consumer reads srcBuffer at the same coordinate and scales it by strength. Fusion tests
// replace its srcBuffer with a producer.
const char* const kConsumerSource = R"(
__kernel void BlendKernel(srcBufferType(srcBuffer), dstBufferType(dstBuffer), const float strength)
{
    int2 coord;
    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));
    WritePixelTyped(dstBuffer, coord.x, coord.y, ReadPixelTyped(srcBuffer, coord.x, coord.y) * strength);
}
)";

} // namespace

// --- parse ----------------------------------------------------------------

TEST(KernelCodeParse, SplitsARealisticKernelIntoArgumentsAndBody)
{
    // The source mixes in several traps: bytes above 127 in comments, an earlier kernel whose name
    // only starts with the target name, extra spaces, and a newline between void and the name. The
    // argument list has a space before the parenthesis, comments inside it, nested parentheses, an
    // attribute, a pointer and a tab. The body has nested braces and a closing brace inside a
    // comment, and another kernel follows it.
    const std::string source = "// Exposure \xC3\xA9tage \xE2\x80\x93 helpers first \xFF\n"
                               "float4 scale(float4 v, float s) { return v * s; }\n"
                               "__kernel void ExposureKernelFast(srcBufferType(srcBuffer)) { }\n"
                               "__kernel  void\n"
                               "ExposureKernel (srcBufferType(srcBuffer),   // the input, read only\n"
                               "    dstBufferType(dstBuffer) /* output, written */,\n"
                               "    IMAGE_ARRAY(layers, LAYER_COUNT),\n"
                               "    __attribute__((reqd(1, 2))) srcBufferType(mask),\n"
                               "    const float exposure,\n"
                               "    __global float *weights,\n"
                               "    uint2\tsize)\n"
                               "{\n"
                               "    int2 coord; // \xC3\xA9\n"
                               "    if (coord.x > 0) {\n"
                               "        for (int i = 0; i < 2; ++i) { coord.x += i; }\n"
                               "    }\n"
                               "    // a brace in a comment: }\n"
                               "}\n"
                               "__kernel void After(float a) { a; }\n";
    KernelCode code = KernelCode::parse(source, "ExposureKernel");
    EXPECT_EQ(code.name, "ExposureKernel");
    // Comments inside the argument list are dropped. The pointer star moves onto the type
    // ("__global float*"), the tab acts as a separator, and IMAGE_ARRAY keeps only the array name,
    // not its count.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"srcBufferType", "srcBuffer"},
        {"dstBufferType", "dstBuffer"},
        {"IMAGE_ARRAY", "layers"},
        {"__attribute__((reqd(1, 2))) srcBufferType", "mask"},
        {"const float", "exposure"},
        {"__global float*", "weights"},
        {"uint2", "size"},
    };
    EXPECT_EQ(argumentPairs(code), expected);
    // The body runs from just after the opening brace to just before the matching closing brace.
    // The brace in the comment is skipped, and the final "}\n" plus the following kernel are left
    // out.
    EXPECT_EQ(code.body, "\n"
                         "    int2 coord; // \xC3\xA9\n"
                         "    if (coord.x > 0) {\n"
                         "        for (int i = 0; i < 2; ++i) { coord.x += i; }\n"
                         "    }\n"
                         "    // a brace in a comment: }\n");
    // Parsing alone fills neither defines nor preamble. Those are added by addDefinesFromOptions,
    // fuseInput or direct assignment.
    EXPECT_TRUE(code.defines.empty());
    EXPECT_TRUE(code.preamble.empty());
}

TEST(KernelCodeParse, KernelWithoutArgumentsHasAnEmptyList)
{
    // Empty parentheses give zero arguments, and the body still excludes the outer braces.
    KernelCode code = KernelCode::parse("__kernel void Empty()\n{\n    return;\n}\n", "Empty");
    EXPECT_EQ(code.name, "Empty");
    EXPECT_TRUE(code.arguments.empty());
    EXPECT_EQ(code.body, "\n    return;\n");
}

TEST(KernelCodeParse, SkipsAHeaderWhoseParenthesisOpensABrace)
{
    // The first header's parenthesis is followed by a brace instead of a closing parenthesis, so
    // it is skipped and the well-formed second declaration of K is used.
    KernelCode code = KernelCode::parse("__kernel void K({ }\n__kernel void K(float a)\n{ a; }\n", "K");
    ASSERT_EQ(code.arguments.size(), 1u);
    EXPECT_EQ(code.arguments[0].name, "a");
    EXPECT_EQ(code.body, " a; ");
}

TEST(KernelCodeParse, HandlesLongSourcesAndArgumentLists)
{
    std::string source;
    // 2000 preceding kernels and a 5000-entry argument list check that large sources still parse
    // with every argument kept.
    for (int i = 0; i < 2000; ++i)
        source += "__kernel void Kernel" + std::to_string(i) + "(srcBufferType(srcBuffer))\n{\n    x;\n}\n";
    source += "__kernel void Last(";
    for (int i = 0; i < 5000; ++i)
        source += "const float a" + std::to_string(i) + ",\n    ";
    source += "float z)\n{ z; }\n";
    KernelCode code = KernelCode::parse(source, "Last");
    ASSERT_EQ(code.arguments.size(), 5001u);
    EXPECT_EQ(code.arguments[4999].name, "a4999");
    // Only the final argument, "float z", lacks the const qualifier, so it checks that the last
    // entry before the closing parenthesis is split correctly.
    EXPECT_EQ(code.arguments[5000].type, "float");
    EXPECT_EQ(code.body, " z; ");
}

TEST(KernelCodeParse, LeavesTheCodeEmptyWithoutAMatch)
{
    struct Case {
        const char* source;
        const char* kernel;
    } cases[] = {
        {"", "Missing"},
        {"__kernel void Other(float a) { }", "Missing"},
        {"__kernel void MissingKernel(float a) { }", "Missing"}, // only a longer name
        {"void Missing(float a) { }", "Missing"},                 // not a kernel
        {"__kernel void MissingX(float a) { }", "Missing."},      // the name is literal text
        {"__kernel void Missing(float a) { }", ""},
    };
    for (const Case& c : cases) {
        KernelCode code = KernelCode::parse(c.source, c.kernel);
        EXPECT_TRUE(code.empty()) << c.source;
        EXPECT_TRUE(code.arguments.empty()) << c.source;
        EXPECT_TRUE(code.body.empty()) << c.source;
    }
}

// --- generated program ---------------------------------------------------------

TEST(KernelCodeProgram, GeneratesDefinesLibraryPreambleAndKernel)
{
    // KernelArgument is initialised name first, so "srcBuffer" is the name and "srcBufferType" the
    // type.
    KernelCode code;
    code.name = "K";
    code.arguments = {{"srcBuffer", "srcBufferType"}, {"dstBuffer", "dstBufferType"}, {"gain", "const float"}};
    code.defines = {{"A", "1"}, {"ReadPixel_X(buffer, x, y)", "P(x, y)"}};
    code.preamble = "inline vec4 P(int x, int y) { return 0; }\n";
    code.body = "\n    x;\n";
    // Output order: one "#define name value" line per define, a blank line, the common text passed
    // in, the preamble, then the kernel. Arguments are indented by three spaces and joined with
    // ",\n", and the body is wrapped in an extra newline on each side.
    EXPECT_EQ(code.generateProgram("// common\n"),
              "#define A 1\n"
              "#define ReadPixel_X(buffer, x, y) P(x, y)\n"
              "\n"
              "// common\n"
              "inline vec4 P(int x, int y) { return 0; }\n"
              "\n__kernel\nvoid K(\n"
              "   srcBufferType(srcBuffer),\n"
              "   dstBufferType(dstBuffer),\n"
              "   const float gain)\n"
              "{\n\n    x;\n\n}");
}

TEST(KernelCodeProgram, KernelWithoutArgumentsKeepsItsParentheses)
{
    KernelCode code;
    code.name = "K";
    // A null common text acts as empty, and an empty argument list still prints its parentheses on
    // separate lines.
    EXPECT_EQ(code.generateProgram(nullptr), "\n\n__kernel\nvoid K(\n)\n{\n\n}");
}

TEST(KernelCodeProgram, FormatsImageArgumentsAsMacroCalls)
{
    struct Case {
        KernelArgument argument;
        const char* text;
    } cases[] = {
        {{"srcBuffer", "srcBufferType"}, "srcBufferType(srcBuffer)"},
        {{"dstBuffer", "dstBufferType"}, "dstBufferType(dstBuffer)"},
        {{"mask", "__read_only srcBufferType"}, "__read_only srcBufferType(mask)"},
        {{"gain", "const float"}, "const float gain"},
        {{"data", "__global float*"}, "__global float* data"},
    };
    // Types ending in srcBufferType or dstBufferType, even with a qualifier in front, are written
    // as a macro call around the name. Any other type is written as "type name".
    for (const Case& c : cases)
        EXPECT_EQ(kel::formatArgument(c.argument), c.text);
}

// --- defines from compile options ----------------------------------------------

TEST(KernelCodeOptions, TakesTheDefinesOfACompileOptionString)
{
    KernelCode code;
    code.defines = {{"EXISTING", "1"}};
    // Only -D options become defines, appended after the existing ones in the order given. A name
    // with no "=" uses itself as its value, and everything after "=" up to the next space is kept
    // verbatim.
    code.addDefinesFromOptions("-D OPEN_CL -cl-fast-relaxed-math -cl-mad-enable -cl-std=CL1.2 -I . -D GROUP_DIM_2D "
                               "-D srcBuffer_Res=make_int2(4,4) -D srcBuffer_COMP_NUM=4 -D srcBuffer_COMP_TYPE=float");
    Defines expected = {
        {"EXISTING", "1"},
        {"OPEN_CL", "OPEN_CL"},
        {"GROUP_DIM_2D", "GROUP_DIM_2D"},
        {"srcBuffer_Res", "make_int2(4,4)"},
        {"srcBuffer_COMP_NUM", "4"},
        {"srcBuffer_COMP_TYPE", "float"},
    };
    EXPECT_EQ(code.defines, expected);
}

TEST(KernelCodeOptions, KeepsMinusSignsInsideValues)
{
    struct Case {
        const char* options;
        Defines defines;
    } cases[] = {
        {" -D OFFSET=-1 -D NEXT=2", {{"OFFSET", "-1"}, {"NEXT", "2"}}},
        {" -D EPSILON=1e-05 -cl-mad-enable", {{"EPSILON", "1e-05"}}},
        {" -D DEFINED_FUNCTION=return/**/a/**/-/**/b;", {{"DEFINED_FUNCTION", "return/**/a/**/-/**/b;"}}},
        {" -D COMPUTE_TYPE=half ", {{"COMPUTE_TYPE", "half"}}},
        {"-I . -cl-std=CL1.2", {}},
        {" -D ", {}},
    };
    for (const Case& c : cases) {
        KernelCode code;
        code.addDefinesFromOptions(c.options);
        EXPECT_EQ(code.defines, c.defines) << c.options;
    }
}

// --- renaming ----------------------------------------------------------------

TEST(KernelCodeSuffix, RenamesArgumentsDefinesAndKernel)
{
    // Suffix 10 is added to the kernel name, every argument name, and every define name, including
    // those that begin with an argument name such as srcBuffer_Res. The same renaming applies to
    // whole identifiers in the body.
    KernelCode code = KernelCode::parse(kGainSource, "GainKernel");
    code.addDefinesFromOptions(" -D srcBuffer_Res=make_int2(4,4) -D srcBuffer_COMP_NUM=4 "
                               "-D srcBuffer_COMP_TYPE=float -D GAIN_LIMIT=2 -D FLAG");
    code.body += "    float limit = GAIN_LIMIT;\n";
    code.addSuffix("10");

    EXPECT_EQ(code.name, "GainKernel10");
    std::vector<std::pair<std::string, std::string>> arguments = {
        {"srcBufferType", "srcBuffer10"}, {"dstBufferType", "dstBuffer10"}, {"const float", "gain10"}};
    EXPECT_EQ(argumentPairs(code), arguments);
    // Define values are not renamed: FLAG becomes FLAG10, but its value stays "FLAG".
    Defines defines = {
        {"srcBuffer10_Res", "make_int2(4,4)"}, {"srcBuffer10_COMP_NUM", "4"}, {"srcBuffer10_COMP_TYPE", "float"},
        {"GAIN_LIMIT10", "2"},                 {"FLAG10", "FLAG"},
    };
    EXPECT_EQ(code.defines, defines);
    // Library macros such as GET_COORD_OR_RETURN and ReadPixelTyped are neither arguments nor
    // defines, so they keep their names.
    EXPECT_EQ(code.body, "\n"
                         "    int2 coord;\n"
                         "    GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer10));\n"
                         "    vec4 c = ReadPixelTyped(srcBuffer10, coord.x, coord.y);\n"
                         "    WritePixelTyped(dstBuffer10, coord.x, coord.y, make_vec4(c.x * gain10, c.y, c.z, c.w));\n"
                         "    float limit = GAIN_LIMIT10;\n");
}

// Renaming works on whole identifiers: a parameter "ISO" must not change the
// define USE_ISO, nor "size" the built-in get_global_size.
TEST(KernelCodeSuffix, RenamesWholeIdentifiersOnly)
{
    KernelCode code = KernelCode::parse("__kernel void K(srcBufferType(srcBuffer), dstBufferType(dstBuffer), uint ISO, int size)\n"
                                        "{ int n = get_global_size(0) + size;\n#if USE_ISO\n n += ISO;\n#endif\n}\n",
                                        "K");
    // USE_ISO is renamed because it is a define, and ISO because it is an argument.
    // get_global_size is left alone because "size" only appears inside it, not as a whole
    // identifier.
    code.addDefinesFromOptions(" -D USE_ISO=1");
    code.addSuffix("10");
    EXPECT_EQ(code.body, " int n = get_global_size(0) + size10;\n#if USE_ISO10\n n += ISO10;\n#endif\n");
    EXPECT_EQ(code.defines.front().first, "USE_ISO10");
}

// --- inline producer functions -------------------------------------------------------

TEST(KernelCodeInline, TurnsAProducerKernelIntoAPerPixelFunction)
{
    // The inline form puts the preamble first and returns vec4. It keeps every argument except the
    // output buffer, adds xidx and yidx, takes its coordinate from them instead of the global id,
    // and turns the final pixel write into a return of the written value.
    KernelCode code = KernelCode::parse(kGainSource, "GainKernel");
    code.preamble = "// before\n";
    EXPECT_EQ(code.toInlineFunction(), "// before\n"
                                       "\ninline vec4 GainKernel(\n"
                                       "   srcBufferType(srcBuffer),\n"
                                       "   const float gain,\n"
                                       "   int xidx, \n"
                                       "   int yidx)\n"
                                       "{\n"
                                       "\n"
                                       "    int2 coord;\n"
                                       "    coord = make_int2(xidx, yidx);\n"
                                       "    vec4 c = ReadPixelTyped(srcBuffer, coord.x, coord.y);\n"
                                       "    return make_vec4(c.x * gain, c.y, c.z, c.w);\n"
                                       "}\n");
}

TEST(KernelCodeInline, RewritesWritesAndCoordinates)
{
    struct Case {
        const char* body;
        const char* rewritten;
    } cases[] = {
        {"WritePixelTyped(dstBuffer, coord.x, coord.y, color);", "return color;"},
        {"WritePixel(dstBuffer, x, y, color);", "return color;"},
        {"WritePixel(dstBuffer, x, y, make_float4(a, b, c, 1.0f));", "return make_float4(a, b, c, 1.0f);"},
        {"WritePixelTyped(dstBuffer, f(x, 1), y, (vec4)(c.xyz, 1));", "return (vec4)(c.xyz, 1);"},
        {"if (a) { WritePixel(dstBuffer, x, y, 0); return; } WritePixelTyped(dstBuffer, x, y, c);",
         "if (a) { return 0; return; } return c;"},
        {"GET_COORD_OR_RETURN(coord, GET_BUFFER_SIZE(dstBuffer));", "coord = make_int2(xidx, yidx);"},
        {"GET_COORD_OR_RETURN(pos, (int2)(w, h)); x;", "pos = make_int2(xidx, yidx); x;"},
        {"ReadPixelTyped(srcBuffer, x, y);", "ReadPixelTyped(srcBuffer, x, y);"},
        {"WritePixel(dstBuffer, x, y, c", "WritePixel(dstBuffer, x, y, c"}, // unbalanced: left alone
    };
    for (const Case& c : cases) {
        KernelCode code;
        code.name = "P";
        code.body = c.body;
        // With no parsed arguments, the inline function takes only xidx and yidx.
        EXPECT_EQ(code.toInlineFunction(),
                  std::string("\ninline vec4 P(\n   int xidx, \n   int yidx)\n{\n") + c.rewritten + "}\n")
            << c.body;
    }
}

// --- fusion -----------------------------------------------------------------

TEST(KernelCodeFuse, ReplacesAnInputArgumentByItsProducer)
{
    KernelCode consumer = KernelCode::parse(kConsumerSource, "BlendKernel");
    consumer.defines = {{"OPEN_CL", "OPEN_CL"}};
    KernelCode producer = KernelCode::parse(kGainSource, "GainKernel");
    producer.addDefinesFromOptions(" -D srcBuffer_Res=make_int2(8,8) -D srcBuffer_COMP_NUM=4 -D LIMIT=2");
    // The suffix must be added before fusion, so that the producer's names cannot clash with the
    // consumer's.
    producer.addSuffix("10");

    // Fusion replaces consumer argument 0 in place with the producer's arguments, minus its output
    // buffer. The producer's inline function becomes the consumer's preamble.
    consumer.fuseInput(0, producer);

    std::vector<std::pair<std::string, std::string>> arguments = {
        {"srcBufferType", "srcBuffer10"},
        {"const float", "gain10"},
        {"dstBufferType", "dstBuffer"},
        {"const float", "strength"},
    };
    EXPECT_EQ(argumentPairs(consumer), arguments);
    EXPECT_EQ(consumer.preamble, producer.toInlineFunction());
    // Consumer defines come first. Then two read macros are named after the replaced argument's
    // COMP_TYPE and COMP_NUM; they ignore buffer and bufferSize and call the producer with x and
    // y. Next comes srcBuffer_Res set to 0, and last the producer's renamed defines.
    Defines defines = {
        {"OPEN_CL", "OPEN_CL"},
        {"ReadPixel_srcBuffer_COMP_TYPE_srcBuffer_COMP_NUM(buffer, bufferSize, x, y)",
         "GainKernel10(srcBuffer10, gain10, x, y)"},
        {"ReadPixelTyped_srcBuffer_COMP_TYPE_srcBuffer_COMP_NUM(buffer, bufferSize, x, y)",
         "GainKernel10(srcBuffer10, gain10, x, y)"},
        {"srcBuffer_Res", "0"},
        {"srcBuffer10_Res", "make_int2(8,8)"},
        {"srcBuffer10_COMP_NUM", "4"},
        {"LIMIT10", "2"},
    };
    EXPECT_EQ(consumer.defines, defines);
}

TEST(KernelCodeFuse, FollowsAChainOfProducers)
{
    KernelCode first = KernelCode::parse(kGainSource, "GainKernel");
    first.addSuffix("20");
    KernelCode second = KernelCode::parse(kGainSource, "GainKernel");
    second.addSuffix("10");
    // The inner producer must be fused into the middle one before the middle one is fused into the
    // consumer. The consumer then inherits the full argument chain and a preamble holding both
    // inline functions.
    second.fuseInput(0, first);
    KernelCode consumer = KernelCode::parse(kConsumerSource, "BlendKernel");
    consumer.fuseInput(0, second);

    std::vector<std::pair<std::string, std::string>> arguments = {
        {"srcBufferType", "srcBuffer20"},
        {"const float", "gain20"},
        {"const float", "gain10"},
        {"dstBufferType", "dstBuffer"},
        {"const float", "strength"},
    };
    EXPECT_EQ(argumentPairs(consumer), arguments);
    std::string program = consumer.generateProgram("");
    size_t inner = program.find("inline vec4 GainKernel20(");
    size_t outer = program.find("inline vec4 GainKernel10(\n   srcBufferType(srcBuffer20),\n   const float gain20,\n"
                                "   const float gain10,\n");
    size_t kernel = program.find("__kernel\nvoid BlendKernel(\n   srcBufferType(srcBuffer20),");
    ASSERT_NE(inner, std::string::npos) << program;
    ASSERT_NE(outer, std::string::npos) << program;
    ASSERT_NE(kernel, std::string::npos) << program;
    // In the generated program the innermost inline function must come before the function that
    // calls it, and both before the kernel.
    EXPECT_LT(inner, outer);
    EXPECT_LT(outer, kernel);
    EXPECT_NE(program.find("#define ReadPixelTyped_srcBuffer10_COMP_TYPE_srcBuffer10_COMP_NUM(buffer, bufferSize, "
                           "x, y) GainKernel20(srcBuffer20, gain20, x, y)\n"),
              std::string::npos);
    EXPECT_NE(program.find("#define ReadPixelTyped_srcBuffer_COMP_TYPE_srcBuffer_COMP_NUM(buffer, bufferSize, x, y) "
                           "GainKernel10(srcBuffer20, gain20, gain10, x, y)\n"),
              std::string::npos);
    // No write to either producer's output buffer remains, because each was rewritten into a
    // return.
    EXPECT_EQ(program.find("WritePixelTyped(dstBuffer10"), std::string::npos);
    EXPECT_EQ(program.find("WritePixelTyped(dstBuffer20"), std::string::npos);
}

TEST(KernelCodeFuse, RejectsArgumentsThatAreNotInputImages)
{
    KernelCode producer = KernelCode::parse(kGainSource, "GainKernel");
    KernelCode consumer = KernelCode::parse(kConsumerSource, "BlendKernel");
    const auto before = argumentPairs(consumer);
    // Each rejected call throws before changing anything. Arguments that are not input images get
    // a type error, an index past the end is an internal error, and the consumer's arguments,
    // defines and preamble stay as they were.
    expectThrow([&] { consumer.fuseInput(2, producer); }, KEL_ERROR_INVALID_PARAMETER_TYPE,
                "Argument strength should be of type srcBufferType");
    expectThrow([&] { consumer.fuseInput(1, producer); }, KEL_ERROR_INVALID_PARAMETER_TYPE,
                "Argument dstBuffer should be of type srcBufferType");
    expectThrow([&] { consumer.fuseImageArrayInput(0, {producer}); }, KEL_ERROR_INVALID_PARAMETER_TYPE,
                "Argument srcBuffer should be of type IMAGE_ARRAY");
    expectThrow([&] { consumer.fuseInput(3, producer); }, KEL_ERROR_INTERNAL_ERROR,
                "Argument index 3 out of range for kernel BlendKernel (3 arguments)");
    EXPECT_EQ(argumentPairs(consumer), before);
    EXPECT_TRUE(consumer.defines.empty());
    EXPECT_TRUE(consumer.preamble.empty());
}

TEST(KernelCodeFuse, ReplacesEveryElementOfAnImageArray)
{
    // IMAGE_ARRAY counts as one argument, so the consumer has three.
    KernelCode consumer = KernelCode::parse("__kernel void SumKernel(IMAGE_ARRAY(layers, 2), dstBufferType(dstBuffer), "
                                            "const float weight)\n{\n    x;\n}\n",
                                            "SumKernel");
    ASSERT_EQ(consumer.arguments.size(), 3u);
    KernelCode first = KernelCode::parse(kGainSource, "GainKernel");
    first.addDefinesFromOptions(" -D A=1");
    first.addSuffix("10");
    KernelCode second = KernelCode::parse(kGainSource, "GainKernel");
    second.addDefinesFromOptions(" -D A=2");
    second.addSuffix("11");

    // Element i of the array is addressed as layers followed by i. Each producer's arguments are
    // inserted in list order where the array argument was.
    consumer.fuseImageArrayInput(0, {first, second});

    std::vector<std::pair<std::string, std::string>> arguments = {
        {"srcBufferType", "srcBuffer10"}, {"const float", "gain10"},   {"srcBufferType", "srcBuffer11"},
        {"const float", "gain11"},        {"dstBufferType", "dstBuffer"}, {"const float", "weight"},
    };
    EXPECT_EQ(argumentPairs(consumer), arguments);
    EXPECT_EQ(consumer.preamble, first.toInlineFunction() + second.toInlineFunction());
    Defines defines = {
        {"ReadPixel_layers0_COMP_TYPE_layers0_COMP_NUM(buffer, bufferSize, x, y)",
         "GainKernel10(srcBuffer10, gain10, x, y)"},
        {"ReadPixelTyped_layers0_COMP_TYPE_layers0_COMP_NUM(buffer, bufferSize, x, y)",
         "GainKernel10(srcBuffer10, gain10, x, y)"},
        {"layers0_Res", "0"},
        {"A10", "1"},
        {"ReadPixel_layers1_COMP_TYPE_layers1_COMP_NUM(buffer, bufferSize, x, y)",
         "GainKernel11(srcBuffer11, gain11, x, y)"},
        {"ReadPixelTyped_layers1_COMP_TYPE_layers1_COMP_NUM(buffer, bufferSize, x, y)",
         "GainKernel11(srcBuffer11, gain11, x, y)"},
        {"layers1_Res", "0"},
        {"A11", "2"},
    };
    // Each element contributes its own block, in the same pattern as single-input fusion: two read
    // macros, a _Res define set to 0, then that producer's renamed defines.
    EXPECT_EQ(consumer.defines, defines);
}

// --- hash ------------------------------------------------------------------

TEST(ProgramHash, IsTheSeededOneAtATimeHashOverSignedBytes)
{
    EXPECT_EQ(kel::programHash(""), 294921u);
    EXPECT_EQ(kel::programHash("a"), 14385563u);
    EXPECT_EQ(kel::programHash("__kernel void K() {}"), 1469397803u);
    EXPECT_EQ(kel::programHash("\xC3\xA9"), 1808047151u); // bytes above 127 count as negative
    // The hash depends only on the bytes of the text, not on how the string was built.
    EXPECT_EQ(kel::programHash("program text"), kel::programHash(std::string("program ") + "text"));
    // Texts differing in a single byte must hash differently.
    EXPECT_NE(kel::programHash("#define A 1\n"), kel::programHash("#define A 2\n"));
}
