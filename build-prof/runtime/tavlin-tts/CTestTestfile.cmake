# CMake generated Testfile for 
# Source directory: /work/wt/e4/runtime/tavlin-tts
# Build directory: /work/wt/e4/build-prof/runtime/tavlin-tts
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
add_test([=[tavlin_tts_fuzz_smoke]=] "bash" "/work/wt/e4/runtime/tavlin-tts/fuzz/run.sh" "/work/wt/e4/build-prof/runtime/tavlin-tts/fuzz" "20000")
set_tests_properties([=[tavlin_tts_fuzz_smoke]=] PROPERTIES  ENVIRONMENT "CLANGXX=/usr/bin/clang++" LABELS "slow" TIMEOUT "600" _BACKTRACE_TRIPLES "/work/wt/e4/runtime/tavlin-tts/CMakeLists.txt;40;add_test;/work/wt/e4/runtime/tavlin-tts/CMakeLists.txt;0;")
subdirs("tests")
