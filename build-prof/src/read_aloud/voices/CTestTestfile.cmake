# CMake generated Testfile for 
# Source directory: /work/wt/e4/src/read_aloud/voices
# Build directory: /work/wt/e4/build-prof/src/read_aloud/voices
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("sherpa")
subdirs("kitten")
subdirs("supertonic")
subdirs("tavlin")
subdirs("tests")
