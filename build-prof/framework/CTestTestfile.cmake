# CMake generated Testfile for 
# Source directory: /work/wt/e4/framework
# Build directory: /work/wt/e4/build-prof/framework
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/e4/build-prof/framework/framework_base_tests[1]_include.cmake")
include("/work/wt/e4/build-prof/framework/framework_core_tests[1]_include.cmake")
include("/work/wt/e4/build-prof/framework/framework_paint_mode_tests[1]_include.cmake")
include("/work/wt/e4/build-prof/framework/framework_media_compat_tests[1]_include.cmake")
include("/work/wt/e4/build-prof/framework/framework_desktop_tests[1]_include.cmake")
include("/work/wt/e4/build-prof/framework/framework_sealed_bytes_tests[1]_include.cmake")
include("/work/wt/e4/build-prof/framework/framework_media_permission_tests[1]_include.cmake")
subdirs("../tools/asset-packer")
