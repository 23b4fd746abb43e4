// Kernel parsing and the fused-program generator: a kernel is split into its
// name, arguments and body; producers are turned into inline per-pixel
// functions and substituted for the consumer's image arguments.
#include "KernelCode.h"

#include <cctype>

#include "Exception.h"

#include <algorithm>
#include <cstring>
#include <regex>

namespace kel {

namespace {

// The six C white-space characters, shared by trim, isSpace and the type/name split in
// parseArgument.
const char* const kSpaces = " \t\n\r\v\f";

std::string trim(const std::string& text)
{
    size_t first = text.find_first_not_of(kSpaces);
    // Empty or all-space text yields an empty string rather than a substr starting at npos.
    if (first == std::string::npos)
        return std::string();
    size_t last = text.find_last_not_of(kSpaces);
    return text.substr(first, last - first + 1);
}

bool isSpace(char c)
{
    // The '\0' test matters because strchr also finds the terminating null, which would otherwise
    // make '\0' count as space.
    return c != '\0' && std::strchr(kSpaces, c) != nullptr;
}

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

bool isIdentifierChar(char c)
{
    // The cast to unsigned char keeps isalnum defined for bytes above 0x7F.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Replaces every whole-identifier occurrence of `from`: renaming "ISO" must
// not touch "USE_ISO", nor "size" "get_global_size".
void replaceIdentifier(std::string& text, const std::string& from, const std::string& to)
{
    // An empty `from` would match at every index and never advance, so it is ignored.
    if (from.empty())
        return;
    for (size_t at = text.find(from); at != std::string::npos;) {
        size_t end = at + from.size();
        bool whole = (at == 0 || !isIdentifierChar(text[at - 1])) && (end >= text.size() || !isIdentifierChar(text[end]));
        if (whole) {
            text.replace(at, from.size(), to);
            // The search resumes after the inserted text, so a replacement that contains `from`
            // (renaming "x" to "x_1") is not renamed again.
            at = text.find(from, at + to.size());
        } else {
            // A match inside a longer identifier moves the search on by only one character, so an
            // overlapping whole match further on is still found.
            at = text.find(from, at + 1);
        }
    }
}

// UTF-8 to wide characters for the regular expression. `offsets[i]` is the byte
// offset of wide character i (one extra entry for the end), so positions found
// in the wide text map back to the original bytes. A byte that does not start a
// well-formed sequence becomes one character of its own (0xDC00 + byte).
std::wstring decodeUtf8(const std::string& text, std::vector<size_t>* offsets)
{
    std::wstring wide;
    wide.reserve(text.size());
    if (offsets) {
        offsets->clear();
        offsets->reserve(text.size() + 1);
    }
    size_t i = 0;
    while (i < text.size()) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        uint32_t code = 0, minimum = 0;
        // The lead byte fixes the sequence length and payload bits. For "é", bytes C3 A9, length
        // is 2 and code = (0x03 << 6) | 0x29 = 0xE9, which passes the minimum of 0x80.
        if (lead < 0x80)
            length = 1, code = lead;
        else if ((lead & 0xE0) == 0xC0)
            length = 2, code = lead & 0x1F, minimum = 0x80;
        else if ((lead & 0xF0) == 0xE0)
            length = 3, code = lead & 0x0F, minimum = 0x800;
        else if ((lead & 0xF8) == 0xF0)
            length = 4, code = lead & 0x07, minimum = 0x10000;
        // A sequence cut off by the end of the text is invalid without reading past it.
        bool valid = length != 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        // The minimum rejects overlong forms (C0 80 decodes to 0, below 0x80); the other tests
        // reject values past 0x10FFFF and UTF-16 surrogates.
        valid = valid && code >= minimum && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
        // An invalid sequence consumes only its lead byte, so the next byte is decoded afresh; a
        // stray A9 becomes the character 0xDCA9.
        if (!valid)
            length = 1, code = 0xDC00 + lead;
        if (offsets)
            offsets->push_back(i);
        wide.push_back(static_cast<wchar_t>(code));
        i += length;
    }
    // The closing entry lets a wide position equal to the string's length map to text.size().
    if (offsets)
        offsets->push_back(text.size());
    return wide;
}

std::wstring escapeRegex(const std::wstring& text)
{
    // These are the ECMAScript metacharacters. Escaping them makes the kernel name match literally
    // in the header pattern built by parse.
    static const std::wstring special = L"^$\\.*+?()[]{}|";
    std::wstring escaped;
    for (wchar_t c : text) {
        if (special.find(c) != std::wstring::npos)
            escaped.push_back(L'\\');
        escaped.push_back(c);
    }
    return escaped;
}

// If a comment, string or character literal starts at `at`, the index just
// after it; otherwise `at`. Brackets inside them do not count.
size_t skipNonCode(const std::string& text, size_t at)
{
    if (text.compare(at, 2, "//") == 0) {
        size_t end = text.find('\n', at);
        // A line comment ends before its newline, leaving the '\n' to the caller.
        return end == std::string::npos ? text.size() : end;
    }
    if (text.compare(at, 2, "/*") == 0) {
        size_t end = text.find("*/", at + 2);
        // An unterminated block comment runs to the end of the text.
        return end == std::string::npos ? text.size() : end + 2;
    }
    if (text[at] == '"' || text[at] == '\'') {
        char quote = text[at];
        size_t i = at + 1;
        // A backslash skips the following character, so an escaped quote does not end the literal.
        // min keeps the result within the text when the literal is unterminated or ends in a
        // backslash.
        while (i < text.size() && text[i] != quote)
            i += text[i] == '\\' ? 2 : 1;
        return std::min(i + 1, text.size());
    }
    return at;
}

// Index of the bracket that closes the one at `open`, or npos.
size_t findClosing(const std::string& text, size_t open)
{
    char opening = text[open];
    // Any bracket other than '(' is paired with '}'. depth is 0 before the first step, so the
    // bracket at `open` raises it to 1 and its partner brings it back to 0. In "f(a(b)c)" with
    // open at 1, the result is 7.
    char closing = opening == '(' ? ')' : '}';
    int depth = 0;
    size_t i = open;
    while (i < text.size()) {
        size_t skipped = skipNonCode(text, i);
        if (skipped != i) {
            i = skipped;
            continue;
        }
        if (text[i] == opening)
            ++depth;
        else if (text[i] == closing && --depth == 0)
            return i;
        ++i;
    }
    return std::string::npos;
}

// Commas directly inside the call whose '(' is at `open` and whose ')' is at `close`.
std::vector<size_t> topLevelCommas(const std::string& text, size_t open, size_t close)
{
    std::vector<size_t> commas;
    int depth = 0;
    size_t i = open + 1;
    while (i < close) {
        size_t skipped = skipNonCode(text, i);
        if (skipped != i) {
            i = skipped;
            continue;
        }
        char c = text[i];
        // All three bracket kinds are counted, so the commas in "f(a, b)", "v[i, j]" or "{1, 2}"
        // are not taken as argument separators.
        if (c == '(' || c == '[' || c == '{')
            ++depth;
        else if (c == ')' || c == ']' || c == '}')
            --depth;
        else if (c == ',' && depth == 0)
            commas.push_back(i);
        ++i;
    }
    return commas;
}

// The text with every comment replaced by a space.
std::string withoutComments(const std::string& text)
{
    std::string result;
    size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 2, "//") == 0 || text.compare(i, 2, "/*") == 0) {
            i = skipNonCode(text, i);
            result.push_back(' ');
        } else {
            result.push_back(text[i++]);
        }
    }
    return result;
}

