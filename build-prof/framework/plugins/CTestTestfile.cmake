# CMake generated Testfile for 
# Source directory: /work/wt/e4/framework/plugins
# Build directory: /work/wt/e4/build-prof/framework/plugins
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
subdirs("app")
subdirs("clipboard-manager")
subdirs("deep-link")
subdirs("dialog")
subdirs("event")
subdirs("fs")
subdirs("notification")
subdirs("opener")
subdirs("os")
subdirs("path")
subdirs("process")
subdirs("resources")
subdirs("single-instance")
subdirs("store")
subdirs("testing")
subdirs("updater")
subdirs("upload")
subdirs("window-state")
