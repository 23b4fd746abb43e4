// The filter catalogue as the command-line tool names it.
#include "FilterCatalog.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace kelvio {

namespace {

// Lowercases byte by byte. The unsigned char cast keeps tolower defined for bytes above 127.
std::string lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Edit distance kept in a single row. diagonal holds the previous row's value at j-1 before it is
// overwritten. "blr" to "blur" is 1 (one insertion), and "gama" to "gamma" is 1.
size_t editDistance(const std::string& a, const std::string& b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t above = row[j];
            // The three candidates are deletion, insertion, and substitution (cost 0 when the
            // characters match).
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

} // namespace

// Built once on first call and returned by reference. The perPixel flag decides which filters
// runFilters may fuse into one stage. Type numbers have gaps, so they cannot serve as indices.
const std::vector<CatalogEntry>& catalog()
{
    static const std::vector<CatalogEntry> entries = {
        {1, "NormalizationFilter", "normalize", true},
        {2, "GammaCorrectionFilter", "gamma", true},
        {3, "ResampleFilter", "resample", false},
        {4, "GaussianBlurnFilter", "blur", false},
        {5, "ColorSpaceFilter", "colorspace", true},
        {6, "HueSaturationFilter", "hue-saturation", true},
        {7, "FilmicTonemapFilter", "filmic", true},
        {8, "Reinhard02TonemapFilter", "reinhard", false},
        {9, "ExponentialTonemapFilter", "exponential", true},
        {10, "LinearTonemapFilter", "linear", true},
        {11, "DragoTonemapFilter", "drago", true},
        {12, "BilateralDenoiseFilter", "bilateral", false},
        {13, "LWRDenoiseFilter", "lwr", false},
        {14, "EAWDenoiseFilter", "eaw", false},
        {15, "MLAAFilter", "mlaa", false},
        {16, "SobelFilter", "sobel", false},
        {17, "LaplaceFilter", "laplace", false},
        {18, "WeightnedSumFilter", "weighted-sum", false},
        {19, "MultiplyFilter", "multiply", false},
        {20, "SharpenFilter", "sharpen", false},
        {21, "MotionBufferFilter", "motion-buffer", false},
        {22, "TemporalAccumulationFilter", "temporal", false},
        {23, "ShadowCatcherFilter", "shadow-catcher", false},
        {24, "UserDefinedFilter", "user", false},
        {26, "DilateErodeFilter", "dilate-erode", false},
        {27, "PosterizeFilter", "posterize", false},
        {28, "SpreadFilter", "spread", false},
        {29, "RGBNoise", "rgb-noise", false},
        {30, "MedianDenoiseFilter", "median", false},
        {31, "MotionBlurFilter", "motion-blur", false},
        {32, "EmbossFilter", "emboss", false},
        {33, "FlipVerticalFilter", "flip-vertical", false},
        {34, "FlipHorizontalFilter", "flip-horizontal", false},
        {35, "RotateFilter", "rotate", false},
        {36, "ResampleDynamicFilter", "resample-dynamic", false},
        {37, "AutolinearTonemap", "autolinear", false},
        {38, "MaxWhiteTonemap", "maxwhite", false},
        {39, "PhotoLinearTonemap", "photolinear", true},
        {40, "RemapRangeFilter", "remap", false},
        {41, "PhotoTonemapFilter", "photo", true},
        {48, "BloomFilter", "bloom", false},
        {49, "ScalaraMultiplyFilter", "scale", true},
        {50, "AICustomModelFilter", "ai-custom", false},
        {51, "NDCDepthFilter", "depth-of-field", false},
        {52, "NDCDepthFilter", "ndc-depth", false},
        {53, "ConvertFilter", "convert", true},
        {54, "BGRAtoRGBAFilter", "bgra-rgba", true},
        {62, "AIDenoiseFilter", "ai-denoise", false},
        {63, "AIUpscaleFilter", "ai-upscale", false},
        {78, "OpenImageDenoiseFilter", "oidn", false},
    };
    return entries;
}

// Numbers and aliases are matched in one pass before any catalogue name is tried, so a catalogue
// name never hides an alias.
const CatalogEntry* findFilter(const std::string& text)
{
    std::string key = lower(text);
    char* end = nullptr;
    unsigned long number = std::strtoul(text.c_str(), &end, 10);
    // The isdigit test rejects the signs and leading spaces that strtoul would accept, so "-1" and
    // " 7" are not numbers, while "07" is type 7.
    bool isNumber = !text.empty() && end && *end == 0 && std::isdigit(static_cast<unsigned char>(text[0]));
    // An alias names one type; a catalogue name shared by two types (51, 52) names the first.
    for (const CatalogEntry& entry : catalog())
        if ((isNumber && entry.type == number) || key == entry.alias)
            return &entry;
    for (const CatalogEntry& entry : catalog())
        if (key == lower(entry.name))
            return &entry;
    return nullptr;
}

// Scores each name by edit distance on lowercased text, and sorts stably so equal scores keep the
// input order. It stops after count results or at the first score above max(3, half the text
// length); for a 7-character text the limit is 3.
std::vector<std::string> closestNames(const std::string& text, const std::vector<std::string>& names, size_t count)
{
    std::vector<std::pair<size_t, std::string>> scored;
    std::string key = lower(text);
    for (const std::string& name : names)
        scored.emplace_back(editDistance(key, lower(name)), name);
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> result;
    for (const auto& candidate : scored) {
        if (result.size() == count || candidate.first > std::max<size_t>(3, key.size() / 2))
            break;
        // Duplicates are skipped because catalogNames repeats the catalogue name shared by types
        // 51 and 52.
        if (std::find(result.begin(), result.end(), candidate.second) == result.end())
            result.push_back(candidate.second);
    }
    return result;
}

// Puts each alias before its name, so on equal distance the alias is suggested first.
std::vector<std::string> catalogNames()
{
    std::vector<std::string> names;
    for (const CatalogEntry& entry : catalog()) {
        names.push_back(entry.alias);
        names.push_back(entry.name);
    }
    return names;
}

} // namespace kelvio
