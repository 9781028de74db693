# CMake generated Testfile for 
# Source directory: /work/wt/e4/src/read_aloud
# Build directory: /work/wt/e4/build-prof/src/read_aloud
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("text")
subdirs("store")
subdirs("voices")
subdirs("commands")
subdirs("tests")
