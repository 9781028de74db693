# CMake generated Testfile for 
# Source directory: /work/wt/e4/framework/plugins/dialog
# Build directory: /work/wt/e4/build-prof/framework/plugins/dialog
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/e4/build-prof/framework/plugins/dialog/framework_plugin_dialog_tests[1]_include.cmake")
