# Install script for directory: /work/wt/e4

# Set the install prefix
if(NOT DEFINED CMAKE_INSTALL_PREFIX)
  set(CMAKE_INSTALL_PREFIX "/usr/local")
endif()
string(REGEX REPLACE "/$" "" CMAKE_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")

# Set the install configuration name.
if(NOT DEFINED CMAKE_INSTALL_CONFIG_NAME)
  if(BUILD_TYPE)
    string(REGEX REPLACE "^[^A-Za-z0-9_]+" ""
           CMAKE_INSTALL_CONFIG_NAME "${BUILD_TYPE}")
  else()
    set(CMAKE_INSTALL_CONFIG_NAME "RelWithDebInfo")
  endif()
  message(STATUS "Install configuration: \"${CMAKE_INSTALL_CONFIG_NAME}\"")
endif()

# Set the component getting installed.
if(NOT CMAKE_INSTALL_COMPONENT)
  if(COMPONENT)
    message(STATUS "Install component: \"${COMPONENT}\"")
    set(CMAKE_INSTALL_COMPONENT "${COMPONENT}")
  else()
    set(CMAKE_INSTALL_COMPONENT)
  endif()
endif()

# Install shared libraries without execute permission?
if(NOT DEFINED CMAKE_INSTALL_SO_NO_EXE)
  set(CMAKE_INSTALL_SO_NO_EXE "1")
endif()

# Is this installation the result of a crosscompile?
if(NOT DEFINED CMAKE_CROSSCOMPILING)
  set(CMAKE_CROSSCOMPILING "FALSE")
endif()

# Set default install directory permissions.
if(NOT DEFINED CMAKE_OBJDUMP)
  set(CMAKE_OBJDUMP "/usr/bin/objdump")
endif()

if(NOT CMAKE_INSTALL_LOCAL_ONLY)
  # Include the install script for the subdirectory.
  include("/work/wt/e4/build-prof/config/cmake_install.cmake")
endif()

if(NOT CMAKE_INSTALL_LOCAL_ONLY)
  # Include the install script for the subdirectory.
  include("/work/wt/e4/build-prof/framework/cmake_install.cmake")
endif()

if(NOT CMAKE_INSTALL_LOCAL_ONLY)
  # Include the install script for the subdirectory.
  include("/work/wt/e4/build-prof/framework/permissions/cmake_install.cmake")
endif()

if(NOT CMAKE_INSTALL_LOCAL_ONLY)
  # Include the install script for the subdirectory.
  include("/work/wt/e4/build-prof/framework/plugins/cmake_install.cmake")
endif()

if(NOT CMAKE_INSTALL_LOCAL_ONLY)
  # Include the install script for the subdirectory.
  include("/work/wt/e4/build-prof/framework/http/cmake_install.cmake")
endif()

if(NOT CMAKE_INSTALL_LOCAL_ONLY)
  # Include the install script for the subdirectory.
  include("/work/wt/e4/build-prof/runtime/tavlin-ops/cmake_install.cmake")
endif()

if(NOT CMAKE_INSTALL_LOCAL_ONLY)
  # Include the install script for the subdirectory.
  include("/work/wt/e4/build-prof/runtime/tavlin-tts/cmake_install.cmake")
endif()

if(NOT CMAKE_INSTALL_LOCAL_ONLY)
  # Include the install script for the subdirectory.
  include("/work/wt/e4/build-prof/plugins/mobile-tts/cmake_install.cmake")
endif()

if(NOT CMAKE_INSTALL_LOCAL_ONLY)
  # Include the install script for the subdirectory.
  include("/work/wt/e4/build-prof/src/cmake_install.cmake")
endif()

if(NOT CMAKE_INSTALL_LOCAL_ONLY)
  # Include the install script for the subdirectory.
  include("/work/wt/e4/build-prof/bench/cmake_install.cmake")
endif()

if(NOT CMAKE_INSTALL_LOCAL_ONLY)
  # Include the install script for the subdirectory.
  include("/work/wt/e4/build-prof/e2e/cmake_install.cmake")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "pelio-app" OR NOT CMAKE_INSTALL_COMPONENT)
  if(EXISTS "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/pelio" AND
     NOT IS_SYMLINK "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/pelio")
    file(RPATH_CHECK
         FILE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/pelio"
         RPATH "\$ORIGIN:\$ORIGIN/lib")
  endif()
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/pelio" TYPE EXECUTABLE FILES "/work/wt/e4/build-prof/pelio")
  if(EXISTS "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/pelio" AND
     NOT IS_SYMLINK "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/pelio")
    file(RPATH_CHANGE
         FILE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/pelio"
         OLD_RPATH "\$ORIGIN:\$ORIGIN/lib:/work/wt/e4/build-prof/lib:"
         NEW_RPATH "\$ORIGIN:\$ORIGIN/lib")
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND "/usr/bin/strip" "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/pelio")
    endif()
  endif()
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "pelio-app" OR NOT CMAKE_INSTALL_COMPONENT)
  if(EXISTS "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/webkit-extensions/libpeliowebext.so" AND
     NOT IS_SYMLINK "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/webkit-extensions/libpeliowebext.so")
    file(RPATH_CHECK
         FILE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/webkit-extensions/libpeliowebext.so"
         RPATH "\$ORIGIN:\$ORIGIN/lib")
  endif()
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/pelio/webkit-extensions" TYPE MODULE FILES "/work/wt/e4/build-prof/webkit-extensions/libpeliowebext.so")
  if(EXISTS "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/webkit-extensions/libpeliowebext.so" AND
     NOT IS_SYMLINK "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/webkit-extensions/libpeliowebext.so")
    file(RPATH_CHANGE
         FILE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/webkit-extensions/libpeliowebext.so"
         OLD_RPATH "\$ORIGIN:\$ORIGIN/lib:/work/wt/e4/build-prof/lib:"
         NEW_RPATH "\$ORIGIN:\$ORIGIN/lib")
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND "/usr/bin/strip" "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/webkit-extensions/libpeliowebext.so")
    endif()
  endif()
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "pelio-app" OR NOT CMAKE_INSTALL_COMPONENT)
  if(EXISTS "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/gstreamer-1.0/libpeliomediacompat.so" AND
     NOT IS_SYMLINK "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/gstreamer-1.0/libpeliomediacompat.so")
    file(RPATH_CHECK
         FILE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/gstreamer-1.0/libpeliomediacompat.so"
         RPATH "\$ORIGIN:\$ORIGIN/lib")
  endif()
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/pelio/gstreamer-1.0" TYPE MODULE FILES "/work/wt/e4/build-prof/gstreamer-1.0/libpeliomediacompat.so")
  if(EXISTS "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/gstreamer-1.0/libpeliomediacompat.so" AND
     NOT IS_SYMLINK "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/gstreamer-1.0/libpeliomediacompat.so")
    file(RPATH_CHANGE
         FILE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/gstreamer-1.0/libpeliomediacompat.so"
         OLD_RPATH "\$ORIGIN:\$ORIGIN/lib:/work/wt/e4/build-prof/lib:"
         NEW_RPATH "\$ORIGIN:\$ORIGIN/lib")
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND "/usr/bin/strip" "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/gstreamer-1.0/libpeliomediacompat.so")
    endif()
  endif()
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "pelio-app" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/pelio/lib" TYPE FILE FILES
    "/work/wt/e4/build-prof/lib/libsherpa-onnx-c-api.so"
    "/work/wt/e4/build-prof/lib/libonnxruntime.so"
    )
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "pelio-app" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/pelio" TYPE FILE FILES "/work/wt/e4/build-prof/THIRD_PARTY_NOTICES.txt")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "pelio-app" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/pelio" TYPE FILE RENAME ".pelio-install" FILES "/work/wt/e4/build-prof/install/pelio-install-marker")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "pelio-desktop" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/bin" TYPE FILE FILES "/work/wt/e4/build-prof/install/pelio")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "pelio-desktop" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES "/work/wt/e4/config/desktop/com.pelioapp.desktop")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "pelio-desktop" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/metainfo" TYPE FILE FILES "/work/wt/e4/build-prof/install/com.pelioapp.pelio.metainfo.xml")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "pelio-desktop" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/icons/hicolor/32x32/apps" TYPE FILE RENAME "com.pelioapp.png" FILES "/work/wt/e4/build-prof/install/icons/32x32.png")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "pelio-desktop" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/icons/hicolor/128x128/apps" TYPE FILE RENAME "com.pelioapp.png" FILES "/work/wt/e4/build-prof/install/icons/128x128.png")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "pelio-desktop" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/icons/hicolor/256x256/apps" TYPE FILE RENAME "com.pelioapp.png" FILES "/work/wt/e4/build-prof/install/icons/128x128@2x.png")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "pelio-desktop" OR NOT CMAKE_INSTALL_COMPONENT)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/icons/hicolor/128x128@2/apps" TYPE FILE RENAME "com.pelioapp.png" FILES "/work/wt/e4/build-prof/install/icons/128x128@2x.png")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "pelio-desktop" OR NOT CMAKE_INSTALL_COMPONENT)
  
  if("$ENV{DESTDIR}" STREQUAL "")
    find_program(update_desktop_database update-desktop-database)
    if(update_desktop_database)
      execute_process(COMMAND ${update_desktop_database} -q "${CMAKE_INSTALL_PREFIX}/share/applications")
    endif()
    find_program(gtk_update_icon_cache gtk-update-icon-cache)
    if(gtk_update_icon_cache AND EXISTS "${CMAKE_INSTALL_PREFIX}/share/icons/hicolor/index.theme")
      execute_process(COMMAND ${gtk_update_icon_cache} -q -t "${CMAKE_INSTALL_PREFIX}/share/icons/hicolor")
    endif()
  endif()
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "pelio-test-deployment")
  if(EXISTS "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/pelio" AND
     NOT IS_SYMLINK "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/pelio")
    file(RPATH_CHECK
         FILE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/pelio"
         RPATH "\$ORIGIN:\$ORIGIN/lib")
  endif()
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/pelio" TYPE EXECUTABLE FILES "/work/wt/e4/build-prof/e2e-deployment/program/pelio")
  if(EXISTS "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/pelio" AND
     NOT IS_SYMLINK "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/pelio")
    file(RPATH_CHANGE
         FILE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/pelio"
         OLD_RPATH "\$ORIGIN:\$ORIGIN/lib:/work/wt/e4/build-prof/lib:"
         NEW_RPATH "\$ORIGIN:\$ORIGIN/lib")
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND "/usr/bin/strip" "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/pelio")
    endif()
  endif()
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "pelio-test-deployment")
  if(EXISTS "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/webkit-extensions/libpeliowebext.so" AND
     NOT IS_SYMLINK "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/webkit-extensions/libpeliowebext.so")
    file(RPATH_CHECK
         FILE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/webkit-extensions/libpeliowebext.so"
         RPATH "\$ORIGIN:\$ORIGIN/lib")
  endif()
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/pelio/webkit-extensions" TYPE MODULE FILES "/work/wt/e4/build-prof/webkit-extensions/libpeliowebext.so")
  if(EXISTS "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/webkit-extensions/libpeliowebext.so" AND
     NOT IS_SYMLINK "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/webkit-extensions/libpeliowebext.so")
    file(RPATH_CHANGE
         FILE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/webkit-extensions/libpeliowebext.so"
         OLD_RPATH "\$ORIGIN:\$ORIGIN/lib:/work/wt/e4/build-prof/lib:"
         NEW_RPATH "\$ORIGIN:\$ORIGIN/lib")
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND "/usr/bin/strip" "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/webkit-extensions/libpeliowebext.so")
    endif()
  endif()
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "pelio-test-deployment")
  if(EXISTS "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/gstreamer-1.0/libpeliomediacompat.so" AND
     NOT IS_SYMLINK "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/gstreamer-1.0/libpeliomediacompat.so")
    file(RPATH_CHECK
         FILE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/gstreamer-1.0/libpeliomediacompat.so"
         RPATH "\$ORIGIN:\$ORIGIN/lib")
  endif()
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/pelio/gstreamer-1.0" TYPE MODULE FILES "/work/wt/e4/build-prof/gstreamer-1.0/libpeliomediacompat.so")
  if(EXISTS "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/gstreamer-1.0/libpeliomediacompat.so" AND
     NOT IS_SYMLINK "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/gstreamer-1.0/libpeliomediacompat.so")
    file(RPATH_CHANGE
         FILE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/gstreamer-1.0/libpeliomediacompat.so"
         OLD_RPATH "\$ORIGIN:\$ORIGIN/lib:/work/wt/e4/build-prof/lib:"
         NEW_RPATH "\$ORIGIN:\$ORIGIN/lib")
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND "/usr/bin/strip" "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/pelio/gstreamer-1.0/libpeliomediacompat.so")
    endif()
  endif()
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "pelio-test-deployment")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/pelio/lib" TYPE FILE FILES
    "/work/wt/e4/build-prof/lib/libsherpa-onnx-c-api.so"
    "/work/wt/e4/build-prof/lib/libonnxruntime.so"
    )
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "pelio-test-deployment")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/pelio" TYPE FILE FILES "/work/wt/e4/build-prof/THIRD_PARTY_NOTICES.txt")
endif()

if(CMAKE_INSTALL_COMPONENT STREQUAL "pelio-test-deployment")
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/pelio" TYPE FILE RENAME ".pelio-install" FILES "/work/wt/e4/build-prof/install/pelio-install-marker")
endif()

if(CMAKE_INSTALL_COMPONENT)
  set(CMAKE_INSTALL_MANIFEST "install_manifest_${CMAKE_INSTALL_COMPONENT}.txt")
else()
  set(CMAKE_INSTALL_MANIFEST "install_manifest.txt")
endif()

string(REPLACE ";" "\n" CMAKE_INSTALL_MANIFEST_CONTENT
       "${CMAKE_INSTALL_MANIFEST_FILES}")
file(WRITE "/work/wt/e4/build-prof/${CMAKE_INSTALL_MANIFEST}"
     "${CMAKE_INSTALL_MANIFEST_CONTENT}")
