// list, info, run and sample.
#include "Commands.h"

#include "FilterCatalog.h"
#include "LibrarySession.h"
#include "SampleScene.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>

namespace kelvio {

namespace {

// Printed by runCommand: to stdout with status 0 for help, or to stderr with status 2 when no
// command is given at all.
const char kUsage[] =
    "usage:\n"
    "  kelvio list                       every filter with its number, alias and description\n"
    "  kelvio info FILTER                the parameters of a filter\n"
    "  kelvio run INPUT OUTPUT --filter FILTER [name=value ...] [--filter FILTER ...]\n"
    "             [--device N] [--type uint8|half|float] [--time] [--verbose]\n"
    "  kelvio sample DIR [--size WxH] [--spp N] [--reference N] [--frames K] [--seed S]\n"
    "FILTER is a catalogue name, an alias or a type number. Vector values are comma lists\n"
    "(whitepoint=1,0.9,0.8,1); image parameters take file names. Inputs: PNG, JPEG, HDR, EXR;\n"
    "outputs by extension: .png .jpg .exr .hdr .bmp .tga.\n";

// One --filter on the run command line. entry points into the static catalogue, so it stays valid
// for the whole run. label keeps the text exactly as typed, for error messages and timing rows.
// settings holds the name=value pairs in command-line order, and runFilters applies them only
// after the filter exists.
struct FilterRequest {
    const CatalogEntry* entry;
    std::string label;
    std::vector<std::pair<std::string, std::string>> settings;
};

// The parsed run command. type stays empty unless --type was given; when it is empty, outputType
// follows the input file's own component type.
struct RunOptions {
    std::string input, output;
    std::vector<FilterRequest> filters;
    int device = 0;
    std::string type;
    bool time = false;
};

// Parses a base-10 integer that must fill the whole string and lie in [low, high]. "12abc" leaves
// end at 'a' and fails, and "70000" for --spp (1 to 65536) fails with the option named in the
// message.
int parseInt(const std::string& text, const std::string& option, int low, int high)
{
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    // The empty check is needed because strtol on "" returns 0 and leaves end at the terminator,
    // which would otherwise pass as the number zero.
    if (text.empty() || *end || value < low || value > high)
        throw ToolError(option + " expects a whole number from " + std::to_string(low) + " to " +
                        std::to_string(high) + ", got '" + text + "'");
    return int(value);
}

// Resolves the text through findFilter. On a miss it throws with up to three nearby catalogue
// names and aliases; "blr" lists 'blur' among them, at edit distance 1.
const CatalogEntry& requireFilter(const std::string& text)
{
    if (const CatalogEntry* entry = findFilter(text))
        return *entry;
    std::string message = "unknown filter '" + text + "'";
    std::vector<std::string> close = closestNames(text, catalogNames());
    if (!close.empty()) {
        message += " (did you mean";
        for (size_t i = 0; i < close.size(); ++i)
            message += (i ? ", '" : " '") + close[i] + "'";
        message += "?)";
    }
    throw ToolError(message + "; 'kelvio list' shows every filter");
}

// Returns the argument after args[i] and advances i past it, so the caller's loop skips the value.
// An option in last position throws, e.g. a trailing "--device".
std::string takeValue(const std::vector<std::string>& args, size_t& i)
{
    if (i + 1 >= args.size())
        throw ToolError(args[i] + " needs a value");
    return args[++i];
}

// The filter's parameter of that name, or an error naming the closest ones.
const ParameterInfo& requireParameter(const std::vector<ParameterInfo>& parameters, const std::string& name,
                                      const FilterRequest& request)
{
    for (const ParameterInfo& parameter : parameters)
        if (parameter.name == name)
            return parameter;
    // Names are gathered only on a miss, to build the suggestion.
    std::vector<std::string> names;
    for (const ParameterInfo& parameter : parameters)
        names.push_back(parameter.name);
    std::string message = "filter '" + request.label + "' has no parameter '" + name + "'";
    // Only the closest candidate is shown. An empty name list can yield no candidates, so "(it
    // takes none)" covers exactly the filters without parameters.
    std::vector<std::string> close = closestNames(name, names);
    if (!close.empty())
        message += " (did you mean '" + close.front() + "'?)";
    else if (names.empty())
        message += " (it takes none)";
    throw ToolError(message);
}

// Prints one row per catalogue entry. Each filter is created on device 0 only to read its
// description, then deleted straight away. An entry the library cannot create still gets a row,
// marked unavailable, instead of stopping the listing.
int listCommand()
{
    LibrarySession session(0);
    std::printf("%4s  %-28s %-18s %s\n", "type", "name", "alias", "description");
    for (const CatalogEntry& entry : catalog()) {
        kel_image_filter filter = nullptr;
        kel_int status = kelContextCreateImageFilter(session.context(), entry.type, &filter);
        std::string description = "(not available in this build)";
        if (status == KEL_SUCCESS) {
            const char* text = nullptr;
            size_t size = 0;
            // The query stores a pointer to the description in text, so the buffer passed is the
            // pointer itself with the pointer's size. A null or empty text prints as "-".
            kelImageFilterGetInfo(filter, KEL_FILTER_INFO_DESCRIPTION, sizeof(text), &text, &size);
            description = text && *text ? text : "-";
            kelObjectDelete(filter);
        }
        std::printf("%4u  %-28s %-18s %s\n", entry.type, entry.name, entry.alias, description.c_str());
    }
    return 0;
}

// Expects exactly "info FILTER". The name is resolved before the session opens, so a typo fails
// without touching the device.
int infoCommand(const std::vector<std::string>& args)
{
    if (args.size() != 2)
        throw ToolError("usage: kelvio info FILTER");
    const CatalogEntry& entry = requireFilter(args[1]);
    LibrarySession session(0);
    kel_image_filter filter = session.createFilter(entry.type, args[1]);
    const char* description = nullptr;
    size_t size = 0;
    kelImageFilterGetInfo(filter, KEL_FILTER_INFO_DESCRIPTION, sizeof(description), &description, &size);
    std::printf("%s (type %u, alias %s)\n", entry.name, entry.type, entry.alias);
    if (description && *description)
        std::printf("  %s\n", description);
    std::vector<ParameterInfo> parameters = session.parameters(filter);
    if (parameters.empty())
        std::printf("  no parameters\n");
    for (const ParameterInfo& parameter : parameters) {
        // An empty range drops the " range " column for that row only.
        std::string range = session.probeRange(entry.type, parameter);
        std::printf("  %-14s %-10s default %-12s%s%s%s%s\n", parameter.name.c_str(), kindName(parameter.type).c_str(),
                    parameter.value.empty() ? "-" : parameter.value.c_str(), range.empty() ? "" : " range ",
                    range.c_str(), parameter.description.empty() ? "" : "  ", parameter.description.c_str());
    }
    return 0;
}

// Walks the arguments once. Each name=value binds to the most recent --filter, any word starting
// with "--" must be a known option, and the remaining words become INPUT and OUTPUT in that order.
// For "run a.exr b.png -f gamma gamma=2.2 -f blur", gamma gets one setting and blur none. A
// single-dash word other than -f counts as positional.
RunOptions parseRun(const std::vector<std::string>& args)
{
    RunOptions options;
    std::vector<std::string> positional;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--filter" || arg == "-f") {
            std::string name = takeValue(args, i);
            options.filters.push_back({&requireFilter(name), name, {}});
        } else if (arg == "--device") {
            options.device = parseInt(takeValue(args, i), "--device", 0, 1 << 20);
        } else if (arg == "--type") {
            options.type = takeValue(args, i);
            if (options.type != "uint8" && options.type != "half" && options.type != "float")
                throw ToolError("--type expects uint8, half or float, got '" + options.type + "'");
        } else if (arg == "--time") {
            options.time = true;
        } else if (arg == "--verbose") {
            // Read by the library once, on its first log line.
            setenv("KEL_LOG_LEVEL", "3", 1);
        } else if (arg.rfind("--", 0) == 0) {
            throw ToolError("unknown option '" + arg + "'");
        } else if (arg.find('=') != std::string::npos && !options.filters.empty()) {
            size_t eq = arg.find('=');
            options.filters.back().settings.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
        } else if (arg.find('=') != std::string::npos) {
            // A setting with no filter to bind to is an error rather than a file name, e.g. "run
            // k=1 a.png b.png -f blur".
            throw ToolError("'" + arg + "' comes before any --filter");
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2)
        throw ToolError("run needs an INPUT and an OUTPUT file");
    if (options.filters.empty())
        throw ToolError("run needs at least one --filter");
    options.input = positional[0];
    options.output = positional[1];
    outputFormatFor(options.output); // refuse an unknown extension before any work
    return options;
}

// An explicit --type wins. Otherwise the output keeps the input's precision: 8-bit input gives
// uint8, an EXR whose picked channels are all half gives half, and everything else gives float,
// including 16-bit PNG.
kel_uint outputType(const RunOptions& options, const Image& input)
{
    if (options.type == "uint8")
        return KEL_COMPONENT_TYPE_UINT8;
    if (options.type == "half")
        return KEL_COMPONENT_TYPE_FLOAT16;
    if (options.type == "float")
        return KEL_COMPONENT_TYPE_FLOAT32;
    if (input.sourceType == ComponentType::UNorm8)
        return KEL_COMPONENT_TYPE_UINT8;
    return input.sourceType == ComponentType::Float16 ? KEL_COMPONENT_TYPE_FLOAT16 : KEL_COMPONENT_TYPE_FLOAT32;
}

// Parses the command, reads the input, then creates and configures every filter before grouping
// them into stages. The stages run in order on the device, each stage's output image becomes the
// next stage's input, and the final image is read back and written.
int runFilters(const std::vector<std::string>& args)
{
    RunOptions options = parseRun(args);
    Image input = readImage(options.input);
    LibrarySession session(options.device);

    // Create and configure every filter first, so a bad value fails before any work.
    std::vector<kel_image_filter> filters;
    for (const FilterRequest& request : options.filters) {
        kel_image_filter filter = session.createFilter(request.entry->type, request.label);
        std::vector<ParameterInfo> parameters = session.parameters(filter);
        for (const auto& setting : request.settings)
            session.setParameter(filter, requireParameter(parameters, setting.first, request), setting.second);
        filters.push_back(filter);
    }

    // Consecutive per-pixel filters run as one fused stage; others alone.
    struct Stage {
        size_t first, last;
    };
    std::vector<Stage> stages;
    for (size_t i = 0; i < filters.size(); ++i) {
        // A filter joins the open stage only when both it and that stage's current last filter are
        // per-pixel. For gamma, filmic, blur, scale, normalize (types 2, 7, 4, 49, 1) the stages
        // are {0,1}, {2,2} and {3,4}.
        bool join = !stages.empty() && options.filters[i].entry->perPixel &&
                    options.filters[stages.back().last].entry->perPixel;
        if (join)
            stages.back().last = i;
        else
            stages.push_back({i, i});
    }

    // The input is created as 32-bit float, and intermediate targets are float too, so only the
    // last stage converts to finalType.
    kel_image current = session.createImage(input, KEL_COMPONENT_TYPE_FLOAT32);
    kel_uint finalType = outputType(options, input);
    for (size_t s = 0; s < stages.size(); ++s) {
        const Stage& stage = stages[s];
        bool lastStage = s + 1 == stages.size();
        // Every stage target has the input's width, height and channel count.
        kel_image target = session.createImage(input.width, input.height, input.channels,
                                               lastStage ? finalType : KEL_COMPONENT_TYPE_FLOAT32);
        // Chain: each filter of the stage reads the one before it.
        for (size_t i = stage.first; i < stage.last; ++i) {
            LibrarySession::check(kelImageFilterSetParameterImage(
                                      filters[i], "srcBuffer", i == stage.first ? current : (kel_image)filters[i - 1]),
                                  "chaining filters");
            LibrarySession::check(kelImageFilterSetParameterImage(filters[i], "dstBuffer", target), "chaining filters");
        }
        // The stage's last filter is the one attached to the queue. In a single-filter stage it
        // reads the previous stage's result directly.
        kel_image source = stage.first == stage.last ? current : (kel_image)filters[stage.last - 1];
        kel_command_queue queue = session.createQueue();
        LibrarySession::check(kelCommandQueueAttachImageFilter(queue, filters[stage.last], source, target),
                              "attaching filter '" + options.filters[stage.last].label + "'");
        // Timing covers execution and the wait for the device. It excludes filter creation,
        // parameter setup and image upload.
        auto start = std::chrono::steady_clock::now();
        LibrarySession::check(kelContextExecuteCommandQueue(session.context(), queue, nullptr, nullptr, nullptr),
                              "running filter '" + options.filters[stage.last].label + "'");
        // Waiting here ensures target is complete before it becomes the next stage's source or is
        // read back.
        LibrarySession::check(kelSyncronizeQueue(queue), "waiting for the device");
        if (options.time) {
            double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            std::string names;
            for (size_t i = stage.first; i <= stage.last; ++i)
                names += (i > stage.first ? " + " : "") + options.filters[i].label;
            std::printf("%-40s %9.2f ms%s\n", names.c_str(), ms, stage.first == stage.last ? "" : " (fused)");
        }
        current = target;
    }
    // current is now the last stage's target, already in finalType.
    Image result = session.readImage(current);
    writeImage(options.output, result);
    std::printf("wrote %s (%dx%d, %d channel%s)\n", options.output.c_str(), result.width, result.height,
                result.channels, result.channels == 1 ? "" : "s");
    return 0;
}

// Parses the options into RenderSettings, which keeps its own defaults for anything not given, and
// accepts exactly one positional directory. renderSample reports progress on stderr and returns
// the paths it wrote.
int sampleCommand(const std::vector<std::string>& args)
{
    RenderSettings settings;
    std::string dir;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--size") {
            std::string value = takeValue(args, i);
            // The split is at the first lowercase 'x', so "640x480" gives 640 and 480, while
            // "640X480" is refused.
            size_t x = value.find('x');
            if (x == std::string::npos)
                throw ToolError("--size expects WIDTHxHEIGHT, got '" + value + "'");
            settings.width = parseInt(value.substr(0, x), "--size", 1, 16384);
            settings.height = parseInt(value.substr(x + 1), "--size", 1, 16384);
        } else if (arg == "--spp") {
            settings.samplesPerPixel = parseInt(takeValue(args, i), "--spp", 1, 65536);
        } else if (arg == "--reference") {
            settings.referenceSamples = parseInt(takeValue(args, i), "--reference", 0, 1048576);
        } else if (arg == "--frames") {
            settings.frames = parseInt(takeValue(args, i), "--frames", 1, 1000);
        } else if (arg == "--seed") {
            // The upper bound is the largest int, so parseInt can accept it and the cast to
            // uint32_t never wraps.
            settings.seed = uint32_t(parseInt(takeValue(args, i), "--seed", 0, 2147483647));
        } else if (arg.rfind("--", 0) == 0) {
            throw ToolError("unknown option '" + arg + "'");
        } else if (dir.empty()) {
            dir = arg;
        } else {
            throw ToolError("sample takes one output directory");
        }
    }
    if (dir.empty())
        throw ToolError("usage: kelvio sample DIR [--size WxH] [--spp N] [--reference N] [--frames K] [--seed S]");
    for (const std::string& path : renderSample(settings, dir, &std::cerr))
        std::printf("wrote %s\n", path.c_str());
    return 0;
}

} // namespace

// Dispatches on the first word. A bare invocation prints usage on stderr with status 2, help
// prints it on stdout with status 0, and any other unknown word throws.
int runCommand(const std::vector<std::string>& args)
{
    if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
        std::fputs(kUsage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    const std::string& command = args[0];
    if (command == "list")
        return listCommand();
    if (command == "info")
        return infoCommand(args);
    if (command == "run")
        return runFilters(args);
    if (command == "sample")
        return sampleCommand(args);
    throw ToolError("unknown command '" + command + "' (use list, info, run or sample)");
}

} // namespace kelvio
