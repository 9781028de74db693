# CMake generated Testfile for 
# Source directory: /work/wt/e4/framework/http
# Build directory: /work/wt/e4/build-prof/framework/http
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/e4/build-prof/framework/http/framework_http_tests[1]_include.cmake")
