# CMake generated Testfile for 
# Source directory: /work/wt/e4/framework/permissions
# Build directory: /work/wt/e4/build-prof/framework/permissions
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/e4/build-prof/framework/permissions/framework_permissions_tests[1]_include.cmake")
