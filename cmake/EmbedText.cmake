# Turns text files into a C++ source that defines one string per file, so the
# kernel programs ship inside the library. Run in script mode:
#   cmake -DOUTPUT=out.cpp -DINPUTS="a.cl;b.cl" -P EmbedText.cmake
# The output is rewritten only when its contents change.
set(body "// Generated from the kernel texts at build time. Do not edit.\n#include \"KernelTexts.h\"\n#include <cstring>\n\nnamespace kel {\nnamespace {\nstruct Entry { const char* name; const char* text; };\n")
set(table "const Entry kEntries[] = {\n")
set(index 0)
foreach(input IN LISTS INPUTS)
  get_filename_component(name ${input} NAME_WE)
  file(READ ${input} content)
  string(APPEND body "const char kText${index}[] = R\"KELVIO_CL(${content})KELVIO_CL\";\n")
  string(APPEND table "    {\"${name}\", kText${index}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND table "};\n")
string(APPEND body "${table}} // namespace\n\nconst char* kernelText(const char* name)\n{\n    for (const Entry& e : kEntries)\n        if (std::strcmp(e.name, name) == 0)\n            return e.text;\n    return nullptr;\n}\n\n} // namespace kel\n")
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
  if(old STREQUAL body)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${body}")
