// The kelvio tool as a user runs it: listing and describing filters, running
// chains on files of every format, and refusing bad input with one clear line,
// a non-zero status and no output file.
#include "ImageFile.h"
#include "ToolTestDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

struct ToolResult {
    int status;
    std::string out; // standard output and standard error together
};

ToolResult runTool(const std::string& arguments)
{
    // The tool path is single-quoted and the arguments are spliced in as given, so callers quote
    // each file path themselves; `2>&1` merges standard error into the captured text so error
    // lines can be matched.
    std::string command = std::string("'") + KELVIO_TOOL + "' " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    // Status stays -1 when `popen` fails, which the failure tests also read as a non-zero status.
    ToolResult result{-1, ""};
    if (!pipe)
        return result;
    char buffer[4096];
    size_t n;
    // Reads until `fread` returns 0 and appends exactly `n` bytes, since the buffer is not
    // null-terminated.
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        result.out.append(buffer, n);
    int status = ::pclose(pipe);
    // A tool killed by a signal has no exit code and is reported as -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool exists(const std::string& path)
{
    struct stat info;
    // Any path `stat` succeeds on, file or directory, counts as existing.
    return ::stat(path.c_str(), &info) == 0;
}

// A small RGB test picture with values inside [0, 1].
kelvio::Image gradient(int width, int height)
{
    kelvio::Image image(width, height, 3);
    // Values stay in [0, 1] because of the `% 256`; for example x=1, y=2, c=1 gives (7 + 26 + 50)
    // % 256 = 83, stored as 83/255 ≈ 0.325.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                image.at(x, y, c) = float((x * 7 + y * 13 + c * 50) % 256) / 255.0f;
    return image;
}

TEST(KelvioTool, ListsTheCatalogueAndDescribesAFilter)
{
    ToolResult list = runTool("list");
    ASSERT_EQ(list.status, 0) << list.out;
    EXPECT_NE(list.out.find("ScalaraMultiplyFilter"), std::string::npos);
    EXPECT_NE(list.out.find("Calculates multiplation of an image per a scalar."), std::string::npos);
    EXPECT_NE(list.out.find("GammaCorrectionFilter"), std::string::npos);

    ToolResult info = runTool("info gamma");
    ASSERT_EQ(info.status, 0) << info.out;
    EXPECT_NE(info.out.find("cGamma"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("float"), std::string::npos);
    EXPECT_NE(info.out.find("range 0 .. 100"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("gamma correction coefficient"), std::string::npos);

    // A filter can also be named by its type number; 49 is the one the chain test passes `scalar`
    // to.
    ToolResult byNumber = runTool("info 49");
    ASSERT_EQ(byNumber.status, 0) << byNumber.out;
    EXPECT_NE(byNumber.out.find("scalar"), std::string::npos);
}

// Each written format read back holds the filtered pixels (within its precision).
class OutputFormats : public ::testing::TestWithParam<std::pair<const char*, float>> {};

TEST_P(OutputFormats, RoundTripThroughAFilterChain)
{
    std::string dir = kelvio_test::freshTestDir();
    kelvio::Image input = gradient(24, 16);
    kelvio::writeImage(dir + "/in.exr", input);
    std::string output = dir + "/out." + GetParam().first;
    // Two filters in sequence, `scale` with 0.5 and 49 with 1.5, so every value is expected at
    // 0.75 times the input: 0.325 becomes about 0.244.
    ToolResult run = runTool("run '" + dir + "/in.exr' '" + output + "' --filter scale scalar=0.5 -f 49 scalar=1.5");
    ASSERT_EQ(run.status, 0) << run.out;
    kelvio::Image result = kelvio::readImage(output);
    ASSERT_EQ(result.width, 24);
    ASSERT_EQ(result.height, 16);
    // At least three channels, because only the first three are compared below.
    ASSERT_GE(result.channels, 3);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(result.at(x, y, c), input.at(x, y, c) * 0.75f, GetParam().second) << x << "," << y;
}

// 0.6/255 is just over half an 8-bit step, allowing for rounding to the nearest stored level; hdr
// and jpg store less exactly and get wider bounds.
INSTANTIATE_TEST_SUITE_P(Extensions, OutputFormats,
                         ::testing::Values(std::make_pair("exr", 1e-6f), std::make_pair("png", 0.6f / 255),
                                           std::make_pair("bmp", 0.6f / 255), std::make_pair("tga", 0.6f / 255),
                                           std::make_pair("hdr", 0.01f), std::make_pair("jpg", 0.08f)),
                         [](const auto& info) { return std::string(info.param.first); });

TEST(KelvioTool, BadInputGetsOneLineAndNoOutputFile)
{
    std::string dir = kelvio_test::freshTestDir();
    kelvio::writeImage(dir + "/in.png", gradient(16, 8));
    std::string in = "'" + dir + "/in.png' ";
    std::string out = dir + "/out.png";
    struct Case {
        std::string arguments;
        std::string message;
    } cases[] = {
        {in + "'" + out + "' -f gama", "unknown filter 'gama' (did you mean 'gamma'"},
        {in + "'" + out + "' -f gamma cGama=2", "filter 'gamma' has no parameter 'cGama' (did you mean 'cGamma'?)"},
        {in + "'" + out + "' -f gamma cGamma=abc", "parameter 'cGamma': 'abc' is not a valid number"},
        {in + "'" + out + "' -f photo whitepoint=1,1", "parameter 'whitepoint' takes 4 comma-separated values, got 2"},
        {in + "'" + out + "' -f scale --device 7", "device 7 does not exist"},
        {in + "'" + dir + "/out.gif' -f scale", "unsupported output format '.gif'"},
        {"'" + dir + "/missing.png' '" + out + "' -f scale", "cannot read"},
        {in + "'" + out + "'", "run needs at least one --filter"},
        {in + "'" + out + "' -f scale --bogus", "unknown option '--bogus'"},
    };
    // Each case runs in the same directory, so the no-output checks also catch a file left behind
    // by an earlier case.
    for (const Case& c : cases) {
        ToolResult result = runTool("run " + c.arguments);
        EXPECT_NE(result.status, 0) << c.arguments;
        // The match is a substring search, so a message may be a prefix, as in the first case,
        // whose suggestion text continues after it.
        EXPECT_NE(result.out.find("kelvio: error: " + c.message), std::string::npos) << result.out;
        // Exactly one newline in the combined output: the error line and nothing else.
        EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
        EXPECT_FALSE(exists(out)) << c.arguments;
        // The unsupported-format case names `out.gif`, so that path must stay absent as well.
        EXPECT_FALSE(exists(dir + "/out.gif"));
    }
}

TEST(KelvioTool, SampleWritesTheSceneBuffers)
{
    std::string dir = kelvio_test::freshTestDir();
    // The seven buffers, `reference` included because `--reference` is given, are read back from
    // `dir/scene` below.
    ToolResult result = runTool("sample '" + dir + "/scene' --size 32x24 --spp 2 --reference 4");
    ASSERT_EQ(result.status, 0) << result.out;
    for (const char* name : {"color", "albedo", "normal", "depth", "position", "variance", "reference"}) {
        kelvio::Image image = kelvio::readImage(dir + "/scene/" + name + ".exr");
        EXPECT_EQ(image.width, 32) << name;
        EXPECT_EQ(image.height, 24) << name;
    }
    // A size without a height is refused; only the status is checked.
    EXPECT_NE(runTool("sample '" + dir + "/x' --size 32").status, 0);
}

} // namespace
