# CMake generated Testfile for 
# Source directory: /work/wt/e4/framework/plugins/path
# Build directory: /work/wt/e4/build-prof/framework/plugins/path
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/e4/build-prof/framework/plugins/path/framework_plugin_path_tests[1]_include.cmake")
