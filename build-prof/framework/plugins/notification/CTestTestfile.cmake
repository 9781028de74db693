# CMake generated Testfile for 
# Source directory: /work/wt/e4/framework/plugins/notification
# Build directory: /work/wt/e4/build-prof/framework/plugins/notification
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/e4/build-prof/framework/plugins/notification/framework_plugin_notification_tests[1]_include.cmake")
