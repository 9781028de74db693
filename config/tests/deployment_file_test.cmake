# The configure step's reading of deployment files: what a packager's file
# may say, and the message each mistake stops with.
#   cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch folder> -P deployment_file_test.cmake
cmake_minimum_required(VERSION 3.25)
set(generator ${SOURCE_DIR}/cmake/PelioDeployment.cmake)
set(defaults ${SOURCE_DIR}/config/deployment.env)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(failures 0)

# Runs the generator on the defaults and `text` as the packager's file.
function(generate name text out_result out_output)
  file(WRITE ${WORK_DIR}/${name}.env "${text}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} "-DFILES=${defaults}\;${WORK_DIR}/${name}.env" -DOUTPUT=${WORK_DIR}/${name}.cpp -P ${generator}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  set(${out_result} ${result} PARENT_SCOPE)
  # Messages come wrapped at the terminal's width.
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

# expect(<message> <condition>...)
macro(expect message)
  if(NOT (${ARGN}))
    message(SEND_ERROR "${message}")
    math(EXPR failures "${failures} + 1")
  endif()
endmacro()

# A release's file: digests of a release set, other addresses, a quote.
set(digest "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef")
generate(release "# release\n\nPELIO_TAVLIN_WEIGHTS_URL = https://models.example/tavlin/v1/\nPELIO_TAVLIN_WEIGHTS_SIZE=123\nPELIO_TAVLIN_WEIGHTS_SHA256=${digest}\r\nPELIO_CRASH_REPORT_DSN=https://a\"b\\c@crash.example/7\nVITE_PELIO_SUPPORT_EMAIL=help@example.com\n" result output)
expect("a valid file is refused: ${output}" result EQUAL 0)
file(READ ${WORK_DIR}/release.cpp cpp)
string(TOLOWER "${digest}" lower)
foreach(line
    "kTavlinWeightsReleaseUrl = \"https://models.example/tavlin/v1\";"
    "{kTavlinFileNames[0], 123u, \"${lower}\"},"
    "{kTavlinFileNames[1], 102075u, kUnsetDigest},"
    "kCrashReportDsn = \"https://a\\\"b\\\\c@crash.example/7\";"
    "kUpdateEndpoint = \"https://update.pelioapp.com/updates/latest.json\";")
  string(FIND "${cpp}" "${line}" at)
  expect("the generated source lacks ${line}" NOT at EQUAL -1)
endforeach()

# Mistakes, each with the message that names it.
foreach(case
    "unknown|PELIO_UPDATE_ENDPOINTS=https://x.example/a|:1: unknown setting PELIO_UPDATE_ENDPOINTS"
    "syntax|# ok\nPELIO_UPDATE_ENDPOINT https://x.example/a|:2: expected NAME=value"
    "twice|PELIO_TAVLIN_WEIGHTS_SIZE=1\nPELIO_TAVLIN_WEIGHTS_SIZE=2|:2: PELIO_TAVLIN_WEIGHTS_SIZE is set a second time"
    "foreign|HOME=/root|:1: HOME is not a deployment setting"
    "plain-http-updates|PELIO_UPDATE_ENDPOINT=http://update.example/latest.json|PELIO_UPDATE_ENDPOINT must be an https:// address"
    "short-digest|PELIO_TAVLIN_TOKENIZER_SHA256=0123456789abcdef|PELIO_TAVLIN_TOKENIZER_SHA256 must be 64 hexadecimal digits"
    "zero-size|PELIO_TAVLIN_LICENSE_SIZE=0|PELIO_TAVLIN_LICENSE_SIZE must be a size in bytes"
    "origin-with-path|PELIO_ANALYTICS_ORIGIN=https://stats.example/script.js|PELIO_ANALYTICS_ORIGIN must be an https:// origin"
    "origin-injection|PELIO_WEB_FONTS_ORIGIN=https://fonts.example 'unsafe-eval'|PELIO_WEB_FONTS_ORIGIN must be an https:// origin"
    "key-not-base64|PELIO_UPDATE_PUBKEY=untrusted comment: minisign|PELIO_UPDATE_PUBKEY must be the base64 of a minisign public-key file"
    "tab|PELIO_CRASH_REPORT_DSN=https://a@b/1\tx|the value of PELIO_CRASH_REPORT_DSN holds a control character")
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 name)
  list(GET parts 1 text)
  list(GET parts 2 expected)
  generate(${name} "${text}\n" result output)
  expect("${name}: accepted" NOT result EQUAL 0)
  string(FIND "${output}" "${expected}" at)
  expect("${name}: the message lacks \"${expected}\": ${output}" NOT at EQUAL -1)
endforeach()

# A named file that is not there.
execute_process(
  COMMAND ${CMAKE_COMMAND} "-DFILES=${defaults}\;${WORK_DIR}/missing.env" -DOUTPUT=${WORK_DIR}/missing.cpp -P ${generator}
  RESULT_VARIABLE result ERROR_VARIABLE output)
string(REGEX REPLACE "[ \n]+" " " output "${output}")
string(FIND "${output}" "Deployment file ${WORK_DIR}/missing.env does not exist" at)
expect("a missing file: ${output}" NOT result EQUAL 0 AND NOT at EQUAL -1)

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} deployment file check(s) failed")
endif()
