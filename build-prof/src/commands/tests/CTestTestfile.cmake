# CMake generated Testfile for 
# Source directory: /work/wt/e4/src/commands/tests
# Build directory: /work/wt/e4/build-prof/src/commands/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/e4/build-prof/src/commands/tests/commands_file_tests[1]_include.cmake")
include("/work/wt/e4/build-prof/src/commands/tests/webview_health_tests[1]_include.cmake")
include("/work/wt/e4/build-prof/src/commands/tests/book_sources_tests[1]_include.cmake")
