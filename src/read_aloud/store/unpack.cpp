/*
 * Unpacks a bzip2-compressed tar into an existing folder, within limits on members and bytes.
 * unpack_model_archive resolves the destination and opens the stream; Unpacker::run then takes the
 * members in archive order, writing files and links at once and keeping folders for the end. Each
 * path is cleaned by member_path and its parents are made and resolved by ensure_folder before
 * anything is created. A cancel is noticed in the read callback, which fails the stream; the
 * callers then look at the flag to choose the error text. The first error ends the run, and what
 * was already unpacked stays.
 */
#include "read_aloud/store/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelio::read_aloud {

namespace fs = std::filesystem;

namespace {

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

// The compressed bytes of the archive file, refused once a cancel arrives.
struct CancellableReader {
  int fd;
  const std::atomic<bool>& cancel;
  // Lives in the reader because libarchive goes on using the returned bytes after the callback
  // ends, until it asks for the next ones.
  std::array<char, 1 << 16> buffer{};
};

la_ssize_t read_archive_bytes(archive* a, void* user, const void** out) {
  auto* reader = static_cast<CancellableReader*>(user);
  // Looked at once per read of up to 65,536 compressed bytes, so data already handed over may
  // still be unpacked after a cancel.
  if (reader->cancel.load()) {
    archive_set_error(a, ECANCELED, "%s", std::string(kExtractionCancelled).c_str());
    return -1;
  }
  ssize_t n;
  do {
    n = ::read(reader->fd, reader->buffer.data(), reader->buffer.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    archive_set_error(a, errno, "%s", std::strerror(errno));
    return -1;
  }
  *out = reader->buffer.data();
  // Zero bytes tells libarchive that the file has ended.
  return n;
}

std::string quoted(const fs::path& p) { return "`" + p.string() + "`"; }

// Both paths must already be resolved, as only their text is compared. With root "/m/a", "/m/a/x"
// gives "x" and is inside, while "/m/ab" gives "../ab" and is not; the root itself gives "." and
// counts as inside.
bool inside(const fs::path& resolved, const fs::path& root) {
  fs::path rel = resolved.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

// The member path below the destination; none for a member to skip.
std::optional<fs::path> member_path(const char* raw) {
  if (!raw) return std::nullopt;
  fs::path rel;
  std::string_view rest(raw);
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Dropping empty parts also drops a leading slash: "/voice//./tts.json" becomes
    // "voice/tts.json".
    if (part.empty() || part == ".") continue;
    // The whole member is refused, not just this part, so "a/../b" does not turn into "b".
    if (part == "..") return std::nullopt;
    rel /= fs::path(std::string(part));
  }
  if (rel.empty()) return std::nullopt;
  return rel;
}

class Unpacker {
 public:
  Unpacker(archive* a, fs::path dest, const std::atomic<bool>& cancel, const UnpackLimits& limits)
      : a_(a), dest_(std::move(dest)), cancel_(cancel), limits_(limits) {}

  Status run() {
    std::vector<std::pair<fs::path, archive_entry*>> folders;
    std::vector<std::unique_ptr<archive_entry, void (*)(archive_entry*)>> kept;
    std::uint64_t n_members = 0;
    for (;;) {
      archive_entry* entry = nullptr;
      int r = archive_read_next_header(a_, &entry);
      if (r == ARCHIVE_EOF) break;
      // Warnings are let through; only results worse than ARCHIVE_WARN end the run.
      if (r < ARCHIVE_WARN) return Err(stream_error());
      // Counts before the path is looked at, so members that are skipped use up the limit too.
      if (++n_members > limits_.max_members)
        return Err("the archive holds more than " + std::to_string(limits_.max_members) + " members");
      auto rel = member_path(archive_entry_pathname(entry));
      if (!rel) continue;
      Status s;
      // Asked before the file type, which does not by itself reveal a hard link.
      if (archive_entry_hardlink(entry)) {
        s = hard_link(*rel, archive_entry_hardlink(entry));
      } else {
        switch (archive_entry_filetype(entry)) {
          case AE_IFREG: s = file(*rel, entry); break;
          case AE_IFLNK: s = symlink(*rel, archive_entry_symlink(entry)); break;
          case AE_IFDIR:
            // libarchive reuses its entry for the next header, so the folder's permissions and
            // time have to be copied to last until the end.
            kept.emplace_back(archive_entry_clone(entry), archive_entry_free);
            if (!kept.back()) return Err("failed to create " + quoted(dest_ / *rel));
            folders.emplace_back(*rel, kept.back().get());
            break;
          default: break;  // devices, pipes, sockets: nothing a voice model needs
        }
      }
      if (!s) return s;
    }
    // A folder's permissions could forbid writing into it, so folders come
    // last, deepest first.
    std::sort(folders.begin(), folders.end(),
              [](const auto& x, const auto& y) { return x.first.native() > y.first.native(); });
    // Folders without members are first created here. Creating one changes its parent's
    // modification time, but "a" sorts after "a/b" in this descending order, so the parent's own
    // time is set later.
    for (const auto& [rel, entry] : folders) {
      auto resolved = ensure_folder(rel);
      if (!resolved) return Err(resolved.error());
      // The mask keeps the nine read, write and execute bits and drops set-user-id, set-group-id
      // and sticky.
      if (::chmod(resolved->c_str(), archive_entry_perm(entry) & 0777) != 0)
        return Err("failed to create " + quoted(dest_ / rel));
      timespec times[2] = {{0, UTIME_OMIT}, modification_time(entry)};
      (void)::utimensat(AT_FDCWD, resolved->c_str(), times, 0);
    }
    return {};
  }

 private:
  std::string stream_error() const {
    if (cancel_.load()) return std::string(kExtractionCancelled);
    return "failed to iterate over archive";
  }

  static timespec modification_time(archive_entry* entry) {
    if (!archive_entry_mtime_is_set(entry)) return {0, UTIME_OMIT};
    return {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
  }

  // Makes `rel` exist folder by folder, each one resolved inside the
  // destination before anything is created in it.
  Result<fs::path> ensure_folder(const fs::path& rel) {
    fs::path current = dest_;
    // For a member "out/x" where "out" is a link to "/tmp", the link resolves to "/tmp", which is
    // not inside the destination, so the run fails before "x" is created. An empty `rel` returns
    // the destination itself.
    for (const fs::path& part : rel) {
      fs::path next = current / part;
      struct stat st {};
      if (::lstat(next.c_str(), &st) != 0) {
        // EEXIST is accepted because the folder may have appeared since the lstat; the checks
        // below judge whatever is there now.
        if (errno != ENOENT || (::mkdir(next.c_str(), 0755) != 0 && errno != EEXIST))
          return Err("failed to create " + quoted(next));
      }
      std::error_code ec;
      fs::path resolved = fs::canonical(next, ec);
      if (ec) return Err("failed to create " + quoted(next));
      if (!inside(resolved, dest_))
        return Err("trying to unpack outside of destination path: " + dest_.string());
      if (!fs::is_directory(resolved, ec)) return Err("failed to create " + quoted(next));
      current = std::move(resolved);
    }
    return current;
  }

  // The member's place with its parent made; an old non-folder entry there
  // is removed so that nothing is written through it.
  Result<fs::path> place_for(const fs::path& rel) {
    auto parent = ensure_folder(rel.parent_path());
    if (!parent) return Err(parent.error());
    fs::path full = *parent / rel.filename();
    struct stat st {};
    // A failed unlink is not reported here; the entry left behind makes the caller's exclusive
    // create or link call fail instead. When a path occurs twice in the archive, the later member
    // replaces the earlier one.
    if (::lstat(full.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) (void)::unlink(full.c_str());
    return full;
  }

  Status file(const fs::path& rel, archive_entry* entry) {
    auto full = place_for(rel);
    if (!full) return Err(full.error());
    const std::string failed = "failed to unpack " + quoted(*full);
    // O_EXCL insists on a new file, which relies on place_for having removed the old one. The mode
    // stays private to the owner until the contents are complete.
    int fd = ::open(full->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return Err(failed);
    ArchiveFile closer(fd);
    std::uint64_t file_end = 0;
    for (;;) {
      const void* data = nullptr;
      size_t n = 0;
      la_int64_t offset = 0;
      int r = archive_read_data_block(a_, &data, &n, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN || offset < 0) {
        if (cancel_.load()) return Err(std::string(kExtractionCancelled));
        return Err(failed);
      }
      // The sum runs over all files of the archive and is checked before the block is written:
      // with a limit of 100, a file of 60 bytes passes and a following block of 50 fails.
      total_bytes_ += n;
      if (total_bytes_ > limits_.max_total_bytes)
        return Err("the archive unpacks to more than " + std::to_string(limits_.max_total_bytes) +
                   " bytes");
      const char* bytes = static_cast<const char*>(data);
      auto at = static_cast<off_t>(offset);
      while (n > 0) {
        // Writes at the block's own offset, so gaps between the blocks of a sparse file stay
        // holes. A short write moves on by what was written and tries the rest.
        ssize_t w = ::pwrite(fd, bytes, n, at);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return Err(failed);
        bytes += w;
        at += w;
        n -= static_cast<size_t>(w);
      }
      file_end = std::max<std::uint64_t>(file_end, static_cast<std::uint64_t>(at));
    }
    // A sparse member may end in a hole.
    if (archive_entry_size_is_set(entry)) {
      // A negative size is raised to 0 first, since converted directly it would become a huge
      // unsigned number.
      auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
      if (size > file_end) {
        if (size > limits_.max_total_bytes)
          return Err("the archive unpacks to more than " + std::to_string(limits_.max_total_bytes) +
                     " bytes");
        // If the data ends at 4,096 and the member's size is 10,000, this extends the file to
        // 10,000 bytes that read as zeros.
        if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return Err(failed);
      }
    }
    if (::fchmod(fd, archive_entry_perm(entry) & 0777) != 0) return Err(failed);
    // Set after the last write, which would otherwise replace it with the current time.
    // calculate_model_asset_hash feeds this time into the fingerprint. A failure to set it is
    // ignored.
    timespec times[2] = {{0, UTIME_OMIT}, modification_time(entry)};
    (void)::futimens(fd, times);
    return {};
  }

  Status symlink(const fs::path& rel, const char* target) {
    auto full = place_for(rel);
    if (!full) return Err(full.error());
    if (!target || !*target || ::symlink(target, full->c_str()) != 0)
      return Err("failed to unpack " + quoted(*full));
    return {};
  }

  Status hard_link(const fs::path& rel, const char* target) {
    auto full = place_for(rel);
    if (!full) return Err(full.error());
    const std::string failed = "failed to unpack " + quoted(*full);
    // A hard link names another member, so its target gets the same cleaning as a member path and
    // is looked up below the destination.
    auto target_rel = member_path(target);
    if (!target_rel) return Err(failed);
    std::error_code ec;
    // Resolving needs an existing file, so the target must come earlier in the archive than the
    // link.
    fs::path resolved = fs::canonical(dest_ / *target_rel, ec);
    if (ec || !inside(resolved, dest_)) return Err(failed);
    if (::link(resolved.c_str(), full->c_str()) != 0) return Err(failed);
    return {};
  }

  archive* a_;
  fs::path dest_;
  const std::atomic<bool>& cancel_;
  const UnpackLimits& limits_;
  std::uint64_t total_bytes_ = 0;
};

}  // namespace

ArchiveFile::~ArchiveFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<ArchiveFile> open_archive_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // The text is only the system's reason, without the path.
  if (fd < 0) return Err(std::string(std::strerror(errno)));
  return ArchiveFile(fd);
}

Status unpack_model_archive(const ArchiveFile& file, const fs::path& dest,
                            const std::atomic<bool>& cancel, const UnpackLimits& limits) {
  std::error_code ec;
  // The root must be resolved, since inside() compares it with resolved paths; a destination
  // reached through a link would otherwise seem to lie elsewhere. A missing destination fails
  // here.
  fs::path root = fs::canonical(dest, ec);
  if (ec) return Err("failed to create " + quoted(dest));
  std::unique_ptr<archive, ArchiveDeleter> a(archive_read_new());
  if (!a) return Err(std::string("failed to iterate over archive"));
  archive_read_support_filter_bzip2(a.get());
  archive_read_support_format_tar(a.get());
  // Reading starts at the descriptor's current position and nothing rewinds it. The descriptor
  // stays with `file`; no close callback is given below.
  CancellableReader reader{file.fd(), cancel};
  // Opening already reads the first bytes to recognise the compression, so a cancel can surface
  // here.
  if (archive_read_open(a.get(), &reader, nullptr, read_archive_bytes, nullptr) != ARCHIVE_OK) {
    if (cancel.load()) return Err(std::string(kExtractionCancelled));
    return Err(std::string("failed to iterate over archive"));
  }
  return Unpacker(a.get(), std::move(root), cancel, limits).run();
}

}  // namespace pelio::read_aloud
