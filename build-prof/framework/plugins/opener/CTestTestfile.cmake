# CMake generated Testfile for 
# Source directory: /work/wt/e4/framework/plugins/opener
# Build directory: /work/wt/e4/build-prof/framework/plugins/opener
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/e4/build-prof/framework/plugins/opener/framework_plugin_opener_tests[1]_include.cmake")
