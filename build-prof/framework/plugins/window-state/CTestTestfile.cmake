# CMake generated Testfile for 
# Source directory: /work/wt/e4/framework/plugins/window-state
# Build directory: /work/wt/e4/build-prof/framework/plugins/window-state
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/e4/build-prof/framework/plugins/window-state/framework_plugin_window_state_tests[1]_include.cmake")
include("/work/wt/e4/build-prof/framework/plugins/window-state/framework_plugin_window_state_window_tests[1]_include.cmake")
