# CMake generated Testfile for 
# Source directory: /work/wt/e4/config
# Build directory: /work/wt/e4/build-prof/config
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/e4/build-prof/config/config_tests[1]_include.cmake")
add_test([=[deployment_file_tests]=] "/usr/bin/cmake" "-DSOURCE_DIR=/work/wt/e4" "-DWORK_DIR=/work/wt/e4/build-prof/config/deployment_file_tests" "-P" "/work/wt/e4/config/tests/deployment_file_test.cmake")
set_tests_properties([=[deployment_file_tests]=] PROPERTIES  _BACKTRACE_TRIPLES "/work/wt/e4/config/CMakeLists.txt;33;add_test;/work/wt/e4/config/CMakeLists.txt;0;")
