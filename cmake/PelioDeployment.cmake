# Deployment values (config/deployment.env and a packager's own file) turned
# into the C++ source that defines config/deployment.h's constants.
#
#   pelio_deployment_source(OUTPUT <file.cpp> FILES <defaults.env> [<override.env>])
#
# The first file names every setting and its default; a later file may set
# only names the first one has, each at most once. Any fault in a file stops
# with its path and line. The PELIO_* values are checked and compiled in; the
# VITE_PELIO_* ones belong to the page's build (tools/packaging/deployment.mjs
# reads the same files) and are only checked for their names here.
#
# Also a script, for tests and tools:
#   cmake -DFILES="<defaults.env>;<override.env>" -DOUTPUT=<file.cpp> -P PelioDeployment.cmake
include_guard(GLOBAL)
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_policy(VERSION 3.25)
endif()

# Reads one file into <prefix>_<NAME> variables of the caller and appends the
# names to <prefix>_NAMES. With `allowed`, only those names may appear.
function(_pelio_deployment_read path prefix allowed)
  if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
    message(FATAL_ERROR "Deployment file ${path} does not exist")
  endif()
  file(READ "${path}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  # Bytes 1 to 31 and 127: no value may hold one (a tab, a stray carriage return).
  string(ASCII 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 127 control)
  set(names ${${prefix}_NAMES})
  set(seen "")
  set(line_no 0)
  # Lines are cut out one by one rather than turned into a CMake list, which
  # would split values at ";" and join lines at "[".
  while(NOT text STREQUAL "")
    math(EXPR line_no "${line_no} + 1")
    string(FIND "${text}" "\n" end)
    if(end EQUAL -1)
      set(line "${text}")
      set(text "")
    else()
      string(SUBSTRING "${text}" 0 ${end} line)
      math(EXPR next "${end} + 1")
      string(SUBSTRING "${text}" ${next} -1 text)
    endif()
    set(where "${path}:${line_no}")
    string(STRIP "${line}" stripped)
    if(stripped STREQUAL "" OR stripped MATCHES "^#")
      continue()
    endif()
    if(NOT stripped MATCHES "^([A-Z][A-Z0-9_]*)[ \t]*=(.*)$")
      message(FATAL_ERROR "${where}: expected NAME=value, found \"${stripped}\"")
    endif()
    set(name "${CMAKE_MATCH_1}")
    string(STRIP "${CMAKE_MATCH_2}" value)
    if(value MATCHES "[${control}]")
      message(FATAL_ERROR "${where}: the value of ${name} holds a control character")
    endif()
    if(NOT name MATCHES "^(PELIO|VITE_PELIO)_")
      message(FATAL_ERROR "${where}: ${name} is not a deployment setting (they start with PELIO_ or VITE_PELIO_)")
    endif()
    if(allowed AND NOT name IN_LIST allowed)
      message(FATAL_ERROR "${where}: unknown setting ${name} (the settings are those of config/deployment.env)")
    endif()
    if(name IN_LIST seen)
      message(FATAL_ERROR "${where}: ${name} is set a second time in this file")
    endif()
    list(APPEND seen ${name})
    if(NOT name IN_LIST names)
      list(APPEND names ${name})
    endif()
    set(${prefix}_${name} "${value}" PARENT_SCOPE)
    set(${prefix}_${name}_FROM "${where}" PARENT_SCOPE)
  endwhile()
  set(${prefix}_NAMES "${names}" PARENT_SCOPE)
endfunction()

# Stops with the setting's origin unless `value` matches `pattern`.
function(_pelio_deployment_expect prefix name pattern what)
  if(NOT DEFINED ${prefix}_${name})
    message(FATAL_ERROR "The deployment settings have no ${name}")
  endif()
  if(NOT "${${prefix}_${name}}" MATCHES "${pattern}")
    message(FATAL_ERROR "${${prefix}_${name}_FROM}: ${name} must be ${what}, not \"${${prefix}_${name}}\"")
  endif()
endfunction()

# A C++ string literal holding `value`.
function(_pelio_cxx_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

function(pelio_deployment_source)
  cmake_parse_arguments(ARG "" "OUTPUT" "FILES" ${ARGN})
  set(overrides ${ARG_FILES})
  list(POP_FRONT overrides defaults)
  set(d_NAMES "")
  _pelio_deployment_read("${defaults}" d "")
  set(schema ${d_NAMES})
  foreach(file IN LISTS overrides)
    if(NOT file STREQUAL "")
      _pelio_deployment_read("${file}" d "${schema}")
    endif()
  endforeach()

  set(url "^https?://[^ \"'`<>]+$")
  set(origin "^https://[A-Za-z0-9.-]+(:[0-9]+)?$")
  _pelio_deployment_expect(d PELIO_UPDATE_ENDPOINT "^https://[^ \"'`<>]+$" "an https:// address (the updater uses nothing else)")
  _pelio_deployment_expect(d PELIO_UPDATE_PUBKEY "^[A-Za-z0-9+/]+=*$" "the base64 of a minisign public-key file")
  _pelio_deployment_expect(d PELIO_CRASH_REPORT_DSN "^https?://[^ ]+@[^ ]+/[^ ]+$" "a DSN (https://<key>@<host>/<project>)")
  foreach(name PELIO_KITTEN_MODEL_BUCKET_URL PELIO_SHERPA_ONNX_TTS_MODELS_URL PELIO_TAVLIN_WEIGHTS_URL)
    _pelio_deployment_expect(d ${name} "${url}" "an http(s):// address")
    # A base: the file name follows after "/".
    string(REGEX REPLACE "/+$" "" d_${name} "${d_${name}}")
  endforeach()
  foreach(name PELIO_WEB_FONTS_ORIGIN PELIO_FONT_CDN_ORIGIN PELIO_ANALYTICS_ORIGIN)
    _pelio_deployment_expect(d ${name} "${origin}" "an https:// origin (scheme, host and port only)")
  endforeach()

  # The five Tavlin release files in download order, by their setting names
  # (the file names themselves are in config/deployment.h).
  set(files "")
  set(index 0)
  foreach(key WEIGHTS TOKENIZER VOICE_F1 VOICE_M1 LICENSE)
    _pelio_deployment_expect(d PELIO_TAVLIN_${key}_SIZE "^[1-9][0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?$"
                             "a size in bytes (a whole number from 1)")
    set(digest_name PELIO_TAVLIN_${key}_SHA256)
    if(NOT DEFINED d_${digest_name})
      message(FATAL_ERROR "The deployment settings have no ${digest_name}")
    endif()
    string(TOLOWER "${d_${digest_name}}" digest)
    if(digest STREQUAL "")
      set(digest_cxx "kUnsetDigest")
    elseif(digest MATCHES "^[0-9a-f]+$" AND digest MATCHES "^................................................................$")
      _pelio_cxx_string(digest_cxx "${digest}")
    else()
      message(FATAL_ERROR "${d_${digest_name}_FROM}: ${digest_name} must be 64 hexadecimal digits (a SHA-256), or empty while unknown")
    endif()
    string(APPEND files "    {kTavlinFileNames[${index}], ${d_PELIO_TAVLIN_${key}_SIZE}u, ${digest_cxx}},\n")
    math(EXPR index "${index} + 1")
  endforeach()

  set(values "")
  foreach(pair
      kUpdateEndpoint=PELIO_UPDATE_ENDPOINT
      kUpdatePublicKey=PELIO_UPDATE_PUBKEY
      kCrashReportDsn=PELIO_CRASH_REPORT_DSN
      kKittenModelBucketUrl=PELIO_KITTEN_MODEL_BUCKET_URL
      kSherpaOnnxTtsModelsReleaseUrl=PELIO_SHERPA_ONNX_TTS_MODELS_URL
      kTavlinWeightsReleaseUrl=PELIO_TAVLIN_WEIGHTS_URL
      kWebFontsOrigin=PELIO_WEB_FONTS_ORIGIN
      kFontCdnOrigin=PELIO_FONT_CDN_ORIGIN
      kAnalyticsOrigin=PELIO_ANALYTICS_ORIGIN)
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 constant)
    list(GET pair 1 name)
    _pelio_cxx_string(literal "${d_${name}}")
    string(APPEND values "constinit const std::string_view ${constant} = ${literal};\n")
  endforeach()

  string(JOIN ", " sources ${ARG_FILES})
  set(content "// Generated by cmake/PelioDeployment.cmake from ${sources}; do not edit.\n")
  string(APPEND content "#include \"config/deployment.h\"\n\n")
  string(APPEND content "namespace pelio::config::deployment {\n\n${values}\n")
  string(APPEND content "constinit const ReleaseFile kTavlinReleaseFiles[kTavlinFileCount] = {\n${files}};\n\n")
  string(APPEND content "}  // namespace pelio::config::deployment\n")
  file(WRITE "${ARG_OUTPUT}.tmp" "${content}")
  file(COPY_FILE "${ARG_OUTPUT}.tmp" "${ARG_OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${ARG_OUTPUT}.tmp")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  pelio_deployment_source(OUTPUT "${OUTPUT}" FILES ${FILES})
endif()
