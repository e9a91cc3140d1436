# Writes a C++ source that defines llm::prompt_files() from the text files
# INPUTS (a ;-list), in the given order.
# cmake -DINPUTS=<files> -DOUTPUT=<file.cpp> -P embed_prompts.cmake
set(delimiter "skivra_prompt")
set(entries "")
foreach(input IN LISTS INPUTS)
  file(READ "${input}" text)
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${input} contains the raw-string delimiter )${delimiter}\"")
  endif()
  get_filename_component(name "${input}" NAME_WE)
  string(APPEND entries "    {\"${name}\", R\"${delimiter}(${text})${delimiter}\"},\n")
endforeach()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from server/llm/prompts; do not edit.\n"
  "#include \"llm/prompts.hpp\"\n\n"
  "namespace skivra::server::llm {\n\n"
  "std::span<const PromptFile> prompt_files() {\n"
  "  static constexpr PromptFile kFiles[] = {\n${entries}  };\n"
  "  return kFiles;\n"
  "}\n\n"
  "}  // namespace skivra::server::llm\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
