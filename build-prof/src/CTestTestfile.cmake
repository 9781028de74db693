# CMake generated Testfile for 
# Source directory: /work/wt/e4/src
# Build directory: /work/wt/e4/build-prof/src
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("commands")
subdirs("read_aloud")
subdirs("lib")
subdirs("crash_reporting")
