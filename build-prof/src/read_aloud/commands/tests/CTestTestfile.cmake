# CMake generated Testfile for 
# Source directory: /work/wt/e4/src/read_aloud/commands/tests
# Build directory: /work/wt/e4/build-prof/src/read_aloud/commands/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/e4/build-prof/src/read_aloud/commands/tests/read_aloud_cleanup_tests[1]_include.cmake")
include("/work/wt/e4/build-prof/src/read_aloud/commands/tests/read_aloud_audio_output_tests[1]_include.cmake")
include("/work/wt/e4/build-prof/src/read_aloud/commands/tests/read_aloud_tts_commands_tests[1]_include.cmake")
include("/work/wt/e4/build-prof/src/read_aloud/commands/tests/read_aloud_download_tests[1]_include.cmake")
