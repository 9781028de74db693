/*
 * Unpacks a package into a new folder beside the installation and swaps the two. install_package()
 * drives the rest: check_installation() refuses early, unpack() filters and writes the entries,
 * check_folder() looks at the result, and only then is the installed folder renamed. FolderGuard
 * ties clean-up to scope, so a return on error removes the half-made folder. The same guard
 * removes the old version after an exchange, because the old files then lie under the staging
 * path.
 */
#include "framework/plugins/updater/install.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace pelio::updater {
namespace {

namespace fsys = std::filesystem;

struct ReadArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
// Freeing a disk writer also closes it, but drops the result; unpack() therefore closes it itself
// on the way to success.
struct WriteArchiveFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_error(archive* a, std::string_view what) {
  const char* text = archive_error_string(a);
  return "the package cannot be unpacked (" + std::string(what) + "): " + (text ? text : "unknown error");
}

// Removes the folder unless release() was called.
struct FolderGuard {
  // An empty path means there is nothing to remove. One object must hold a given path, since a
  // copy would remove the folder a second time.
  fsys::path path;
  ~FolderGuard() {
    if (!path.empty()) {
      // The error code overload keeps the destructor from throwing; a folder that cannot be
      // removed is left behind.
      std::error_code ec;
      fsys::remove_all(path, ec);
    }
  }
  void release() { path.clear(); }
};

// The entry's path relative to the folder with "./" steps removed; an error
// for absolute paths and "..".
Result<fsys::path> relative_entry_path(std::string_view name) {
  if (name.empty()) return Err(std::string("the package holds an entry without a name"));
  if (name.front() == '/') return Err("the package entry " + std::string(name) + " has an absolute path");
  fsys::path out;
  // "./lib/a.so" gives "lib/a.so", and "lib/" gives "lib" because the trailing slash only adds an
  // empty step. "./" gives an empty path, which unpack() skips. Any ".." is refused, even in
  // "a/../b", which would stay inside.
  for (const auto& part : fsys::path(name)) {
    if (part == "..") return Err("the package entry " + std::string(name) + " leaves its folder");
    if (part == "." || part.empty()) continue;
    out /= part;
  }
  return out;
}

// A link target, resolved lexically from the link's folder, must stay inside.
bool link_stays_inside(const fsys::path& link, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // The steps of the link's folder act as a stack. For the link "lib/a.so", the target "../bin/x"
  // pops "lib" and ends as "bin/x", while "../../x" finds the stack empty at its second ".." and
  // is refused.
  std::vector<fsys::path> parts;
  for (const auto& p : link.parent_path()) parts.push_back(p);
  for (const auto& p : fsys::path(target)) {
    if (p == "." || p.empty()) continue;
    if (p == "..") {
      if (parts.empty()) return false;
      parts.pop_back();
    } else {
      parts.push_back(p);
    }
  }
  return true;
}

// Stops at the first bad entry and leaves what was already written; the caller's guard clears it.
// `dest` must be an absolute path without symbolic links, because the writer checks each step of
// the full path.
Status unpack(const fsys::path& package, const fsys::path& dest, const InstallTarget& target) {
  std::unique_ptr<archive, ReadArchiveFree> in(archive_read_new());
  // Only the gzip and tar readers are switched on, so a zip or xz file is not recognised.
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_filename(in.get(), package.c_str(), 1 << 16) != ARCHIVE_OK)
    return Err(archive_error(in.get(), "open"));
  std::unique_ptr<archive, WriteArchiveFree> out(archive_write_disk_new());
  // The permission flag applies the stored modes without the umask. The symlink flag stops an
  // entry from being written through a link that an earlier entry made. Libarchive's option
  // against absolute paths must stay off, since the paths set below are absolute.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  uint64_t n_entries = 0, n_bytes = 0;
  archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // Warnings end the update too, as anything but ARCHIVE_OK counts as a failure.
    if (r != ARCHIVE_OK) return Err(archive_error(in.get(), "header"));
    // Counted before the folder's own entry is skipped, so "./" takes one of the allowed entries.
    if (++n_entries > target.max_entries)
      return Err("the package holds more than " + std::to_string(target.max_entries) + " entries");
    // Copied because the entry's path is overwritten below, while the messages still need the
    // original name.
    const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    auto rel = relative_entry_path(name);
    if (!rel) return Err(rel.error());
    if (rel->empty()) continue;  // the folder itself
    if (archive_entry_hardlink(entry)) return Err("the package entry " + name + " is a hard link");
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      const char* link = archive_entry_symlink(entry);
      if (!link || !link_stays_inside(*rel, link))
        return Err("the package entry " + name + " links outside its folder");
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return Err("the package entry " + name + " is neither a file, a folder nor a link");
    }
    const int64_t size = archive_entry_size(entry);
    // n_bytes never exceeds the limit, so the subtraction cannot wrap. With a limit of 100 and 60
    // already counted, a size of 50 is refused because only 40 remain.
    if (size < 0 || static_cast<uint64_t>(size) > target.max_unpacked_bytes - n_bytes)
      return Err("the package unpacks to more than " + std::to_string(target.max_unpacked_bytes) + " bytes");
    n_bytes += static_cast<uint64_t>(size);
    // Nobody but the owner may write the new program.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    const std::string full = (dest / *rel).string();
    archive_entry_set_pathname(entry, full.c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) return Err(archive_error(out.get(), name));
    if (type == AE_IFREG) {
      const void* block = nullptr;
      size_t n_block = 0;
      la_int64_t offset = 0;
      uint64_t n_written = 0;
      while ((r = archive_read_data_block(in.get(), &block, &n_block, &offset)) == ARCHIVE_OK) {
        // The limit above trusts the header's size, so the data is held to that size as well.
        n_written += n_block;
        if (n_written > static_cast<uint64_t>(size)) return Err("the package entry " + name + " is longer than its header says");
        if (archive_write_data_block(out.get(), block, n_block, offset) != ARCHIVE_OK)
          return Err(archive_error(out.get(), name));
      }
      // Only ARCHIVE_EOF is a proper end of the data; a cut or damaged package stops the loop with
      // another code.
      if (r != ARCHIVE_EOF) return Err(archive_error(in.get(), name));
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) return Err(archive_error(out.get(), name));
  }
  // Closing applies the folder modes and times that libarchive holds back until the files are
  // written, so it can still fail.
  if (archive_write_close(out.get()) != ARCHIVE_OK) return Err(archive_error(out.get(), "close"));
  return {};
}

