# Turns a PEM bundle into a C++ source holding it as one string, so that the
# program trusts exactly the roots it was built with.
#   cmake -DINPUT=ca-certificates.crt -DOUTPUT=roots.cpp -P embed_roots.cmake
file(READ "${INPUT}" pem)
string(FIND "${pem}" "-----BEGIN CERTIFICATE-----" first)
if(first EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds no certificate")
endif()
string(FIND "${pem}" ")pem\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} at build time; do not edit.\n"
  "#include \"roots.h\"\n\n"
  "namespace pelio::http::detail {\n\n"
  "const char kBuiltInRootsPem[] = R\"pem(${pem})pem\";\n\n"
  "std::string_view built_in_roots_pem() { return {kBuiltInRootsPem, sizeof(kBuiltInRootsPem) - 1}; }\n\n"
  "}  // namespace pelio::http::detail\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
