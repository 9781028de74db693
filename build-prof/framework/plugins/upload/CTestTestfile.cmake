# CMake generated Testfile for 
# Source directory: /work/wt/e4/framework/plugins/upload
# Build directory: /work/wt/e4/build-prof/framework/plugins/upload
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/e4/build-prof/framework/plugins/upload/framework_plugin_upload_tests[1]_include.cmake")
