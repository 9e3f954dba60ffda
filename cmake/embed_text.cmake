# Writes a C++ source whose function NAME() (namespace NAMESPACE) answers the
# bytes of INPUT as a std::string_view, so a file kept in the source tree is
# compiled into the program. Run as:
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DNAMESPACE=ns -DNAME=fn -P embed_text.cmake
file(READ "${INPUT}" content)
string(FIND "${content}" ")corvane_embed\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter of the embedding")
endif()
file(WRITE "${OUTPUT}"
  "// Generated from ${INPUT} by cmake/embed_text.cmake; edit that file instead.\n"
  "#include <string_view>\n\n"
  "namespace ${NAMESPACE} {\n\n"
  "std::string_view ${NAME}() {\n"
  "  static const char text[] = R\"corvane_embed(${content})corvane_embed\";\n"
  "  return {text, sizeof text - 1};\n"
  "}\n\n"
  "}  // namespace ${NAMESPACE}\n")
