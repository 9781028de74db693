# CMake generated Testfile for 
# Source directory: /work/wt/e4
# Build directory: /work/wt/e4/build-prof
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("config")
subdirs("framework")
subdirs("framework/permissions")
subdirs("framework/plugins")
subdirs("framework/http")
subdirs("runtime/tavlin-ops")
subdirs("runtime/tavlin-tts")
subdirs("plugins/mobile-tts")
subdirs("src")
subdirs("bench")
subdirs("e2e")
