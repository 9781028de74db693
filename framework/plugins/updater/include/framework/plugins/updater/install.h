// How a Linux build is installed and replaced.
//
// An updatable installation is one self-contained folder (for example
// ~/.local/opt/pelio/) holding the program, everything it loads, and the
// empty marker file ".pelio-install". An update package is a gzip-compressed
// tar of such a folder's contents (entries relative to the folder, the
// marker and the program at its top level).
//
// install_package() unpacks the verified package into a new folder beside
// the installation, checks that the program and the marker are there, and
// swaps the two folders with one atomic rename (RENAME_EXCHANGE; on file
// systems without it, two renames with a roll-back). Until that rename the
// installed folder is untouched, so a failed or refused update leaves the
// working program in place; afterwards the old folder is removed, and the
// next start runs the new version. A copy installed some other way (a
// distribution package in /usr, a build tree) has no marker and is never
// touched: such copies are updated by whatever installed them.
//
// Entries are restricted to regular files, folders and symbolic links that
// stay inside the folder; absolute paths, ".." and hard links are refused.
//
// Blocking file work; call from a worker thread. One install at a time per
// installation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "framework/base/result.h"

namespace pelio::updater {

inline constexpr std::string_view kInstallMarker = ".pelio-install";

struct InstallTarget {
  std::filesystem::path folder;     // the installation, e.g. /home/u/.local/opt/pelio
  std::string program_name;         // e.g. "pelio"
  uint64_t max_unpacked_bytes = uint64_t{4} << 30;
  uint64_t max_entries = 100000;
};

// The folder and name of this process's own program.
Result<InstallTarget> own_install_target();

// Refuses a folder that is not an updatable installation.
Status check_installation(const InstallTarget& target);

Status install_package(const std::filesystem::path& package, const InstallTarget& target);

}  // namespace pelio::updater
