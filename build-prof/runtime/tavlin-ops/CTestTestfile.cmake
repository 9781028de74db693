# CMake generated Testfile for 
# Source directory: /work/wt/e4/runtime/tavlin-ops
# Build directory: /work/wt/e4/build-prof/runtime/tavlin-ops
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/wt/e4/build-prof/runtime/tavlin-ops/tavlin_ops_tests[1]_include.cmake")
add_test([=[tavlin_ops_tests_scalar]=] "/work/wt/e4/build-prof/runtime/tavlin-ops/tavlin_ops_tests")
set_tests_properties([=[tavlin_ops_tests_scalar]=] PROPERTIES  ENVIRONMENT "TAVLIN_OPS_FORCE_SCALAR=1" LABELS "scalar" _BACKTRACE_TRIPLES "/work/wt/e4/runtime/tavlin-ops/CMakeLists.txt;17;add_test;/work/wt/e4/runtime/tavlin-ops/CMakeLists.txt;0;")
add_test([=[tavlin_ops_scalar_objects_have_no_ymm]=] "/usr/bin/cmake" "-DOBJECTS=/work/wt/e4/build-prof/runtime/tavlin-ops/CMakeFiles/tavlin_ops_scalar.dir/./src/ops.cpp.o;/work/wt/e4/build-prof/runtime/tavlin-ops/CMakeFiles/tavlin_ops_scalar.dir/./src/rng.cpp.o;/work/wt/e4/build-prof/runtime/tavlin-ops/CMakeFiles/tavlin_ops_scalar.dir/./src/fft.cpp.o" "-P" "/work/wt/e4/runtime/tavlin-ops/tests/no_ymm.cmake")
set_tests_properties([=[tavlin_ops_scalar_objects_have_no_ymm]=] PROPERTIES  _BACKTRACE_TRIPLES "/work/wt/e4/runtime/tavlin-ops/CMakeLists.txt;21;add_test;/work/wt/e4/runtime/tavlin-ops/CMakeLists.txt;0;")
