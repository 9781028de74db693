# CMake generated Testfile for 
# Source directory: /work/wt/e4/framework/plugins/clipboard-manager
# Build directory: /work/wt/e4/build-prof/framework/plugins/clipboard-manager
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/e4/build-prof/framework/plugins/clipboard-manager/framework_plugin_clipboard_tests[1]_include.cmake")