KernelArgument parseArgument(const std::string& piece)
{
    KernelArgument argument;
    // The last '(' is used, so parentheses earlier in the piece stay in the type.
    size_t paren = piece.rfind('(');
    if (paren != std::string::npos) {
        // "srcBufferType(srcBuffer)", "IMAGE_ARRAY(layers, 4)": the macro is the type.
        argument.type = trim(piece.substr(0, paren));
        size_t stop = piece.find_first_of(",)", paren + 1);
        // With neither ',' nor ')' after the '(', the name runs to the end of the piece.
        argument.name = trim(piece.substr(paren + 1, stop == std::string::npos ? stop : stop - paren - 1));
        // Further macro operands ("IMAGE_ARRAY(layers, 4)": ", 4") stay with the argument.
        if (stop != std::string::npos && piece[stop] == ',') {
            // extra keeps its leading comma (", 4"), which formatArgument appends directly after
            // the name.
            size_t close = piece.rfind(')');
            if (close != std::string::npos && close > stop)
                argument.extra = piece.substr(stop, close - stop);
        }
        return argument;
    }
    size_t space = piece.find_last_of(kSpaces);
    // A single word has no type and becomes the name.
    if (space == std::string::npos) {
        argument.name = piece;
        return argument;
    }
    argument.name = piece.substr(space + 1);
    argument.type = trim(piece.substr(0, space));
    // "float *data": the pointer belongs to the type, not to the name.
    size_t stars = argument.name.find_first_not_of('*');
    if (stars != 0 && stars != std::string::npos) {
        argument.type += argument.name.substr(0, stars);
        argument.name.erase(0, stars);
    }
    return argument;
}

