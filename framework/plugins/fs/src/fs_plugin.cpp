/*
 * Turns the page's file commands into POSIX and std::filesystem calls. A command that names a path
 * gets it through path_arg or path_of, which ask the scope first, and then works on the resolved
 * path alone. Whole reads, handles and appends go on through open_regular, so a pipe, device or
 * folder is refused there. open, create and read_text_file_lines leave an OpenFile in the app's
 * resource table and answer with its id; later commands find the file again by that id, its path
 * having been checked when it was opened.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "framework/app/app.h"
#include "framework/base/atomic_file.h"
#include "framework/base/json.h"
#include "framework/ipc/bridge.h"
#include "framework/plugins/fs.h"
#include "framework/plugins/resources.h"
#include "open_file.h"

namespace pelio::plugins {
namespace {

namespace stdfs = std::filesystem;
using fs_detail::OpenFile;

std::string os_error(const std::string& what, const stdfs::path& p, int err) {
  return what + " " + p.string() + ": " + std::strerror(err);
}

// Handlers running side by side on the blocking pool use this one object without a lock, which
// holds as long as the path helpers stay const or static and no handler writes a field. Many
// handlers capture `this`, so the plug-in must outlive the commands.
class FsPlugin final : public Plugin {
 public:
  FsPlugin(framework::PathScope& scope, BaseDirs dirs) : scope_(scope), dirs_(std::move(dirs)) {}
  std::string_view name() const override { return "fs"; }

  // What a command does to the folder a path names: only the path itself, or
  // everything below it too (moving, copying over, removing).
  enum class Reach { path, contents };

  // The checked, resolved path of an argument; `base_key` names the option
  // that carries its base folder.
  Result<stdfs::path> path_of(const Args& args, const Json& value, const Json& options,
                              const char* key, const char* base_key = "baseDir", Reach reach = Reach::path) const {
    if (!value.is_string()) return Err(args.invalid(key, "expected a path string"));
    std::string text = value.get<std::string>();
    if (text.starts_with("file://")) text = percent_decode(text.substr(7));
    // Tested after decoding, because "%00" turns into a NUL only then. System calls stop at the
    // first NUL, so such a path could be tested as one name and opened as another.
    if (text.empty() || text.find('\0') != std::string::npos) return Err(args.invalid(key, "expected a path"));
    stdfs::path p(text);
    // A base that is absent or not an integer is passed over, and a relative path then fails the
    // absolute test below. A base that is given must resolve even when the path is absolute and
    // does not use it.
    if (options.is_object() && options.contains(base_key) && options[base_key].is_number_integer()) {
      auto base = dirs_.resolve(options[base_key].get<int>());
      if (!base) return Err(base.error());
      if (p.is_relative()) p = *base / p;
    }
    if (!p.is_absolute()) return Err("path must be absolute or come with a base directory: " + text);
    // The resolved form is both what the scope judges and what the caller gets back; returning p
    // instead would let a link or ".." lead somewhere the scope never saw.
    stdfs::path resolved = framework::PathScope::resolve(p);
    const bool allowed =
        reach == Reach::contents ? scope_.is_allowed_with_contents(resolved) : scope_.is_allowed(resolved);
    // Names the path as given, not as resolved, so the answer does not tell where a link led.
    if (!allowed) return Err("forbidden path: " + text);
    return resolved;
  }

  Result<stdfs::path> path_arg(const Invocation& call, const char* key = "path", const char* base_key = "baseDir",
                               Reach reach = Reach::path) const {
    const Json& all = call.args.json();
    if (!all.contains(key)) return Err(call.args.invalid(key, std::string("command ") + call.command +
                                                               " missing required key " + key));
    return path_of(call.args, all[key], options(call), key, base_key, reach);
  }

  static Json options(const Invocation& call) {
    const Json& all = call.args.json();
    if (all.contains("options") && all["options"].is_object()) return all["options"];
    return Json::object();
  }
  static bool flag(const Json& options, const char* key, bool fallback = false) {
    return options.contains(key) && options[key].is_boolean() ? options[key].get<bool>() : fallback;
  }

  // Files are read and opened only when they are regular files: a pipe
  // would hold the command (and a book import waiting on it) for ever, a
  // device such as /dev/zero never ends. Refused before opening, and again
  // on the descriptor, opened without blocking in case the path changed in
  // between; `may_be_absent` lets a file about to be created pass.
  static Status check_regular(const stdfs::path& p, const char* what, bool may_be_absent = false) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
      if (errno == ENOENT && may_be_absent) return {};
      return Err(os_error(what, p, errno));
    }
    return check_mode(p, what, st.st_mode);
  }
  static Status check_mode(const stdfs::path& p, const char* what, mode_t mode) {
    if (S_ISDIR(mode)) return Err(std::string(what) + " " + p.string() + ": it is a folder");
    if (!S_ISREG(mode)) return Err(std::string(what) + " " + p.string() + ": it is not a regular file");
    return {};
  }
  // Opens without blocking, then checks the descriptor and makes it blocking.
  static Result<int> open_regular(const stdfs::path& p, int flags, mode_t mode, const char* what) {
    // With O_NONBLOCK a pipe that took the file's place opens at once for reading, or fails with
    // ENXIO for writing when it has no reader, instead of waiting for the other end. O_NOCTTY
    // keeps a terminal from becoming the controlling one. `mode` counts only when flags hold
    // O_CREAT.
    int fd = ::open(p.c_str(), flags | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0) return Err(os_error(what, p, errno));
    struct stat st {};
    Status ok = ::fstat(fd, &st) == 0 ? check_mode(p, what, st.st_mode) : Status(Err(os_error(what, p, errno)));
    if (ok) {
      // The flags are read back first so that clearing O_NONBLOCK keeps the others, O_APPEND among
      // them.
      int fl = ::fcntl(fd, F_GETFL);
      if (fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) ok = Err(os_error(what, p, errno));
    }
    // On failure the descriptor is closed here; on success it belongs to the caller, which wraps
    // it in an OpenFile.
    if (!ok) {
      ::close(fd);
      return Err(ok.error());
    }
    return fd;
  }

  static Result<std::string> read_bounded(const stdfs::path& p) {
    if (auto s = check_regular(p, "failed to read file"); !s) return Err(s.error());
    auto opened = open_regular(p, O_RDONLY | O_CLOEXEC, 0, "failed to read file");
    if (!opened) return Err(opened.error());
    const int fd = *opened;
    OpenFile guard(fd);
    struct stat st {};
    if (fstat(fd, &st) != 0) return Err(os_error("failed to read file", p, errno));
    // Refuses a large file before a byte is read. The limit is 1073741824 bytes, and a file of
    // exactly that size still passes.
    if (static_cast<uint64_t>(st.st_size) > kMaxReadBytes)
      return Err("file " + p.string() + " is larger than " + std::to_string(kMaxReadBytes) + " bytes");
    std::string out;
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Err(os_error("failed to read file", p, errno));
      }
      if (n == 0) break;
      // Tested again while reading, since the file may have grown after fstat, and before the
      // append, so `out` never passes the limit.
      if (out.size() + static_cast<size_t>(n) > kMaxReadBytes)
        return Err("file " + p.string() + " is larger than " + std::to_string(kMaxReadBytes) + " bytes");
      out.append(chunk, static_cast<size_t>(n));
    }
    return out;
  }

  // Turns the page's flags into open(2) flags. Append implies write, createNew implies create, and
  // read is on by default only when nothing asks for writing: {} gives O_RDONLY, {append: true}
  // gives O_WRONLY with O_APPEND, and {read: true, write: true} gives O_RDWR.
  Result<std::shared_ptr<OpenFile>> open_file(const stdfs::path& p, const Json& o) const {
    bool append = flag(o, "append");
    bool write = flag(o, "write") || append;
    bool read = flag(o, "read", !write);
    bool create_new = flag(o, "createNew");
    bool create = flag(o, "create") || create_new;
    bool truncate = flag(o, "truncate");
    // The path was resolved already, so a link in its last place means it changed since the scope
    // test; O_NOFOLLOW makes open fail then.
    int flags = O_CLOEXEC | O_NOFOLLOW;
    flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    if (append) flags |= O_APPEND;
    if (create) flags |= O_CREAT;
    if (create_new) flags |= O_EXCL;
    if (truncate) flags |= O_TRUNC;
    mode_t mode = 0644;
    // Only the nine permission bits are taken, so the page cannot ask for set-uid, set-gid or
    // sticky; the process umask still applies.
    if (o.contains("mode") && o["mode"].is_number_unsigned()) mode = static_cast<mode_t>(o["mode"].get<uint32_t>() & 0777);
    // A missing file passes only if it is to be created. With createNew an existing regular file
    // passes too, and O_EXCL then makes open fail with EEXIST.
    if (auto s = check_regular(p, "failed to open file", create); !s) return Err(s.error());
    auto fd = open_regular(p, flags, mode, "failed to open file");
    if (!fd) return Err(fd.error());
    return std::make_shared<OpenFile>(*fd);
  }

  // write_file and write_text_file: bytes from the body (with the headers)
  // or from JSON.
  Result<Reply> write_whole(Invocation& call) const {
    std::string data;
    Json o = Json::object();
    stdfs::path target;
    if (call.has_raw_body) {
      auto path_header = call.headers.find("path");
      if (path_header == call.headers.end()) return Err(call.args.invalid("path", "missing the path header"));
      if (auto oh = call.headers.find("options"); oh != call.headers.end())
        if (auto parsed = json::parse(percent_decode(oh->second)); parsed && parsed->is_object()) o = *parsed;
      auto p = path_of(call.args, Json(percent_decode(path_header->second)), o, "path");
      if (!p) return Err(p.error());
      target = *p;
      data.assign(call.body.begin(), call.body.end());
    } else {
      o = options(call);
      auto p = path_arg(call);
      if (!p) return Err(p.error());
      target = *p;
      const Json& all = call.args.json();
      if (all.contains("data") && all["data"].is_string()) {
        data = all["data"].get<std::string>();
      } else {
        auto bytes = call.args.required_bytes("data");
        if (!bytes) return Err(bytes.error());
        data.assign(bytes->begin(), bytes->end());
      }
    }
    std::error_code ec;
    const bool exists = stdfs::exists(target, ec);
    if (flag(o, "createNew") && exists) return Err(os_error("failed to create file", target, EEXIST));
    // create defaults to true here, so a missing file is refused only when the page sends create:
    // false.
    if (!flag(o, "create", true) && !exists) return Err(os_error("failed to open file", target, ENOENT));
    if (flag(o, "append")) {
      // The page's create flags were settled above, so only these two are passed on. Going through
      // open_file keeps a pipe or a device from being appended to.
      auto f = open_file(target, {{"append", true}, {"create", true}});
      if (!f) return Err(f.error());
      auto n = (*f)->write(reinterpret_cast<const uint8_t*>(data.data()), data.size());
      if (!n) return Err(n.error());
      return Reply::null();
    }
    if (auto s = pelio::fs::write_atomic(target, data); !s) return Err("failed to write " + target.string() + ": " + s.error());
    return Reply::null();
  }

  Status initialize(App& app) override {
    resource_table(app);
    auto& c = app.commands();
    auto add = [&c](const char* name, Handler h) { c.add(plugin_command("fs", name), RunOn::blocking, std::move(h)); };

    auto read = [this](Invocation& call) -> Result<Reply> {
      auto p = path_arg(call);
      if (!p) return Err(p.error());
      auto data = read_bounded(*p);
      if (!data) return Err(data.error());
      return Reply::bytes({data->begin(), data->end()});
    };
    add("read_file", read);
    add("read_text_file", read);
    add("read_text_file_lines", [this](Invocation& call) -> Result<Reply> {
      auto p = path_arg(call);
      if (!p) return Err(p.error());
      auto f = open_file(*p, {{"read", true}});
      if (!f) return Err(f.error());
      return Reply::json(resource_table(call.app).add(*f));
    });
    add("read_text_file_lines_next", [](Invocation& call) -> Result<Reply> {
      auto f = file_arg(call);
      if (!f) return Err(f.error());
      auto line = (*f)->next_line();
      if (!line) return Err(line.error());
      std::vector<uint8_t> out;
      if (*line) out.assign((*line)->begin(), (*line)->end());
      // The last byte tells an empty line from the end: "ab" answers 'a', 'b', 0, an empty line
      // answers a lone 0, and the end answers a lone 1.
      out.push_back(*line ? 0 : 1);
      return Reply::bytes(std::move(out));
    });
    auto write = [this](Invocation& call) { return write_whole(call); };
    add("write_file", write);
    add("write_text_file", write);
    add("exists", [this](Invocation& call) -> Result<Reply> {
      auto p = path_arg(call);
      if (!p) return Err(p.error());
      std::error_code ec;
      return Reply::json(stdfs::exists(*p, ec));
    });
    add("mkdir", [this](Invocation& call) -> Result<Reply> {
      auto p = path_arg(call);
      if (!p) return Err(p.error());
      std::error_code ec;
      // create_directory reports a folder that already exists by returning false with no error
      // set, so the plain form makes an error of it; the recursive form accepts an existing
      // folder.
      if (flag(options(call), "recursive")) {
        stdfs::create_directories(*p, ec);
      } else if (!stdfs::create_directory(*p, ec) && !ec) {
        ec = std::make_error_code(std::errc::file_exists);
      }
      if (ec) return Err("failed to create directory " + p->string() + ": " + ec.message());
      return Reply::null();
    });
    add("read_dir", [this](Invocation& call) -> Result<Reply> {
      auto p = path_arg(call);
      if (!p) return Err(p.error());
      std::error_code ec;
      Json out = Json::array();
      for (const auto& entry : stdfs::directory_iterator(*p, ec)) {
        std::error_code e2;
        // isDirectory and isFile follow links while isSymlink does not, so a link to a folder has
        // both isDirectory and isSymlink true, and a dangling link only isSymlink.
        out.push_back({{"name", entry.path().filename().string()},
                       {"isDirectory", entry.is_directory(e2)},
                       {"isFile", entry.is_regular_file(e2)},
                       {"isSymlink", entry.is_symlink(e2)}});
      }
      if (ec) return Err("failed to read directory " + p->string() + ": " + ec.message());
      return Reply::json(std::move(out));
    });
    add("remove", [this](Invocation& call) -> Result<Reply> {
      // Asks about the contents as well, even without recursive, so a folder that holds a denied
      // path is refused by the scope before the removal is tried.
      auto p = path_arg(call, "path", "baseDir", Reach::contents);
      if (!p) return Err(p.error());
      std::error_code ec;
      // remove_all takes a missing path as success, while remove returns false with no error set,
      // which becomes "no such file" here.
      if (flag(options(call), "recursive")) stdfs::remove_all(*p, ec);
      else if (!stdfs::remove(*p, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
      if (ec) return Err("failed to remove " + p->string() + ": " + ec.message());
      return Reply::null();
    });
    add("rename", [this](Invocation& call) -> Result<Reply> {
      // Both ends are checked with their contents before the move, because a rename takes the
      // whole tree along and may replace what stands at the target.
      auto from = path_arg(call, "oldPath", "oldPathBaseDir", Reach::contents);
      if (!from) return Err(from.error());
      auto to = path_arg(call, "newPath", "newPathBaseDir", Reach::contents);
      if (!to) return Err(to.error());
      std::error_code ec;
      stdfs::rename(*from, *to, ec);
      if (ec) return Err("failed to rename " + from->string() + " to " + to->string() + ": " + ec.message());
      return Reply::null();
    });
    add("copy_file", [this](Invocation& call) -> Result<Reply> {
      auto from = path_arg(call, "fromPath", "fromPathBaseDir", Reach::contents);
      if (!from) return Err(from.error());
      auto to = path_arg(call, "toPath", "toPathBaseDir", Reach::contents);
      if (!to) return Err(to.error());
      std::error_code ec;
      stdfs::copy_file(*from, *to, stdfs::copy_options::overwrite_existing, ec);
      if (ec) return Err("failed to copy " + from->string() + " to " + to->string() + ": " + ec.message());
      return Reply::null();
    });
    add("truncate", [this](Invocation& call) -> Result<Reply> {
      auto p = path_arg(call);
      if (!p) return Err(p.error());
      // A missing len means 0, which empties the file; the 32-bit argument caps the length at
      // 4294967295 bytes.
      auto len = call.args.optional_u32("len");
      if (!len) return Err(len.error());
      if (::truncate(p->c_str(), static_cast<off_t>(len->value_or(0))) != 0)
        return Err(os_error("failed to truncate", *p, errno));
      return Reply::null();
    });
    add("open", [this](Invocation& call) -> Result<Reply> {
      auto p = path_arg(call);
      if (!p) return Err(p.error());
      auto f = open_file(*p, options(call));
      if (!f) return Err(f.error());
      return Reply::json(resource_table(call.app).add(*f));
    });
    add("create", [this](Invocation& call) -> Result<Reply> {
      auto p = path_arg(call);
      if (!p) return Err(p.error());
      // Opens for writing only and empties a file that is already there, whatever the page's
      // options say.
      auto f = open_file(*p, {{"write", true}, {"create", true}, {"truncate", true}});
      if (!f) return Err(f.error());
      return Reply::json(resource_table(call.app).add(*f));
    });
    add("write", [](Invocation& call) -> Result<Reply> {
      std::vector<uint8_t> data;
      std::shared_ptr<OpenFile> f;
      if (call.has_raw_body) {
        auto rid = call.headers.find("rid");
        uint32_t id = 0;
        if (rid == call.headers.end() || rid->second.empty() || rid->second.size() > 10 ||
            rid->second.find_first_not_of("0123456789") != std::string::npos)
          return Err(call.args.invalid("rid", "missing the rid header"));
        id = static_cast<uint32_t>(std::stoull(rid->second));
        f = resource_table(call.app).get<OpenFile>(id);
        data = std::move(call.body);
      } else {
        auto got = file_arg(call);
        if (!got) return Err(got.error());
        f = *got;
        auto bytes = call.args.required_bytes("data");
        if (!bytes) return Err(bytes.error());
        data = std::move(*bytes);
      }
      if (!f) return Err(std::string("resource id is not an open file"));
      auto n = f->write(data.data(), data.size());
      if (!n) return Err(n.error());
      return Reply::json(*n);
    });
    add("ftruncate", [](Invocation& call) -> Result<Reply> {
      auto f = file_arg(call);
      if (!f) return Err(f.error());
      auto len = call.args.optional_u32("len");
      if (!len) return Err(len.error());
      if (auto s = (*f)->truncate(len->value_or(0)); !s) return Err(s.error());
      return Reply::null();
    });
    return {};
  }

  // Fails for an id with no open file behind it, a closed one included. The caller's shared
  // pointer keeps the descriptor open until its command ends, even if the id is closed meanwhile.
  static Result<std::shared_ptr<OpenFile>> file_arg(Invocation& call) {
    auto rid = call.args.required_u32("rid");
    if (!rid) return Err(rid.error());
    auto f = resource_table(call.app).get<OpenFile>(*rid);
    if (!f) return Err("resource id " + std::to_string(*rid) + " is not an open file");
    return f;
  }

 private:
  // A reference, so a path added to the scope at run time counts from the next command on.
  framework::PathScope& scope_;
  BaseDirs dirs_;
};

}  // namespace

std::unique_ptr<Plugin> make_fs_plugin(framework::PathScope& scope, BaseDirs dirs) {
  return std::make_unique<FsPlugin>(scope, std::move(dirs));
}

}  // namespace pelio::plugins
