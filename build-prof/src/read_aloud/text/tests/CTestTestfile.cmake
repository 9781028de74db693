# CMake generated Testfile for 
# Source directory: /work/wt/e4/src/read_aloud/text/tests
# Build directory: /work/wt/e4/build-prof/src/read_aloud/text/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/e4/build-prof/src/read_aloud/text/tests/read_aloud_english_tests[1]_include.cmake")
include("/work/wt/e4/build-prof/src/read_aloud/text/tests/roman_numerals_tests[1]_include.cmake")