// Splits the argument text at commas outside parentheses, working from the
// last argument backwards, and returns the arguments in declaration order.
std::vector<KernelArgument> parseArguments(const std::string& text)
{
    std::string clean = withoutComments(text);
    std::vector<KernelArgument> arguments;
    int depth = 0;
    size_t end = clean.size();
    // `i-- > 0` visits every index from the last down to 0. Because the scan runs right to left,
    // ')' opens a nesting level and '(' closes it.
    for (size_t i = clean.size(); i-- > 0;) {
        char c = clean[i];
        if (c == ')')
            ++depth;
        else if (c == '(')
            --depth;
        if ((c == ',' && depth == 0) || i == 0) {
            // At index 0 the piece starts at 0, so the first character is kept; at a comma it
            // starts just after it. For "int a, float b", the comma at 5 yields "float b" first,
            // then index 0 yields "int a".
            size_t begin = c == ',' && depth == 0 ? i + 1 : i;
            std::string piece = trim(clean.substr(begin, end - begin));
            // Empty pieces, from an empty list or ",,", are dropped.
            if (!piece.empty())
                arguments.push_back(parseArgument(piece));
            end = i;
        }
    }
    std::reverse(arguments.begin(), arguments.end());
    return arguments;
}

// "WritePixel(X, x, y, value)" and "WritePixelTyped(...)" become "return value".
void rewriteWrites(std::string& text)
{
    static const std::string calls[] = {"WritePixel(", "WritePixelTyped("};
    size_t from = 0;
    while (true) {
        size_t at = std::string::npos, length = 0;
        // The earlier of the two calls wins. "WritePixel(" is not a prefix of "WritePixelTyped(",
        // so one position never matches both.
        for (const std::string& call : calls) {
            size_t found = text.find(call, from);
            if (found < at)
                at = found, length = call.size();
        }
        if (at == std::string::npos)
            return;
        size_t open = at + length - 1;
        size_t close = findClosing(text, open);
        std::vector<size_t> commas =
            close == std::string::npos ? std::vector<size_t>() : topLevelCommas(text, open, close);
        // A call without top-level commas or without a closing ')' is left as written, and the
        // search moves past its '('.
        if (commas.empty()) {
            from = open + 1;
            continue;
        }
        // Only the text after the last top-level comma survives: "WritePixel(out, x, y, color);"
        // becomes "return color;", with the semicolon kept after the removed ')'.
        text = text.substr(0, at) + "return" + text.substr(commas.back() + 1, close - commas.back() - 1) +
               text.substr(close + 1);
        // Scanning resumes just after "return", so a write call inside the moved value is
        // rewritten too.
        from = at + 6;
    }
}

// "GET_COORD_OR_RETURN(coord, size)" becomes "coord = make_int2(xidx, yidx)".
void rewriteCoordinates(std::string& text)
{
    static const std::string call = "GET_COORD_OR_RETURN(";
    size_t from = 0;
    while (true) {
        size_t at = text.find(call, from);
        if (at == std::string::npos)
            return;
        size_t open = at + call.size() - 1;
        size_t close = findClosing(text, open);
        if (close == std::string::npos) {
            from = open + 1;
            continue;
        }
        std::vector<size_t> commas = topLevelCommas(text, open, close);
        // Only the first argument is kept, as the assignment target, and the size argument is
        // dropped. "GET_COORD_OR_RETURN(c, size);" becomes "c = make_int2(xidx, yidx);".
        size_t firstEnd = commas.empty() ? close : commas.front();
        text = text.substr(0, at) + text.substr(open + 1, firstEnd - open - 1) + " = make_int2(xidx, yidx)" +
               text.substr(close + 1);
        from = at;
    }
}

