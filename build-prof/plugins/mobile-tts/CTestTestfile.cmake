# CMake generated Testfile for 
# Source directory: /work/wt/e4/plugins/mobile-tts
# Build directory: /work/wt/e4/build-prof/plugins/mobile-tts
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/e4/build-prof/plugins/mobile-tts/pelio_plugin_mobile_tts_tests[1]_include.cmake")
