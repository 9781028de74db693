# CMake generated Testfile for 
# Source directory: /work/wt/e4/framework/plugins/updater
# Build directory: /work/wt/e4/build-prof/framework/plugins/updater
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/e4/build-prof/framework/plugins/updater/framework_plugin_updater_tests[1]_include.cmake")