bool isDestination(const KernelArgument& argument)
{
    // A destination is recognised by this substring in its type, so "dstBufferType(out)" counts
    // but an argument merely named dst does not.
    return contains(argument.type, "dstBufferType");
}

// Steps shared by a plain input and every element of an image array: the
// producer's non-destination arguments go in at `position`, its inline
// function joins the preamble, and reads of `bufferName` call it. Returns the
// number of arguments inserted.
size_t fuseProducer(KernelCode& code, size_t position, const std::string& bufferName, const KernelCode& producer)
{
    std::vector<KernelArgument> inputs;
    std::string call = producer.name + "(";
    for (const KernelArgument& argument : producer.arguments) {
        if (isDestination(argument))
            continue;
        inputs.push_back(argument);
        // The call lists the producer's non-destination arguments in order, then the reader's x
        // and y. A producer "blur" with srcBufferType(in), float r and dstBufferType(out) gives
        // "blur(in, r, x, y)".
        call += argument.name + ", ";
    }
    call += "x, y)";
    code.arguments.insert(code.arguments.begin() + std::ptrdiff_t(position), inputs.begin(), inputs.end());
    code.preamble += producer.toInlineFunction();
    // The key carries its own parameter list, so generateProgram emits a function-like macro. For
    // bufferName "src" it is "ReadPixel_src_COMP_TYPE_src_COMP_NUM(buffer, bufferSize, x, y)", and
    // the x and y at each read site replace the ones in the call.
    const std::string macro = "_" + bufferName + "_COMP_TYPE_" + bufferName + "_COMP_NUM(buffer, bufferSize, x, y)";
    code.defines.emplace_back("ReadPixel" + macro, call);
    code.defines.emplace_back("ReadPixelTyped" + macro, call);
    // The fused buffer's _Res macro is defined as 0.
    code.defines.emplace_back(bufferName + "_Res", "0");
    // The producer's defines follow the ones added here, keeping their own order.
    code.defines.insert(code.defines.end(), producer.defines.begin(), producer.defines.end());
    // The count lets fuseImageArrayInput place the next producer's arguments after these.
    return inputs.size();
}

void checkIndex(const KernelCode& code, size_t index)
{
    // An index past the argument list is reported as an internal error naming the kernel and its
    // argument count.
    if (index >= code.arguments.size())
        KEL_THROW(KEL_ERROR_INTERNAL_ERROR, "Argument index %zu out of range for kernel %s (%zu arguments)", index,
                  code.name.c_str(), code.arguments.size());
}

} // namespace

