# Every outside library, found once, as imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(LIBSODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(GSTREAMER REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-video-1.0)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

find_library(STEMMER_LIBRARY NAMES stemmer REQUIRED)
find_path(STEMMER_INCLUDE_DIR NAMES libstemmer.h REQUIRED)
add_library(pelio_stemmer INTERFACE)
target_link_libraries(pelio_stemmer INTERFACE ${STEMMER_LIBRARY})
target_include_directories(pelio_stemmer INTERFACE ${STEMMER_INCLUDE_DIR})

# sherpa-onnx ships as prebuilt shared libraries in an npm package, fetched by
# tools/setup.sh into build/native-deps. It has no header: our declarations
# live with the code that calls it. The libraries are copied next to the
# program, which finds them through an $ORIGIN run path.
set(PELIO_SHERPA_DIR ${CMAKE_SOURCE_DIR}/build/native-deps/node_modules/sherpa-onnx-linux-x64
    CACHE PATH "Folder holding libsherpa-onnx-c-api.so and libonnxruntime.so")
if(EXISTS ${PELIO_SHERPA_DIR}/libsherpa-onnx-c-api.so)
  set(PELIO_RUNTIME_LIB_DIR ${CMAKE_BINARY_DIR}/lib)
  file(MAKE_DIRECTORY ${PELIO_RUNTIME_LIB_DIR})
  foreach(lib libsherpa-onnx-c-api.so libonnxruntime.so)
    configure_file(${PELIO_SHERPA_DIR}/${lib} ${PELIO_RUNTIME_LIB_DIR}/${lib} COPYONLY)
  endforeach()
  configure_file(${CMAKE_SOURCE_DIR}/tools/native-deps/THIRD_PARTY_NOTICES.txt
                 ${CMAKE_BINARY_DIR}/THIRD_PARTY_NOTICES.txt COPYONLY)
  add_library(sherpa_onnx SHARED IMPORTED GLOBAL)
  set_target_properties(sherpa_onnx PROPERTIES
    IMPORTED_LOCATION ${PELIO_RUNTIME_LIB_DIR}/libsherpa-onnx-c-api.so
    IMPORTED_NO_SONAME TRUE)
  set(PELIO_HAVE_SHERPA ON)
else()
  message(WARNING "sherpa-onnx not found in ${PELIO_SHERPA_DIR}; run tools/setup.sh")
  set(PELIO_HAVE_SHERPA OFF)
endif()

# Programs and tests find the copied libraries beside them or in lib/.
set(CMAKE_BUILD_RPATH "\$ORIGIN;\$ORIGIN/lib;${CMAKE_BINARY_DIR}/lib")
set(CMAKE_INSTALL_RPATH "\$ORIGIN;\$ORIGIN/lib")
