# CMake generated Testfile for 
# Source directory: /work/wt/e4/framework/plugins/single-instance
# Build directory: /work/wt/e4/build-prof/framework/plugins/single-instance
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/e4/build-prof/framework/plugins/single-instance/framework_plugin_single_instance_tests[1]_include.cmake")