// Serves both the installed folder and the freshly unpacked one; `what` opens the message. A file
// system error counts as a missing file.
Status check_folder(const fsys::path& folder, const std::string& program_name, std::string_view what) {
  std::error_code ec;
  if (!fsys::is_regular_file(folder / kInstallMarker, ec))
    return Err(std::string(what) + " has no marker file " + std::string(kInstallMarker));
  auto program = folder / program_name;
  if (!fsys::is_regular_file(program, ec) || ::access(program.c_str(), X_OK) != 0)
    return Err(std::string(what) + " has no program " + program_name);
  return {};
}

}  // namespace

Result<InstallTarget> own_install_target() {
  std::error_code ec;
  // The kernel's link names the running executable itself, whatever argv[0] or the working
  // directory say.
  auto exe = fsys::read_symlink("/proc/self/exe", ec);
  if (ec) return Err("the program's own path cannot be read: " + ec.message());
  return InstallTarget{.folder = exe.parent_path(), .program_name = exe.filename().string()};
}

Status check_installation(const InstallTarget& target) {
  std::error_code ec;
  if (!fsys::is_directory(target.folder, ec))
    return Err("the installation folder " + target.folder.string() + " does not exist");
  if (auto s = check_folder(target.folder, target.program_name,
                            "this copy of the program (" + target.folder.string() + ")");
      !s)
    return Err(s.error() + "; it was not installed from an update package, so update it the way it was installed");
  // The swap changes names in the parent folder, so that is where write permission is needed.
  if (::access(target.folder.parent_path().c_str(), W_OK) != 0)
    return Err("the folder " + target.folder.parent_path().string() + " cannot be written: " + std::strerror(errno));
  return {};
}

Status install_package(const fsys::path& package, const InstallTarget& target) {
  if (auto s = check_installation(target); !s) return s;
  const fsys::path folder = target.folder.lexically_normal();
  // A trailing slash leaves an empty file name: "/opt/pelio/" becomes "/opt/pelio", from which the
  // sibling names are built.
  const fsys::path base = folder.has_filename() ? folder : folder.parent_path();
  // A sibling is made because rename() cannot cross file systems. mkdtemp() then replaces the six
  // X in place.
  std::string pattern = (base.parent_path() / ("." + base.filename().string() + ".update-XXXXXX")).string();
  if (!::mkdtemp(pattern.data()))
    return Err("cannot create a folder beside " + base.string() + ": " + std::strerror(errno));
  FolderGuard staging{pattern};
  // libarchive's link check walks every step of the path it writes to.
  std::error_code ec;
  auto real = fsys::canonical(staging.path, ec);
  if (ec) return Err("cannot resolve " + staging.path.string() + ": " + ec.message());
  ::chmod(staging.path.c_str(), 0755);

  if (auto s = unpack(package, real, target); !s) return s;
  // Checked before the swap, so a package without its marker cannot become an installation that
  // refuses later updates.
  if (auto s = check_folder(staging.path, target.program_name, "the package"); !s) return s;

  // One atomic step: the installation is either the old folder or the new.
  if (::renameat2(AT_FDCWD, staging.path.c_str(), AT_FDCWD, base.c_str(), RENAME_EXCHANGE) == 0) {
    return {};  // the guard now removes the old version
  }
  // EINVAL comes from file systems without the exchange and ENOSYS from kernels without the call;
  // other errors would not be cured by two renames.
  if (errno != EINVAL && errno != ENOSYS)
    return Err("cannot swap in the new version at " + base.string() + ": " + std::strerror(errno));
  // File systems without the exchange: move the old folder aside, move the
  // new one in, and put the old one back if that fails.
  std::string aside = (base.parent_path() / ("." + base.filename().string() + ".old-XXXXXX")).string();
  if (!::mkdtemp(aside.data())) return Err("cannot create a folder beside " + base.string() + ": " + std::strerror(errno));
  // rename() may replace an empty folder, so the one just made reserves a unique name for the old
  // version.
  if (::rename(base.c_str(), aside.c_str()) != 0) {
    // Saved first, since the clean-up call may change errno.
    int err = errno;
    ::rmdir(aside.c_str());
    return Err("cannot move the installed version aside: " + std::string(std::strerror(err)));
  }
  if (::rename(staging.path.c_str(), base.c_str()) != 0) {
    int err = errno;
    ::rename(aside.c_str(), base.c_str());
    return Err("cannot move the new version into place: " + std::string(std::strerror(err)));
  }
  // The staging path has become the installation, so the guard has nothing left to remove.
  staging.release();
  // Created only after both renames worked; an earlier guard could delete the sole working copy if
  // the roll-back failed.
  FolderGuard old{aside};
  return {};
}

}  // namespace pelio::updater
