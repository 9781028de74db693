# CMake generated Testfile for 
# Source directory: /work/wt/e4/framework/plugins/process
# Build directory: /work/wt/e4/build-prof/framework/plugins/process
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/e4/build-prof/framework/plugins/process/framework_plugin_process_tests[1]_include.cmake")
