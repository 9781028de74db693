# CMake generated Testfile for 
# Source directory: /work/wt/e4/tools/asset-packer
# Build directory: /work/wt/e4/build-prof/tools/asset-packer
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
