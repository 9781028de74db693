# CMake generated Testfile for 
# Source directory: /work/wt/e4/src/read_aloud/text
# Build directory: /work/wt/e4/build-prof/src/read_aloud/text
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("tests")
