# CMake generated Testfile for 
# Source directory: /work/wt/e4/runtime/tavlin-tts/tests
# Build directory: /work/wt/e4/build-prof/runtime/tavlin-tts/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/e4/build-prof/runtime/tavlin-tts/tests/tavlin_tts_input_tests[1]_include.cmake")
include("/work/wt/e4/build-prof/runtime/tavlin-tts/tests/tavlin_tts_tokenizer_oracle_tests[1]_include.cmake")
include("/work/wt/e4/build-prof/runtime/tavlin-tts/tests/tavlin_pool_tests[1]_include.cmake")
include("/work/wt/e4/build-prof/runtime/tavlin-tts/tests/tavlin_pool_stress_tests[1]_include.cmake")
include("/work/wt/e4/build-prof/runtime/tavlin-tts/tests/tavlin_model_tests[1]_include.cmake")
include("/work/wt/e4/build-prof/runtime/tavlin-tts/tests/tavlin_reference_tests[1]_include.cmake")
add_test([=[tavlin_pool_tests_scalar]=] "/work/wt/e4/build-prof/runtime/tavlin-tts/tests/tavlin_pool_tests")
set_tests_properties([=[tavlin_pool_tests_scalar]=] PROPERTIES  ENVIRONMENT "TAVLIN_OPS_FORCE_SCALAR=1" LABELS "scalar" _BACKTRACE_TRIPLES "/work/wt/e4/runtime/tavlin-tts/tests/CMakeLists.txt;48;add_test;/work/wt/e4/runtime/tavlin-tts/tests/CMakeLists.txt;0;")
add_test([=[tavlin_model_tests_scalar]=] "/work/wt/e4/build-prof/runtime/tavlin-tts/tests/tavlin_model_tests")
set_tests_properties([=[tavlin_model_tests_scalar]=] PROPERTIES  ENVIRONMENT "TAVLIN_OPS_FORCE_SCALAR=1" LABELS "scalar" _BACKTRACE_TRIPLES "/work/wt/e4/runtime/tavlin-tts/tests/CMakeLists.txt;58;add_test;/work/wt/e4/runtime/tavlin-tts/tests/CMakeLists.txt;0;")
