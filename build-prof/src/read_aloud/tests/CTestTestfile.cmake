# CMake generated Testfile for 
# Source directory: /work/wt/e4/src/read_aloud/tests
# Build directory: /work/wt/e4/build-prof/src/read_aloud/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/e4/build-prof/src/read_aloud/tests/read_aloud_state_tests[1]_include.cmake")
include("/work/wt/e4/build-prof/src/read_aloud/tests/read_aloud_render_tests[1]_include.cmake")
include("/work/wt/e4/build-prof/src/read_aloud/tests/read_aloud_speed_tests[1]_include.cmake")
include("/work/wt/e4/build-prof/src/read_aloud/tests/read_aloud_pipeline_tests[1]_include.cmake")
