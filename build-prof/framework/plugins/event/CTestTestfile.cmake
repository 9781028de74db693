# CMake generated Testfile for 
# Source directory: /work/wt/e4/framework/plugins/event
# Build directory: /work/wt/e4/build-prof/framework/plugins/event
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
