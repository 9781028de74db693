# CMake generated Testfile for 
# Source directory: /work/wt/e4/src/lib
# Build directory: /work/wt/e4/build-prof/src/lib
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/e4/build-prof/src/lib/app_lib_tests[1]_include.cmake")
