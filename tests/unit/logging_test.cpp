// Log level parsing, the line format with its spacing rule, and what each
// level writes where (in fresh processes, since the level is read once).
#include "ApiFrame.h"
#include "Isolated.h"
#include "diagnostics/Log.h"

#include <gtest/gtest.h>

using kelvio_test::runIsolated;

// The cases fix the parsing rules: unset (null) gives 1, leading digits are read and the rest is
// ignored ("3x" gives 3), values above 4 clamp to 4, and "-3", "abc" and the empty text give 0.
TEST(LogLevel, ParsesLeadingDigitsAndClamps)
{
    struct Case {
        const char* text;
        int level;
    } cases[] = {{nullptr, 1}, {"0", 0}, {"2", 2}, {"4", 4}, {"9", 4}, {"-3", 0}, {"abc", 0}, {"3x", 3}, {"", 0}};
    // Each failure names its input, printing "(unset)" for the null case.
    for (const Case& c : cases)
        EXPECT_EQ(kel::log::parseLevel(c.text), c.level) << (c.text ? c.text : "(unset)");
}

TEST(LogLine, SpacingRuleKeepsBracketsAndAssignmentsTight)
{
    // Each call builds a fresh INFO line from the given pieces, so each expectation shows one
    // spacing decision on its own.
    auto line = [](std::initializer_list<const char*> pieces) {
        kel::log::LineBuilder builder(kel::log::INFO);
        for (const char* piece : pieces)
            builder.piece(piece);
        return builder.text();
    };
    // The level tag is padded to five characters ("INFO "), and ordinary pieces are joined by one
    // space.
    EXPECT_EQ(line({"A", "B"}), "[INFO @KEL]: A B");
    EXPECT_EQ(line({"A", ")"}), "[INFO @KEL]: A)");
    // "(" takes no space after it and ")" none before it; in the next case "=" takes none on
    // either side and the empty piece adds nothing.
    EXPECT_EQ(line({"f(", "x"}), "[INFO @KEL]: f(x");
    EXPECT_EQ(line({"k", "=", "", ")"}), "[INFO @KEL]: k=)");
    // "{" and "<" keep a space before them but none after, while "}" and ">" attach to what
    // precedes them.
    EXPECT_EQ(line({"a", "{", "b", "}", "<", "c", ">"}), "[INFO @KEL]: a {b} <c>");
}

TEST(LogLine, FormatsNumbersPointersAndDescriptors)
{
    // Pointers print as 0x with lower-case hex, integers in decimal (1 << 40 is 1099511627776),
    // 0.5f as "0.5", an image descriptor as its named fields and a null descriptor as "null".
    kel::log::LineBuilder builder(kel::log::DEBUG);
    builder.piece("(with args:");
    builder.piece("obj");
    builder.piece("=");
    builder.piece(reinterpret_cast<const void*>(0x1f00));
    builder.piece(")");
    builder.piece(int32_t(-7));
    builder.piece(uint64_t(1) << 40);
    builder.piece(0.5f);
    // The printed names follow this initializer order.
    kel_image_desc desc = {4, 2, 1, 0, 0, 3, 1};
    builder.piece(&desc);
    builder.piece(static_cast<const kel_image_desc*>(nullptr));
    EXPECT_EQ(builder.text(), "[DEBUG@KEL]: (with args: obj=0x1f00) -7 1099511627776 0.5 {width=4 height=2 "
                              "depth=1 row_pitch=0 slice_pitch=0 num_components=3 type=1} null");
}

TEST(LogOutput, DefaultLevelWritesOneErrorLineAndNothingOnSuccess)
{
    // With the variable unset the level is 1: only the failing call writes, as one line on
    // standard error, and standard output stays empty.
    auto result = runIsolated({{"KEL_LOG_LEVEL", nullptr}}, [] {
        char buffer[32];
        kelGetErrorCodeString(0);
        size_t size = 0;
        kelContextGetInfo(nullptr, 1, sizeof(buffer), buffer, &size); // fails
        kel_uint count = 0;
        return kelGetDeviceCount(1, &count); // succeeds
    });
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "");
    // Position 0 means the error line opens the error stream; only its prefix is compared because
    // the file location follows it.
    EXPECT_EQ(result.err.find("[ERROR@KEL]: KEL_ERROR_INVALID_CONTEXT at file "), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

TEST(LogOutput, LevelZeroLogsNothing)
{
    auto result = runIsolated({{"KEL_LOG_LEVEL", "0"}}, [] { return kelObjectDelete(nullptr) == KEL_SUCCESS; });
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

TEST(LogOutput, DebugLevelLogsCallsWithArguments)
{
    auto result = runIsolated({{"KEL_LOG_LEVEL", "4"}}, [] {
        // At level 4 the call is logged with its arguments on standard output, while the failure
        // for the unknown handle still goes to standard error.
        kelObjectDelete(reinterpret_cast<void*>(0x1f00));
        return 0;
    });
    EXPECT_EQ(result.out, "[DEBUG@KEL]: kelObjectDelete called (with args: obj=0x1f00)\n");
    EXPECT_EQ(result.err.find("[ERROR@KEL]: Object not found at file "), 0u) << result.err;
}

TEST(LogOutput, LevelIsReadOnce)
{
    // The variable changes between the two calls, and the second call still logs nothing because
    // the level was already read.
    auto result = runIsolated({{"KEL_LOG_LEVEL", "0"}}, [] {
        kelObjectDelete(nullptr);
        setenv("KEL_LOG_LEVEL", "4", 1);
        kelObjectDelete(nullptr);
        return 0;
    });
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

TEST(LogOutput, InfoLevelWritesResultsToStandardOutput)
{
    // Level 3 logs context creation and destruction on standard output but no debug line; the
    // returns 1 and 2 tell which step failed.
    auto result = runIsolated({{"KEL_LOG_LEVEL", "3"}}, [] {
        kel_uint count = 0;
        kelGetDeviceCount(0, &count);
        kel_context context = nullptr;
        if (kelCreateContext(KEL_API_VERSION, 0, 0, nullptr, &context) != KEL_SUCCESS)
            return 1;
        return kelObjectDelete(context) == KEL_SUCCESS ? 0 : 2;
    });
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("[INFO @KEL]: Context created 0x"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("api_version=1.4.4.0x778df02 backend_api_type=0\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("[INFO @KEL]: Object destroyed 0x"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("DEBUG"), std::string::npos);
}