KernelCode KernelCode::parse(const std::string& source, const std::string& kernelName)
{
    KernelCode code;
    // An empty kernel name, like a name that is never found, returns a default KernelCode with an
    // empty name and no arguments.
    if (kernelName.empty())
        return code;
    std::vector<size_t> offsets;
    // offsets maps each wide character back to its byte position, so the match can be cut from the
    // original UTF-8 source.
    std::wstring wideSource = decodeUtf8(source, &offsets);
    // The header is "__kernel\s+void\s+NAME\s*\([^{]+". The regular expression
    // finds its start; the "[^{]+" tail (everything up to the next '{') is
    // taken by hand, because matching it with the regex engine recurses once
    // per character and long argument lists would exhaust the stack.
    std::wregex start(L"__kernel\\s+void\\s+" + escapeRegex(decodeUtf8(kernelName, nullptr)) + L"\\s*\\(",
                      std::regex::ECMAScript);
    std::wsmatch match;
    auto from = wideSource.cbegin();
    size_t wideBegin = 0, wideEnd = 0;
    while (true) {
        if (!std::regex_search(from, wideSource.cend(), match, start))
            return code;
        size_t tail = size_t(match[0].second - wideSource.cbegin());
        // A match is taken only when at least one character other than '{' follows the '(', as the
        // "[^{]+" tail requires. Otherwise the search restarts one character past that match's
        // start.
        if (tail < wideSource.size() && wideSource[tail] != L'{') {
            wideBegin = size_t(match[0].first - wideSource.cbegin());
            // Without a later '{', the header runs to the end of the source.
            wideEnd = std::min(wideSource.find(L'{', tail), wideSource.size());
            break;
        }
        from = match[0].first + 1;
    }
    // wideEnd can equal wideSource.size(); the extra end entry of offsets covers that.
    size_t matchBegin = offsets[wideBegin];
    size_t matchEnd = offsets[wideEnd];
    std::string header = source.substr(matchBegin, matchEnd - matchBegin);

    size_t open = header.find('(');
    size_t close = header.rfind(')');
    // The header's first '(' opens the argument list and its last ')' closes it. Without a ')'
    // after the '(', the arguments run to the end of the header.
    size_t argumentsEnd = close != std::string::npos && close > open ? close : header.size();
    code.name = kernelName;
    code.arguments = parseArguments(header.substr(open + 1, argumentsEnd - open - 1));

    // matchEnd sits on the '{' found above, so the body search starts there. The braces are
    // excluded, and an unclosed body runs to the end of the source.
    size_t bodyOpen = source.find('{', matchEnd);
    if (bodyOpen != std::string::npos) {
        size_t bodyClose = findClosing(source, bodyOpen);
        code.body = source.substr(bodyOpen + 1, bodyClose == std::string::npos ? bodyClose : bodyClose - bodyOpen - 1);
    }
    return code;
}

std::string KernelCode::generateProgram(const char* commonLibrary) const
{
    std::string text;
    // Defines come first so they also apply to the common library and the preamble. A key with a
    // parameter list becomes a function-like macro.
    for (const auto& define : defines)
        text += "#define " + define.first + " " + define.second + "\n";
    text += "\n";
    if (commonLibrary)
        text += commonLibrary;
    text += preamble;
    text += "\n__kernel\nvoid " + name + "(\n";
    for (const KernelArgument& argument : arguments)
        text += "   " + formatArgument(argument) + ",\n";
    // Removes the last ",\n" so no trailing comma remains; with no arguments the list is just
    // "(\n)".
    if (!arguments.empty())
        text.erase(text.size() - 2);
    text += ")\n{\n" + body + "\n}";
    return text;
}

void KernelCode::addDefinesFromOptions(const std::string& options)
{
    // An item runs from "-D " to the next option, i.e. the next '-' that
    // follows white space; a '-' inside a value ("=-0.5", "1e-05") stays.
    size_t at = options.find("-D ");
    // Example: "-D A=1 -D B=-0.5 -cl-fast" gives A as 1 and B as -0.5, with B's item stopping at
    // the space before "-cl-fast". A define written without a space, such as "-DX", is not picked
    // up.
    while (at != std::string::npos) {
        size_t begin = at + 3;
        size_t end = begin;
        while (end < options.size() &&
               !(options[end] == '-' && end > begin && isSpace(options[end - 1])))
            ++end;
        std::string item = trim(options.substr(begin, end - begin));
        at = options.find("-D ", end);
        // An empty item, such as a bare "-D " at the end of the options, adds nothing.
        if (item.empty())
            continue;
        size_t equals = item.find('=');
        // A define without '=' maps to its own name, so "-D FOO" emits "#define FOO FOO".
        if (equals == std::string::npos)
            defines.emplace_back(item, item);
        else
            defines.emplace_back(trim(item.substr(0, equals)), trim(item.substr(equals + 1)));
    }
}

