// Plug-in "fs": file access for the page, every path first resolved (links
// followed, ".." removed) and tested against the file-system scope; a path
// outside it fails with "forbidden path: <path>" and nothing is touched.
//
//   app.add_plugin(pelio::plugins::make_fs_plugin(scope, BaseDirs::from_environment("com.pelioapp")));
//
// Commands ("plugin:fs|<command>"); `options.baseDir` (a BaseDirectory
// number) makes a relative path relative to that folder, else paths must be
// absolute:
//   read_file, read_text_file {path, options}            -> bytes
//   read_text_file_lines {path, options} -> rid; read_text_file_lines_next {rid}
//       -> the next line's bytes followed by one byte, 1 at the end of the file
//   write_file, write_text_file: a byte body with the headers "path"
//       (percent-encoded) and "options" (JSON: append, create, createNew,
//       baseDir), or JSON {path, data: [bytes], options}; written atomically
//       unless appending
//   exists {path, options} -> bool; mkdir {path, options: {recursive}};
//   read_dir {path, options} -> [{name, isDirectory, isFile, isSymlink}];
//   remove {path, options: {recursive}}; rename {oldPath, newPath, options:
//   {oldPathBaseDir, newPathBaseDir}}; copy_file {fromPath, toPath, options:
//   {fromPathBaseDir, toPathBaseDir}}; truncate {path, len?, options}
//   open {path, options: {read, write, append, truncate, create, createNew}}
//   and create {path, options} -> rid; write {rid, data} (or a byte body with
//   the header "rid") -> bytes written; ftruncate {rid, len?}
//
// The scope is borrowed and must outlive the App; it is shared with the
// dialog plug-in, whose picks join it. Commands run on the blocking pool.
#pragma once

#include <memory>

#include "framework/app/plugin.h"
#include "framework/permissions.h"
#include "framework/plugins/base_dirs.h"

namespace pelio::plugins {

// Largest file read_file hands to the page in one answer.
inline constexpr uint64_t kMaxReadBytes = uint64_t{1} << 30;

std::unique_ptr<Plugin> make_fs_plugin(framework::PathScope& scope, BaseDirs dirs);

}  // namespace pelio::plugins
