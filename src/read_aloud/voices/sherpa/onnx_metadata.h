// Reads the metadata_props of an ONNX model file (ModelProto field 14)
// without loading the graph: the protobuf fields are walked at top level and
// everything else is skipped by seeking, so a large model costs a few reads.
//
//   auto meta = onnx_metadata::read(folder / "model.onnx");   // key -> value
//
// Pure function of the file; safe from any thread.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "framework/base/result.h"

namespace pelio::read_aloud::onnx_metadata {

// Bound on one metadata entry, far above any real model's.
inline constexpr uint64_t kMaxEntryBytes = 1 << 20;

Result<std::map<std::string, std::string>> read(const std::filesystem::path& path);

}  // namespace pelio::read_aloud::onnx_metadata
