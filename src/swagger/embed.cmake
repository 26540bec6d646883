# cmake -DIN=<script> -DOUT=<source> -DXXD=<xxd> -P embed.cmake
if(NOT EXISTS "${IN}")
  message(FATAL_ERROR "The documentation viewer script ${IN} is missing: run scripts/setup first.")
endif()
execute_process(COMMAND "${XXD}" -i INPUT_FILE "${IN}" OUTPUT_VARIABLE hex RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "xxd failed on ${IN}")
endif()
file(WRITE "${OUT}.tmp" "// Generated from ${IN}; do not edit.\n#include <string_view>\n\n"
  "namespace tarvolo::swagger {\nnamespace {\nconst unsigned char kBytes[] = {\n${hex}};\n}  // namespace\n\n"
  "std::string_view RedocScript() { return {reinterpret_cast<const char*>(kBytes), sizeof kBytes}; }\n\n"
  "}  // namespace tarvolo::swagger\n")
file(RENAME "${OUT}.tmp" "${OUT}")
