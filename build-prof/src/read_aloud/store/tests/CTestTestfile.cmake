# CMake generated Testfile for 
# Source directory: /work/wt/e4/src/read_aloud/store/tests
# Build directory: /work/wt/e4/build-prof/src/read_aloud/store/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/e4/build-prof/src/read_aloud/store/tests/read_aloud_catalog_tests[1]_include.cmake")
