# Installation: `cmake --install build --prefix <prefix>` (make install) lays
# out
#   <prefix>/lib/pelio/                 the program's own folder, self-contained:
#       pelio                           the program (run path $ORIGIN/lib)
#       lib/                            sherpa-onnx and ONNX Runtime (not in Debian)
#       webkit-extensions/              the web-process extension
#       gstreamer-1.0/                  the GStreamer plug-in of the web view's recorder
#       THIRD_PARTY_NOTICES.txt
#       .pelio-install                  the marker: the updater may replace this folder
#   <prefix>/bin/pelio                  a link to the program
#   <prefix>/share/applications/com.pelioapp.desktop
#   <prefix>/share/metainfo/com.pelioapp.pelio.metainfo.xml
#   <prefix>/share/icons/hicolor/<size>/apps/com.pelioapp.png
# Components: "pelio-app" is the program's folder (what an update package
# holds, `make package`), "pelio-desktop" the rest.
include(GNUInstallDirs)

set(PELIO_INSTALL_APPDIR "lib/pelio" CACHE STRING "The program's own folder, relative to the prefix")
option(PELIO_UPDATABLE_INSTALL
       "Mark the installed folder as one the updater may replace; off for a distribution's package, which its package manager updates"
       ON)

set(PELIO_APP_ID com.pelioapp)

# The marker, an empty file.
set(PELIO_INSTALL_MARKER ${CMAKE_BINARY_DIR}/install/pelio-install-marker)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install)
if(NOT EXISTS ${PELIO_INSTALL_MARKER})
  file(TOUCH ${PELIO_INSTALL_MARKER})
endif()

# The program's folder with `program` as its program, in `component`.
function(pelio_install_app_folder program component)
  set(exclude "")
  if(ARGN)
    set(exclude ${ARGN})
  endif()
  # install(TARGETS) rewrites the run path to the install one ($ORIGIN, $ORIGIN/lib).
  install(TARGETS ${program} RUNTIME DESTINATION ${PELIO_INSTALL_APPDIR} COMPONENT ${component} ${exclude})
  install(TARGETS peliowebext LIBRARY DESTINATION ${PELIO_INSTALL_APPDIR}/webkit-extensions
          COMPONENT ${component} ${exclude})
  install(TARGETS peliomediacompat LIBRARY DESTINATION ${PELIO_INSTALL_APPDIR}/gstreamer-1.0
          COMPONENT ${component} ${exclude})
  if(PELIO_HAVE_SHERPA)
    install(FILES ${PELIO_RUNTIME_LIB_DIR}/libsherpa-onnx-c-api.so ${PELIO_RUNTIME_LIB_DIR}/libonnxruntime.so
            DESTINATION ${PELIO_INSTALL_APPDIR}/lib COMPONENT ${component} ${exclude})
    install(FILES ${CMAKE_BINARY_DIR}/THIRD_PARTY_NOTICES.txt
            DESTINATION ${PELIO_INSTALL_APPDIR} COMPONENT ${component} ${exclude})
  endif()
  if(PELIO_UPDATABLE_INSTALL)
    install(FILES ${PELIO_INSTALL_MARKER} DESTINATION ${PELIO_INSTALL_APPDIR} RENAME .pelio-install
            COMPONENT ${component} ${exclude})
  endif()
endfunction()

pelio_install_app_folder(pelio pelio-app)

# bin/pelio: a relative link, so the tree can be staged (DESTDIR) or moved.
file(RELATIVE_PATH link_target /${CMAKE_INSTALL_BINDIR} /${PELIO_INSTALL_APPDIR}/pelio)
file(CREATE_LINK ${link_target} ${CMAKE_BINARY_DIR}/install/pelio SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/install/pelio DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT pelio-desktop)

install(FILES ${CMAKE_SOURCE_DIR}/config/desktop/${PELIO_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT pelio-desktop)
# The release's date: the configure day, or SOURCE_DATE_EPOCH's when set.
string(TIMESTAMP PELIO_RELEASE_DATE "%Y-%m-%d" UTC)
configure_file(${CMAKE_SOURCE_DIR}/config/desktop/${PELIO_APP_ID}.pelio.metainfo.xml.in
               ${CMAKE_BINARY_DIR}/install/${PELIO_APP_ID}.pelio.metainfo.xml @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install/${PELIO_APP_ID}.pelio.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo COMPONENT pelio-desktop)

# The icons at the bundle's sizes, drawn by tools/packaging/icons.mjs.
find_program(PELIO_NODE node REQUIRED)
set(icon_dir ${CMAKE_BINARY_DIR}/install/icons)
set(icon_files ${icon_dir}/32x32.png ${icon_dir}/128x128.png ${icon_dir}/128x128@2x.png)
add_custom_command(
  OUTPUT ${icon_files}
  COMMAND ${PELIO_NODE} ${CMAKE_SOURCE_DIR}/tools/packaging/icons.mjs ${icon_dir}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/packaging/icons.mjs
  COMMENT "Drawing the application icons"
  VERBATIM)
add_custom_target(pelio_icons ALL DEPENDS ${icon_files})
foreach(pair 32x32.png=32x32 128x128.png=128x128 128x128@2x.png=256x256 128x128@2x.png=128x128@2)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 file)
  list(GET pair 1 size)
  install(FILES ${icon_dir}/${file} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}/apps
          RENAME ${PELIO_APP_ID}.png COMPONENT pelio-desktop)
endforeach()

# Installed in place (no DESTDIR), the desktop learns of the new entry and
# icons at once; a staged install leaves that to the package's own scripts.
install(CODE "
  if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
    find_program(update_desktop_database update-desktop-database)
    if(update_desktop_database)
      execute_process(COMMAND \${update_desktop_database} -q \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/applications\")
    endif()
    find_program(gtk_update_icon_cache gtk-update-icon-cache)
    if(gtk_update_icon_cache AND EXISTS \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/index.theme\")
      execute_process(COMMAND \${gtk_update_icon_cache} -q -t \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor\")
    endif()
  endif()" COMPONENT pelio-desktop)

# `make package`: the program's folder as an update package,
# build/pelio-<version>-linux-x86_64.tar.gz.
set(PELIO_PACKAGE_FILE ${CMAKE_BINARY_DIR}/pelio-${PROJECT_VERSION}-linux-x86_64.tar.gz)
set(package_root ${CMAKE_BINARY_DIR}/package-root)
add_custom_target(pelio-package
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${package_root}
  COMMAND ${CMAKE_COMMAND} -E env --unset=DESTDIR
          ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --prefix ${package_root} --component pelio-app --strip
  COMMAND bash ${CMAKE_SOURCE_DIR}/tools/packaging/package.sh ${package_root}/${PELIO_INSTALL_APPDIR} ${PELIO_PACKAGE_FILE}
  DEPENDS pelio peliowebext peliomediacompat
  COMMENT "Packing ${PELIO_PACKAGE_FILE}"
  VERBATIM)

# The test twin with the end-to-end tests' deployment (src/CMakeLists.txt),
# installed only when asked for by name.
if(TARGET pelio-test-deployment)
  pelio_install_app_folder(pelio-test-deployment pelio-test-deployment EXCLUDE_FROM_ALL)
endif()
