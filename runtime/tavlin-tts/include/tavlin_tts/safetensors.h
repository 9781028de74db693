// The weights file: an 8-byte little-endian header length, a JSON header
// naming every tensor (dtype, shape, byte range) and a raw data section.
//
//   Result<SafeTensors> st = SafeTensors::from_bytes(std::move(file_bytes));
//   Result<std::vector<float>> w = st->f32_vec("lm.norm.weight", {512});
//
// from_bytes checks the whole header once; afterwards every tensor lies
// inside the data section with exactly the bytes its shape needs. Lookups
// always name the shape the caller expects. A SafeTensors owns the file's
// bytes and is immutable: concurrent reads are safe. Tensors need not be
// aligned; readers here copy element by element.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tavlin_tts/error.h"

namespace tavlin_tts {

enum class DType : uint8_t { F32 = 0, F16 = 1 };

// "F32" or "F16".
std::string_view dtype_name(DType dtype);
// 4 or 2.
uint64_t dtype_size(DType dtype);

// binary16 to binary32, exact; NaN payloads kept in the top mantissa bits.
float f16_to_f32(uint16_t bits);

struct TensorInfo {
  DType dtype = DType::F32;
  std::vector<uint64_t> shape;  // outermost first
  uint64_t begin = 0;           // byte offsets into the data section
  uint64_t end = 0;
};

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

class SafeTensors {
 public:
  using TensorMap = std::unordered_map<std::string, TensorInfo, StringHash, std::equal_to<>>;

  // Takes the file's bytes; they are released when parsing fails.
  static Result<SafeTensors> from_bytes(std::vector<uint8_t> data);

  // Error::Shape "missing tensor {name}".
  Result<TensorInfo> info(std::string_view name) const;
  // Error::Shape "tensor {name}: shape [..], expected [..]" on any mismatch.
  Result<TensorInfo> expect_shape(std::string_view name, std::span<const uint64_t> expected) const;
  Result<TensorInfo> expect_shape(std::string_view name, std::initializer_list<uint64_t> expected) const {
    return expect_shape(name, std::span<const uint64_t>(expected.begin(), expected.size()));
  }
  // The tensor's raw bytes inside data(); valid while this object lives.
  Result<std::span<const uint8_t>> bytes(std::string_view name) const;
  // Shape-checked values in storage order, widened to single precision.
  Result<std::vector<float>> f32_vec(std::string_view name, std::span<const uint64_t> expected) const;
  Result<std::vector<float>> f32_vec(std::string_view name, std::initializer_list<uint64_t> expected) const {
    return f32_vec(name, std::span<const uint64_t>(expected.begin(), expected.size()));
  }

  const std::vector<uint8_t>& data() const { return data_; }
  const TensorMap& tensors() const { return tensors_; }
  const std::map<std::string, std::string, std::less<>>& metadata() const { return metadata_; }
  uint64_t data_start() const { return data_start_; }

 private:
  std::vector<uint8_t> data_;
  TensorMap tensors_;
  std::map<std::string, std::string, std::less<>> metadata_;
  uint64_t data_start_ = 0;
};

}  // namespace tavlin_tts
