# Writes a C++ source whose function FUNCTION returns the text of INPUT.
# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DFUNCTION=<name> -P embed_script.cmake
file(READ "${INPUT}" text)
set(delimiter "skivra_js")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter )${delimiter}\"")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include \"shell/gtk/ipc_script.hpp\"\n\n"
  "namespace skivra::shell::gtk {\n\n"
  "const std::string& ${FUNCTION}() {\n"
  "  static const std::string script = R\"${delimiter}(${text})${delimiter}\";\n"
  "  return script;\n"
  "}\n\n"
  "}  // namespace skivra::shell::gtk\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