void KernelCode::addSuffix(const std::string& suffix)
{
    // Argument names are renamed in the body as whole identifiers before the defines, so the image
    // defines below line up with the renamed arguments. The preamble is not changed.
    for (KernelArgument& argument : arguments) {
        replaceIdentifier(body, argument.name, argument.name + suffix);
        argument.name += suffix;
    }
    static const char* const imageParts[] = {"_COMP_NUM", "_COMP_TYPE", "_Res"};
    for (auto& define : defines) {
        std::string& defineName = define.first;
        bool renamed = false;
        for (const char* part : imageParts) {
            // For image defines, the suffix goes before the first matching part. With suffix "_1",
            // "in_COMP_NUM" becomes "in_1_COMP_NUM", matching the renamed argument "in_1".
            size_t at = defineName.find(part);
            if (at != std::string::npos) {
                defineName.insert(at, suffix);
                renamed = true;
                break;
            }
        }
        // Other defines are renamed in the body as whole identifiers, then get the suffix
        // appended.
        if (!renamed) {
            replaceIdentifier(body, defineName, defineName + suffix);
            defineName += suffix;
        }
    }
    name += suffix;
}

std::string KernelCode::toInlineFunction() const
{
    // The inline function returns vec4 and takes every non-destination argument, followed by xidx
    // and yidx. These receive the x and y that fuseProducer puts at the end of each call.
    std::string text = preamble + "\ninline vec4 " + name + "(\n";
    for (const KernelArgument& argument : arguments)
        if (!isDestination(argument))
            text += "   " + formatArgument(argument) + ",\n";
    text += "   int xidx, \n   int yidx)\n{\n" + body + "}\n";
    // Both rewrites run over the whole text, preamble included. They turn writes into returns and
    // coordinate fetches into assignments from xidx and yidx.
    rewriteWrites(text);
    rewriteCoordinates(text);
    return text;
}

void KernelCode::fuseInput(size_t index, const KernelCode& producer)
{
    checkIndex(*this, index);
    // Only a srcBufferType argument can be fed by a producer. The argument is removed and the
    // producer's inputs go in at its index, so the order of the other arguments is kept.
    if (!contains(arguments[index].type, "srcBufferType"))
        KEL_THROW(KEL_ERROR_INVALID_PARAMETER_TYPE, "Argument %s should be of type srcBufferType",
                  arguments[index].name.c_str());
    std::string bufferName = arguments[index].name;
    arguments.erase(arguments.begin() + std::ptrdiff_t(index));
    fuseProducer(*this, index, bufferName, producer);
}

void KernelCode::fuseImageArrayInput(size_t index, const std::vector<KernelCode>& producers)
{
    checkIndex(*this, index);
    if (!contains(arguments[index].type, "IMAGE_ARRAY"))
        KEL_THROW(KEL_ERROR_INVALID_PARAMETER_TYPE, "Argument %s should be of type IMAGE_ARRAY",
                  arguments[index].name.c_str());
    std::string arrayName = arguments[index].name;
    arguments.erase(arguments.begin() + std::ptrdiff_t(index));
    size_t position = index;
    // Element k reads the buffer named arrayName followed by k, e.g. "layers0" and "layers1".
    // position advances by each producer's inserted count, so their arguments follow one another
    // in producer order. An empty list of producers only removes the array argument.
    for (size_t k = 0; k < producers.size(); ++k)
        position += fuseProducer(*this, position, arrayName + std::to_string(k), producers[k]);
}

uint32_t programHash(const std::string& text)
{
    uint32_t hash = 1;
    for (char c : text) {
        // The byte is sign-extended before the add, so 0xFF adds 0xFFFFFFFF (subtracting 1 modulo
        // 2^32) whether or not plain char is signed.
        hash += uint32_t(int32_t(static_cast<signed char>(c)));
        hash += hash << 10;
        hash ^= hash >> 6;
    }
    hash += hash << 3;
    hash ^= hash >> 11;
    hash += hash << 15;
    // For empty text, only the final mixing runs on the start value 1: 9, then 9 again, then 9 +
    // (9 << 15) = 294921.
    return hash;
}

std::string formatArgument(const KernelArgument& argument)
{
    // Buffer types and arguments with extra operands are written back in macro form, e.g.
    // "IMAGE_ARRAY(layers, 4)"; all others are written as "type name".
    if (contains(argument.type, "srcBufferType") || contains(argument.type, "dstBufferType") ||
        !argument.extra.empty())
        return argument.type + "(" + argument.name + argument.extra + ")";
    return argument.type + " " + argument.name;
}

} // namespace kel
