# CMake generated Testfile for 
# Source directory: /work/wt/e4/src/commands
# Build directory: /work/wt/e4/build-prof/src/commands
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("tests")
