# CMake generated Testfile for 
# Source directory: /work/wt/e4/framework/plugins/deep-link
# Build directory: /work/wt/e4/build-prof/framework/plugins/deep-link
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/e4/build-prof/framework/plugins/deep-link/framework_plugin_deep_link_tests[1]_include.cmake")
