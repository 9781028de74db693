# CMake generated Testfile for 
# Source directory: /work/wt/e4/src/crash_reporting
# Build directory: /work/wt/e4/build-prof/src/crash_reporting
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/e4/build-prof/src/crash_reporting/crash_reporting_tests[1]_include.cmake")
include("/work/wt/e4/build-prof/src/crash_reporting/crash_reporting_slow_tests[1]_include.cmake")
