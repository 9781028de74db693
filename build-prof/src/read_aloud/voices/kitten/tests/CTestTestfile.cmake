# CMake generated Testfile for 
# Source directory: /work/wt/e4/src/read_aloud/voices/kitten/tests
# Build directory: /work/wt/e4/build-prof/src/read_aloud/voices/kitten/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/e4/build-prof/src/read_aloud/voices/kitten/tests/phonetisaurus_tests[1]_include.cmake")
include("/work/wt/e4/build-prof/src/read_aloud/voices/kitten/tests/kitten_frontend_tests[1]_include.cmake")
include("/work/wt/e4/build-prof/src/read_aloud/voices/kitten/tests/phonetisaurus_fuzz_tests[1]_include.cmake")
include("/work/wt/e4/build-prof/src/read_aloud/voices/kitten/tests/kitten_voice_tests[1]_include.cmake")
